#pragma once

#include <QMargins>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace quillar {

// The card look of every panel: the content inset by `padding` on a card of Theme::cardBackground
// with corner radius 12, a 1 px Theme::cardBorder outline centred on the card's edge and a drawn
// shadow (Theme::cardShadowColor, radius 2, 1 px down). The shadow needs room outside the card, so a
// widget keeps shadowMargins() around the card it paints.
class CardStyle {
public:
    static constexpr qreal kCornerRadius = 12;
    static constexpr qreal kBorderWidth = 1;
    static constexpr qreal kShadowRadius = 2;
    static constexpr qreal kShadowOffsetY = 1;

    explicit CardStyle(int padding) : m_padding(padding) {}
    int padding() const { return m_padding; }

    // Room for the shadow around the card: radius on every side, plus the offset below.
    static QMargins shadowMargins();
    // The contents margins of a widget that paints this card over its whole rectangle.
    QMargins contentsMargins() const;

    // Paints the card (shadow, fill, border) so that the card itself fills `widgetRect` less the
    // shadow margins.
    static void paint(QPainter& painter, const QRectF& widgetRect);
    // The card's own rectangle inside a widget rectangle.
    static QRectF cardRect(const QRectF& widgetRect);

private:
    int m_padding;
};

// A panel with the card look; put its content in its layout.
class Card : public QWidget {
    Q_OBJECT

public:
    explicit Card(int padding, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quillar
