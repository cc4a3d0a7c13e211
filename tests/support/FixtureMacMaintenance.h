#pragma once

#include <QString>

namespace quillar::test {

// The Maintenance part of the simulated Mac: .DS_Store files in and around skipped folders, a unified
// log archive, and fake tmutil, defaults, softwareupdate, log and purge answering as a Mac with two
// local snapshots, one backup destination and no pending updates.
void addMaintenanceFixture(const QString& home, const QString& systemRoot);

} // namespace quillar::test
