#pragma once

#include "ui/components/PressableButton.h"

class QVariantAnimation;

namespace quillar {

// The on/off switch: a capsule track with a sliding knob; checkable, toggled by a click, Space or Return.
// Reached with Tab; the focus ring goes round the track, in the room the switch keeps for it.
class Switch : public PressableButton {
    Q_OBJECT

public:
    explicit Switch(QWidget* parent = nullptr);

    // The track's fill: the off colour, the accent when on, in between while the knob slides.
    static QColor offTrackColor();
    QColor trackColor() const;

    static constexpr QSize kTrackSize{32, 18};

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void animateKnob();

    qreal m_position = 0; // 0 off … 1 on
    QVariantAnimation* m_knob;
};

} // namespace quillar
