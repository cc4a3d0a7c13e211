#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace quillar {

class AppSettings;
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
    // Says, in this card right below `after` (at the card's end without it), why a change of the setting `key`
    // could not be saved, while that holds; the page scrolls it into view when it appears. Everything above it
    // stays where it was, the control just changed included.
    void addSaveFailureNotice(AppSettings* settings, const QString& key, QWidget* after = nullptr);

private:
    Card* m_card = nullptr;
    QVBoxLayout* m_column = nullptr;
};

} // namespace quillar
