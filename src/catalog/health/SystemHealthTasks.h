#pragma once

#include <QList>
#include <QString>

#include "core/model/MaintenanceTask.h"

// The eight tasks of the System Health category: rebuilding Launch Services, Spotlight, Quick Look,
// the font and icon caches, and three read-only reports on the startup disk and the machine. Every
// task is built once, on first use, from any thread; its behaviours keep nothing between runs and run
// their commands one after another.
namespace quillar::SystemHealthTasks {

const MaintenanceTask& launchServices();
const MaintenanceTask& spotlight();
const MaintenanceTask& quickLook();
const MaintenanceTask& fontCache();
const MaintenanceTask& iconCache();
const MaintenanceTask& verifyDisk();
const MaintenanceTask& diskInfo();
const MaintenanceTask& systemReport();

// The eight tasks in display order.
const QList<MaintenanceTask>& all();

} // namespace quillar::SystemHealthTasks

// The texts of the three reports. Each runs its commands afresh and never fails: a missing or failing
// command only decides the lines it stands for.
namespace quillar::SystemHealthTasks::Reports {

// The startup volume verified as root: what the verification printed, else why it printed nothing.
QString verifyDisk();

// The lines that matter of the startup disk's description and of the NVMe controller's, under the
// headings "Startup volume" and "NVMe", which are always there.
QString diskInfo();

// Hardware, macOS version, uptime, last boot, battery, thermal state and third-party kernel
// extensions, one finding per line. The thermal state and the extension count are always there.
QString system();

} // namespace quillar::SystemHealthTasks::Reports
