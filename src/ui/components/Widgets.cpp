/*
 * Small theme-painted building blocks: a plain-text label maker, a text-colour helper, a tinted
 * icon tile, a bare symbol and a text-only button. Each widget paints itself in paintEvent from
 * values fixed at construction, so a different symbol or colour takes a new widget.
 */
#include "ui/components/Widgets.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/theme/FocusRing.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Plain-text format is set before the text, so text from data is never parsed as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    // It changes the widget's own palette copy only. It sets the three roles that labels, text
    // widgets and buttons draw their text with, so any of them takes the colour.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

IconTile::IconTile(QString symbol, QColor color, int side, qreal cornerRadius, int symbolSize, qreal fillOpacity,
                   QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_color(std::move(color)), m_side(side),
      m_cornerRadius(cornerRadius), m_symbolSize(symbolSize), m_fillOpacity(fillOpacity)
{
    // The tile is fixed at side by side, and sizeHint reports the same square.
    setFixedSize(side, side);
}

void IconTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(tile, Theme::withOpacity(m_color, m_fillOpacity));
    const QRectF symbolRect(QPointF(0, 0), QSizeF(m_symbolSize, m_symbolSize));
    // The symbol square is moved so its centre meets the tile's centre. For example, a 38 px tile
    // with a 16 px symbol draws it at 11,11.
    SymbolIcon::paint(painter, symbolRect.translated(QRectF(rect()).center() - symbolRect.center()), m_symbol, m_color);
}

SymbolView::SymbolView(QString symbol, int pixelSize, QColor color, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_size(pixelSize), m_color(std::move(color))
{
    setFixedSize(pixelSize, pixelSize);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The symbol fills the whole widget, which the constructor fixed at pixelSize square.
    SymbolIcon::paint(painter, QRectF(rect()), m_symbol, m_color);
}

TextButton::TextButton(const QString& text, const QFont& font, QColor color, QWidget* parent)
    : PressableButton(parent), m_color(std::move(color))
{
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize TextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Room for the focus ring, a little more at the sides, where the text's own spacing is narrow.
    return QSize(metrics.horizontalAdvance(text()) + 2 + 2 * (FocusRing::kMargin + 1),
                 metrics.height() + 2 * FocusRing::kMargin);
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    // Pressed shows the colour at 60% opacity; the enabled state does not change the look here.
    painter.setPen(isDown() ? Theme::withOpacity(m_color, 0.6) : m_color);
    painter.drawText(rect(), Qt::AlignCenter, text());
    // Radius 5 over the whole widget, after the text, inside the room sizeHint keeps for it.
    FocusRing::paintFor(painter, this, QRectF(rect()), 5);
}

} // namespace quillar
