#pragma once

#include <QRectF>

class QPainter;
class QWidget;

// The keyboard focus indicator of every control the application draws itself, and of the standard
// controls through the theme's style: a ring in Theme::focusRing() along the control's edge, with a
// dark line inside it, so the ring stands apart from the surface around the control and from a
// control's own fill alike (an orange button's ring is blue, then dark, then orange).
namespace quillar::FocusRing {

inline constexpr qreal kWidth = 2; // the ring
inline constexpr qreal kHalo = 1;  // the dark line inside it
// The room a control without a bezel keeps between its edge and what it draws, for its ring.
inline constexpr int kMargin = 3;

// What the user touched last. The ring follows it: after a key it shows, in whatever window the key
// opened too; after a click it does not.
enum class Input {
    Keyboard,
    Pointer,
};

// Starts following the user's input, once for the application; until the first input the rings stay
// hidden.
void followInput();
// Notes `input` as the last one and repaints the focused control when that changes its ring.
void noteInput(Input input);
Input lastInput();

// Whether `widget` shows its ring now: it holds the keyboard focus, is enabled, and the last input
// was a key.
bool isShown(const QWidget* widget);

// Paints the ring along the inside of `bounds`, its outer corners of `radius`.
void paint(QPainter& painter, const QRectF& bounds, qreal radius);

// Paints the ring along the inside of `bounds` when `widget` shows it.
void paintFor(QPainter& painter, const QWidget* widget, const QRectF& bounds, qreal radius);

} // namespace quillar::FocusRing
