#pragma once

namespace quillar::test {

class FixtureMac;

// The Apps category's part of the simulated Mac: creative-app and package caches, two installed
// applications and the leftovers of a removed one, unavailable simulators, and fake brew, npm, yarn,
// xcode-select and xcrun (pnpm is absent).
void addAppsFixture(FixtureMac& mac);

} // namespace quillar::test
