#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/MaintenanceTask.h"

// The nine tasks of the Apps category: caches of creative applications and Python package managers,
// data left behind by deleted applications, Homebrew's cleanup, the JavaScript package caches and
// simulators whose runtime is gone. Every task is built once, on first use, from any thread.
namespace quillar::AppsTasks {

const MaintenanceTask& adobe();
const MaintenanceTask& davinci();
const MaintenanceTask& finalCut();
const MaintenanceTask& logic();
const MaintenanceTask& homebrew();
const MaintenanceTask& npm();
const MaintenanceTask& pip();
const MaintenanceTask& xcodeSimulators();
const MaintenanceTask& leftovers();

// The nine tasks in display order.
const QList<MaintenanceTask>& all();

// ---- Leftovers of deleted applications ----

// The Library folders searched, in order; also the task's affected areas.
const QStringList& leftoverFolders();

// Identifier prefixes that are never proposed: the system's, the product's own and those of vendors
// and tools whose data outlives their applications on purpose.
const QStringList& leftoverExcludedPrefixes();

// Whether an entry name looks like an application identifier worth a look: three or more parts, a
// short lower-case first part. Says nothing about installed or running applications.
bool isLeftoverCandidate(const QString& identifier);

// The leftovers analysis with the recency window counted back from `now`.
TaskAnalysis analyzeLeftovers(const QDateTime& now);

// ---- Homebrew ----

// The first line of a dry run that announces what it would free, exactly as printed; empty if none.
QString homebrewSummaryLine(const QString& dryRunOutput);

} // namespace quillar::AppsTasks
