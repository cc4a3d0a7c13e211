#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "platform/LeftOutDisks.h"

namespace quillar {

// What executing a task did.
struct TaskResult {
    bool success = false;
    qint64 filesProcessed = 0;
    qint64 spaceRecovered = 0;
    QStringList servicesRefreshed;
    QString details; // one-line summary, also stored in the history
    double duration = 0.0; // seconds
    QStringList log;
    qint64 failures = 0;
    bool cancelled = false;
    // The places the run (or the analysis it followed) could not look at or take, and why: the details
    // and the log name them, and the run is never "clean" with any.
    QList<LeftOutPlace> leftOut;
    // Set by the engine when the run could not be added to the history file: why ("<path> cannot be written:
    // <why>"). The record is kept and saved with the next one.
    std::optional<QString> notRecorded;

    // The shape of every failure that is not a behaviour's own: nothing done, one failure.
    static TaskResult failure(const QString& details)
    {
        TaskResult r;
        r.details = details;
        r.failures = 1;
        return r;
    }

    bool operator==(const TaskResult&) const = default;
};

} // namespace quillar
