#include "catalog/TaskDefinitions.h"

#include "catalog/apps/AppsTasks.h"
#include "catalog/background/BackgroundTasks.h"
#include "catalog/dev/DevTasks.h"
#include "catalog/health/SystemHealthTasks.h"
#include "catalog/maintenance/MaintenanceTasks.h"
#include "catalog/network/NetworkTasks.h"
#include "catalog/security/SecurityTasks.h"
#include "catalog/storage/StorageTasks.h"
#include "catalog/tweaks/TweaksTasks.h"
#include "platform/LeftOutDisks.h"
#include "platform/MountTable.h"

namespace quillar::TaskDefinitions {

namespace {

// An analysis that reads the mount table once and carries every place its walks and probes could not look
// at (a disk that may not answer, a folder it may not enter, …) with what it found; its warnings name a few
// of them and count the rest.
MaintenanceTask::Analyze namingLeftOutDisks(MaintenanceTask::Analyze analyze)
{
    return [analyze = std::move(analyze)] {
        LeftOutDisks leftOut;
        TaskAnalysis analysis;
        {
            const LeftOutDisks::Scope scope(&leftOut);
            const Mounts::Table::Scope mountTable;
            analysis = analyze();
        }
        LeftOutDisks::merge(analysis.leftOut, leftOut.places());
        for (const QString& line : LeftOutDisks::namedLines(analysis.leftOut)) {
            if (!analysis.warnings.contains(line))
                analysis.warnings.append(line);
        }
        return analysis;
    };
}

// A run that reads the mount table once for all its walks, probes and removals.
MaintenanceTask::Execute withOneMountTable(MaintenanceTask::Execute execute)
{
    return [execute = std::move(execute)](const ExecutionContext& context) {
        const Mounts::Table::Scope mountTable;
        return execute(context);
    };
}

} // namespace

const QList<MaintenanceTask>& all()
{
    // A function-local static: concurrent first readers wait for the one build.
    static const QList<MaintenanceTask> tasks = [] {
        QList<MaintenanceTask> joined;
        // One line per catalogue, in category order.
        joined.append(StorageTasks::all());
        joined.append(SystemHealthTasks::all());
        joined.append(MaintenanceTasks::all());
        joined.append(AppsTasks::all());
        joined.append(NetworkTasks::all());
        joined.append(SecurityTasks::all());
        joined.append(DevTasks::all());
        joined.append(BackgroundTasks::all());
        joined.append(TweaksTasks::all());
        for (MaintenanceTask& task : joined) {
            if (task.analyze)
                task.analyze = namingLeftOutDisks(std::move(task.analyze));
            if (task.execute)
                task.execute = withOneMountTable(std::move(task.execute));
        }
        return joined;
    }();
    return tasks;
}

QList<MaintenanceTask> tasks(TaskCategory category)
{
    QList<MaintenanceTask> matching;
    for (const MaintenanceTask& task : all()) {
        if (task.category == category)
            matching.append(task);
    }
    return matching;
}

std::optional<MaintenanceTask> task(const QString& id)
{
    for (const MaintenanceTask& candidate : all()) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

} // namespace quillar::TaskDefinitions
