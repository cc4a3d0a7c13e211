#pragma once

#include <QString>
#include <QStringList>

// The developer side of the simulated Mac: the Xcode, Homebrew and Docker tools as fakes, git as the
// machine's own, JavaScript projects with node_modules, dependency-manager caches and three real Git
// working copies (one clean, one with an unpushed commit, one never committed).
namespace quillar::test {

class FixtureMac;

void addDevEnvironment(FixtureMac& mac);

// Runs the machine's git with a fixed identity and no system or global configuration; a failure is
// a test failure. Returns standard output.
QString runGit(const QString& workingFolder, const QStringList& arguments);

} // namespace quillar::test
