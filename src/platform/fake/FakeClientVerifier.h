#pragma once

#include <atomic>
#include <functional>

#include "platform/ClientVerifier.h"

namespace quillar {

// Gives the verdict its function computes (by default: trusted, pid 0) and counts the checks.
class FakeClientVerifier final : public ClientVerifier {
public:
    FakeClientVerifier() = default;
    explicit FakeClientVerifier(std::function<ClientVerdict(int socketFd)> decide) : m_decide(std::move(decide)) {}

    ClientVerdict verify(int socketFd) const override
    {
        ++m_checks;
        return m_decide ? m_decide(socketFd) : ClientVerdict{true, 0, {}};
    }
    int checks() const { return m_checks; }

private:
    std::function<ClientVerdict(int)> m_decide;
    mutable std::atomic<int> m_checks = 0;
};

} // namespace quillar
