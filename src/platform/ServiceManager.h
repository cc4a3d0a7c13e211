#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "platform/Shared.h"

namespace quillar {

// The platform's service manager, which knows whether the helper daemon of the application's bundle
// is registered and approved, and registers or unregisters it. The daemon is named by the file name
// of its launchd property list inside the bundle (Contents/Library/LaunchDaemons/<name>).
class ServiceManager : public PlatformRole<ServiceManager> {
public:
    enum class Status {
        NotRegistered,
        Enabled,
        RequiresApproval, // registered, but not yet allowed to run
        NotFound,         // the bundle does not carry the daemon
        Unknown,
    };

    // Runs a shell script as root, asking the user for an administrator password. Nothing when the
    // script succeeded, else the failure text shown to the user.
    using RootScript = std::function<std::optional<QString>(const QString& script)>;

    virtual ~ServiceManager() = default;

    // Asks again every time; changes nothing.
    virtual Status status(const QString& plistName) = 0;
    // Registers the daemon, doing root work through asRoot. Nothing on success, else why it failed.
    virtual std::optional<QString> registerDaemon(const QString& plistName, const RootScript& asRoot) = 0;
    // Unregisters the daemon, doing root work through asRoot. Nothing on success, else why it failed.
    virtual std::optional<QString> unregisterDaemon(const QString& plistName, const RootScript& asRoot) = 0;

    static std::shared_ptr<ServiceManager> makeDefault();
};

} // namespace quillar
