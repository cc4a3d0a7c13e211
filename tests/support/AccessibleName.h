#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>

namespace quillar::test {

// The name assistive technologies read for `widget`: its accessibility interface's, which is the
// accessible name when one is set and otherwise what the widget shows (a button's text).
inline QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(QAccessible::Name) : QString();
}

// The name a screen reader is told for what holds the focus in `widget`: the focused part of a widget
// that draws several controls of its own (a row's button in a list drawn as one), else the widget's.
inline QString focusedName(QWidget* widget)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    if (!interface)
        return QString();
    QAccessibleInterface* part = interface->focusChild();
    return part && !part->object() ? part->text(QAccessible::Name) : interface->text(QAccessible::Name);
}

} // namespace quillar::test
