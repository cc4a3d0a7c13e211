#pragma once

#include <QString>

#include "platform/PeerProcess.h"

namespace quillar {

// Decides whether a connected process may use the privileged helper. The helper authorises the user
// behind the process, not its code: on this platform nothing proves which code runs in a process,
// since anything its user starts can load code into it. No answer means no. Thread-safe.
class HelperAuthority {
public:
    virtual ~HelperAuthority() = default;

    // The action the system's authority decides on.
    static QString actionId() { return QStringLiteral("io.corvastell.quillar.helper"); }

    // True when the peer may use the helper; otherwise false with *reason set (for the log only).
    virtual bool authorize(const PeerProcess& peer, QString* reason) const = 0;
};

} // namespace quillar
