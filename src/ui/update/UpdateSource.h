#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QString>

#include <QCoroTask>

#include "updater/UpdateManifest.h"

namespace quillar {

class UpdateClient;

// What the update coordinator asks of the network: one manifest check, and the download of a
// release's disk image. Both are coroutines that resume on the calling thread.
class UpdateSource {
public:
    // Called with a fraction between 0 and 1, possibly from another thread.
    using Progress = std::function<void(double fraction)>;

    virtual ~UpdateSource() = default;

    // The newer release, or nothing when none is published; throws UpdateError or PlatformError.
    virtual QCoro::Task<std::optional<UpdateRelease>> availableUpdate(InstalledVersion installed) = 0;
    // The path of the verified image in the Downloads folder. A stop request ends the transfer and
    // removes what was written; the task then throws.
    virtual QCoro::Task<QString> download(UpdateRelease release, Progress progress, std::stop_token stop) = 0;
};

// The product's source: the HTTPS update client.
class UpdateClientSource final : public UpdateSource {
public:
    explicit UpdateClientSource(std::unique_ptr<UpdateClient> client);
    ~UpdateClientSource() override;

    QCoro::Task<std::optional<UpdateRelease>> availableUpdate(InstalledVersion installed) override;
    QCoro::Task<QString> download(UpdateRelease release, Progress progress, std::stop_token stop) override;

private:
    std::unique_ptr<UpdateClient> m_client;
};

} // namespace quillar
