#pragma once

#include <QString>

#include "core/shell/ShellResult.h"

// The Time Machine status report: five reads of tmutil and defaults plus the snapshot list, turned
// into a few plain lines.
namespace quillar::MaintenanceTasks {

// What the Time Machine status report reads, one result per command.
struct TimeMachineReadings {
    ShellResult destinations; // tmutil destinationinfo
    ShellResult latestBackup; // tmutil latestbackup
    ShellResult status;       // tmutil status
    ShellResult autoBackup;   // defaults read … AutoBackup
    qsizetype snapshots = 0;  // lines of listSnapshots()
    QString snapshotsUnknown; // why tmutil did not list them, when it did not
    ShellResult exclusions;   // defaults read … ExcludeByPath
};

// Runs the six reads one after another.
TimeMachineReadings readTimeMachine();

// The status report's text from its readings.
QString timeMachineReport(const TimeMachineReadings& readings);

} // namespace quillar::MaintenanceTasks
