/*
 * Builds a history record from a task and its result, stamping a fresh id and the current UTC
 * time.
 */
#include "core/model/HistoryEntry.h"

namespace quillar {

HistoryEntry::HistoryEntry(const MaintenanceTask& task, const TaskResult& result)
    : id(QUuid::createUuid()),
      taskId(task.id),
      taskName(task.name),
      categoryRaw(rawValue(task.category)),
      timestamp(QDateTime::currentDateTimeUtc()),
      success(result.success),
      spaceRecovered(result.spaceRecovered),
      filesProcessed(result.filesProcessed),
      details(result.details),
      placesLeftOut(result.leftOut.size())
{
    // An empty log stays absent rather than an empty list; a longer one keeps only its first 200
    // lines.
    if (!result.log.isEmpty())
        log = result.log.mid(0, kMaxLogLines);
}

} // namespace quillar
