#pragma once

#include <QByteArray>
#include <QString>

#include "platform/HostStatistics.h"

namespace quillar {

// The machine's figures from /proc (stat, meminfo, vmstat, pressure/memory), getloadavg, sysconf,
// statvfs and the thermal zones under /sys/class/thermal. The folders can be pointed elsewhere for
// tests. Holds no state: every reading opens its files afresh.
class HostStatisticsLinux final : public HostStatistics {
public:
    // Memory-pressure thresholds on the ten-second averages of /proc/pressure/memory, in per cent of
    // time: "full" (every runnable task stalled on memory) at kCriticalFullStall or more is critical,
    // else "some" (at least one task stalled) at kWarningSomeStall or more is a warning.
    static constexpr double kCriticalFullStall = 5.0;
    static constexpr double kWarningSomeStall = 10.0;

    explicit HostStatisticsLinux(QString procRoot = QStringLiteral("/proc"),
                                 QString thermalRoot = QStringLiteral("/sys/class/thermal"));

    std::optional<CpuTicks> cpuTicks() const override;
    std::optional<int> memoryPressureLevel() const override;
    std::optional<VmStatistics> vmStatistics() const override;
    qint64 physicalMemory() const override;
    int processorCount() const override;
    std::array<double, 3> loadAverages() const override;
    std::optional<VolumeCapacities> volumeCapacities(const QString& path) const override;
    ThermalState thermalState() const override;

    // The parsers behind the readings, on the files' contents.
    // The "cpu" line of /proc/stat: iowait counts as idle, irq and softirq as system; steal is time
    // the machine never had and counts as neither. Sums are cut to their low 32 bits.
    static std::optional<CpuTicks> parseCpuTicks(const QByteArray& procStat);
    static std::optional<int> parseMemoryPressure(const QByteArray& pressure);
    // meminfo counts KiB and vmstat's pgpgin/pgpgout count KiB; both become pages of pageSize.
    static std::optional<VmStatistics> parseVmStatistics(const QByteArray& meminfo, const QByteArray& vmstat,
                                                         quint64 pageSize);
    // The most severe trip point that the current temperature has reached, over every zone below
    // the folder: "active" is fair, "passive" serious, "hot" and "critical" critical.
    static ThermalState thermalStateOfZones(const QString& thermalRoot);

private:
    QString m_procRoot;
    QString m_thermalRoot;
};

} // namespace quillar
