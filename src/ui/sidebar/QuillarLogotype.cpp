/*
 * Draws the word mark as a button: the text "Quillar" followed by a round dot, centred in the
 * widget. Entering and leaving move one 0–1 value, m_hover, through a 200 ms animation.
 * currentColor(), dotScale() and scale() all derive from that value, and paintEvent applies them.
 * For a non-interactive logotype those three ignore m_hover, so it looks the same whether hovered
 * or not, though it still animates internally.
 */
#include "ui/sidebar/QuillarLogotype.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {
// Blends each channel, alpha included, linearly: t = 0 gives a, t = 1 gives b, and t = 0.5 gives
// the midpoint.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
} // namespace

QuillarLogotype::QuillarLogotype(qreal size, bool interactive, QColor logotypeColor, QColor hoverColor, QWidget* parent)
    : PressableButton(parent), m_size(size), m_interactive(interactive), m_logotypeColor(std::move(logotypeColor)),
      m_hoverColor(std::move(hoverColor)), m_animation(new QVariantAnimation(this))
{
    setText(QStringLiteral("Quillar"));
    // The interactive logotype opens About, and is named for that; elsewhere it is the word it shows.
    setAccessibleName(interactive ? tr("About Quillar") : text());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover, true);
    // Only the interactive logotype is a control: Tab reaches it and it shows the focus ring.
    setFocusPolicy(interactive ? Qt::TabFocus : Qt::NoFocus);
    if (interactive)
        setCursor(Qt::PointingHandCursor);
    m_animation->setDuration(200);
    m_animation->setEasingCurve(Theme::easeInOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hover = value.toReal();
        update();
    });
}

QFont QuillarLogotype::wordFont() const
{
    QFont font = Theme::font(qRound(m_size), QFont::DemiBold);
    // Tracking grows with size: at size 17 it adds about 0.26 px between letters.
    font.setLetterSpacing(QFont::AbsoluteSpacing, m_size * 0.015);
    return font;
}

QColor QuillarLogotype::currentColor() const
{
    return m_interactive ? mix(m_logotypeColor, m_hoverColor, m_hover) : m_logotypeColor;
}

qreal QuillarLogotype::dotScale() const
{
    // Halfway through the hover, with m_hover at 0.5, the dot is 1.2 times its rest size.
    return m_interactive ? 1.0 + 0.4 * m_hover : 1.0;
}

qreal QuillarLogotype::scale() const
{
    return m_interactive ? 1.0 + 0.03 * m_hover : 1.0;
}

QSize QuillarLogotype::sizeHint() const
{
    const QFontMetricsF metrics(wordFont());
    // The dot's diameter is 22% of the size, which is 3.74 px at size 17.
    const qreal dot = m_size * 0.22;
    // Room for the dot's offset and growth and for the 1.03 scale.
    const qreal width = (metrics.horizontalAdvance(text()) + 3 + dot * 1.4) * 1.03 + 2;
    // An interactive logotype reserves FocusRing::kMargin on each side, so its ring is painted
    // within its own bounds.
    const int ring = m_interactive ? 2 * FocusRing::kMargin : 0;
    return QSize(int(std::ceil(width)) + ring, int(std::ceil(metrics.height() * 1.03 + 2)) + ring);
}

void QuillarLogotype::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    PressableButton::enterEvent(event);
}

void QuillarLogotype::leaveEvent(QEvent* event)
{
    setHovered(false);
    PressableButton::leaveEvent(event);
}

void QuillarLogotype::setHovered(bool hovered)
{
    // Repeated enter or leave events with no change do not restart the animation.
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_animation->stop();
    // Starting from the current m_hover, rather than from 0 or 1, lets a reversal mid-animation
    // carry on from where the value stands.
    m_animation->setStartValue(m_hover);
    m_animation->setEndValue(hovered ? 1.0 : 0.0);
    Theme::start(m_animation);
}

void QuillarLogotype::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QFont font = wordFont();
    const QFontMetricsF metrics(font);
    const qreal dot = m_size * 0.22;
    const qreal wordWidth = metrics.horizontalAdvance(text());
    const qreal contentWidth = wordWidth + 3 + dot;
    const QPointF centre = QRectF(rect()).center();

    // Painting about the centre makes scale() grow the mark from its middle, not from its top-left
    // corner.
    painter.translate(centre);
    painter.scale(scale(), scale());
    const qreal left = -contentWidth / 2;
    // Places the baseline so that the text's full height is centred on the origin.
    const qreal baseline = -metrics.height() / 2 + metrics.ascent();
    const QColor colour = currentColor();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(left, baseline), text());

    // The dot sits on the word's baseline, 3 px to the right and 1 px up, scaled about its centre.
    const QPointF dotCentre(left + wordWidth + 3 + dot / 2, baseline - 1 - dot / 2);
    const qreal radius = dot / 2 * dotScale();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(dotCentre, radius, radius);

    // The transform is reset, so the focus ring is drawn unscaled around the whole widget.
    painter.resetTransform();
    FocusRing::paintFor(painter, this, QRectF(rect()), 5);
}

} // namespace quillar
