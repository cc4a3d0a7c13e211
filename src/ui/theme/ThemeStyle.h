#pragma once

#include <QProxyStyle>

namespace quillar {

// The application's style: Fusion over the theme's palette, with the scroll bars of the dark
// surfaces: thin, without arrow buttons, a rounded handle in the text colour on a clear track that
// brightens under the pointer or while dragged. Every scroll area of the application gets them.
// Standard controls (fields, pickers, push buttons) show the theme's focus ring in place of Fusion's
// own focus marks.
class ThemeStyle : public QProxyStyle {
    Q_OBJECT

public:
    // The scroll bar's thickness and the shortest its handle gets.
    static constexpr int kScrollBarExtent = 8;
    static constexpr int kMinimumHandle = 24;

    ThemeStyle();

    // The handle's colour at rest and while hovered or dragged.
    static QColor handleColor(bool active);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace quillar
