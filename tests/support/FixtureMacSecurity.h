#pragma once

namespace quillar::test {

class FixtureMac;

// The Security category's part of the simulated Mac: the answers of the eleven tools behind the
// security overview, an SSH folder with loose modes, two credential files and a project .env, a fake
// gpg with one secret key, and Gatekeeper assessments of the installed applications.
void addSecurityFixture(FixtureMac& mac);

} // namespace quillar::test
