#pragma once

#include <mutex>
#include <set>
#include <utility>

#include "platform/HelperAuthority.h"

namespace quillar {

// Authorises exactly the processes it was told about, each named by pid and start time, as the
// system's authority names a process; every other process is refused. Records what it was asked.
class FakeHelperAuthority final : public HelperAuthority {
public:
    void authorizeProcess(pid_t pid, quint64 startTime)
    {
        std::lock_guard lock(m_mutex);
        m_authorized.insert({pid, startTime});
    }
    // Authorises every process (for tests about something else).
    void authorizeEveryone()
    {
        std::lock_guard lock(m_mutex);
        m_everyone = true;
    }

    bool authorize(const PeerProcess& peer, QString* reason) const override
    {
        std::lock_guard lock(m_mutex);
        ++m_questions;
        if (m_everyone || m_authorized.count({peer.pid(), peer.startTime()}))
            return true;
        *reason = QStringLiteral("not authorised");
        return false;
    }
    int questions() const
    {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::pair<pid_t, quint64>> m_authorized;
    bool m_everyone = false;
    mutable int m_questions = 0;
};

} // namespace quillar
