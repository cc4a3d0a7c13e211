/*
 * Defines the theme's colours, gradient, fonts, Qt palette and animation helpers. Base colours are
 * function-local statics made from fractional RGB channels by rgb(); the alias functions hand back
 * references to those statics, not copies. palette() maps the colours onto Qt's colour roles, and
 * applyToApplication installs the style, that palette and focus-ring tracking. start() reads one
 * atomic flag to decide whether an animation runs or finishes at once.
 */
#include "ui/theme/Theme.h"

#include <atomic>

#include <QApplication>
#include <QFontDatabase>
#include <QVariantAnimation>

#include "ui/theme/FocusRing.h"
#include "ui/theme/ThemeStyle.h"

namespace quillar::Theme {

namespace {

// Channels are fractions from 0 to 1, e.g. 0.36 maps to about 92 of 255; alpha defaults to fully
// opaque.
QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Atomic, so reads and writes from any thread are well defined; it starts on, so animations run
// unless switched off.
std::atomic<bool> g_animations{true};

} // namespace

const QColor& electricBlue()
{
    // A static local is built on the first call, thread-safely by C++ rules, and the returned
    // reference stays valid for the rest of the process.
    static const QColor value = rgb(0.36, 0.66, 1.0);
    return value;
}

const QColor& deepBlue()
{
    static const QColor value = rgb(0.16, 0.34, 0.86);
    return value;
}

const QColor& quillarRed()
{
    static const QColor value = rgb(0.86, 0.2, 0.1);
    return value;
}

const QColor& quillarOrange()
{
    static const QColor value = rgb(1.0, 0.47, 0.12);
    return value;
}

const QColor& windowBackground()
{
    static const QColor value = rgb(0.11, 0.055, 0.05);
    return value;
}

const QColor& cardBackground()
{
    static const QColor value = rgb(0.165, 0.09, 0.08);
    return value;
}

const QColor& separator()
{
    static const QColor value = rgb(0.085, 0.04, 0.035);
    return value;
}

const QColor& sidebarBackground()
{
    static const QColor value = rgb(0.04, 0.07, 0.18);
    return value;
}

const QColor& accentHover()
{
    static const QColor value = rgb(1.0, 0.56, 0.24);
    return value;
}

const QColor& primaryText()
{
    static const QColor value = rgb(0.98, 0.95, 0.93);
    return value;
}

const QColor& secondaryText()
{
    static const QColor value = rgb(0.8, 0.74, 0.71);
    return value;
}

const QColor& tertiaryText()
{
    static const QColor value = rgb(0.62, 0.56, 0.53);
    return value;
}

const QColor& safe()
{
    static const QColor value = rgb(0.24, 0.78, 0.45);
    return value;
}

const QColor& caution()
{
    static const QColor value = rgb(1.0, 0.66, 0.16);
    return value;
}

const QColor& elevated()
{
    static const QColor value = rgb(1.0, 0.3, 0.28);
    return value;
}

const QColor& cardBorder()
{
    static const QColor value = rgb(0.26, 0.15, 0.13);
    return value;
}

const QColor& cardShadowColor()
{
    static const QColor value = rgb(0, 0, 0, 0.35);
    return value;
}

const QColor& badgeBackground()
{
    static const QColor value = rgb(0.22, 0.12, 0.1);
    return value;
}

const QColor& badgeText()
{
    static const QColor value = rgb(0.9, 0.82, 0.78);
    return value;
}

const QColor& storageTrack()
{
    static const QColor value = rgb(0.14, 0.075, 0.065);
    return value;
}

const QColor& storageHighlight()
{
    static const QColor value = rgb(1, 1, 1, 0.28);
    return value;
}

const QColor& sidebarPrimaryText()
{
    static const QColor value = rgb(0.9, 0.93, 1.0);
    return value;
}

const QColor& sidebarSecondaryText()
{
    static const QColor value = rgb(0.58, 0.66, 0.86);
    return value;
}

const QColor& sidebarBadgeBackground()
{
    // Same channels as sidebarSeparator, but a separate object, so the two can be changed
    // independently.
    static const QColor value = rgb(0.36, 0.66, 1.0, 0.14);
    return value;
}

const QColor& sidebarBadgeText()
{
    static const QColor value = rgb(0.72, 0.82, 1.0);
    return value;
}

const QColor& sidebarSeparator()
{
    static const QColor value = rgb(0.36, 0.66, 1.0, 0.14);
    return value;
}

const QColor& storageTint()
{
    static const QColor value = rgb(0.36, 0.66, 1.0, 0.1);
    return value;
}

const QColor& statusStripBackground()
{
    static const QColor value = rgb(0.15, 0.08, 0.072);
    return value;
}

const QColor& accent()
{
    // Aliases return the very object of the base colour, so a change to quillarOrange also changes
    // accent and storageFillEnd.
    return quillarOrange();
}
const QColor& storageFillStart()
{
    return deepBlue();
}
const QColor& storageFillEnd()
{
    return quillarOrange();
}
const QColor& sidebarActiveIcon()
{
    return electricBlue();
}
const QColor& statusDotOK()
{
    return safe();
}
const QColor& statusDotCaution()
{
    return caution();
}
const QColor& statusDotCritical()
{
    return elevated();
}
const QColor& focusRing()
{
    return electricBlue();
}

QLinearGradient iconGradient(const QRectF& rect)
{
    // The gradient runs horizontally through the vertical centre, so colour changes left to right
    // and stays constant down each column.
    QLinearGradient gradient(rect.left(), rect.center().y(), rect.right(), rect.center().y());
    gradient.setColorAt(0.0, deepBlue());
    // Alpha 1.0 times 0.85 through withOpacity gives 0.85.
    gradient.setColorAt(1.0 / 3.0, withOpacity(electricBlue(), 0.85));
    gradient.setColorAt(2.0 / 3.0, quillarRed());
    gradient.setColorAt(1.0, quillarOrange());
    return gradient;
}

QColor withOpacity(const QColor& color, qreal opacity)
{
    QColor result = color;
    // Multiplies rather than replaces: a colour at alpha 0.14 with opacity 0.5 ends at 0.07.
    result.setAlphaF(float(color.alphaF() * opacity));
    return result;
}

QFont font(int pixelSize, QFont::Weight weight, FontDesign design)
{
    // Rounded falls into the default branch; only Monospaced picks a different family.
    QFont result = design == FontDesign::Monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

QPalette palette()
{
    // Starts from a default QPalette; roles not set here keep its values.
    QPalette result;
    result.setColor(QPalette::Window, windowBackground());
    result.setColor(QPalette::WindowText, primaryText());
    result.setColor(QPalette::Base, storageTrack());
    result.setColor(QPalette::AlternateBase, cardBackground());
    result.setColor(QPalette::Text, primaryText());
    result.setColor(QPalette::PlaceholderText, tertiaryText());
    result.setColor(QPalette::Button, badgeBackground());
    result.setColor(QPalette::ButtonText, primaryText());
    result.setColor(QPalette::Highlight, accent());
    result.setColor(QPalette::HighlightedText, primaryText());
    result.setColor(QPalette::ToolTipBase, cardBackground());
    result.setColor(QPalette::ToolTipText, primaryText());
    result.setColor(QPalette::Light, cardBorder());
    result.setColor(QPalette::Midlight, cardBorder());
    result.setColor(QPalette::Mid, separator());
    result.setColor(QPalette::Dark, separator());
    // Shadow alone uses plain opaque black rather than a theme colour.
    result.setColor(QPalette::Shadow, QColor(0, 0, 0));
    result.setColor(QPalette::Link, accent());
    // The calls above without a group set every group; these Disabled overrides must come after
    // them or they would be overwritten.
    result.setColor(QPalette::Disabled, QPalette::Text, tertiaryText());
    result.setColor(QPalette::Disabled, QPalette::WindowText, tertiaryText());
    result.setColor(QPalette::Disabled, QPalette::ButtonText, tertiaryText());
    return result;
}

void applyToApplication()
{
    // QApplication takes ownership of the new style object.
    QApplication::setStyle(new ThemeStyle);
    QApplication::setPalette(palette());
    FocusRing::followInput();
}

bool animationsEnabled()
{
    return g_animations.load();
}

void setAnimationsEnabled(bool enabled)
{
    g_animations.store(enabled);
}

QEasingCurve easeInOut()
{
    return QEasingCurve(QEasingCurve::InOutSine);
}

QEasingCurve spring()
{
    return QEasingCurve(QEasingCurve::OutBack);
}

void start(QVariantAnimation* animation)
{
    // With the switch on, the animation runs normally and nothing else happens.
    if (animationsEnabled()) {
        animation->start();
        return;
    }
    // Stopping first, then jumping to totalDuration, leaves the animation idle at its final value
    // instead of running.
    animation->stop();
    animation->setCurrentTime(animation->totalDuration());
}

} // namespace quillar::Theme
