#include "ui/theme/CardStyle.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/theme/Theme.h"

namespace quillar {

QMargins CardStyle::shadowMargins()
{
    const int r = int(std::ceil(kShadowRadius));
    const int dy = int(std::ceil(kShadowOffsetY));
    return QMargins(r, std::max(r - dy, 0), r, r + dy);
}

QMargins CardStyle::contentsMargins() const
{
    return shadowMargins() + QMargins(m_padding, m_padding, m_padding, m_padding);
}

QRectF CardStyle::cardRect(const QRectF& widgetRect)
{
    return widgetRect.marginsRemoved(QMarginsF(shadowMargins()));
}

void CardStyle::paint(QPainter& painter, const QRectF& widgetRect)
{
    const QRectF card = cardRect(widgetRect);
    if (card.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    // The shadow: rings of falling opacity out to the shadow radius, 1 px down; the card covers the
    // middle, so only the blur around its edge shows.
    const QColor shadow = Theme::cardShadowColor();
    const int steps = int(std::ceil(kShadowRadius));
    for (int i = steps; i >= 0; --i) {
        const qreal grow = i;
        const qreal weight = qreal(steps + 1 - i) / qreal((steps + 1) * (steps + 2) / 2);
        QRectF ring = card.translated(0, kShadowOffsetY).adjusted(-grow, -grow, grow, grow);
        painter.setBrush(Theme::withOpacity(shadow, weight * 1.6));
        painter.drawRoundedRect(ring, kCornerRadius + grow, kCornerRadius + grow);
    }

    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, Theme::cardBackground());

    // The outline is centred on the card's edge: half of it falls inside, over the fill.
    QPen border(Theme::cardBorder(), kBorderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}

Card::Card(int padding, QWidget* parent) : QWidget(parent)
{
    setContentsMargins(CardStyle(padding).contentsMargins());
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    CardStyle::paint(painter, rect());
}

} // namespace quillar
