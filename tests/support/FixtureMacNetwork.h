#pragma once

namespace quillar::test {

class FixtureMac;

// The Network category's part of the simulated Mac: a default route on en0 with its address, a Wi-Fi
// interface, the application firewall's answers, listening ports, and the system network
// configuration files.
void addNetworkFixture(FixtureMac& mac);

} // namespace quillar::test
