#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QString>

#include "platform/Shared.h"

namespace quillar {

// The kernel's cumulative CPU tick counters, kept as 32-bit counters that wrap around: readers take
// differences in 32-bit arithmetic, so a wrap between two readings still gives the true interval.
struct CpuTicks {
    quint32 user = 0;
    quint32 system = 0;
    quint32 idle = 0;
    quint32 nice = 0;

    bool operator==(const CpuTicks&) const = default;
};

// Virtual-memory figures, counted in pages of pageSize bytes.
struct VmStatistics {
    quint64 pageSize = 0;
    quint64 activePages = 0;
    quint64 wiredPages = 0;      // memory the kernel can neither reclaim nor page out
    quint64 compressorPages = 0; // memory held by the compressed-memory pool
    quint64 pageIns = 0;         // cumulative pages read in from storage since boot
    quint64 pageOuts = 0;        // cumulative pages written out to storage since boot

    bool operator==(const VmStatistics&) const = default;
};

// The capacities of one volume, in bytes.
struct VolumeCapacities {
    std::optional<qint64> total;
    std::optional<qint64> available;
    // What the system could free for important work (available plus purgeable); nothing when the
    // platform has no such figure.
    std::optional<qint64> availableForImportantUsage;

    bool operator==(const VolumeCapacities&) const = default;
};

// How hot the machine runs, from cool to throttling hard.
enum class ThermalState {
    Nominal,
    Fair,
    Serious,
    Critical,
};

// "Nominal", "Fair", "Serious", "Critical".
QString rawValue(ThermalState state);

// The machine's load, memory, storage and thermal figures. Thread-safe: the monitors and the
// catalogues' workers read it from any thread. Every reading is taken afresh; a figure the machine
// cannot give comes back as nothing (or the stated neutral value).
class HostStatistics : public PlatformRole<HostStatistics> {
public:
    // The kernel's memory-pressure levels.
    static constexpr int kPressureNormal = 1;
    static constexpr int kPressureWarning = 2;
    static constexpr int kPressureCritical = 4;

    virtual ~HostStatistics() = default;

    // The CPU tick counters of all processors together.
    virtual std::optional<CpuTicks> cpuTicks() const = 0;
    // The kernel's memory-pressure level: kPressureNormal, kPressureWarning or kPressureCritical.
    virtual std::optional<int> memoryPressureLevel() const = 0;
    virtual std::optional<VmStatistics> vmStatistics() const = 0;
    // Installed memory in bytes; 0 when unknown.
    virtual qint64 physicalMemory() const = 0;
    // Processors online in the machine; 0 when unknown.
    virtual int processorCount() const = 0;
    // The 1-, 5- and 15-minute load averages; a figure the system does not deliver stays 0.
    virtual std::array<double, 3> loadAverages() const = 0;
    // The capacities of the volume that holds the (physical) path.
    virtual std::optional<VolumeCapacities> volumeCapacities(const QString& path) const = 0;
    // The current thermal state; Nominal when it cannot be read.
    virtual ThermalState thermalState() const = 0;

    static std::shared_ptr<HostStatistics> makeDefault();
};

} // namespace quillar
