#pragma once

#include <QList>
#include <QString>

#include "core/model/MaintenanceTask.h"
#include "selftest/AnalyzeAllMode.h"

// The "--report <id>" self-test: analyses one task (executes nothing) and prints its report text or
// its item list, then its warnings and blockers. Blocking; meant for a worker thread.
namespace quillar::ReportMode {

// Runs the mode for the task with exactly this identifier among the tasks. An analysis that throws
// prints "<id> FAILED: <error>" in place of the report.
void run(const QList<MaintenanceTask>& tasks, const QString& taskId, const AnalyzeAllMode::Print& print);

// Runs the mode against the whole catalogue.
void run(const QString& taskId, const AnalyzeAllMode::Print& print);

// The same, printing to standard output.
void run(const QString& taskId);

} // namespace quillar::ReportMode
