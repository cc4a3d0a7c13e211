/*
 * Adapts the update client to the UpdateSource interface: each call is forwarded to the owned
 * client, with its arguments moved in and the client's task returned as it is.
 */
#include "ui/update/UpdateSource.h"

#include "updater/UpdateClient.h"

namespace quillar {

UpdateClientSource::UpdateClientSource(std::unique_ptr<UpdateClient> client) : m_client(std::move(client)) {}

UpdateClientSource::~UpdateClientSource() = default;

QCoro::Task<std::optional<UpdateRelease>> UpdateClientSource::availableUpdate(InstalledVersion installed)
{
    return m_client->availableUpdate(std::move(installed));
}

QCoro::Task<QString> UpdateClientSource::download(UpdateRelease release, Progress progress, std::stop_token stop)
{
    return m_client->download(std::move(release), std::move(progress), std::move(stop));
}

} // namespace quillar
