/*
 * Paints a series of samples as a smoothed curve over a dark rounded ground, with a fill under the
 * curve that fades toward the bottom. points() maps samples to positions and curve() joins them
 * with cubic segments. paintEvent draws the ground, clips to it, then paints the fill and the
 * line. With fewer than two samples, only the ground appears.
 */
#include "ui/balance/LiveLineGraph.h"

#include <QLinearGradient>
#include <QPainter>

#include "ui/theme/Theme.h"

namespace quillar {

LiveLineGraph::LiveLineGraph(QList<double> samples, QColor lineColor, QColor fillColor, QWidget* parent)
    : QWidget(parent), m_samples(std::move(samples)), m_lineColor(std::move(lineColor)),
      m_fillColor(std::move(fillColor))
{
    // The rounded corners leave pixels this widget never paints, so the parent must still be drawn
    // behind it.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QColor LiveLineGraph::groundColor()
{
    return QColor::fromRgbF(0.11f, 0.098f, 0.086f);
}

void LiveLineGraph::setSamples(const QList<double>& samples)
{
    m_samples = samples;
    update();
}

void LiveLineGraph::setColors(const QColor& lineColor, const QColor& fillColor)
{
    if (lineColor == m_lineColor && fillColor == m_fillColor)
        return;
    m_lineColor = lineColor;
    m_fillColor = fillColor;
    update();
}

QList<QPointF> LiveLineGraph::points(const QList<double>& samples, const QSizeF& size)
{
    QList<QPointF> result;
    const qsizetype n = samples.size();
    // With one sample, the step below would divide by zero, so fewer than two samples give no
    // points at all.
    if (n < 2)
        return result;
    result.reserve(n);
    const qreal step = size.width() / qreal(n - 1);
    for (qsizetype i = 0; i < n; ++i)
        result.append(QPointF(step * qreal(i), (size.height() - 2 * kInset) * (1 - samples[i]) + kInset));
    return result;
}

QPainterPath LiveLineGraph::curve(const QList<double>& samples, const QSizeF& size)
{
    const QList<QPointF> p = points(samples, size);
    QPainterPath path;
    if (p.isEmpty())
        return path;
    path.moveTo(p.first());
    for (qsizetype i = 1; i < p.size(); ++i) {
        const QPointF& q = p[i - 1];
        // Both control points sit at the horizontal midpoint and keep their own end's y. Each
        // segment is then flat at every sample and stays between the two samples' heights.
        const qreal mid = (q.x() + p[i].x()) / 2;
        path.cubicTo(QPointF(mid, q.y()), QPointF(mid, p[i].y()), p[i]);
    }
    return path;
}

void LiveLineGraph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds(rect());
    QPainterPath ground;
    ground.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    painter.fillPath(ground, groundColor());
    // Clipping keeps the fill and the line inside the rounded corners.
    painter.setClipPath(ground);

    const QPainterPath line = curve(m_samples, bounds.size());
    if (line.isEmpty())
        return;

    const qreal h = bounds.height();
    QPainterPath fill = line;
    // Drops from the curve's last point to the bottom edge, runs back to x = 0 and closes, so the
    // fill covers the area under the curve.
    fill.lineTo(line.currentPosition().x(), h);
    fill.lineTo(0, h);
    fill.closeSubpath();
    fill.setFillRule(Qt::WindingFill);
    QLinearGradient fade(QPointF(0, 0), QPointF(0, h));
    fade.setColorAt(0, Theme::withOpacity(m_fillColor, 0.25));
    fade.setColorAt(1, Theme::withOpacity(m_fillColor, 0.03));
    painter.fillPath(fill, fade);

    QPen pen(m_lineColor, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
}

} // namespace quillar
