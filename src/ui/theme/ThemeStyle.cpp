#include "ui/theme/ThemeStyle.h"

#include <algorithm>

#include <QAbstractButton>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>

#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"

namespace quillar {

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QColor ThemeStyle::handleColor(bool active)
{
    return Theme::withOpacity(Theme::secondaryText(), active ? 0.6 : 0.32);
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
        return kMinimumHandle;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ThemeStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                 const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    // The whole length is track: no arrow buttons at either end.
    const QRect track = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? track.width() : track.height();
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int handle = length;
    if (range > 0)
        handle = int(qint64(length) * bar->pageStep / std::max<qint64>(range + bar->pageStep, 1));
    handle = std::clamp(handle, std::min(kMinimumHandle, length), length);
    const int start =
        sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
    const auto along = [&](int from, int size) {
        return horizontal ? QRect(track.x() + from, track.y(), size, track.height())
                          : QRect(track.x(), track.y() + from, track.width(), size);
    };
    switch (subControl) {
    case SC_ScrollBarGroove:
        return track;
    case SC_ScrollBarSlider:
        return along(start, handle);
    case SC_ScrollBarSubPage:
        return along(0, start);
    case SC_ScrollBarAddPage:
        return along(start + handle, length - start - handle);
    default: // the arrow buttons and the first and last positions take no room
        return QRect();
    }
}

namespace {

// The corner radius of the ring round a standard field or picker, near Fusion's own corners.
constexpr qreal kFieldRingRadius = 4;

// Whether a standard control drawn with `option` shows its ring: it has the focus, and the last input
// was a key (a click into a field or a picker leaves no ring).
bool showsRing(const QStyleOption& option, const QWidget* widget)
{
    return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Enabled) &&
           (widget ? FocusRing::isShown(widget) : FocusRing::lastInput() == FocusRing::Input::Keyboard);
}

// Draws a standard control through `draw` without Fusion's own focus mark, then the ring round it.
template <typename Option, typename Draw>
void drawWithRing(const Option& option, QPainter* painter, const QWidget* widget, Draw draw)
{
    Option plain(option);
    plain.state &= ~QStyle::State_HasFocus;
    draw(&plain);
    if (showsRing(option, widget))
        FocusRing::paint(*painter, QRectF(option.rect), kFieldRingRadius);
}

} // namespace

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    switch (element) {
    case PE_FrameFocusRect:
        // The focus mark of an item or a button follows the last input like every other ring.
        if (!showsRing(*option, widget))
            return;
        // A push button's ring goes round the whole button, not round its label.
        if (qobject_cast<const QAbstractButton*>(widget))
            FocusRing::paint(*painter, QRectF(widget->rect()), 5);
        else
            FocusRing::paint(*painter, QRectF(option->rect), kFieldRingRadius);
        return;
    case PE_PanelLineEdit:
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
            // Fusion outlines a focused field in the highlight colour; the ring takes its place.
            drawWithRing(*frame, painter, widget, [&](const QStyleOptionFrame* plain) {
                QProxyStyle::drawPrimitive(element, plain, painter, widget);
            });
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option); control == CC_ComboBox && combo) {
        drawWithRing(*combo, painter, widget, [&](const QStyleOptionComboBox* plain) {
            QProxyStyle::drawComplexControl(control, plain, painter, widget);
        });
        return;
    }
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The track stays clear, so the bar sits on whatever surface its area has.
    if (bar->maximum <= bar->minimum)
        return;
    const bool active =
        (bar->state & State_Sunken) || (bar->activeSubControls & SC_ScrollBarSlider) || (bar->state & State_MouseOver);
    const QRectF handle = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)).adjusted(2, 2, -2, -2);
    const qreal radius = std::min(handle.width(), handle.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(handleColor(active));
    painter->drawRoundedRect(handle, radius, radius);
    painter->restore();
}

} // namespace quillar
