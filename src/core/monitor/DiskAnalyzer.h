#pragma once

#include <memory>
#include <optional>

#include <QtGlobal>

namespace quillar {

class HostStatistics;
struct VolumeCapacities;

// Reads the capacities of the start-up volume. Holds nothing but the statistics it reads through;
// any two analyzers over the same statistics give the same figures. Safe from any thread.
class DiskAnalyzer {
public:
    // The start-up volume's figures in bytes.
    struct StorageInfo {
        qint64 totalSpace = 0;
        qint64 freeSpace = 0; // what can be had for important work, purgeable space included
        qint64 usedSpace = 0;
        qint64 purgeable = 0;

        bool operator==(const StorageInfo&) const = default;
    };

    // Reads through HostStatistics::shared() at each call.
    DiskAnalyzer();
    explicit DiskAnalyzer(std::shared_ptr<HostStatistics> host);

    // The figures of the volume that holds "/" (of the simulated Mac when a system root is set); all 0
    // when they cannot be read.
    StorageInfo getStorageInfo() const;

    // The figures derived from a volume's capacities; all 0 for nothing.
    static StorageInfo fromCapacities(const std::optional<VolumeCapacities>& capacities);

private:
    std::shared_ptr<HostStatistics> m_host; // null: the shared statistics
};

} // namespace quillar
