#pragma once

#include <QColor>
#include <QWidget>

class QFont;
class QLabel;
class QPushButton;

namespace quillar {

// Button looks of the settings page and the About sheet: small (11 px text, compact), and the
// prominent one filled with the accent colour.
void makeSmallButton(QPushButton* button);
void makeProminentButton(QPushButton* button);
// A button whose action destroys something: its text in the elevated colour.
void makeDestructiveButton(QPushButton* button);

// A plain-text label that wraps onto as many lines as it needs within the width it is given, and
// is no taller than that.
QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);

// A one-pixel line in the separator colour, across the width.
QWidget* separatorLine(QWidget* parent);

// A filled 9 px circle, in the safe colour while its condition holds and the caution colour
// otherwise; it sits 4 px below the top of its row.
class StatusDot : public QWidget {
    Q_OBJECT

public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setCondition(bool holds);
    bool condition() const { return m_holds; }
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_holds = false;
};

} // namespace quillar
