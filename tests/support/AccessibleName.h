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

} // namespace quillar::test
