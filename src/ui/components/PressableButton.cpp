/*
 * Shared keyboard behaviour for both button bases. Each class hands key presses and focus-chain
 * requests to the free functions here before falling back to its Qt base, and each constructor
 * installs accessibility support.
 */
#include "ui/components/PressableButton.h"

#include <QKeyEvent>

#include "ui/components/Accessibility.h"
#include "ui/components/FocusTracker.h"

namespace quillar {

QString shownButtonText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    // Each '&' is dropped and the character after it kept: "&&" gives "&", "&Save" gives "Save",
    // and a lone trailing '&' is dropped.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'&')
            shown.append(text.at(i));
        else if (i + 1 < text.size())
            shown.append(text.at(++i));
    }
    return shown;
}

bool pressOnReturn(QAbstractButton* button, const QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, so only that bit is masked out; Shift+Return therefore
    // answers false.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // Repeats still answer true, so they count as handled.
    if (!event->isAutoRepeat())
        button->click();
    return true;
}

bool passFocusOnWhileDisabled(QWidget* control)
{
    // Asked with the control still enabled, it is Tab's move and Qt's own.
    return !control->isEnabled() && FocusTracker::passFocusOnFromDisabled(control);
}

PressableButton::PressableButton(QWidget* parent) : QAbstractButton(parent)
{
    Accessibility::install();
}

PressablePushButton::PressablePushButton(QWidget* parent) : QPushButton(parent)
{
    Accessibility::install();
}

PressablePushButton::PressablePushButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    Accessibility::install();
}

void PressableButton::keyPressEvent(QKeyEvent* event)
{
    if (!pressOnReturn(this, event))
        QAbstractButton::keyPressEvent(event);
}

void PressablePushButton::keyPressEvent(QKeyEvent* event)
{
    if (!pressOnReturn(this, event))
        QPushButton::keyPressEvent(event);
}

bool PressableButton::focusNextPrevChild(bool next)
{
    return passFocusOnWhileDisabled(this) || QAbstractButton::focusNextPrevChild(next);
}

bool PressablePushButton::focusNextPrevChild(bool next)
{
    return passFocusOnWhileDisabled(this) || QPushButton::focusNextPrevChild(next);
}

} // namespace quillar
