/*
 * Test double for MonitorSource whose getters return public fields that a test sets directly.
 * Reads of status and recommendations are counted in atomics so that another thread may make them.
 * refreshScan logs its arguments under the mutex, bumps scansStarted, and then blocks while hold()
 * is in effect. A test can therefore see a scan in flight (scansStarted ahead of scansFinished)
 * before it calls release().
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ui/app/MonitorSource.h"

namespace quillar::test {

// Machine readings for view-model tests: fixed figures, scans that can be held until released, and a
// count of every call.
class FakeMonitorSource final : public MonitorSource {
public:
    SystemStatus currentStatus{12.5, SystemStatus::MemoryPressure::Warning, SystemStatus::DiskHealth::Healthy, {}};
    DiskAnalyzer::StorageInfo storage{1000, 400, 600, 0};
    QList<Recommendation> currentRecommendations{{QStringLiteral("rec.trash"), QStringLiteral("storage.trash"),
                                                  QStringLiteral("Empty the Trash"), QStringLiteral("reason"),
                                                  QStringLiteral("1 GB"), QStringLiteral("trash"), 1}};
    qint64 reclaimable = 4096;
    CategoryHealth health = CategoryHealth::Ok;

    // What a scan answers; the date the stored snapshot has (nothing: never scanned).
    std::atomic<bool> scanResult{true};
    std::optional<QDateTime> storedDate;

    // While held, refreshScan waits for release().
    void hold()
    {
        // Taken under the same mutex that refreshScan waits on, so a hold set before a scan starts
        // is always seen by that scan's wait.
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        // Notified after the lock is dropped, so woken waiters can take the mutex at once;
        // notify_all lets several concurrent scans finish together.
        m_wake.notify_all();
    }

    SystemStatus status() override
    {
        ++statusCalls;
        return currentStatus;
    }
    DiskAnalyzer::StorageInfo storageInfo() override { return storage; }
    bool refreshScan(bool force, double maxAge) override
    {
        {
            std::lock_guard lock(m_mutex);
            scans.append({force, maxAge});
        }
        ++scansStarted;
        // A second lock, separate from the one around the append, because the wait needs a
        // unique_lock.
        std::unique_lock lock(m_mutex);
        // The predicate makes a release() that came before the wait, or a spurious wake, pass
        // straight through. After 30 seconds the scan finishes even if it is still held.
        m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return !m_held; });
        ++scansFinished;
        return scanResult.load();
    }
    std::optional<QDateTime> snapshotDate() override { return storedDate; }
    QList<Recommendation> recommendations() override
    {
        ++derivedReads;
        return currentRecommendations;
    }
    qint64 reclaimableEstimate() override { return reclaimable; }
    CategoryHealth categoryHealth(TaskCategory) override { return health; }

    struct Scan {
        bool force;
        double maxAge;
    };
    // Returns a copy under the lock, because refreshScan may be appending from another thread.
    QList<Scan> scanCalls() const
    {
        std::lock_guard lock(m_mutex);
        return scans;
    }

    std::atomic<int> statusCalls{0};
    std::atomic<int> scansStarted{0};
    std::atomic<int> scansFinished{0};
    std::atomic<int> derivedReads{0};

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_held = false;
    QList<Scan> scans;
};

} // namespace quillar::test
