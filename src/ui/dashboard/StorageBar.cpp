/*
 * Draws a storage fill bar as a rounded track, a gradient fill whose width comes from the shown
 * fraction, a downward sheen and a moving shimmer band. Two animations drive repaints. m_fill
 * carries m_shownUsage from wherever it is towards m_usage over 800 ms after each setUsage.
 * m_shimmer loops m_shimmerOffset from -1 to 1.4 every 4 s, starting in showEvent and stopping in
 * hideEvent. The fill's colours follow the target m_usage rather than the animated fraction, so
 * crossing a threshold changes colour at once while the width still travels.
 */
#include "ui/dashboard/StorageBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/theme/Theme.h"

namespace quillar {

// m_shownUsage starts equal to usage, so the first paint shows the given level without any fill
// animation.
StorageBar::StorageBar(double usage, QWidget* parent)
    : QWidget(parent), m_usage(usage), m_shownUsage(usage), m_fill(new QVariantAnimation(this)),
      m_shimmer(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_fill->setDuration(800);
    m_fill->setEasingCurve(Theme::easeInOut());
    // Each frame stores the interpolated fraction and repaints; the start and end values are set
    // afresh in setUsage.
    connect(m_fill, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shownUsage = value.toDouble();
        update();
    });

    // The band sweeps from left of the fill to past its right end every 4 s, then starts again.
    m_shimmer->setStartValue(-1.0);
    m_shimmer->setEndValue(1.4);
    m_shimmer->setDuration(4000);
    // A loop count of -1 repeats until stopped, which happens in hideEvent.
    m_shimmer->setLoopCount(-1);
    m_shimmer->setEasingCurve(Theme::easeInOut());
    connect(m_shimmer, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shimmerOffset = value.toReal();
        update();
    });
}

// The thresholds are strict: exactly 0.9 still gets caution to fill start, and exactly 0.75 gets
// fill start to fill end.
std::pair<QColor, QColor> StorageBar::gradientColors(double usage)
{
    if (usage > 0.9)
        return {Theme::elevated(), Theme::caution()};
    if (usage > 0.75)
        return {Theme::caution(), Theme::storageFillStart()};
    return {Theme::storageFillStart(), Theme::storageFillEnd()};
}

qreal StorageBar::fillWidth(double usage, qreal width)
{
    // For example, 0.5 in a 200 px track gives 100, 1.3 gives the full 200, and -0.2 gives -40,
    // which is clamped to 0.
    const qreal w = usage > 1 ? width : usage * width;
    return w < 0 ? 0 : w;
}

void StorageBar::setUsage(double usage)
{
    // An identical value returns early, so a running fill animation is not restarted.
    if (usage == m_usage)
        return;
    m_usage = usage;
    // Stopping first and starting from the shown fraction lets a new target take over
    // mid-animation without the bar jumping back.
    m_fill->stop();
    m_fill->setStartValue(m_shownUsage);
    m_fill->setEndValue(usage);
    Theme::start(m_fill);
}

bool StorageBar::isShimmering() const
{
    return m_shimmer->state() == QAbstractAnimation::Running;
}

void StorageBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // With animations off the shimmer never runs; an offset of 1.4 puts the whole band, 1.4 to 1.9
    // fill widths, right of the fill, so nothing shows.
    if (Theme::animationsEnabled()) {
        m_shimmer->start();
    } else {
        m_shimmerOffset = 1.4;
        update();
    }
}

void StorageBar::hideEvent(QHideEvent* event)
{
    m_shimmer->stop();
    QWidget::hideEvent(event);
}

void StorageBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track(rect());
    QPainterPath trackShape;
    trackShape.addRoundedRect(track, kCornerRadius, kCornerRadius);
    painter.fillPath(trackShape, Theme::storageTrack());

    const qreal width = fillWidth(m_shownUsage, track.width());
    // An empty fill draws only the track and skips building zero-width paths.
    if (width <= 0)
        return;
    const QRectF fill(track.left(), track.top(), width, track.height());
    QPainterPath fillShape;
    // The radius is capped at half the fill's smaller side, so a narrow fill stays a capsule:
    // width 6 in a 22 px track gives radius 3.
    const qreal radius = std::min<qreal>(kCornerRadius, std::min(width, track.height()) / 2);
    fillShape.addRoundedRect(fill, radius, radius);

    // Colours come from the target usage, not the animated one.
    const auto [from, to] = gradientColors(m_usage);
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillPath(fillShape, gradient);

    // The sheen: a highlight fading downwards, 1 px inside the fill.
    const QRectF inner = fill.adjusted(1, 1, -1, -1);
    // The inset rectangle is empty once the fill is 2 px or less across, and then no sheen is
    // drawn.
    if (!inner.isEmpty()) {
        QPainterPath sheenShape;
        sheenShape.addRoundedRect(inner, std::max<qreal>(radius - 1, 0), std::max<qreal>(radius - 1, 0));
        QLinearGradient sheen(inner.topLeft(), inner.bottomLeft());
        sheen.setColorAt(0, Theme::storageHighlight());
        sheen.setColorAt(1, Qt::transparent);
        painter.fillPath(sheenShape, sheen);
    }

    // The shimmer runs across the fill in its own unit space, from the offset to half a fill further.
    QLinearGradient shimmer(QPointF(fill.left() + m_shimmerOffset * fill.width(), fill.center().y()),
                            QPointF(fill.left() + (m_shimmerOffset + 0.5) * fill.width(), fill.center().y()));
    // The band is transparent at both ends and brightest in its middle; at offset -1 it spans -1
    // to -0.5 fill widths, wholly left of the fill.
    shimmer.setColorAt(0, Qt::transparent);
    shimmer.setColorAt(0.35, QColor(255, 255, 255, int(0.12 * 255)));
    shimmer.setColorAt(0.5, QColor(255, 255, 255, int(0.28 * 255)));
    shimmer.setColorAt(0.65, QColor(255, 255, 255, int(0.12 * 255)));
    shimmer.setColorAt(1, Qt::transparent);
    // Padding repeats the transparent end stops outside the band, so only the band itself tints
    // the fill.
    shimmer.setSpread(QGradient::PadSpread);
    painter.fillPath(fillShape, shimmer);
}

} // namespace quillar
