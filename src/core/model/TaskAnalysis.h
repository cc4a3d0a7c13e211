#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/CleanupItem.h"

namespace quillar {

// What analysing a task found: what would be touched, warnings, blockers, or a report's text.
struct TaskAnalysis {
    qint64 estimatedFiles = 0;
    qint64 estimatedSize = 0;
    QStringList affectedAreas;
    QStringList warnings;
    QList<CleanupItem> items;
    std::optional<QString> report;
    QStringList blockers; // any blocker stops execution

    static const TaskAnalysis& empty()
    {
        static const TaskAnalysis value;
        return value;
    }

    bool operator==(const TaskAnalysis&) const = default;
};

} // namespace quillar
