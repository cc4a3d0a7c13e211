#pragma once

#include <array>
#include <optional>

#include <QColor>
#include <QString>

namespace quillar {

// The nine task categories, in the order they appear everywhere. The raw value is the title.
enum class TaskCategory {
    Storage,
    SystemHealth,
    Maintenance,
    Apps,
    Network,
    Security,
    DevEnvironment,
    Background,
    Tweaks,
};

inline constexpr std::array kAllTaskCategories = {
    TaskCategory::Storage,  TaskCategory::SystemHealth,   TaskCategory::Maintenance,
    TaskCategory::Apps,     TaskCategory::Network,        TaskCategory::Security,
    TaskCategory::DevEnvironment, TaskCategory::Background, TaskCategory::Tweaks,
};

// "Storage", "System Health", ...
QString rawValue(TaskCategory category);
// Exact, case-sensitive match of a title; anything else gives nothing.
std::optional<TaskCategory> taskCategoryFromRawValue(const QString& raw);
// The category's opaque sRGB accent colour.
QColor color(TaskCategory category);

} // namespace quillar
