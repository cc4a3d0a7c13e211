/*
 * Derives the start-up volume's total, free, used and purgeable bytes from the capacities that
 * HostStatistics reports. It asks the injected statistics or, when none were given, the shared
 * ones at each call.
 */
#include "core/monitor/DiskAnalyzer.h"

#include <algorithm>

#include "platform/HostStatistics.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar {

DiskAnalyzer::DiskAnalyzer() = default;

DiskAnalyzer::DiskAnalyzer(std::shared_ptr<HostStatistics> host) : m_host(std::move(host)) {}

DiskAnalyzer::StorageInfo DiskAnalyzer::getStorageInfo() const
{
    const std::shared_ptr<HostStatistics> host = m_host ? m_host : HostStatistics::shared();
    // The start-up volume is the one holding "/" of the Mac we look at: the simulated one when a
    // system root is set.
    const QString root = SystemRoot::root();
    return fromCapacities(host->volumeCapacities(root.isEmpty() ? u"/"_s : root));
}

DiskAnalyzer::StorageInfo DiskAnalyzer::fromCapacities(const std::optional<VolumeCapacities>& capacities)
{
    if (!capacities)
        return {};
    const qint64 total = capacities->total.value_or(0);
    const qint64 available = capacities->available.value_or(0);
    // Without a figure for important usage, purgeable space comes out 0 and free space is the
    // plain available figure.
    const qint64 important = capacities->availableForImportantUsage.value_or(available);
    const qint64 capped = std::min(important, total);
    StorageInfo info;
    info.totalSpace = total;
    // Total 500, available 100, important 150 gives capped 150, free 150, used 350 and purgeable
    // 50; an important figure above the total is first cut down to the total.
    info.freeSpace = std::max(capped, available);
    info.usedSpace = std::max<qint64>(total - info.freeSpace, 0);
    info.purgeable = std::max<qint64>(capped - available, 0);
    return info;
}

} // namespace quillar
