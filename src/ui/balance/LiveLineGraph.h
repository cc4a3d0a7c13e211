#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

namespace quillar {

// One balance curve, painted in a single pass: a smooth line through the samples (0 at the bottom,
// 1 at the top, 5 px clear of each edge) over a fill that fades downwards, on the dark graph ground.
class LiveLineGraph : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kCornerRadius = 8;
    static constexpr qreal kInset = 5;

    LiveLineGraph(QList<double> samples, QColor lineColor, QColor fillColor, QWidget* parent = nullptr);

    void setSamples(const QList<double>& samples);
    void setColors(const QColor& lineColor, const QColor& fillColor);
    const QList<double>& samples() const { return m_samples; }
    QColor lineColor() const { return m_lineColor; }

    // Where each sample lies in a canvas of `size`: evenly spread from the left edge to the right.
    static QList<QPointF> points(const QList<double>& samples, const QSizeF& size);
    // The curve through those points (cubic segments with horizontal tangents); empty below two
    // samples.
    static QPainterPath curve(const QList<double>& samples, const QSizeF& size);

    // The background every curve is drawn on.
    static QColor groundColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<double> m_samples;
    QColor m_lineColor;
    QColor m_fillColor;
};

} // namespace quillar
