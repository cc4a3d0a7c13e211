#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

namespace quillar {

// The dashboard's status strip: CPU load, memory pressure and disk health read at one moment.
struct SystemStatus {
    // The raw value is the word shown to the user.
    enum class MemoryPressure {
        Normal,   // "Normal"
        Warning,  // "Pressure"
        Critical, // "Critical"
    };

    enum class DiskHealth {
        Healthy,   // "Healthy"
        Attention, // "Attention"
        Issue,     // "Issue"
    };

    double cpuUsage = 0; // per cent, 0-100
    MemoryPressure memoryPressure = MemoryPressure::Normal;
    DiskHealth diskHealth = DiskHealth::Healthy;
    QDateTime lastScan; // when these values were read

    bool operator==(const SystemStatus&) const = default;
};

QString rawValue(SystemStatus::MemoryPressure pressure);
QString rawValue(SystemStatus::DiskHealth health);
// Exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<SystemStatus::MemoryPressure> memoryPressureFromRawValue(const QString& raw);
std::optional<SystemStatus::DiskHealth> diskHealthFromRawValue(const QString& raw);

} // namespace quillar
