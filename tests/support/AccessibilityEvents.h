#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QString>

// The platform's accessibility switch: on a desktop a screen reader turns it on; the offscreen platform
// of the tests has nobody to, and while it is off Qt tells nothing at all.
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace quillar::test {

// What a screen reader is told, as it is told: while one of these lives, accessibility is on (as when a
// screen reader runs) and every event Qt would hand the platform's bridge is recorded with what the
// object it names was at that moment: its role, name, description and state.
class AccessibilityEvents {
public:
    struct Event {
        QAccessible::Event type;
        QPointer<QObject> object;
        QAccessible::Role role = QAccessible::NoRole;
        QString name;
        QString description;
        QAccessible::State state;
    };

    AccessibilityEvents()
    {
        s_current = this;
        QAccessible::installUpdateHandler(&AccessibilityEvents::record);
        platform()->setActive(true);
    }
    ~AccessibilityEvents()
    {
        platform()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        s_current = nullptr;
    }
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    const QList<Event>& events() const { return m_events; }
    void clear() { m_events.clear(); }
    // The events of one type, in the order they were told.
    QList<Event> ofType(QAccessible::Event type) const
    {
        QList<Event> found;
        for (const Event& event : m_events) {
            if (event.type == type)
                found.append(event);
        }
        return found;
    }

private:
    static QPlatformAccessibility* platform() { return QGuiApplicationPrivate::platformIntegration()->accessibility(); }

    static void record(QAccessibleEvent* event)
    {
        if (!s_current)
            return;
        Event seen{event->type(), event->object()};
        if (QAccessibleInterface* interface = event->accessibleInterface()) {
            seen.role = interface->role();
            seen.name = interface->text(QAccessible::Name);
            seen.description = interface->text(QAccessible::Description);
            seen.state = interface->state();
        }
        s_current->m_events.append(seen);
    }

    static inline AccessibilityEvents* s_current = nullptr;
    QList<Event> m_events;
};

} // namespace quillar::test
