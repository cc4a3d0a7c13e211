/*
 * Keeps the figures behind the dashboard: a status strip read live from HostStatistics, and a scan
 * snapshot of folder sizes, launch agents, Trash and local Time Machine snapshots.
 * Recommendations, category badges and the reclaimable estimate are all derived from that
 * snapshot. refreshScan runs the scan between beginScan and endScan, both under m_scanLock, so
 * only one scan runs at a time and the stored snapshot is replaced whole; readers take a copy
 * through snapshot(). The derivations are static functions over a snapshot and storage figures,
 * with member overloads that gather those figures live. CPU usage keeps the previous tick counts
 * under m_cpuLock, so each reading covers the time since the last one.
 */
#include "core/monitor/SystemMonitor.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

#include "core/cleaner/Cleaner.h"
#include "core/concurrency/Detached.h"
#include "core/format/SizeFormatter.h"
#include "core/settings/AppSettings.h"
#include "core/shell/ShellRunner.h"
#include "platform/LocalLinks.h"
#include "platform/MountTable.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/TrashFolders.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Snapshot keys are these unexpanded paths: they are expanded only to measure, and every lookup
// uses the same tilde form.
const QString kCaches = u"~/Library/Caches"_s;
const QString kLogs = u"~/Library/Logs"_s;
const QString kDerivedData = u"~/Library/Developer/Xcode/DerivedData"_s;
const QString kDeviceBackups = u"~/Library/Application Support/MobileSync/Backup"_s;

// A decimal gigabyte: the thresholds below count in 10^9 bytes, not 2^30.
constexpr qint64 kGB = 1'000'000'000;

// The entries of a folder, hidden ones included; nothing when it cannot be listed.
// Listed by the walker, which leaves out a disk mounted there that may not answer.
QStringList entriesOf(const QString& folder)
{
    return Cleaner::entryNames(folder).value_or(QStringList{});
}

qint64 measuredBytes(const QString& path)
{
    return Cleaner::measure(path).bytes;
}

double usedFraction(const DiskAnalyzer::StorageInfo& storage)
{
    // Callers check totalSpace first; diskHealthFrom also rejects a NaN or negative result.
    return double(storage.usedSpace) / double(storage.totalSpace);
}

qint64 browserCacheTotal(const SystemMonitor::ScanSnapshot& snapshot)
{
    // These are direct children of ~/Library/Caches, so their sizes are the per-entry keys that
    // measureCaches inserts; the same bytes are also counted in the caches total.
    static const QStringList folders = {
        u"~/Library/Caches/com.apple.Safari"_s, u"~/Library/Caches/Google"_s,
        u"~/Library/Caches/Firefox"_s,          u"~/Library/Caches/Microsoft Edge"_s,
        u"~/Library/Caches/BraveSoftware"_s,    u"~/Library/Caches/company.thebrowser.Browser"_s,
    };
    qint64 total = 0;
    for (const QString& folder : folders)
        total += snapshot.size(folder);
    return total;
}

// Calls endScan when the scan leaves its scope, however it leaves it, so a scan that began always ends.
class ScanScope {
public:
    explicit ScanScope(std::function<void(const std::optional<SystemMonitor::ScanSnapshot>&)> end)
        : m_end(std::move(end))
    {}
    // Runs on a normal return and on an exception alike; without complete() it passes nothing, and
    // endScan keeps the old snapshot.
    ~ScanScope() { m_end(m_result); }
    ScanScope(const ScanScope&) = delete;
    ScanScope& operator=(const ScanScope&) = delete;

    void complete(SystemMonitor::ScanSnapshot snapshot) { m_result = std::move(snapshot); }

private:
    std::function<void(const std::optional<SystemMonitor::ScanSnapshot>&)> m_end;
    std::optional<SystemMonitor::ScanSnapshot> m_result;
};

} // namespace

