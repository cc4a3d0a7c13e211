#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>

#include "core/model/TaskCategory.h"
#include "core/monitor/CategoryHealth.h"
#include "core/monitor/DiskAnalyzer.h"
#include "core/monitor/Recommendation.h"
#include "core/monitor/SystemStatus.h"

namespace quillar {

class SystemMonitor;

// What the view model reads of the machine: the system monitor's status, scan and derived figures,
// and the start-up volume's capacities. Every call may come from any thread; refreshScan blocks and
// is only called off the main thread.
class MonitorSource {
public:
    virtual ~MonitorSource() = default;

    virtual SystemStatus status() = 0;
    virtual DiskAnalyzer::StorageInfo storageInfo() = 0;
    // Scans unless the monitor declines; whether it scanned.
    virtual bool refreshScan(bool force, double maxAge) = 0;
    // When the stored scan was taken; nothing while no scan has completed.
    virtual std::optional<QDateTime> snapshotDate() = 0;
    virtual QList<Recommendation> recommendations() = 0;
    virtual qint64 reclaimableEstimate() = 0;
    virtual CategoryHealth categoryHealth(TaskCategory category) = 0;

    // The application's: SystemMonitor::shared() and a DiskAnalyzer over the shared statistics.
    static std::shared_ptr<MonitorSource> shared();
};

} // namespace quillar
