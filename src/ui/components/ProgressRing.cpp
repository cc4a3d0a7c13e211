/*
 * Draws a determinate ring whose arc follows m_shown. An animation moves m_shown towards each new
 * target held in m_progress, and arcFraction() clamps the shown value before painting.
 */
#include "ui/components/ProgressRing.h"

#include <cmath>

#include <QPainter>
#include <QVariantAnimation>

#include "ui/theme/Theme.h"

namespace quillar {

ProgressRing::ProgressRing(double progress, const QColor& color, qreal lineWidth, QWidget* parent)
    : QWidget(parent), m_progress(progress), m_shown(progress), m_color(color), m_lineWidth(lineWidth),
      m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(300);
    m_animation->setEasingCurve(Theme::easeInOut());
    // Each animation step becomes the shown value and schedules a repaint.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toDouble();
        update();
    });
}

double ProgressRing::arcFraction(double progress)
{
    // Qt draws a negative span as an arc the other way round, so the lower bound matters too.
    if (!(progress > 0))
        return 0;
    return std::min(progress, 1.0);
}

double ProgressRing::shownFraction() const
{
    return arcFraction(m_shown);
}

void ProgressRing::setProgress(double progress)
{
    // An unchanged target does not restart the animation.
    if (progress == m_progress)
        return;
    m_progress = progress;
    m_animation->stop();
    // Starting from the shown value rather than the old target lets a change during an animation
    // continue from where the arc is.
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(progress);
    Theme::start(m_animation);
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The line width is taken off so the stroke, centred on the circle's edge, stays inside the
    // widget; a widget no wider than the line draws nothing.
    const qreal side = std::min(width(), height()) - m_lineWidth;
    if (side <= 0)
        return;
    const QRectF circle(QRectF(rect()).center() - QPointF(side / 2, side / 2), QSizeF(side, side));

    QPen track(Theme::withOpacity(m_color, 0.12), m_lineWidth, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(circle);

    const double fraction = shownFraction();
    if (fraction <= 0)
        return;
    QPen arc(m_color, m_lineWidth, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Angles are in 1/16 degree, counter-clockwise from three o'clock: start at the top, go clockwise.
    painter.drawArc(circle, 90 * 16, -int(std::lround(fraction * 360 * 16)));
}

} // namespace quillar
