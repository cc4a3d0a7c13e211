#pragma once

#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "core/model/MaintenanceTask.h"

namespace quillar {

// One recorded run, as kept in the history file.
struct HistoryEntry {
    static constexpr qsizetype kMaxLogLines = 200;

    QUuid id;
    QString taskId;
    QString taskName;
    QString categoryRaw; // the category's raw value; readers map it back with taskCategoryFromRawValue
    QDateTime timestamp;
    bool success = false;
    qint64 spaceRecovered = 0;
    qint64 filesProcessed = 0;
    QString details;
    // How many places the run (or the analysis it followed) could not look at or take; the details name
    // them. Absent for a run recorded before the number was kept: not known, never taken for none.
    std::optional<qint64> placesLeftOut;
    std::optional<QStringList> log; // absent when the run logged nothing

    HistoryEntry() = default;
    // A fresh entry for a finished run: new id, now, the first 200 log lines.
    HistoryEntry(const MaintenanceTask& task, const TaskResult& result);

    std::optional<TaskCategory> category() const { return taskCategoryFromRawValue(categoryRaw); }

    bool operator==(const HistoryEntry&) const = default;
};

} // namespace quillar
