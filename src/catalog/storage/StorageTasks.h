#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/model/CleanupItem.h"
#include "core/model/MaintenanceTask.h"
#include "core/settings/AppSettings.h"

// The eleven tasks of the Storage category: caches, logs, temporary files, browser caches, Xcode build
// data, device backups, Mail downloads, the Trash, old downloads and large files. Every task is built
// once, on first use, from any thread; its behaviours read settings, running applications and the
// file system only when they run.
namespace quillar::StorageTasks {

// One web browser whose caches the browser-cache task clears.
struct Browser {
    QString name;
    QString bundle;
    QStringList paths; // "~"-relative cache folders
};

// The eight browsers, in the order they are offered.
const QList<Browser>& browsers();

const MaintenanceTask& userCaches();
const MaintenanceTask& userLogs();
const MaintenanceTask& systemLogs();
const MaintenanceTask& tempFiles();
const MaintenanceTask& browserCaches();
const MaintenanceTask& xcodeData();
const MaintenanceTask& iosBackups();
const MaintenanceTask& mailDownloads();
const MaintenanceTask& trash();
const MaintenanceTask& oldDownloads();
const MaintenanceTask& largeFiles();

// The eleven tasks in display order.
const QList<MaintenanceTask>& all();

// The bounds of the large-file walk. The task uses the defaults; tests shrink them.
struct LargeFileLimits {
    qsizetype stopAfter = 400;         // qualifying files after which the walk ends
    qsizetype keep = 200;              // items the analysis keeps, largest first
    qint64 cancelCheckInterval = 5000; // entries between two cancellation checks
};

// Folders the large-file walk never enters, at any depth.
const QSet<QString>& largeFileSkipNames();

// The files at or above the snapshot's size threshold below root, in walk order: skipped folders,
// the folders of the user's Trash, application bundles and other packages, and never-touch folders
// are not entered; links are not followed. Ends early after limits.stopAfter files or when the
// calling task is cancelled.
QList<CleanupItem> scanLargeFiles(const QString& root, const QSet<QString>& skipNames,
                                  const AppSettings::Snapshot& snapshot, const LargeFileLimits& limits = {});

// The analysis of the large-file task over the home folder: the scan, largest first, cut to
// limits.keep items. The task passes the current settings and the default limits.
TaskAnalysis analyzeLargeFiles(const AppSettings::Snapshot& snapshot, const LargeFileLimits& limits = {});

} // namespace quillar::StorageTasks
