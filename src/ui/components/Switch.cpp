/*
 * Draws the on/off switch from m_position, which the knob animation runs between 0 and 1. Both the
 * track colour and the knob's place are read from it. setChecked reaches animateKnob through
 * checkStateSet and a user toggle through nextCheckState, so both slide the knob.
 */
#include "ui/components/Switch.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// `from` moved towards `to` by `amount` (0 … 1), opaque.
QColor mixed(const QColor& from, const QColor& to, qreal amount)
{
    // Alpha is not carried over: the result is always opaque.
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

} // namespace

QColor Switch::offTrackColor()
{
    // A warm grey well apart from the cards a switch sits on, and still dark under the light knob.
    return mixed(Theme::cardBackground(), Theme::tertiaryText(), 0.7);
}

QColor Switch::trackColor() const
{
    // At m_position 0.5, halfway through a slide, the track is an even mix of the off grey and the
    // accent.
    return mixed(offTrackColor(), Theme::accent(), m_position);
}

Switch::Switch(QWidget* parent) : PressableButton(parent), m_knob(new QVariantAnimation(this))
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_knob->setDuration(Theme::kSpringMs);
    m_knob->setEasingCurve(Theme::easeInOut());
    connect(m_knob, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toReal();
        update();
    });
}

QSize Switch::sizeHint() const
{
    // The 32 by 18 track grown on every side by the focus ring's margin.
    return kTrackSize.grownBy(QMargins(FocusRing::kMargin, FocusRing::kMargin, FocusRing::kMargin, FocusRing::kMargin));
}

void Switch::checkStateSet()
{
    animateKnob();
}

void Switch::nextCheckState()
{
    // The base toggles first, so isChecked() already holds the new state when the end value is
    // chosen.
    PressableButton::nextCheckState();
    animateKnob();
}

void Switch::animateKnob()
{
    m_knob->stop();
    // Starting from the current position lets a toggle mid-slide turn the knob back smoothly.
    m_knob->setStartValue(m_position);
    m_knob->setEndValue(isChecked() ? 1.0 : 0.0);
    Theme::start(m_knob);
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled())
        painter.setOpacity(0.45);
    const qreal inset = FocusRing::kMargin + 0.5;
    const QRectF track = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const qreal radius = track.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(track, radius, radius);
    painter.fillPath(capsule, trackColor());
    painter.setPen(QPen(Theme::cardBorder(), 1));
    painter.drawPath(capsule);

    const qreal knob = track.height() - 4;
    // The knob keeps 2 px clearance all round. For the 31 by 17 track left after the inset, the
    // knob is 13 px and travels 31 − 13 − 4 = 14 px.
    const qreal x = track.left() + 2 + (track.width() - knob - 4) * m_position;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::primaryText());
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));

    FocusRing::paintFor(painter, this, QRectF(rect()), height() / 2.0);
}

} // namespace quillar
