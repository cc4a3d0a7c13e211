/*
 * Paints a button with no bezel: a SymbolIcon square inset by the focus ring's margin, and
 * optionally the text after it in the same colour. sizeHint and paintEvent share one layout: the
 * symbol, a 4 px gap, then the text. A change to either gap has to be made in both methods.
 */
#include "ui/components/SymbolButton.h"

#include <QPainter>

#include "ui/theme/FocusRing.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

SymbolButton::SymbolButton(QString symbol, int symbolSize, QColor color, const QString& text, QWidget* parent)
    : PressableButton(parent), m_symbol(std::move(symbol)), m_symbolSize(symbolSize), m_color(std::move(color))
{
    setText(text);
    setFont(Theme::font(11));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setSymbol(const QString& symbol, const QColor& color)
{
    // An unchanged symbol and colour skip the repaint. Only update() follows, not
    // updateGeometry(), because the symbol's pixel size stays the same.
    if (symbol == m_symbol && color == m_color)
        return;
    m_symbol = symbol;
    m_color = color;
    update();
}

QSize SymbolButton::sizeHint() const
{
    // The width adds the symbol, the 4 px gap that paintEvent also uses, the text's advance, 2 px
    // more, and the ring margin on both sides. For example, a 16 px symbol with 50 px of text
    // gives 72 px plus the margins.
    constexpr int margins = 2 * FocusRing::kMargin;
    if (text().isEmpty())
        return QSize(m_symbolSize + margins, m_symbolSize + margins);
    const QFontMetrics metrics(font());
    return QSize(m_symbolSize + 4 + metrics.horizontalAdvance(text()) + 2 + margins,
                 qMax(m_symbolSize, metrics.height()) + margins);
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Disabled is tested first, so a disabled button never takes the pressed opacity. The opacity
    // also applies to the text and the focus ring drawn below.
    if (!isEnabled())
        painter.setOpacity(0.45);
    else if (isDown())
        painter.setOpacity(0.6);
    // The symbol sits kMargin in from the left and is centred vertically. The text's rectangle
    // starts 4 px past its right edge and takes the rest of the width.
    const QRectF symbol(FocusRing::kMargin, (height() - m_symbolSize) / 2.0, m_symbolSize, m_symbolSize);
    SymbolIcon::paint(painter, symbol, m_symbol, m_color);
    if (!text().isEmpty()) {
        painter.setPen(m_color);
        painter.setFont(font());
        painter.drawText(QRectF(symbol.right() + 4, 0, width() - symbol.right() - 4, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    // Painted last, so the ring lies over the symbol and the text; it spans the whole widget with
    // radius 6.
    FocusRing::paintFor(painter, this, QRectF(rect()), 6);
}

} // namespace quillar
