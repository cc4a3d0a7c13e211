#pragma once

namespace quillar::test {

class FixtureMac;

// The Background category's part of the simulated Mac: the user's launch agents (one loaded, one
// whose program is gone), a third-party daemon and agent, launchctl knowing the loaded jobs, a login
// items registry and a process table.
void addBackgroundFixture(FixtureMac& mac);

} // namespace quillar::test
