#include "ui/theme/FocusRing.h"

#include <algorithm>

#include <QPainter>
#include <QWidget>

#include "ui/theme/Theme.h"

namespace quillar::FocusRing {

bool isShown(const QWidget* widget)
{
    // Qt marks a window once the focus in it moved by the keyboard (Tab, Backtab, a shortcut): until
    // then the focus a window gives its first control on opening, or a click gives, draws no ring.
    return widget->hasFocus() && widget->isEnabled() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter& painter, const QRectF& bounds, qreal radius)
{
    painter.save();
    // Whatever dims or scales the control's own drawing leaves the ring as it is.
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    const auto stroke = [&](const QColor& color, qreal inset, qreal width) {
        const qreal middle = inset + width / 2;
        painter.setPen(QPen(color, width));
        const qreal corner = std::max<qreal>(radius - middle, 0);
        painter.drawRoundedRect(bounds.adjusted(middle, middle, -middle, -middle), corner, corner);
    };
    stroke(Theme::focusRing(), 0, kWidth);
    stroke(Theme::windowBackground(), kWidth, kHalo);
    painter.restore();
}

void paintFor(QPainter& painter, const QWidget* widget, const QRectF& bounds, qreal radius)
{
    if (isShown(widget))
        paint(painter, bounds, radius);
}

} // namespace quillar::FocusRing
