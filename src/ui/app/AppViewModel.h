#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include "core/model/HistoryEntry.h"
#include "core/model/MaintenanceTask.h"
#include "core/model/TaskAnalysis.h"
#include "core/model/TaskResult.h"
#include "core/monitor/CategoryHealth.h"
#include "core/monitor/DiskAnalyzer.h"
#include "core/monitor/Recommendation.h"
#include "core/monitor/SystemStatus.h"
#include "core/privilege/PrivilegeBroker.h"
#include "ui/app/SidebarDestination.h"

class QTimer;

namespace quillar {

class AppSettings;
class MaintenanceEngine;
class MonitorSource;
class OperationLogger;
class Workspace;

// The state the window shows and the operations its screens call: the dashboard's figures (first
// load, a refresh every max(refreshMinutes, 1) minutes, a forced refresh after a run that freed
// space), navigation (destination, the task whose run sheet is open, the category whose run-all sheet
// is open, the search text), task runs, the helper's installation and the Full Disk Access probe.
// Lives on the main thread; every property has a getter and a change signal.
class AppViewModel : public QObject {
    Q_OBJECT

public:
    // What the view model works with; the application passes the shared instances, tests pass fakes.
    struct Services {
        MaintenanceEngine* engine = nullptr;
        AppSettings* settings = nullptr;
        std::shared_ptr<OperationLogger> logger;
        std::shared_ptr<MonitorSource> monitor;
        std::shared_ptr<PrivilegeBroker> broker;
        std::shared_ptr<Workspace> workspace;
        QList<MaintenanceTask> allTasks;      // the whole catalogue, in category order
        std::function<QDateTime()> now;       // the clock
        std::function<bool()> fullDiskAccess; // the Full Disk Access probe

        static Services shared();
    };

    static constexpr int kHistoryLimit = 200;
    static constexpr double kScanMaxAge = 300;

    // Schedules the first load on the event loop and arms the refresh timer; returns at once.
    explicit AppViewModel(Services services, QObject* parent = nullptr);
    ~AppViewModel() override;

    // Navigation.
    std::optional<SidebarDestination> selectedDestination() const { return m_selectedDestination; }
    void setSelectedDestination(std::optional<SidebarDestination> destination);
    const std::optional<MaintenanceTask>& selectedTask() const { return m_selectedTask; }
    void setSelectedTask(std::optional<MaintenanceTask> task);
    std::optional<TaskCategory> runAllCategory() const { return m_runAllCategory; }
    void setRunAllCategory(std::optional<TaskCategory> category);
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);

    // Figures.
    const QList<HistoryEntry>& history() const { return m_history; }
    qint64 totalRecovered() const { return m_totalRecovered; }
    qint64 totalTasksRun() const { return m_totalTasksRun; }
    const std::optional<DiskAnalyzer::StorageInfo>& storageInfo() const { return m_storageInfo; }
    const std::optional<SystemStatus>& systemStatus() const { return m_systemStatus; }
    const QList<Recommendation>& recommendations() const { return m_recommendations; }
    const QHash<TaskCategory, CategoryHealth>& categoryHealthMap() const { return m_categoryHealthMap; }
    qint64 reclaimableEstimate() const { return m_reclaimableEstimate; }
    const std::optional<QDateTime>& lastScanDate() const { return m_lastScanDate; }
    bool isScanning() const { return m_isScanning; }
    const PrivilegeBroker::HelperStatus& helperStatus() const { return m_helperStatus; }
    void setHelperStatus(const PrivilegeBroker::HelperStatus& status);
    bool hasFullDiskAccess() const { return m_hasFullDiskAccess; }
    void setHasFullDiskAccess(bool granted);
    // Set while the history file cannot take runs: runs recorded by this process are not in it, or it cannot
    // be read. What the window tells the user, with the reason. Follows every reload of the history, so a
    // later save that takes them clears it.
    const std::optional<QString>& historyNotice() const { return m_historyNotice; }
    static QString historyNoticeText(const QString& reason);
    // Set once a damaged history was set aside: what the window tells the user, naming the copy.
    const std::optional<QString>& historySetAsideNotice() const { return m_historySetAsideNotice; }
    static QString historySetAsideText(const QString& copy);
    // True while installHelper() waits for the registration (and any prompt it brings up).
    bool isInstallingHelper() const { return m_installingHelper; }

