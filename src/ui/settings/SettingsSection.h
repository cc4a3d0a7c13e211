#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace quillar {

class Card;

// One section of the settings page: its name in small upper-case letters over a card whose content
// is a column with the given spacing. Each of the page's cards derives from it and fills the column.
class SettingsSection : public QWidget {
    Q_OBJECT

public:
    SettingsSection(const QString& name, int spacing, QWidget* parent = nullptr);

protected:
    Card* card() const { return m_card; }
    QVBoxLayout* column() const { return m_column; }

    // A setting in the card: title and detail on the leading side, the control on the trailing side.
    QWidget* settingRow(const QString& title, const QString& detail, QWidget* control) const;

private:
    Card* m_card = nullptr;
    QVBoxLayout* m_column = nullptr;
};

} // namespace quillar
