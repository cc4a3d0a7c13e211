#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace quillar {

// A circular determinate indicator: a faint full track and an arc from the top, clockwise, for the
// progress. The size is the caller's. A change of progress animates over 0.3 s.
class ProgressRing : public QWidget {
    Q_OBJECT

public:
    ProgressRing(double progress, const QColor& color, qreal lineWidth, QWidget* parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double progress);
    // The fraction of the circle the arc covers right now: the (animated) progress held in 0…1.
    double shownFraction() const;

    // The arc's share of the circle for a progress: at most the whole ring; a progress of 0, below 0
    // or not a number draws no arc.
    static double arcFraction(double progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_progress;
    double m_shown;
    QColor m_color;
    qreal m_lineWidth;
    QVariantAnimation* m_animation;
};

} // namespace quillar
