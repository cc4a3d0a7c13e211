#pragma once

#include <optional>

#include <QString>

namespace quillar {

enum class TaskKind {
    Cleanup,
    Action,
    Report,
    Toggle,
};

// Ordered by declaration: Safe < Moderate < Elevated. The raw value is the label shown.
enum class RiskLevel {
    Safe,
    Moderate,
    Elevated,
};

enum class DeletionMode {
    Permanent,
    Trash,
    None,
};

// "cleanup", "action", "report", "toggle"
QString rawValue(TaskKind kind);
// "Safe", "Caution", "Elevated"
QString rawValue(RiskLevel risk);
// "permanent", "trash", "none"
QString rawValue(DeletionMode mode);

std::optional<TaskKind> taskKindFromRawValue(const QString& raw);
std::optional<RiskLevel> riskLevelFromRawValue(const QString& raw);
std::optional<DeletionMode> deletionModeFromRawValue(const QString& raw);

} // namespace quillar
