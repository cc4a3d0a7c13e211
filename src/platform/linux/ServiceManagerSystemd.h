#pragma once

#include <optional>

#include <QString>

#include "platform/ServiceManager.h"

namespace quillar {

// The service manager on Linux: the launchd job in the bundle stands for the daemon, and systemd units
// carried beside it (Contents/Library/SystemdUnits/<job>.socket and .service, with @QUILLAR_BUNDLE@
// for the bundle's path) do its work. Registering installs the filled-in units into the unit folder
// and enables the socket through the administrator prompt; the daemon counts as registered when both
// units there are the ones this bundle installs, and as enabled when the socket is wanted by
// sockets.target. The folders and the systemctl command are settings, so tests use a fixture.
class ServiceManagerSystemd final : public ServiceManager {
public:
    struct Config {
        QString unitFolder = QStringLiteral("/etc/systemd/system");
        QString systemctl = QStringLiteral("/usr/bin/systemctl");
        // The helper runs as root from the bundle: only a bundle that nobody but root can change may
        // install it, or anyone who can write there could run code as root.
        bool requireRootOwnedBundle = true;
    };

    ServiceManagerSystemd() = default;
    explicit ServiceManagerSystemd(Config config) : m_config(std::move(config)) {}

    Status status(const QString& plistName) override;
    std::optional<QString> registerDaemon(const QString& plistName, const RootScript& asRoot) override;
    std::optional<QString> unregisterDaemon(const QString& plistName, const RootScript& asRoot) override;

    // The bundle path written so that systemd reads it back unchanged inside an ExecStart word:
    // specifier and variable signs doubled, anything unusual as a \xHH escape.
    static QString escapeForUnit(const QString& path);
    // The first of the path (links resolved) and the folders above it that is not owned by root or is
    // writable by group or others; nothing when all are safe. A path that cannot be read is returned.
    static std::optional<QString> firstPathNotOnlyRootWritable(const QString& path);

private:
    struct Units;
    std::optional<Units> bundleUnits(const QString& plistName) const;

    Config m_config;
};

} // namespace quillar
