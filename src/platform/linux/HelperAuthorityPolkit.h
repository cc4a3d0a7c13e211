#pragma once

#include <chrono>

#include "platform/HelperAuthority.h"

namespace quillar {

// Asks polkit, over the system bus, whether the peer process may use the helper (action
// HelperAuthority::actionId()). The process is named by pid and start time, read while its pidfd was
// held, so a process that took over the pid is a different subject. No user interaction is asked
// for: the application pings with a short limit, so a user that polkit would have to ask for a
// password is refused and the application falls back to its administrator prompt. No bus, no
// answer in time or an unreadable answer: refused.
class HelperAuthorityPolkit final : public HelperAuthority {
public:
    explicit HelperAuthorityPolkit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) : m_timeout(timeout) {}
    bool authorize(const PeerProcess& peer, QString* reason) const override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace quillar
