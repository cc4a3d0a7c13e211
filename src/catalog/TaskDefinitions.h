#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/model/MaintenanceTask.h"

// The whole task catalogue: every category's tasks joined in category order, each catalogue's own
// order kept. Built once, on first use, from any thread; read-only afterwards.
namespace quillar::TaskDefinitions {

// Every task, in category order, then catalogue order.
const QList<MaintenanceTask>& all();

// The tasks of one category, in their order in all(); empty when the category has none.
QList<MaintenanceTask> tasks(TaskCategory category);

// The first task whose identifier equals id exactly (case-sensitive, whole string); nothing otherwise.
std::optional<MaintenanceTask> task(const QString& id);

} // namespace quillar::TaskDefinitions
