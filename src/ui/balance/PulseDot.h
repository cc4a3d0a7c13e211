#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace quillar {

// A small filled circle that breathes: its opacity fades between 0.35 and 1.0 and back, 1.8 s each
// way, while it is on screen. With animations off it stands at full opacity.
class PulseDot : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHalfPeriodMs = 1800;
    static constexpr qreal kLowOpacity = 0.35;

    PulseDot(int diameter, QColor color, QWidget* parent = nullptr);

    // Fades to the new colour over 0.3 s.
    void setColor(const QColor& color);
    // The colour it is showing or fading to.
    QColor color() const { return m_target; }
    qreal opacity() const { return m_opacity; }
    bool isPulsing() const;

    // The opacity at `elapsedMs` into a pulse: an ease-in-out rise from 0.35 to 1.0 over the first
    // half-period, the same fall over the second.
    static qreal opacityAt(int elapsedMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_color;
    qreal m_opacity = kLowOpacity;
    QVariantAnimation* m_pulse;
    QVariantAnimation* m_fade;
    QColor m_target;
};

} // namespace quillar
