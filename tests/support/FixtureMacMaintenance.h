#pragma once

namespace quillar::test {

class FixtureMac;

// The Maintenance part of the simulated Mac: .DS_Store files in and around skipped folders, a unified
// log archive, and fake tmutil, defaults, softwareupdate, log and purge answering as a Mac with two
// local snapshots, one backup destination and no pending updates.
void addMaintenanceFixture(FixtureMac& mac);

} // namespace quillar::test
