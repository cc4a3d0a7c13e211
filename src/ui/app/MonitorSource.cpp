/*
 * Adapts the application's system monitor to the MonitorSource interface the view model reads.
 * Each call except storageInfo forwards to the one monitor it wraps; storageInfo asks a new
 * DiskAnalyzer on every call.
 */
#include "ui/app/MonitorSource.h"

#include "core/monitor/SystemMonitor.h"

namespace quillar {

namespace {

class SystemMonitorSource final : public MonitorSource {
public:
    explicit SystemMonitorSource(SystemMonitor& monitor) : m_monitor(monitor) {}

    SystemStatus status() override { return m_monitor.getStatus(); }
    DiskAnalyzer::StorageInfo storageInfo() override { return DiskAnalyzer().getStorageInfo(); }
    bool refreshScan(bool force, double maxAge) override { return m_monitor.refreshScan(force, maxAge); }
    std::optional<QDateTime> snapshotDate() override { return m_monitor.lastScanDate(); }
    QList<Recommendation> recommendations() override { return m_monitor.getRecommendations(); }
    qint64 reclaimableEstimate() override { return m_monitor.reclaimableEstimate(); }
    CategoryHealth categoryHealth(TaskCategory category) override { return m_monitor.categoryHealth(category); }

private:
    SystemMonitor& m_monitor;
};

} // namespace

std::shared_ptr<MonitorSource> MonitorSource::shared()
{
    // A function-local static is built once, on the first call, and C++ makes that setup
    // thread-safe. Every later call returns the same pointer.
    static const auto instance = std::make_shared<SystemMonitorSource>(SystemMonitor::shared());
    return instance;
}

} // namespace quillar
