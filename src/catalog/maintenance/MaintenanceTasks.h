#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/CleanupItem.h"
#include "core/model/MaintenanceTask.h"
#include "core/shell/ShellResult.h"

// The eight tasks of the Maintenance category: local Time Machine snapshots (delete, thin), crash and
// diagnostic reports, Finder's .DS_Store files, the disk cache, the unified log archive, software
// updates and the Time Machine status. Every task is built once, on first use, from any thread; root
// work goes through the privilege broker, every tool runs by its macOS path through the shell runner.
namespace quillar::MaintenanceTasks {

const MaintenanceTask& tmSnapshots();
const MaintenanceTask& thinSnapshots();
const MaintenanceTask& diagnosticReports();
const MaintenanceTask& dsStore();
const MaintenanceTask& purgeMemory();
const MaintenanceTask& unifiedLog();
const MaintenanceTask& softwareUpdates();
const MaintenanceTask& timeMachineStatus();

// The eight tasks in display order.
const QList<MaintenanceTask>& all();

// The local snapshot lines of the start-up volume ("tmutil listlocalsnapshots /"), in output order and
// unchanged; empty when tmutil is missing or fails. A tmutil that failed, or that was not looked for in every
// folder, is named to the analysis, and `notAnswered`, when given, says why.
QStringList listSnapshots(QString* notAnswered = nullptr);

// The date of a snapshot line: every "com.apple.TimeMachine." and then every ".local" removed.
QString snapshotDate(const QString& line);

// The software-update report's text from the result of "softwareupdate -l".
QString softwareUpdateReport(const ShellResult& result);

} // namespace quillar::MaintenanceTasks
