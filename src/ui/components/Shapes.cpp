/*
 * Paints two simple shapes: a divider line across the width after its indent, and a fixed-size
 * dot, filled or outlined.
 */
#include "ui/components/Shapes.h"

#include <QPainter>

#include "ui/theme/Theme.h"

namespace quillar {

Divider::Divider(int indent, QWidget* parent) : QWidget(parent), m_indent(indent)
{
    setObjectName(QStringLiteral("divider"));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*)
{
    // The line runs from the indent to the right edge, one pixel tall.
    QPainter(this).fillRect(QRect(m_indent, 0, width() - m_indent, 1), Theme::separator());
}

Dot::Dot(int diameter, QColor color, Style style, QWidget* parent)
    : QWidget(parent), m_color(std::move(color)), m_style(style)
{
    setFixedSize(diameter, diameter);
}

void Dot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_style == Style::Filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()));
    } else {
        painter.setPen(QPen(m_color, 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 px pen so the stroke stays inside the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

} // namespace quillar
