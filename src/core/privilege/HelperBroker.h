#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

#include <QString>

#include "core/privilege/AdminScriptHost.h"
#include "core/privilege/PrivilegeBroker.h"
#include "ipc/HelperConnection.h"
#include "platform/ServiceManager.h"

namespace quillar {

// The privilege broker of the application: registers the helper daemon with the service manager,
// keeps one connection to it (opened lazily, dropped when it breaks, when the helper is unregistered or
// when a call finds it unavailable), pings it with a short-lived cache, and sends it commands and
// removals; when the helper cannot be used, the work goes through one administrator prompt instead.
// A connection the helper closed while idle is opened again and the request sent again. With a
// simulated system (a system root set) neither the helper nor the prompt is ever used: the work runs
// as the current user on the simulated tree, under the same policy.
// Every operation blocks the calling thread and may run on any thread, several at once.
class HelperBroker final : public PrivilegeBroker {
public:
    // Seconds. Tests shorten them.
    struct Timing {
        double pingTimeout = 3.0;              // a ping before each batch and removal
        double pingCacheLifetime = 5.0;        // how long a ping result is trusted
        double commandExtraWait = 5.0;         // waited for a command beyond its own time-out
        double removalWait = 600.0;            // waited for the helper's removal reply
        double fallbackRemovalTimeout = 600.0; // per path, for the removal through the administrator prompt
        double scriptHostGrace = 120.0;        // given to the administrator prompt beyond its script's time
        double registrationTimeout = 60.0;     // for the service manager's root work
    };

    struct Options {
        QString plistName = QStringLiteral("io.corvastell.quillar.helper.plist");
        QString socketPath = QuillarHelperProtocol::defaultSocketPath();
        // The user the helper must run as; anything else listening on the socket is not the helper.
        uid_t helperUid = 0;
        // The helper executable that the administrator prompt runs for removals; empty: the one in
        // the application's bundle.
        QString helperExecutable;
        // The most paths sent in one removal request; a longer list goes in several.
        int pathsPerRemoval = 512;
        // Empty: the shared instances, looked up at each use.
        std::shared_ptr<ServiceManager> serviceManager;
        std::shared_ptr<AdminScriptHost> scriptHost;
        Timing timing;
    };

    HelperBroker();
    explicit HelperBroker(Options options);
    ~HelperBroker() override;

    HelperStatus status() override;
    HelperStatus registerHelper() override;
    void unregisterHelper() override;
    QList<ShellResult> runBatch(const QList<Command>& commands, double timeout) override;
    RemovalResult remove(const QStringList& paths) override;

    // True when the helper is registered and approved and answered within the time (or did so less
    // than the cache lifetime ago).
    bool ping(double timeout);

    // The paths that may be sent for privileged removal, and an error line for each other one.
    struct PreFilter {
        QStringList allowed;  // as given
        QStringList standard; // the same paths with "." and ".." resolved: what was checked
        QStringList errors;
    };
    static PreFilter preFilter(const QStringList& paths);

    // Whether a connection to the helper is open now.
    bool hasConnection() const;

private:
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<ipc::HelperConnection> proxy(Clock::time_point deadline);
    std::optional<bool> cachedPing() const;
    void dropConnection();
    ShellResult sendCommand(const Command& command, double timeout);
    std::optional<RemovalResult> sendRemoval(const QStringList& paths);
    RemovalResult removeThroughPrompt(const QStringList& standardPaths, const QStringList& errors);
    QString helperExecutable() const;
    // The simulated system: commands and removals as the current user, under the helper policy.
    QList<ShellResult> runBatchAsUser(const QList<Command>& commands, double timeout);
    RemovalResult removeAsUser(const PreFilter& filtered);
    QList<ShellResult> runBatchWithAuthorization(const QList<Command>& commands, double timeout);
    std::shared_ptr<ServiceManager> serviceManager() const;
    std::shared_ptr<AdminScriptHost> scriptHost() const;
    // Runs a service-manager script as root through the administrator prompt.
    ServiceManager::RootScript rootScript() const;

    Options m_options;
    mutable std::mutex m_lock; // guards m_connection and m_lastPing; never held across a wait
    std::shared_ptr<ipc::HelperConnection> m_connection;
    struct Ping {
        Clock::time_point at;
        bool ok = false;
    };
    std::optional<Ping> m_lastPing;
};

} // namespace quillar
