#include "ui/app/AppViewModel.h"

#include <algorithm>

#include <fcntl.h>

#include <QTimer>

#include "catalog/TaskDefinitions.h"
#include "core/concurrency/Detached.h"
#include "core/engine/MaintenanceEngine.h"
#include "core/history/OperationLogger.h"
#include "core/settings/AppSettings.h"
#include "platform/LocalLinks.h"
#include "platform/PathUtil.h"
#include "platform/UniqueFd.h"
#include "ui/app/MonitorSource.h"
#include "ui/theme/Workspace.h"

namespace quillar {

AppViewModel::Services AppViewModel::Services::shared()
{
    Services services;
    services.engine = MaintenanceEngine::shared();
    services.settings = &AppSettings::shared();
    services.logger = services.engine->logger();
    services.monitor = MonitorSource::shared();
    services.broker = PrivilegeBroker::shared();
    services.workspace = Workspace::shared();
    services.allTasks = TaskDefinitions::all();
    services.now = [] { return QDateTime::currentDateTime(); };
    services.fullDiskAccess = [] { return AppViewModel::probeFullDiskAccess(); };
    return services;
}

AppViewModel::AppViewModel(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_refreshTimer(new QTimer(this))
{
    if (!m_services.now)
        m_services.now = [] { return QDateTime::currentDateTime(); };
    if (!m_services.fullDiskAccess)
        m_services.fullDiskAccess = [] { return AppViewModel::probeFullDiskAccess(); };

    // Whatever records a run (a run sheet, run-all, a toggle on a card) refreshes history and totals.
    connect(m_services.engine, &MaintenanceEngine::runRecorded, this, [this] { reloadHistory(); });

    // The first load is scheduled on the event loop, never run inside the constructor (which could
    // happen when its first piece of work is done before it is awaited): what it publishes comes after
    // whoever made the view model has connected to it. It finishes on its own; the view model may go
    // before it does.
    QTimer::singleShot(0, this, [this] { QCoro::connect(loadInitialData(), this, [] {}); });

    m_refreshTimer->setTimerType(Qt::CoarseTimer);
    connect(m_refreshTimer, &QTimer::timeout, this,
            [this] { QCoro::connect(refreshSystemIntelligence(false), this, [] {}); });
    startPeriodicRefresh();
    connect(m_services.settings, &AppSettings::refreshMinutesChanged, this, [this] { startPeriodicRefresh(); });
}

AppViewModel::~AppViewModel() = default;

void AppViewModel::startPeriodicRefresh()
{
    m_refreshTimer->stop();
    m_refreshTimer->setInterval(refreshIntervalMs());
    m_refreshTimer->start();
}

int AppViewModel::refreshIntervalMs() const
{
    const int minutes = std::max(m_services.settings->refreshMinutes(), 1);
    // A timer holds an int of milliseconds: cap at 24 days rather than wrap to a negative interval.
    constexpr int kMaxMinutes = std::numeric_limits<int>::max() / 60'000;
    return std::min(minutes, kMaxMinutes) * 60'000;
}

void AppViewModel::setSelectedDestination(std::optional<SidebarDestination> destination)
{
    if (destination == m_selectedDestination)
        return;
    m_selectedDestination = destination;
    emit selectedDestinationChanged();
}

void AppViewModel::setSelectedTask(std::optional<MaintenanceTask> task)
{
    const auto id = [](const std::optional<MaintenanceTask>& t) { return t ? std::optional(t->id) : std::nullopt; };
    if (id(task) == id(m_selectedTask))
        return;
    m_selectedTask = std::move(task);
    emit selectedTaskChanged();
}

void AppViewModel::setRunAllCategory(std::optional<TaskCategory> category)
{
    if (category == m_runAllCategory)
        return;
    m_runAllCategory = category;
    emit runAllCategoryChanged();
}

void AppViewModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged(m_searchText);
}

void AppViewModel::setHelperStatus(const PrivilegeBroker::HelperStatus& status)
{
    if (status == m_helperStatus)
        return;
    m_helperStatus = status;
    emit helperStatusChanged();
}

void AppViewModel::setHasFullDiskAccess(bool granted)
{
    if (granted == m_hasFullDiskAccess)
        return;
    m_hasFullDiskAccess = granted;
    emit hasFullDiskAccessChanged(granted);
}

void AppViewModel::reloadHistory()
{
    m_history = m_services.logger->getHistory(kHistoryLimit);
    emit historyChanged();
    const qint64 recovered = m_services.logger->totalSpaceRecovered();
    if (recovered != m_totalRecovered) {
        m_totalRecovered = recovered;
        emit totalRecoveredChanged();
    }
    const qint64 run = m_services.logger->totalTasksRun();
    if (run != m_totalTasksRun) {
        m_totalTasksRun = run;
        emit totalTasksRunChanged();
    }
    std::optional<QString> notice;
    if (auto reason = m_services.logger->unsavedReason(); reason || (reason = m_services.logger->unreadableReason()))
        notice = historyNoticeText(*reason);
    if (notice != m_historyNotice) {
        m_historyNotice = std::move(notice);
        emit historyNoticeChanged();
    }
    std::optional<QString> setAside;
    if (const auto copy = m_services.logger->setAsideCopy())
        setAside = historySetAsideText(*copy);
    if (setAside != m_historySetAsideNotice) {
        m_historySetAsideNotice = std::move(setAside);
        emit historySetAsideNoticeChanged();
    }
}

QString AppViewModel::historyNoticeText(const QString& reason)
{
    return tr("%1. Runs are kept until the history can take them, and Quillar tries once more when it quits; "
              "while any is not saved, Quit Quillar asks first.")
        .arg(reason);
}

QString AppViewModel::historySetAsideText(const QString& copy)
{
    return tr("The history file was damaged and did not read back. It was set aside as %1, and a new history "
              "begins.")
        .arg(copy);
}

void AppViewModel::setStorageInfo(const DiskAnalyzer::StorageInfo& info)
{
    m_storageInfo = info;
    emit storageInfoChanged();
}

void AppViewModel::setSystemStatus(SystemStatus status)
{
    status.lastScan = m_services.now();
    m_systemStatus = status;
    emit systemStatusChanged();
}

void AppViewModel::setScanning(bool scanning)
{
    if (scanning == m_isScanning)
        return;
    m_isScanning = scanning;
    emit isScanningChanged(scanning);
}

QCoro::Task<> AppViewModel::loadInitialData()
{
    QPointer<AppViewModel> self(this);
    // The helper's status may wait on the service manager: ask off the main thread, then publish it
    // with the other first figures in one go.
    auto broker = m_services.broker;
    auto probe = m_services.fullDiskAccess;
    struct Slow {
        PrivilegeBroker::HelperStatus helper = PrivilegeBroker::HelperStatus::notRegistered();
        bool fullDiskAccess = true;
    };
    // The work is started in its own statement: g++ 12 destroys temporaries of a co_await
    // expression twice, which would release the captured services once too often.
    auto logger = m_services.logger;
    auto reading = detached(TaskPriority::UserInitiated, [broker, probe, logger] {
        // A damaged history goes aside now, so that the window names the copy rather than showing an empty
        // history without a word.
        logger->setDamagedFileAside();
        return Slow{broker->status(), probe()};
    });
    const Slow slow = co_await reading.value();
    if (!self)
        co_return;

    reloadHistory();
    setStorageInfo(m_services.monitor->storageInfo());
    setSystemStatus(m_services.monitor->status());
    setHelperStatus(slow.helper);
    setHasFullDiskAccess(slow.fullDiskAccess);

    co_await refreshSystemIntelligence(false);
}

QCoro::Task<> AppViewModel::refreshSystemIntelligence(bool force)
{
    QPointer<AppViewModel> self(this);
    auto monitor = m_services.monitor;
    setSystemStatus(monitor->status());
    setStorageInfo(monitor->storageInfo());
    setScanning(true);

    auto scan = detached(TaskPriority::Utility, [monitor, force] { return monitor->refreshScan(force, kScanMaxAge); });
    const bool scanned = co_await scan.value();
    // The window may have gone while the scan ran; nothing is left to update then.
    if (!self)
        co_return;

    setScanning(false);
    if (scanned) {
        m_lastScanDate = m_services.now();
        emit lastScanDateChanged();
    } else if (!m_lastScanDate) {
        if (const auto date = monitor->snapshotDate()) {
            m_lastScanDate = date;
            emit lastScanDateChanged();
        }
    }
    m_recommendations = monitor->recommendations();
    emit recommendationsChanged();
    m_reclaimableEstimate = monitor->reclaimableEstimate();
    emit reclaimableEstimateChanged();
    QHash<TaskCategory, CategoryHealth> health;
    for (const TaskCategory category : kAllTaskCategories)
        health.insert(category, monitor->categoryHealth(category));
    m_categoryHealthMap = health;
    emit categoryHealthMapChanged();
}

QList<MaintenanceTask> AppViewModel::tasks(TaskCategory category) const
{
    QList<MaintenanceTask> result;
    for (const MaintenanceTask& task : m_services.allTasks) {
        if (task.category != category)
            continue;
        if (m_searchText.isEmpty() || task.name.contains(m_searchText, Qt::CaseInsensitive) ||
            task.summary.contains(m_searchText, Qt::CaseInsensitive))
            result.append(task);
    }
    return result;
}

QList<MaintenanceTask> AppViewModel::searchResults() const
{
    QList<MaintenanceTask> result;
    if (m_searchText.isEmpty())
        return result;
    for (const MaintenanceTask& task : m_services.allTasks) {
        if (task.name.contains(m_searchText, Qt::CaseInsensitive) ||
            task.summary.contains(m_searchText, Qt::CaseInsensitive) ||
            rawValue(task.category).contains(m_searchText, Qt::CaseInsensitive))
            result.append(task);
    }
    return result;
}

QCoro::Task<TaskResult> AppViewModel::runTask(MaintenanceTask task, std::optional<TaskAnalysis> analysis,
                                              std::optional<QSet<QString>> selected)
{
    QPointer<AppViewModel> self(this);
    const TaskResult result =
        co_await m_services.engine->executeTask(std::move(task), std::move(analysis), std::move(selected));
    if (!self)
        co_return result;
    reloadHistory();
    setStorageInfo(m_services.monitor->storageInfo());
    if (result.spaceRecovered >= 1)
        QCoro::connect(refreshSystemIntelligence(true), this, [] {});
    co_return result;
}

QCoro::Task<> AppViewModel::installHelper()
{
    if (m_installingHelper)
        co_return;
    QPointer<AppViewModel> self(this);
    m_installingHelper = true;
    emit isInstallingHelperChanged(true);
    // Registering may bring up the administrator prompt and wait for the user.
    auto broker = m_services.broker;
    auto registration = detached(TaskPriority::UserInitiated, [broker] { return broker->registerHelper(); });
    const PrivilegeBroker::HelperStatus status = co_await registration.value();
    if (!self)
        co_return;
    setHelperStatus(status);
    m_installingHelper = false;
    emit isInstallingHelperChanged(false);
    if (status.is<PrivilegeBroker::HelperStatus::RequiresApproval>())
        m_services.workspace->open(Workspace::loginItemsSettings());
}

bool AppViewModel::probeFullDiskAccess(const QString& home)
{
    static const QStringList candidates = {
        QStringLiteral("Library/Safari"),
        QStringLiteral("Library/Mail"),
        QStringLiteral("Library/Application Support/MobileSync/Backup"),
    };
    for (const QString& relative : candidates) {
        // Found in the mount table first: a folder on a disk that may not answer tells nothing and is
        // never waited on.
        const LocalLinks::Reach reach = LocalLinks::followPath(home + u'/' + relative);
        if (!reach.reached())
            continue;
        const UniqueFd folder(
            // raw-fs: opened where the mount table placed it on a local disk, to learn whether it may be read
            ::open(reach.path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return folder.isOpen();
    }
    return true;
}

bool AppViewModel::probeFullDiskAccess()
{
    return probeFullDiskAccess(PathUtil::home());
}

void AppViewModel::openFullDiskAccessSettings() const
{
    m_services.workspace->open(Workspace::fullDiskAccessSettings());
}

} // namespace quillar
