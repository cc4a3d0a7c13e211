#pragma once

#include <memory>

#include <QString>

#include "platform/Shared.h"

namespace quillar {

// What the helper learns about a connecting client before it serves it.
struct ClientVerdict {
    bool trusted = false;
    // The client's process id as the kernel reports it; -1 when it could not be read.
    qint64 pid = -1;
    // Why the client was refused; for diagnostics only, never sent to the client.
    QString reason;
};

// Decides whether the process at the other end of a connected local socket is the product's own
// application. Thread-safe.
class ClientVerifier : public PlatformRole<ClientVerifier> {
public:
    virtual ~ClientVerifier() = default;

    // The one code requirement a client must satisfy: the application's bundle identifier, a chain
    // anchored at the platform vendor's developer root, and the signing team in the leaf certificate.
    static QString clientRequirement()
    {
        return QStringLiteral("identifier \"" QUILLAR_BUNDLE_ID "\" and anchor apple generic and "
                              "certificate leaf[subject.OU] = \"" QUILLAR_TEAM_ID "\"");
    }

    virtual ClientVerdict verify(int socketFd) const = 0;

    // Checks clients against clientRequirement().
    static std::shared_ptr<ClientVerifier> makeDefault();
};

} // namespace quillar
