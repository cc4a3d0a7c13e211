#include "ui/mainwindow/ApplicationShortcuts.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>

namespace quillar {

ApplicationShortcuts::ApplicationShortcuts(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

ApplicationShortcuts::~ApplicationShortcuts()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void ApplicationShortcuts::add(const QKeySequence& keys, QAction* action)
{
    if (keys.count() == 1)
        m_bindings.append({keys[0], action});
}

bool ApplicationShortcuts::eventFilter(QObject* watched, QEvent* event)
{
    // Before a key press becomes a shortcut, the window it goes to is asked whether it overrides it;
    // answering here for the bound keys takes them ahead of every window's shortcuts, the blocked
    // ones included, and keeps the main window's menu from triggering the same action again.
    if (event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeyCombination pressed = key->keyCombination();
    for (const Binding& binding : std::as_const(m_bindings)) {
        if (binding.keys != pressed || !binding.action || !binding.action->isEnabled())
            continue;
        key->accept();
        binding.action->trigger();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillar
