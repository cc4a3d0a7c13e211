/*
 * Maps each task category to its title, which is also its raw value, and to its accent colour. One
 * table serves all three lookups: category to row by the enum's integer, and title back to
 * category by scanning the rows.
 */
#include "core/model/TaskCategory.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

struct CategoryInfo {
    TaskCategory category;
    QStringView title;
    double red;
    double green;
    double blue;
};

// Rows must stay in enum order, because info() indexes by the enumerator's integer: Storage is row
// 0 and Tweaks row 8.
constexpr std::array<CategoryInfo, 9> kCategories = {{
    {TaskCategory::Storage, u"Storage", 0.302, 0.639, 1.0},
    {TaskCategory::SystemHealth, u"System Health", 0.204, 0.78, 0.349},
    {TaskCategory::Maintenance, u"Maintenance", 1.0, 0.624, 0.039},
    {TaskCategory::Apps, u"Apps", 1.0, 0.353, 0.478},
    {TaskCategory::Network, u"Network", 0.169, 0.702, 0.753},
    {TaskCategory::Security, u"Security", 0.831, 0.627, 0.09},
    {TaskCategory::DevEnvironment, u"Dev Environment", 0.165, 0.667, 0.541},
    {TaskCategory::Background, u"Background", 0.424, 0.361, 0.906},
    {TaskCategory::Tweaks, u"Tweaks", 0.478, 0.353, 0.973},
}};

const CategoryInfo& info(TaskCategory category)
{
    return kCategories[static_cast<std::size_t>(category)];
}

} // namespace

QString rawValue(TaskCategory category)
{
    return info(category).title.toString();
}

std::optional<TaskCategory> taskCategoryFromRawValue(const QString& raw)
{
    for (const auto& entry : kCategories) {
        // The comparison is exact, so "storage" or "System health" yields nothing.
        if (entry.title == raw)
            return entry.category;
    }
    return std::nullopt;
}

QColor color(TaskCategory category)
{
    // Components are stored as doubles from 0 to 1 and narrowed to float for fromRgbF; alpha is
    // always fully opaque.
    const auto& entry = info(category);
    return QColor::fromRgbF(static_cast<float>(entry.red), static_cast<float>(entry.green),
                            static_cast<float>(entry.blue), 1.0f);
}

} // namespace quillar