    // Services, for the screens.
    MaintenanceEngine* engine() const { return m_services.engine; }
    AppSettings* settings() const { return m_services.settings; }
    const std::shared_ptr<OperationLogger>& logger() const { return m_services.logger; }
    const std::shared_ptr<Workspace>& workspace() const { return m_services.workspace; }
    const QList<MaintenanceTask>& allTasks() const { return m_services.allTasks; }
    // The application's clock: what relative times ("Scanned 5s ago", "2 hours ago") count from.
    QDateTime now() const { return m_services.now(); }

    // The full load: history, totals, storage, status, helper status and the Full Disk Access probe,
    // then an unforced refresh.
    QCoro::Task<> loadInitialData();
    // Status and storage at once, then the folder scan off the main thread, then the figures derived
    // from it.
    QCoro::Task<> refreshSystemIntelligence(bool force);
    // The category's tasks, narrowed by the search text (name or summary).
    QList<MaintenanceTask> tasks(TaskCategory category) const;
    // The dashboard's search: tasks whose name, summary or category title holds the search text.
    QList<MaintenanceTask> searchResults() const;
    // Runs the task through the engine, reloads history, totals and storage, and forces a refresh
    // when the run freed at least one byte.
    QCoro::Task<TaskResult> runTask(MaintenanceTask task, std::optional<TaskAnalysis> analysis,
                                    std::optional<QSet<QString>> selected);
    // Registers the helper off the main thread; opens the Login Items settings when it awaits approval.
    QCoro::Task<> installHelper();

    // The refresh timer's interval in milliseconds (for tests and the settings page).
    int refreshIntervalMs() const;
    // The Full Disk Access probe over a home folder: the first of Safari, Mail and the device
    // backups folder that exists decides by whether it can be listed; true when none exists.
    static bool probeFullDiskAccess(const QString& home);
    static bool probeFullDiskAccess();
    void openFullDiskAccessSettings() const;

signals:
    void selectedDestinationChanged();
    void selectedTaskChanged();
    void runAllCategoryChanged();
    void historyChanged();
    void totalRecoveredChanged();
    void totalTasksRunChanged();
    void storageInfoChanged();
    void searchTextChanged(const QString& text);
    void systemStatusChanged();
    void recommendationsChanged();
    void categoryHealthMapChanged();
    void reclaimableEstimateChanged();
    void lastScanDateChanged();
    void isScanningChanged(bool scanning);
    void helperStatusChanged();
    void hasFullDiskAccessChanged(bool granted);
    void isInstallingHelperChanged(bool installing);
    void historyNoticeChanged();
    void historySetAsideNoticeChanged();

private:
    void startPeriodicRefresh();
    void reloadHistory();
    void setStorageInfo(const DiskAnalyzer::StorageInfo& info);
    void setSystemStatus(SystemStatus status);
    void setScanning(bool scanning);

    Services m_services;
    QTimer* m_refreshTimer = nullptr;

    std::optional<SidebarDestination> m_selectedDestination = SidebarDestination::dashboard();
    std::optional<MaintenanceTask> m_selectedTask;
    std::optional<TaskCategory> m_runAllCategory;
    QList<HistoryEntry> m_history;
    qint64 m_totalRecovered = 0;
    qint64 m_totalTasksRun = 0;
    std::optional<DiskAnalyzer::StorageInfo> m_storageInfo;
    QString m_searchText;
    std::optional<SystemStatus> m_systemStatus;
    QList<Recommendation> m_recommendations;
    QHash<TaskCategory, CategoryHealth> m_categoryHealthMap;
    qint64 m_reclaimableEstimate = 0;
    std::optional<QDateTime> m_lastScanDate;
    bool m_isScanning = false;
    PrivilegeBroker::HelperStatus m_helperStatus = PrivilegeBroker::HelperStatus::notRegistered();
    bool m_hasFullDiskAccess = true;
    bool m_installingHelper = false;
    std::optional<QString> m_historyNotice;
    std::optional<QString> m_historySetAsideNotice;
};

} // namespace quillar
