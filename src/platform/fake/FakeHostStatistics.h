#pragma once

#include <mutex>

#include <QStringList>

#include "platform/HostStatistics.h"

namespace quillar {

// Statistics that tests set by hand: every reading returns the value set last (nothing by default,
// a nominal thermal state). Thread-safe, like the real one.
class FakeHostStatistics final : public HostStatistics {
public:
    struct Values {
        std::optional<CpuTicks> cpuTicks;
        std::optional<int> memoryPressureLevel;
        std::optional<VmStatistics> vmStatistics;
        qint64 physicalMemory = 0;
        int processorCount = 0;
        std::array<double, 3> loadAverages{};
        std::optional<VolumeCapacities> volumeCapacities;
        ThermalState thermalState = ThermalState::Nominal;
    };

    FakeHostStatistics() = default;
    explicit FakeHostStatistics(Values values) : m_values(std::move(values)) {}

    // Changes the values under the lock: fake.update([](auto& v) { v.cpuTicks = CpuTicks{...}; });
    template <typename F> void update(F&& change)
    {
        std::lock_guard lock(m_mutex);
        change(m_values);
    }
    Values values() const
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }
    // The paths volumeCapacities() was asked about, in order.
    QStringList volumePaths() const
    {
        std::lock_guard lock(m_mutex);
        return m_volumePaths;
    }

    std::optional<CpuTicks> cpuTicks() const override { return values().cpuTicks; }
    std::optional<int> memoryPressureLevel() const override { return values().memoryPressureLevel; }
    std::optional<VmStatistics> vmStatistics() const override { return values().vmStatistics; }
    qint64 physicalMemory() const override { return values().physicalMemory; }
    int processorCount() const override { return values().processorCount; }
    std::array<double, 3> loadAverages() const override { return values().loadAverages; }
    std::optional<VolumeCapacities> volumeCapacities(const QString& path) const override
    {
        std::lock_guard lock(m_mutex);
        m_volumePaths.append(path);
        return m_values.volumeCapacities;
    }
    ThermalState thermalState() const override { return values().thermalState; }

private:
    mutable std::mutex m_mutex;
    Values m_values;
    mutable QStringList m_volumePaths;
};

} // namespace quillar
