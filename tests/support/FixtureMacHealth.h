#pragma once

namespace quillar::test {

class FixtureMac;

// The System Health category's part of the simulated Mac: fake lsregister, mdutil, qlmanage, atsutil,
// killall, diskutil, system_profiler, sw_vers, uptime, sysctl and kmutil that answer like an
// Apple-silicon laptop with one third-party kernel extension.
void addHealthFixture(FixtureMac& mac);

} // namespace quillar::test
