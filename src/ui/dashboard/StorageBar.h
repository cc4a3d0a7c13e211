#pragma once

#include <utility>

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace quillar {

// The start-up volume's fill level: a rounded track with a gradient fill whose colours warn as the
// volume fills, a sheen on top and a shimmer that sweeps across the fill while the bar is on screen.
class StorageBar : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kCornerRadius = 7;

    explicit StorageBar(double usage, QWidget* parent = nullptr);

    // Animates the fill to the new fraction.
    void setUsage(double usage);
    double usage() const { return m_usage; }
    // The fraction the fill shows at this moment (differs from usage() while it animates).
    double shownUsage() const { return m_shownUsage; }
    bool isShimmering() const;

    // The fill's two colours, leading to trailing: above 0.9 elevated → caution, above 0.75
    // caution → fill start, else fill start → fill end.
    static std::pair<QColor, QColor> gradientColors(double usage);
    // The fill's width in a track of `width`: all of it above 1, never below 0.
    static qreal fillWidth(double usage, qreal width);

    QSize sizeHint() const override { return QSize(200, 22); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_usage;
    double m_shownUsage;
    qreal m_shimmerOffset = -1;
    QVariantAnimation* m_fill;
    QVariantAnimation* m_shimmer;
};

} // namespace quillar
