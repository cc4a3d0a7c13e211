#pragma once

#include "ui/components/PressableButton.h"
#include <QColor>

class QVariantAnimation;

namespace quillar {

// The product's word mark: "Quillar" and a dot. An interactive logotype turns to its hover colour,
// grows its dot to 1.4 times and itself to 1.03 times while the pointer is over it.
class QuillarLogotype : public PressableButton {
    Q_OBJECT

public:
    QuillarLogotype(qreal size, bool interactive, QColor logotypeColor, QColor hoverColor, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    // The colour word and dot are drawn in now (the hover colour once the hover animation ends).
    QColor currentColor() const;
    qreal dotScale() const;
    qreal scale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    QFont wordFont() const;

    qreal m_size;
    bool m_interactive;
    bool m_hovered = false;
    QColor m_logotypeColor;
    QColor m_hoverColor;
    qreal m_hover = 0; // 0 at rest … 1 hovered, animated
    QVariantAnimation* m_animation;
};

} // namespace quillar
