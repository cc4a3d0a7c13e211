#pragma once

#include <QList>
#include <QString>

#include "core/model/CleanupItem.h"

// The walk behind the .DS_Store task: Finder's view-settings files below the home folder.
namespace quillar::MaintenanceTasks {

// The bounds of the .DS_Store walk. The task uses the defaults; tests shrink them.
struct DsStoreLimits {
    qint64 maxEntries = 400'000;        // entries looked at, at most
    qsizetype maxItems = 5'000;         // files offered, at most
    qint64 cancelCheckInterval = 2'000; // entries between two cancellation checks
};

// The .DS_Store files below root, in walk order. Library and .Trash directly inside root are not
// entered, nor, at any depth, node_modules, .git, .build, DerivedData, photo libraries, application
// bundles and the folders of the user's Trash. Links are not followed. A file the never-touch list
// protects is not offered. Ends early at the limits or when the calling task is cancelled.
QList<CleanupItem> scanDsStore(const QString& root, const DsStoreLimits& limits = {});

} // namespace quillar::MaintenanceTasks
