#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/MaintenanceTask.h"
#include "core/shell/ShellResult.h"

// The six tasks of the Dev Environment category: reports on the Xcode and Homebrew tool chains and on
// Git working copies, cleanups of node_modules folders and of dependency-manager caches, and Docker's
// own prune. Everything runs as the user; nothing here needs administrator rights. Every task is built
// once, on first use, from any thread.
namespace quillar::DevTasks {

// The folders, written with "~", in which the developer tasks look for projects, in search order.
const QStringList& projectRoots();

const MaintenanceTask& xcodeHealth();
const MaintenanceTask& homebrewHealth();
const MaintenanceTask& nodeModules();
const MaintenanceTask& packageCaches();
const MaintenanceTask& dockerPrune();
const MaintenanceTask& gitRepos();

// The six tasks in display order.
const QList<MaintenanceTask>& all();

// ---- The Xcode and Homebrew reports ----

// The Xcode health report: the active developer folder, Xcode's and Swift's versions, the simulators,
// the sizes of Xcode's data folders and the device-support versions.
QString xcodeHealthReport();

// The simulators line of `xcrun simctl list devices -j` output: "Simulators: N (M unavailable)";
// nothing when the output is not the expected JSON.
std::optional<QString> simulatorsLine(const QString& simctlOutput);

// The Homebrew health report: brew doctor's findings and the outdated packages.
QString homebrewReport();

// The report's text from the results of "brew doctor" and "brew outdated --verbose".
QString homebrewReportFrom(const ShellResult& doctor, const ShellResult& outdated);

// ---- Docker ----

// Whether Docker's command-line tool exists and its engine answers; the analysis carries
// "docker system df" as its report.
TaskAnalysis analyzeDockerPrune();

// Runs "docker system prune -f" and turns its result into the task's result.
TaskResult runDockerPrune();

// The task's result for a finished prune.
TaskResult dockerPruneResult(const ShellResult& prune);

} // namespace quillar::DevTasks
