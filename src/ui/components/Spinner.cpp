/*
 * Draws a faint full circle and a 100-degree arc whose start follows m_angle. An endless animation
 * turns m_angle from 0 to 360 every 0.9 s while the widget is shown. An invalid colour falls back
 * to the secondary text colour.
 */
#include "ui/components/Spinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include "ui/theme/Theme.h"

namespace quillar {

Spinner::Spinner(int side, QColor color, QWidget* parent)
    : QWidget(parent), m_side(side), m_color(color.isValid() ? color : Theme::secondaryText()),
      m_rotation(new QVariantAnimation(this))
{
    setFixedSize(side, side);
    m_rotation->setStartValue(0.0);
    m_rotation->setEndValue(360.0);
    m_rotation->setDuration(900);
    // A loop count of -1 repeats until stopped.
    m_rotation->setLoopCount(-1);
    connect(m_rotation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toReal();
        update();
    });
}

bool Spinner::isSpinning() const
{
    return m_rotation->state() == QAbstractAnimation::Running;
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // An endless animation has no end value to jump to: with animations off the arc stands still.
    if (Theme::animationsEnabled())
        m_rotation->start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    m_rotation->stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The pen is 1/8 of the side but at least 1.5 px; the default 12 px side gives exactly 1.5.
    const qreal pen = std::max<qreal>(1.5, m_side / 8.0);
    const QRectF circle = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    painter.setPen(QPen(Theme::withOpacity(m_color, 0.25), pen));
    painter.drawEllipse(circle);
    painter.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // The start angle falls as m_angle grows, and the negative span runs clockwise from it, so the
    // arc turns clockwise.
    painter.drawArc(circle, int((90 - m_angle) * 16), -100 * 16);
}

} // namespace quillar
