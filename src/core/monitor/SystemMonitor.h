#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/TaskCategory.h"
#include "core/monitor/CategoryHealth.h"
#include "core/monitor/DiskAnalyzer.h"
#include "core/monitor/Recommendation.h"
#include "core/monitor/SystemStatus.h"
#include "platform/HostStatistics.h"

namespace quillar {

// The machine as the dashboard sees it: the status strip's readings (CPU load since the previous
// reading, memory pressure, disk health) and a cached scan of well-known folders from which the
// recommendations, the reclaimable estimate and the category badges are derived. Every operation may
// be called from any thread.
class SystemMonitor {
public:
    // One measurement of the well-known folders.
    struct ScanSnapshot {
        // Allocated bytes per measured folder, keyed by its path as written with "~/" (never expanded):
        // "~/Library/Caches", "~/Library/Caches/<entry>" for each of its entries, and scannedPaths().
        QHash<QString, qint64> sizes;
        QDateTime date = distantPast(); // when the scan finished
        int launchAgentCount = 0;       // ".plist" entries of ~/Library/LaunchAgents
        qint64 trashSize = 0;           // allocated bytes of the Trash's folders (TrashFolders::itemFolders)
        int localSnapshots = 0;         // local Time Machine snapshots of "/"

        // The date of a snapshot no scan has filled yet.
        static QDateTime distantPast();
        // sizes[key], 0 when absent.
        qint64 size(const QString& key) const { return sizes.value(key, 0); }

        bool operator==(const ScanSnapshot&) const = default;
    };

    // The application's monitor over HostStatistics::shared(), made on first use and kept for the process.
    static SystemMonitor& shared();

    // A monitor of its own over the given statistics (tests and tools).
    explicit SystemMonitor(std::shared_ptr<HostStatistics> host);
    SystemMonitor(const SystemMonitor&) = delete;
    SystemMonitor& operator=(const SystemMonitor&) = delete;

    // The status strip's values read now. The CPU figure is the load since the previous reading,
    // whoever took it; the first reading after launch is 0.
    SystemStatus getStatus();

    // When the last scan finished; nothing before the first.
    std::optional<QDateTime> lastScanDate() const;

    // The folders measured besides the caches folder, in scan order.
    static const QStringList& scannedPaths();

    // Scans now unless a scan is already running or, without force, the stored snapshot is younger
    // than maxAge seconds; returns whether it scanned. Blocking: run it in a detached task, whose
    // cancellation cuts the measuring short (the partial snapshot is stored with the current date).
    // A call made while another scan runs returns false at once; it neither waits nor queues.
    bool refreshScan(bool force, double maxAge);

    // At most four recommendations, most urgent first, from the stored snapshot and fresh storage figures.
    QList<Recommendation> getRecommendations() const;
    // Bytes the caches, logs and Trash of the stored snapshot hold.
    qint64 reclaimableEstimate() const;
    // The badge of a category card, from the stored snapshot (and fresh storage figures for Storage).
    CategoryHealth categoryHealth(TaskCategory category) const;

    // The rules behind the three readers, on given figures.
    static QList<Recommendation> recommendations(const ScanSnapshot& snapshot, const DiskAnalyzer::StorageInfo& storage,
                                                 int cacheAgeDays);
    static qint64 reclaimableEstimate(const ScanSnapshot& snapshot);
    static CategoryHealth categoryHealth(TaskCategory category, const ScanSnapshot& snapshot,
                                         const DiskAnalyzer::StorageInfo& storage, bool hasXcodeFolder);

    // The CPU load in per cent between two readings of the tick counters (32-bit wrap-around).
    static double cpuUsageBetween(const CpuTicks& previous, const CpuTicks& current);
    // The status strip's memory and disk rules on given figures.
    static SystemStatus::MemoryPressure
    memoryPressureFrom(std::optional<int> kernelLevel, const std::optional<VmStatistics>& vm, qint64 physicalMemory);
    static SystemStatus::DiskHealth diskHealthFrom(const DiskAnalyzer::StorageInfo& storage);

    // A copy of the stored snapshot.
    ScanSnapshot snapshot() const;

private:
    double getCPUUsage();
    SystemStatus::MemoryPressure getMemoryPressure() const;
    SystemStatus::DiskHealth getDiskHealth() const;

    bool beginScan(bool force, double maxAge);
    void endScan(const std::optional<ScanSnapshot>& result);
    void measureCaches(ScanSnapshot& snapshot) const;

    std::shared_ptr<HostStatistics> m_host;

    mutable std::mutex m_cpuLock; // guards m_prevCPUTicks and m_hasCPUBaseline
    CpuTicks m_prevCPUTicks;
    bool m_hasCPUBaseline = false;

    mutable std::mutex m_scanLock; // guards m_snapshot and m_scanning
    ScanSnapshot m_snapshot;
    bool m_scanning = false;
};

} // namespace quillar
