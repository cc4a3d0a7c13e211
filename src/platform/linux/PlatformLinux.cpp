// The one place that names the Linux implementation of each platform role.

#include "platform/SystemRoot.h"
#include "platform/linux/ApplicationRegistryLinux.h"
#include "platform/linux/BundleLinux.h"
#include "platform/linux/ClientVerifierLinux.h"
#include "platform/linux/DefaultsIniFile.h"
#include "platform/linux/HostStatisticsLinux.h"
#include "platform/linux/PreferencesLinux.h"
#include "platform/linux/RunningApplicationsLinux.h"
#include "platform/linux/ServiceManagerSystemd.h"
#include "platform/linux/StandardFoldersLinux.h"
#include "platform/linux/SystemLogLinux.h"
#include "platform/linux/TrashLinux.h"

namespace quillar {

std::shared_ptr<Defaults> Defaults::makeDefault()
{
    return std::make_shared<DefaultsIniFile>(DefaultsIniFile::defaultFilePath());
}

std::shared_ptr<StandardFolders> StandardFolders::makeDefault()
{
    return std::make_shared<StandardFoldersLinux>();
}

std::shared_ptr<Bundle> Bundle::makeDefault()
{
    return std::make_shared<BundleLinux>();
}

namespace {

// The machine's running applications, or on a simulated Mac (a system root set) the ones its own
// process table lists: a folder "proc" below the root laid out like /proc, none when it is missing.
// Whatever runs on the machine itself is never part of the simulated Mac. Decided at each call,
// as the system root is.
class RunningApplicationsOfTheSystem final : public RunningApplications {
public:
    QList<RunningApplication> applications() const override
    {
        const QString root = SystemRoot::root();
        return RunningApplicationsLinux(root.isEmpty() ? QStringLiteral("/proc") : root + QStringLiteral("/proc"))
            .applications();
    }
};

} // namespace

std::shared_ptr<RunningApplications> RunningApplications::makeDefault()
{
    return std::make_shared<RunningApplicationsOfTheSystem>();
}

std::shared_ptr<SystemLog> SystemLog::makeDefault()
{
    return std::make_shared<SystemLogLinux>(QByteArrayLiteral(QUILLAR_HELPER_ID));
}

std::shared_ptr<ClientVerifier> ClientVerifier::makeDefault()
{
    return ClientVerifierLinux::forRequirement(ClientVerifier::clientRequirement());
}

std::shared_ptr<ServiceManager> ServiceManager::makeDefault()
{
    return std::make_shared<ServiceManagerSystemd>();
}

std::shared_ptr<HostStatistics> HostStatistics::makeDefault()
{
    return std::make_shared<HostStatisticsLinux>();
}

std::shared_ptr<ApplicationRegistry> ApplicationRegistry::makeDefault()
{
    return std::make_shared<ApplicationRegistryLinux>();
}

std::shared_ptr<Preferences> Preferences::makeDefault()
{
    return std::make_shared<PreferencesLinux>();
}

std::shared_ptr<Trash> Trash::makeDefault()
{
    return std::make_shared<TrashLinux>();
}

} // namespace quillar
