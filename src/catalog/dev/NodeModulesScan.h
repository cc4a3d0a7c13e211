#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/CleanupItem.h"
#include "core/model/TaskAnalysis.h"

// The search behind the node_modules task: the node_modules folders of JavaScript projects below the
// project roots, each measured and dated by its project's last activity.
namespace quillar::DevTasks {

// Entries walked in one root between two looks at the task's cancellation.
inline constexpr qint64 kNodeModulesCancelInterval = 5000;

// The node_modules folders below one folder, in walk order (full paths). Folders down to level 6 are
// examined (1 = directly inside the folder); node_modules folders themselves, ".git", "Library",
// ".Trash", the folders of the user's Trash and packages are never entered. The walk ends, with what
// it found, when `cancelled` returns true; it is asked every kNodeModulesCancelInterval entries. A
// folder reached through a link is walked where the link points, under the path as given.
QStringList findNodeModules(const QString& folder, const std::function<bool()>& cancelled = {});

// One item per node_modules folder below the roots ("~" expanded), in the order found: the project's
// name, its "~" path and last activity, the folder's size and file count. A root that is missing, not
// a folder or the same folder as an earlier root is passed over; a folder the never-touch list
// protects is not offered. A cancelled task ends the current root's walk and goes on with the next.
QList<CleanupItem> scanNodeModules(const QStringList& roots);

// The task's analysis over the project roots: the items, largest first.
TaskAnalysis analyzeNodeModules();

} // namespace quillar::DevTasks
