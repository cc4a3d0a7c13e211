#pragma once

#include <chrono>
#include <mutex>

#include <QString>

#include "platform/HelperAuthority.h"

class QDBusConnection;

namespace quillar {

// Asks polkit, over the system bus, whether the peer process may use the helper (action
// HelperAuthority::actionId()). The process is named by pid and start time, read while its pidfd was
// held, so a process that took over the pid is a different subject. No user interaction is asked
// for: the application pings with a short limit, so a user that polkit would have to ask for a
// password is refused and the application falls back to its administrator prompt. No bus, no
// answer in time or an unreadable answer: refused.
//
// The authority keeps a bus connection of its own and opens a fresh one whenever the one it holds
// is not connected: a bus that came up after the helper, or restarted under it, serves the next
// question instead of leaving every client refused for the rest of the helper's life.
class HelperAuthorityPolkit final : public HelperAuthority {
public:
    // The system bus: $DBUS_SYSTEM_BUS_ADDRESS, else its standard socket.
    static QString systemBusAddress();

    explicit HelperAuthorityPolkit(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                   QString busAddress = systemBusAddress());
    ~HelperAuthorityPolkit() override;
    HelperAuthorityPolkit(const HelperAuthorityPolkit&) = delete;
    HelperAuthorityPolkit& operator=(const HelperAuthorityPolkit&) = delete;

    bool authorize(const PeerProcess& peer, QString* reason) const override;

private:
    // The held connection when it is connected, else a freshly opened one (which may have failed).
    QDBusConnection connection() const;

    std::chrono::milliseconds m_timeout;
    QString m_address;
    QString m_connectionName;   // unique to this object
    mutable std::mutex m_mutex; // guards opening and closing the connection, never held across a call
};

} // namespace quillar
