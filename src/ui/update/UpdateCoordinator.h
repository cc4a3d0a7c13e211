#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include "ui/app/UpdateCommands.h"
#include "ui/update/UpdatePresenter.h"
#include "ui/update/UpdateSource.h"
#include "updater/UpdateManifest.h"

class QTimer;

namespace quillar {

class Defaults;
class Workspace;

// Decides when the application checks for updates and what the user sees afterwards: automatic
// checks 3 s after launch, then every 6 hours and on every activation, each only when automatic
// checks are on and the last check is at least 6 hours old; manual checks on request; the deferral
// of an offered build; the one-line result of the latest check in this process. Lives on the main
// thread; one shared instance for the process.
class UpdateCoordinator final : public QObject, public UpdateCommands {
    Q_OBJECT

public:
    // Stored in the application's defaults.
    static constexpr const char* kAutomaticChecksKey = "updates.automaticChecks";
    static constexpr const char* kLastCheckKey = "updates.lastCheck";
    static constexpr const char* kDeferredBuildKey = "updates.deferredBuild";
    static constexpr const char* kDeferredAtKey = "updates.deferredAt";

    // Both the pause between automatic checks and the age a last check must reach before the next.
    static constexpr std::chrono::seconds kCheckInterval{21'600};
    static constexpr std::chrono::seconds kFirstCheckDelay{3};
    // How long a deferred build stays out of automatic offers.
    static constexpr std::chrono::seconds kDeferralPeriod{86'400};

    // Everything the coordinator works with; tests hand in fakes.
    struct Environment {
        std::shared_ptr<UpdateSource> client;
        std::shared_ptr<Defaults> defaults;
        std::shared_ptr<UpdatePresenter> presenter;
        std::shared_ptr<Workspace> workspace;
        std::function<QDateTime()> now;
        std::function<InstalledVersion()> installed;
        QString updateHost;
        // The timer of the automatic checks; the due test always uses kCheckInterval.
        std::chrono::milliseconds firstCheckDelay = kFirstCheckDelay;
        std::chrono::milliseconds checkInterval = kCheckInterval;
    };

    // The product's coordinator. Creating it does no network access and starts no check.
    static UpdateCoordinator& shared();

    explicit UpdateCoordinator(Environment environment, QObject* parent = nullptr);
    ~UpdateCoordinator() override;

    bool isChecking() const { return m_isChecking; }
    std::optional<QDateTime> lastCheckDate() const { return m_lastCheckDate; }
    // The outcome of the latest check of this process.
    std::optional<QString> lastResult() const { return m_lastResult; }
    const std::shared_ptr<Defaults>& defaults() const { return m_env.defaults; }

    // "updates.automaticChecks", on unless stored off.
    bool automaticChecks() const;
    void setAutomaticChecks(bool on);

    // The domain name of the update host, for the settings page's text.
    QString updateHost() const { return m_env.updateHost; }

    // Starts the automatic checks once per process; later calls do nothing.
    void startAutomaticChecks() override;
    // Starts an automatic check when one is due; returns at once.
    void checkIfDue() override;
    // Starts a manual check (ignored while a check runs); returns at once.
    void checkManually() override;

    // One check; a check asked for while another runs returns at once. Ends when the check and any
    // alert it opened are done.
    QCoro::Task<void> runCheck(bool manual);

signals:
    // isChecking, lastCheckDate, lastResult or the automatic-checks setting changed.
    void changed();

private:
    QDateTime now() const;
    // The deferral record as stored: the build and the time, each invalid when absent.
    struct DeferralRecord {
        QVariant build;
        QVariant at;
    };

    bool shouldPresentAutomatically(const UpdateRelease& release) const;
    // Records the release as put off at `at`; returns the record it replaced.
    DeferralRecord recordDeferral(const UpdateRelease& release, const QDateTime& at);
    // Whether the stored record is still the one this release left at `recordedAt`.
    bool deferralStands(const UpdateRelease& release, const QDateTime& recordedAt) const;
    // Puts `previous` back, as long as the stored record is still the one this release left.
    void withdrawDeferral(const UpdateRelease& release, const QDateTime& recordedAt, const DeferralRecord& previous);
    void present(const UpdateRelease& release);
    void setChecking(bool checking);

    Environment m_env;
    bool m_isChecking = false;
    std::optional<QDateTime> m_lastCheckDate;
    std::optional<QString> m_lastResult;
    bool m_started = false;
    QTimer* m_periodic = nullptr;
};

} // namespace quillar
