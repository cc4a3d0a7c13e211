#pragma once

#include <QColor>
#include <QWidget>

class QFont;
class QLabel;

namespace quillar {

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
