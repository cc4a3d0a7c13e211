/*
 * Paints a symbol image as a borderless square button; setSymbol repaints only when the symbol or
 * colour changes, and painting fades the symbol while disabled or held down.
 */
#include "ui/runall/SymbolButton.h"

#include <QPainter>

#include "ui/theme/SymbolIcon.h"

namespace quillar {

SymbolButton::SymbolButton(QString symbol, int pixelSize, QColor color, QWidget* parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_size(pixelSize), m_color(std::move(color))
{
    // The square is exactly pixelSize on each side, matching sizeHint.
    setFixedSize(pixelSize, pixelSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::setSymbol(const QString& symbol, const QColor& color)
{
    if (symbol == m_symbol && color == m_color)
        return;
    m_symbol = symbol;
    m_color = color;
    update();
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Disabled is checked first, so a disabled button shows at 0.45 even while pressed.
    if (!isEnabled())
        painter.setOpacity(0.45);
    else if (isDown())
        painter.setOpacity(0.7);
    SymbolIcon::paint(painter, QRectF(rect()), m_symbol, m_color);
}

} // namespace quillar
