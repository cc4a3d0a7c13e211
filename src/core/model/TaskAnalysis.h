#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/CleanupItem.h"
#include "platform/LeftOutDisks.h"

namespace quillar {

class RunReadings;

// What analysing a task found: what would be touched, warnings, blockers, or a report's text.
struct TaskAnalysis {
    qint64 estimatedFiles = 0;
    qint64 estimatedSize = 0;
    QStringList affectedAreas;
    QStringList warnings;
    QList<CleanupItem> items;
    std::optional<QString> report;
    QStringList blockers; // any blocker stops execution
    // Every place the analysis could not list, enter or read, and why (the warnings name a few of them):
    // with any, nothing may be called clean or none.
    QList<LeftOutPlace> leftOut;
    // What the settings readings taken for this analysis held (the engine's analyses): the run that goes
    // ahead on it honours them too. Not part of what was found, so equality leaves it out.
    std::shared_ptr<const RunReadings> readings;

    static const TaskAnalysis& empty()
    {
        static const TaskAnalysis value;
        return value;
    }

    bool operator==(const TaskAnalysis& other) const
    {
        return estimatedFiles == other.estimatedFiles && estimatedSize == other.estimatedSize &&
               affectedAreas == other.affectedAreas && warnings == other.warnings && items == other.items &&
               report == other.report && blockers == other.blockers && leftOut == other.leftOut;
    }
};

} // namespace quillar
