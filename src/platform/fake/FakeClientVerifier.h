#pragma once

#include <atomic>
#include <functional>

#include "platform/ClientVerifier.h"

namespace quillar {

// Gives the verdict its function computes (by default: trusted) and counts the checks.
class FakeClientVerifier final : public ClientVerifier {
public:
    FakeClientVerifier() = default;
    explicit FakeClientVerifier(std::function<ClientVerdict(const PeerProcess&)> decide) : m_decide(std::move(decide))
    {}

    ClientVerdict verify(const PeerProcess& peer) const override
    {
        ++m_checks;
        return m_decide ? m_decide(peer) : ClientVerdict{true, {}};
    }
    int checks() const { return m_checks; }

private:
    std::function<ClientVerdict(const PeerProcess&)> m_decide;
    mutable std::atomic<int> m_checks = 0;
};

} // namespace quillar
