#pragma once

#include <chrono>
#include <memory>

#include <QByteArray>
#include <QString>

#include "platform/HelperAuthority.h"

namespace quillar {

// Asks polkit, over the system bus, whether the peer process may use the helper (action
// HelperAuthority::actionId()). The process is named by pid and start time, read while its pidfd was
// held, so a process that took over the pid is a different subject. No user interaction is asked
// for: the application pings with a short limit, so a user that polkit would have to ask for a
// password is refused and the application falls back to its administrator prompt. No bus, no
// answer in time or an unreadable answer: refused.
//
// Each question goes over a bus connection of its own, opened for it on a thread of its own, and
// connecting, greeting the bus and polkit's answer together take at most the time limit: a bus that
// came up or restarted after the helper keeps nothing stale, and one that accepts and then says nothing
// costs each client no more than its limit. Only connecting to a bus whose queue of new connections is
// full can outlast the limit; the client is refused at the limit all the same. At most kMaxQuestions
// are under way at once, however many clients arrive together: a further client waits, within its own
// limit, for one of them to end, and is refused at once only while one of them is stuck connecting past
// its limit. A question starts connecting only with a quarter of its limit left, and only one that was
// connecting for that long counts as stuck. Every refusal names the step that was not done in time.
class HelperAuthorityPolkit final : public HelperAuthority {
public:
    // The system bus: $DBUS_SYSTEM_BUS_ADDRESS, else its standard socket.
    static QString systemBusAddress();
    // Questions under way at once, and so the most that can be stuck after their limit.
    static constexpr int kMaxQuestions = 4;

    explicit HelperAuthorityPolkit(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                   const QString& busAddress = systemBusAddress());

    bool authorize(const PeerProcess& peer, QString* reason) const override;

private:
    std::chrono::milliseconds m_timeout;
    QByteArray m_address;
    class Questions;
    // Shared with the questions' threads, which may outlive the authority.
    std::shared_ptr<Questions> m_questions;
};

} // namespace quillar
