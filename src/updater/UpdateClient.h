#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <QSslConfiguration>
#include <QThread>

#include <QCoroTask>

#include "updater/UpdateAddress.h"
#include "updater/UpdateManifest.h"
#include "updater/UpdateManifestVerifier.h"

namespace quillar {

class UpdateSession;

// The only part of the application that talks to the network: fetches and verifies the update
// manifest, and streams a release's disk image into the Downloads folder, hashing it as it arrives.
// The network work runs on a thread of its own; the operations are coroutines for the calling
// thread, which must run an event loop, and resume there. Errors come out as UpdateError or, for the
// network and the file system, PlatformError.
class UpdateClient {
public:
    static constexpr int requestTimeoutMs = 15'000;   // without any progress
    static constexpr int resourceTimeoutMs = 600'000; // a whole request, the download included
    static constexpr qsizetype chunkSize = 1'048'576;

    using Progress = std::function<void(double fraction)>;

    // `tls` decides which certificate authorities the client trusts: the system's by default. The
    // product passes its own constants (productionEndpoint(), UpdateManifestVerifier::production());
    // tests hand in their own server, key and authority.
    UpdateClient(UpdateAddress endpoint, UpdateManifestVerifier verifier,
                 QSslConfiguration tls = QSslConfiguration::defaultConfiguration());
    ~UpdateClient();
    UpdateClient(const UpdateClient&) = delete;
    UpdateClient& operator=(const UpdateClient&) = delete;

    // https://<update host>/quillar/api/v1/update.json
    static UpdateAddress productionEndpoint();

    const UpdateAddress& endpoint() const { return m_endpoint; }
    const UpdateManifestVerifier& verifier() const { return m_verifier; }

    // One manifest check: the release when a newer valid one is published, nothing when the server
    // says there is none (204) or the published build is not newer. An endpoint that does not write
    // "https" and the update host exactly, letter case included, is refused before any request.
    QCoro::Task<std::optional<UpdateRelease>> availableUpdate(InstalledVersion installed);

    // Streams the image into the Downloads folder and returns its path once its length and SHA-256
    // matched the release. An address that does not write the update host exactly is refused before
    // any request. `progress` is called on the client's thread after every MiB written (at
    // most 0.99) and once with 1.0 after the checksum matched. A stop request ends the transfer,
    // removes what was written and throws PlatformError.
    QCoro::Task<QString> download(UpdateRelease release, Progress progress, std::stop_token stop = {});

private:
    UpdateAddress m_endpoint;
    UpdateManifestVerifier m_verifier;
    QThread m_thread;
    UpdateSession* m_session = nullptr; // lives on m_thread
};

} // namespace quillar
