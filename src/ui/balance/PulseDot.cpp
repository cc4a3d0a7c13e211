/*
 * Draws a filled circle whose opacity loops through a pulse and whose colour cross-fades when it
 * changes. Two animations owned by the widget drive it: the pulse passes elapsed time through
 * opacityAt() into m_opacity, and the fade moves m_color toward m_target. Each one triggers a
 * repaint, and paintEvent combines both values. The pulse runs only between show and hide.
 */
#include "ui/balance/PulseDot.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QVariantAnimation>

#include "ui/theme/Theme.h"

namespace quillar {

PulseDot::PulseDot(int diameter, QColor color, QWidget* parent)
    : QWidget(parent), m_color(std::move(color)), m_pulse(new QVariantAnimation(this)),
      m_fade(new QVariantAnimation(this)), m_target(m_color)
{
    m_fade->setDuration(300);
    m_fade->setEasingCurve(Theme::easeInOut());
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_color = value.value<QColor>();
        update();
    });
    setFixedSize(diameter, diameter);
    // One loop is a rise and a fall; the value is the time into it, mapped by opacityAt().
    m_pulse->setStartValue(0);
    // Start, end and duration are the same number of milliseconds, so the animated value is the
    // elapsed time in the current loop.
    m_pulse->setEndValue(2 * kHalfPeriodMs);
    m_pulse->setDuration(2 * kHalfPeriodMs);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = opacityAt(value.toInt());
        update();
    });
}

qreal PulseDot::opacityAt(int elapsedMs)
{
    // For example, 900 ms gives phase 0.25 and eased 0.5, so the opacity is 0.35 + 0.65 × 0.5 =
    // 0.675; the modulo folds any later time back into one loop.
    const qreal phase = qreal(elapsedMs % (2 * kHalfPeriodMs)) / qreal(2 * kHalfPeriodMs);
    // Sine ease-in-out over each half: (1 - cos(2πt)) / 2 rises 0 → 1 over [0, ½] and falls back.
    const qreal eased = (1 - std::cos(2 * std::numbers::pi * phase)) / 2;
    return kLowOpacity + (1 - kLowOpacity) * eased;
}

void PulseDot::setColor(const QColor& color)
{
    // The check is against the target, not the colour on screen, so asking again for a colour that
    // is already being faded to does not restart the fade.
    if (color == m_target)
        return;
    m_target = color;
    m_fade->stop();
    // The fade starts from the colour on screen, so an interrupted fade carries on from where it
    // stands.
    m_fade->setStartValue(m_color);
    m_fade->setEndValue(color);
    Theme::start(m_fade);
}

bool PulseDot::isPulsing() const
{
    return m_pulse->state() == QAbstractAnimation::Running;
}

void PulseDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (Theme::animationsEnabled()) {
        m_pulse->start();
    } else {
        // m_opacity starts at kLowOpacity, so it has to be raised here for the dot to stand at
        // full opacity.
        m_opacity = 1.0;
        update();
    }
}

void PulseDot::hideEvent(QHideEvent* event)
{
    m_pulse->stop();
    QWidget::hideEvent(event);
}

void PulseDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(m_color, m_opacity));
    painter.drawEllipse(QRectF(rect()));
}

} // namespace quillar
