#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QLinearGradient>
#include <QPalette>
#include <QRectF>

class QVariantAnimation;

// The one dark palette every screen draws with, the font helper and the process-wide animation
// switch. Each colour is built once, on first use; colours that are "the same as" another return the
// very same value.
namespace quillar::Theme {

const QColor& electricBlue();
const QColor& deepBlue();
const QColor& quillarRed();
const QColor& quillarOrange();
const QColor& windowBackground();
const QColor& cardBackground();
const QColor& separator();
const QColor& sidebarBackground();
const QColor& accent();
const QColor& accentHover();
const QColor& primaryText();
const QColor& secondaryText();
const QColor& tertiaryText();
const QColor& safe();
const QColor& caution();
const QColor& elevated();
const QColor& cardBorder();
const QColor& cardShadowColor();
const QColor& badgeBackground();
const QColor& badgeText();
const QColor& storageTrack();
const QColor& storageFillStart();
const QColor& storageFillEnd();
const QColor& storageHighlight();
const QColor& sidebarActiveIcon();
const QColor& sidebarPrimaryText();
const QColor& sidebarSecondaryText();
const QColor& sidebarBadgeBackground();
const QColor& sidebarBadgeText();
const QColor& sidebarSeparator();
const QColor& storageTint();
const QColor& statusStripBackground();
const QColor& statusDotOK();
const QColor& statusDotCaution();
const QColor& statusDotCritical();
// The keyboard focus ring: the cool blue of the logotype's gradient, well apart from the warm accent
// and at least 3:1 against every surface and filled button.
const QColor& focusRing();

// The icon gradient across `rect`, leading to trailing edge: deepBlue, electricBlue at 0.85,
// quillarRed, quillarOrange, evenly spaced. Built on every call.
QLinearGradient iconGradient(const QRectF& rect);

// `color` with its opacity multiplied by `opacity`.
QColor withOpacity(const QColor& color, qreal opacity);

enum class FontDesign {
    Default,
    Rounded,    // the default family: no rounded face ships with the platform
    Monospaced, // the platform's fixed-pitch face
};

// A font of `pixelSize` logical pixels, so text keeps its proportion to the spacings.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::Default);

// The application-wide look: the theme's style (Fusion with thin scroll bars) over a palette of these
// colours, so standard controls (fields, pickers, scroll bars) sit on the dark surfaces, and focus
// rings that follow the last input.
QPalette palette();
void applyToApplication();

// Whether animations run. Off, every animation started through start() jumps to its end value;
// tests and screenshots switch it off.
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// The curves of the product's two animation styles.
QEasingCurve easeInOut(); // InOutSine
QEasingCurve spring();    // OutBack, used over about 250 ms
inline constexpr int kSpringMs = 250;

// Starts `animation`, or, with animations off, sets it straight to its end value.
void start(QVariantAnimation* animation);

} // namespace quillar::Theme