QDateTime SystemMonitor::ScanSnapshot::distantPast()
{
    // Serves as the date that means "never scanned": lastScanDate gives nothing for a snapshot
    // with this date.
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

SystemMonitor& SystemMonitor::shared()
{
    // A function-local static, built once on first use over the shared statistics; the language
    // makes that first construction thread-safe.
    static SystemMonitor monitor(HostStatistics::shared());
    return monitor;
}

SystemMonitor::SystemMonitor(std::shared_ptr<HostStatistics> host) : m_host(std::move(host)) {}

const QStringList& SystemMonitor::scannedPaths()
{
    // Never destroyed: a scan still running on a worker thread when the process ends reads it to the last,
    // while the exit handlers run.
    static const QStringList& paths = *new QStringList{
        kLogs,
        kDerivedData,
        u"~/Library/Developer/Xcode/Archives"_s,
        u"~/Library/Developer/Xcode/iOS DeviceSupport"_s,
        kDeviceBackups,
        u"~/Library/Containers/com.apple.mail/Data/Library/Mail Downloads"_s,
        u"~/Downloads"_s,
    };
    return paths;
}

// Status strip

SystemStatus SystemMonitor::getStatus()
{
    SystemStatus status;
    status.cpuUsage = getCPUUsage();
    status.memoryPressure = getMemoryPressure();
    status.diskHealth = getDiskHealth();
    // Stamped with the time of this call, not with the snapshot's date.
    status.lastScan = QDateTime::currentDateTime();
    return status;
}

double SystemMonitor::cpuUsageBetween(const CpuTicks& previous, const CpuTicks& current)
{
    // Unsigned 32-bit subtraction: a counter that wrapped still gives its true difference.
    const quint32 user = current.user - previous.user;
    const quint32 system = current.system - previous.system;
    const quint32 idle = current.idle - previous.idle;
    const quint32 nice = current.nice - previous.nice;
    const quint64 busy = quint64(user) + quint64(system) + quint64(nice);
    const quint64 total = busy + quint64(idle);
    if (total == 0)
        return 0;
    // 30 user, 10 system, 0 nice and 60 idle ticks give 40 busy out of 100, so 40%.
    return std::min(double(busy) / double(total) * 100.0, 100.0);
}

double SystemMonitor::getCPUUsage()
{
    const std::optional<CpuTicks> ticks = m_host->cpuTicks();
    if (!ticks)
        return 0;
    // The host is read outside the lock; the lock only keeps reading the baseline and replacing it
    // together across threads.
    std::lock_guard lock(m_cpuLock);
    if (!m_hasCPUBaseline) {
        m_prevCPUTicks = *ticks;
        m_hasCPUBaseline = true;
        // The first call only records the baseline, so it always reports 0; a usage figure needs
        // two calls.
        return 0;
    }
    const double usage = cpuUsageBetween(m_prevCPUTicks, *ticks);
    m_prevCPUTicks = *ticks;
    return usage;
}

SystemStatus::MemoryPressure SystemMonitor::memoryPressureFrom(std::optional<int> kernelLevel,
                                                               const std::optional<VmStatistics>& vm,
                                                               qint64 physicalMemory)
{
    using P = SystemStatus::MemoryPressure;
    // A kernel level, when one is given, decides on its own; any level other than critical or
    // warning counts as normal.
    if (kernelLevel) {
        if (*kernelLevel == HostStatistics::kPressureCritical)
            return P::Critical;
        if (*kernelLevel == HostStatistics::kPressureWarning)
            return P::Warning;
        return P::Normal;
    }
    // Without a physical memory figure the ratio means nothing.
    if (!vm || physicalMemory <= 0)
        return P::Normal;
    // Only wired and compressed pages count here, not active ones: 10 GB held on 16 GB gives
    // 0.625, which is a Warning.
    const double held = double(vm->wiredPages + vm->compressorPages) * double(vm->pageSize);
    const double ratio = held / double(physicalMemory);
    if (ratio > 0.75)
        return P::Critical;
    if (ratio > 0.55)
        return P::Warning;
    return P::Normal;
}

SystemStatus::MemoryPressure SystemMonitor::getMemoryPressure() const
{
    const std::optional<int> level = m_host->memoryPressureLevel();
    // When the kernel gives a level, no VM statistics are read at all.
    if (level)
        return memoryPressureFrom(level, std::nullopt, 0);
    return memoryPressureFrom(std::nullopt, m_host->vmStatistics(), m_host->physicalMemory());
}

SystemStatus::DiskHealth SystemMonitor::diskHealthFrom(const DiskAnalyzer::StorageInfo& storage)
{
    using H = SystemStatus::DiskHealth;
    if (storage.totalSpace < 1)
        return H::Healthy;
    const double ratio = usedFraction(storage);
    if (std::isnan(ratio) || ratio < 0)
        return H::Healthy;
    // 90 GB used out of 100 GB gives 0.9, which is above 0.85 but not above 0.95, so the result is
    // Attention.
    if (ratio > 0.95)
        return H::Issue;
    if (ratio > 0.85)
        return H::Attention;
    return H::Healthy;
}

SystemStatus::DiskHealth SystemMonitor::getDiskHealth() const
{
    return diskHealthFrom(DiskAnalyzer(m_host).getStorageInfo());
}

std::optional<QDateTime> SystemMonitor::lastScanDate() const
{
    QDateTime date;
    {
        std::lock_guard lock(m_scanLock);
        date = m_snapshot.date;
    }
    // distantPast() marks a snapshot that was never filled, which reads as no scan yet.
    if (date == ScanSnapshot::distantPast())
        return std::nullopt;
    return date;
}

SystemMonitor::ScanSnapshot SystemMonitor::snapshot() const
{
    std::lock_guard lock(m_scanLock);
    // Returns a copy taken under the lock, so derivations run on it without holding m_scanLock.
    return m_snapshot;
}

// The scan

bool SystemMonitor::beginScan(bool force, double maxAge)
{
    std::lock_guard lock(m_scanLock);
    // A second caller gets false at once instead of waiting for the running scan.
    if (m_scanning)
        return false;
    if (!force) {
        // Seconds since the last scan, both times in UTC, compared against maxAge: with a maxAge
        // of 600, a snapshot 300 s old is kept and no scan starts.
        const double age = double(m_snapshot.date.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
        if (age < maxAge)
            return false;
    }
    // Set under the same lock as the checks, so two callers cannot both get through; endScan
    // clears it.
    m_scanning = true;
    return true;
}

void SystemMonitor::endScan(const std::optional<ScanSnapshot>& result)
{
    std::lock_guard lock(m_scanLock);
    // Without a result the previous snapshot stays; only the scanning flag is cleared.
    if (result)
        m_snapshot = *result;
    m_scanning = false;
}

void SystemMonitor::measureCaches(ScanSnapshot& snapshot) const
{
    const QString folder = PathUtil::expand(kCaches);
    qint64 total = 0;
    for (const QString& name : entriesOf(folder)) {
        // On cancellation, the per-entry sizes measured so far and their partial sum are still
        // stored.
        if (isCancelled())
            break;
        const qint64 bytes = measuredBytes(folder + u'/' + name);
        total += bytes;
        // Keyed by the tilde path plus the name, so browserCacheTotal finds the same keys.
        snapshot.sizes.insert(kCaches + u'/' + name, bytes);
    }
    // The caches total is stored under kCaches itself, next to the entries it sums.
    snapshot.sizes.insert(kCaches, total);
}

bool SystemMonitor::refreshScan(bool force, double maxAge)
{
    // Returns false when a scan is already running, or when force is off and the snapshot is
    // younger than maxAge.
    if (!beginScan(force, maxAge))
        return false;
    // Built only after beginScan succeeds, so endScan runs exactly for the scans that began.
    ScanScope scope([this](const std::optional<ScanSnapshot>& result) { endScan(result); });
    // One mount table for every measure and listing of the scan.
    const Mounts::Table::Scope mountTable;

    ScanSnapshot snapshot;
    measureCaches(snapshot);
    for (const QString& entry : scannedPaths()) {
        // A cancelled scan stops measuring but still goes on to complete a partial snapshot.
        if (isCancelled())
            break;
        snapshot.sizes.insert(entry, measuredBytes(PathUtil::expand(entry)));
    }

    int agents = 0;
    for (const QString& name : entriesOf(PathUtil::expand(u"~/Library/LaunchAgents"_s))) {
        // Only names ending in .plist count as agents; other files in the folder are ignored.
        if (name.endsWith(u".plist"_s))
            ++agents;
    }
    snapshot.launchAgentCount = agents;
    {
        // The Trash is measured whole even in a cancelled scan: the partial snapshot is kept for up to
        // maxAge, and a Trash figure of 0 would hide its recommendation and badge all that time.
        const detail::StopTokenScope uncancelled{std::stop_token{}};
        for (const QString& folder : TrashFolders::itemFolders())
            snapshot.trashSize += measuredBytes(SystemRoot::logical(folder));
    }

    // Exit code and errors do not matter: whatever the tool printed is all we count.
    const ShellResult listing =
        ShellRunner::run(u"/usr/bin/tmutil"_s, {u"listlocalsnapshots"_s, u"/"_s}, ShellRunner::Timeout(20.0));
    // Each non-empty output line that mentions com.apple.TimeMachine counts as one snapshot.
    const QStringList lines = listing.stdout.split(u'\n', Qt::SkipEmptyParts);
    snapshot.localSnapshots = int(std::count_if(
        lines.cbegin(), lines.cend(), [](const QString& line) { return line.contains(u"com.apple.TimeMachine"_s); }));

    // Stamped in UTC at the end, so beginScan counts the age from when the scan finished.
    snapshot.date = QDateTime::currentDateTimeUtc();
    // Hands the snapshot to the scope, whose destructor stores it through endScan as refreshScan
    // returns.
    scope.complete(std::move(snapshot));
    return true;
}

// What the snapshot tells

QList<Recommendation> SystemMonitor::recommendations(const ScanSnapshot& snapshot,
                                                     const DiskAnalyzer::StorageInfo& storage, int cacheAgeDays)
{
    using SizeFormatter::file;
    QList<Recommendation> list;

    const bool diskFull = storage.totalSpace >= 1 && usedFraction(storage) > 0.85;
    if (diskFull) {
        // A disk 87.3% full shows 87: the value is floored, and capped so that a ratio above 1
        // shows 100.
        const int percent = int(std::floor(std::min(usedFraction(storage), 1.0) * 100.0));
        list.append({u"rec.disk"_s, u"storage.largeFiles"_s, u"Disk is %1% full"_s.arg(percent),
                     u"Find the largest files and decide what to remove"_s, file(storage.freeSpace) + u" free"_s,
                     u"externaldrive.badge.exclamationmark"_s, 0});
        // Snapshots only matter when space is short; otherwise macOS thins them on its own.
        if (snapshot.localSnapshots >= 1)
            list.append({u"rec.snapshots"_s, u"maint.tmSnapshots"_s,
                         u"%1 local Time Machine snapshots"_s.arg(snapshot.localSnapshots),
                         u"Snapshots hold deleted data until macOS thins them"_s, u"Purgeable"_s,
                         u"clock.arrow.circlepath"_s, 0});
    }
    // Thresholds are strict and decimal: a Trash of exactly 10^9 bytes adds no recommendation.
    if (snapshot.trashSize > kGB)
        list.append({u"rec.trash"_s, u"storage.trash"_s, u"Empty the Trash (%1)"_s.arg(file(snapshot.trashSize)),
                     u"Items in the Trash still occupy disk space"_s, file(snapshot.trashSize), u"trash"_s, 1});
    if (const qint64 caches = snapshot.size(kCaches); caches > 2 * kGB)
        list.append({u"rec.caches"_s, u"storage.userCaches"_s, u"Clear %1 of user caches"_s.arg(file(caches)),
                     u"Only entries older than %1 days are proposed"_s.arg(cacheAgeDays), file(caches),
                     u"folder.badge.minus"_s, 1});
    if (const qint64 derived = snapshot.size(kDerivedData); derived > 5 * kGB)
        list.append({u"rec.xcode"_s, u"storage.xcodeData"_s, u"Xcode DerivedData uses "_s + file(derived),
                     u"Build products are regenerated on the next build"_s, file(derived), u"hammer.fill"_s, 2});
    if (const qint64 backups = snapshot.size(kDeviceBackups); backups > 10 * kGB)
        list.append({u"rec.backups"_s, u"storage.iosBackups"_s, u"iOS backups use "_s + file(backups),
                     u"Review old device backups you no longer need"_s, file(backups), u"iphone"_s, 2});
    if (const qint64 logs = snapshot.size(kLogs); logs > 500'000'000)
        list.append({u"rec.logs"_s, u"storage.userLogs"_s, u"Clean %1 of application logs"_s.arg(file(logs)),
                     u"Logs are only useful while troubleshooting"_s, file(logs), u"doc.text"_s, 3});
    // Browser caches are also inside the caches total, so both recommendations can appear for the
    // same bytes.
    if (const qint64 browsers = browserCacheTotal(snapshot); browsers > kGB)
        list.append({u"rec.browsers"_s, u"storage.browserCaches"_s, u"Clear %1 of browser caches"_s.arg(file(browsers)),
                     u"Web caches grow without bound"_s, file(browsers), u"globe"_s, 3});

    // The sort is stable, so among equal priorities the order of the checks above is kept; the
    // first four then survive.
    std::stable_sort(list.begin(), list.end(),
                     [](const Recommendation& a, const Recommendation& b) { return a.priority < b.priority; });
    // For example, a full disk with snapshots (0, 0), a large Trash (1), large caches (1) and
    // large logs (3) make five, and the logs recommendation is dropped.
    if (list.size() > 4)
        list.resize(4);
    return list;
}

QList<Recommendation> SystemMonitor::getRecommendations() const
{
    const ScanSnapshot copy = snapshot();
    const DiskAnalyzer::StorageInfo storage = DiskAnalyzer(m_host).getStorageInfo();
    // Works on the snapshot copy taken above, the live volume figures and the cache age from
    // settings, after the scan lock has been released.
    return recommendations(copy, storage, AppSettings::snapshot().cacheAgeDays);
}

qint64 SystemMonitor::reclaimableEstimate(const ScanSnapshot& snapshot)
{
    // Counts caches, logs and Trash only; DerivedData, backups and downloads are left out of the
    // estimate.
    return snapshot.size(kCaches) + snapshot.size(kLogs) + snapshot.trashSize;
}

qint64 SystemMonitor::reclaimableEstimate() const
{
    return reclaimableEstimate(snapshot());
}

CategoryHealth SystemMonitor::categoryHealth(TaskCategory category, const ScanSnapshot& snapshot,
                                             const DiskAnalyzer::StorageInfo& storage, bool hasXcodeFolder)
{
    using H = CategoryHealth;
    switch (category) {
    case TaskCategory::Storage:
        // Storage turns to Attention above 90% used, which is stricter than the 85% that triggers
        // the disk recommendation.
        if (storage.totalSpace >= 1 && usedFraction(storage) > 0.9)
            return H::Attention;
        if (snapshot.size(kCaches) > 2 * kGB || snapshot.trashSize > kGB)
            return H::Recommended;
        return H::Ok;
    case TaskCategory::SystemHealth:
    case TaskCategory::Network:
        return H::Ok;
    case TaskCategory::Maintenance:
        // Five or more local snapshots make maintenance Recommended.
        return snapshot.localSnapshots > 4 ? H::Recommended : H::Ok;
    case TaskCategory::Apps:
    case TaskCategory::Security:
    case TaskCategory::Tweaks:
        return H::Neutral;
    case TaskCategory::DevEnvironment: {
        const qint64 derived = snapshot.size(kDerivedData);
        if (derived > 20 * kGB)
            return H::Attention;
        if (derived > 5 * kGB)
            return H::Recommended;
        // With 5 GB of DerivedData or less, the badge only shows whether a local Xcode folder
        // exists.
        return hasXcodeFolder ? H::Ok : H::Neutral;
    }
    case TaskCategory::Background:
        // 21 or more launch agents give Attention, and 9 to 20 give Recommended.
        if (snapshot.launchAgentCount > 20)
            return H::Attention;
        if (snapshot.launchAgentCount > 8)
            return H::Recommended;
        return H::Ok;
    }
    // Reached only for a category value outside the cases above.
    return H::Neutral;
}

CategoryHealth SystemMonitor::categoryHealth(TaskCategory category) const
{
    const ScanSnapshot copy = snapshot();
    // Only two badges rest on live figures; the others need no reading of the machine.
    const DiskAnalyzer::StorageInfo storage =
        category == TaskCategory::Storage ? DiskAnalyzer(m_host).getStorageInfo() : DiskAnalyzer::StorageInfo{};
    const auto isLocalFolder = [](const QString& path) {
        const LocalLinks::Reach reach = LocalLinks::followPath(SystemRoot::physical(path));
        // Counts the folder only when following its physical path reaches something whose mode is
        // a directory.
        return reach.reached() && S_ISDIR(reach.status.st_mode);
    };
    const bool hasXcode =
        category == TaskCategory::DevEnvironment && isLocalFolder(PathUtil::expand(u"~/Library/Developer/Xcode"_s));
    return categoryHealth(category, copy, storage, hasXcode);
}

} // namespace quillar
