#pragma once

#include <memory>

#include <QString>

#include "platform/PeerProcess.h"
#include "platform/Shared.h"

namespace quillar {

// What the helper learns about a connecting client's code before it serves it.
struct ClientVerdict {
    bool trusted = false;
    // Why the client was refused; for diagnostics only, never sent to the client.
    QString reason;
};

// Decides whether an identified peer runs the product's own application. This is the second layer
// of the helper's check, beside the authority that decides on the user. Thread-safe.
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

    virtual ClientVerdict verify(const PeerProcess& peer) const = 0;

    // Checks clients against clientRequirement().
    static std::shared_ptr<ClientVerifier> makeDefault();
};

} // namespace quillar
