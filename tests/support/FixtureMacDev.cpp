/*
 * Builds the developer part of the simulated Mac. addTools registers fake Xcode, Swift, Homebrew
 * and Docker answers and links the machine's real git into the simulated root. addProjects then
 * writes JavaScript projects, build caches and git working copies under the home folder. Every
 * repository here is made through runGit, which uses a fixed identity and no outside configuration
 * so that each run gives the same history.
 */
#include "support/FixtureMacDev.h"

#include "support/FixtureFailure.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

// Sizes are multiples of this. For example, 5 * kBlock is 20480 bytes for the react package.
constexpr qint64 kBlock = 4096;

QDateTime fixedDate(int year, int month, int day)
{
    // Noon UTC falls on the same calendar day in any time zone up to twelve hours away.
    return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::utc());
}

// The simulator list is the Apps part's answer of xcrun; this part adds xcodebuild, Swift, Homebrew's
// health answers, Docker and git.
void addTools(FixtureMac& mac)
{
    mac.tool(u"/usr/bin/xcode-select"_s).when({u"-p"_s}).prints("/Applications/Xcode.app/Contents/Developer\n");
    mac.tool(u"/usr/bin/xcodebuild"_s).when({u"-version"_s}).prints("Xcode 15.3\nBuild version 15E204a\n");
    mac.tool(u"/usr/bin/swift"_s)
        .when({u"--version"_s})
        .prints("swift-driver version: 1.90.11.1 Apple Swift version 5.10\nTarget: arm64-apple-macosx14.0\n");
    // doctor writes its warning to standard error and exits 1, so the health check sees a failure.
    // outdated lists two formulae, each with its installed and newer version.
    mac.tool(u"/opt/homebrew/bin/brew"_s)
        .when({u"doctor"_s})
        .printsError("Warning: Some installed formulae are deprecated or disabled.\n")
        .exitsWith(1)
        .when({u"outdated"_s, u"--verbose"_s})
        .prints("node (21.6.1) < 21.7.0\ngit (2.43.0) < 2.44.0\n");
    mac.tool(u"/usr/local/bin/docker"_s)
        .when({u"system"_s, u"df"_s})
        .prints("TYPE            TOTAL     ACTIVE    SIZE      RECLAIMABLE\n"
                "Images          4         1         2.1GB     1.6GB (76%)\n"
                "Containers      3         0         12MB      12MB (100%)\n")
        .when({u"system"_s, u"prune"_s, u"-f"_s})
        .prints("Deleted Containers:\n3f1c2a\n\nTotal reclaimed space: 1.6GB\n");

    // git is the machine's own, so the report reads real working copies.
    const QString git = QStandardPaths::findExecutable(u"git"_s);
    // Without git the function records the failure and stops before making the symlink.
    if (git.isEmpty()) {
        FixtureFailure() << "git is not installed";
        return;
    }
    // The simulated root's /usr/bin/git points at the real binary, so a lookup of that path inside
    // the simulation runs it.
    makeSymlink(git, mac.systemRoot() + u"/usr/bin/git"_s);
}

void addProjects(const QString& h)
{
    // node_modules: a project with package.json, and an old one without.
    writeContent(h + u"/code/webapp/package.json"_s, QByteArray("{\"name\": \"webapp\"}\n"));
    writeFile(h + u"/code/webapp/node_modules/react/index.js"_s, 5 * kBlock);
    setModifiedTree(h + u"/code/webapp/package.json"_s, fixedDate(2024, 3, 1));
    writeFile(h + u"/Documents/old-site/node_modules/lodash/lodash.js"_s, 3 * kBlock);
    // The folder's date is set after its file is written, because the write would otherwise move
    // the folder's modified time.
    setModified(h + u"/Documents/old-site"_s, fixedDate(2022, 6, 10));

    // Build tool caches.
    writeFile(h + u"/.gradle/caches/modules-2/files.bin"_s, 4 * kBlock);
    writeFile(h + u"/.m2/repository/org/example/lib.jar"_s, 2 * kBlock);

    // Working copies: one clean on a branch that tracks main, one a commit ahead, one never committed.
    for (const QString& name : {u"clean"_s, u"tool"_s}) {
        const QString repo = h + u"/Developer/"_s + name;
        writeContent(repo + u"/README"_s, name.toUtf8() + '\n');
        // runGit's init.defaultBranch=main puts the first commit on main. The work branch then
        // tracks that local main, so both copies start level with their upstream.
        runGit(repo, {u"init"_s, u"-q"_s});
        runGit(repo, {u"add"_s, u"README"_s});
        runGit(repo, {u"commit"_s, u"-q"_s, u"-m"_s, u"First"_s});
        runGit(repo, {u"checkout"_s, u"-q"_s, u"-b"_s, u"work"_s});
        runGit(repo, {u"branch"_s, u"-q"_s, u"--set-upstream-to=main"_s});
    }
    // Only tool gets a second commit on work, which puts it one commit ahead of main.
    writeContent(h + u"/Developer/tool/notes"_s, QByteArray("more\n"));
    runGit(h + u"/Developer/tool"_s, {u"add"_s, u"notes"_s});
    runGit(h + u"/Developer/tool"_s, {u"commit"_s, u"-q"_s, u"-m"_s, u"Second"_s});
    // webapp becomes a repository with no commit at all, with its package.json and node_modules
    // still in place.
    runGit(h + u"/code/webapp"_s, {u"init"_s, u"-q"_s});
}

} // namespace

QString runGit(const QString& workingFolder, const QStringList& arguments)
{
    QProcess git;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With no system configuration and /dev/null as the global one, settings of the machine or
    // user cannot change how the commands behave.
    environment.insert(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
    environment.insert(u"GIT_CONFIG_GLOBAL"_s, u"/dev/null"_s);
    // An inherited GIT_DIR or GIT_WORK_TREE would point git at a repository other than
    // workingFolder.
    environment.remove(u"GIT_DIR"_s);
    environment.remove(u"GIT_WORK_TREE"_s);
    git.setProcessEnvironment(environment);
    git.setWorkingDirectory(workingFolder);
    // These -c options go before the subcommand, where git accepts them. They give every commit
    // the same author and start each new repository on main.
    const QStringList identity = {u"-c"_s, u"user.name=Fixture"_s,      u"-c"_s, u"user.email=fixture@example.com"_s,
                                  u"-c"_s, u"init.defaultBranch=main"_s};
    git.start(QStandardPaths::findExecutable(u"git"_s), identity + arguments);
    // A timeout after 30 seconds, a crash or a nonzero exit becomes a test failure that carries
    // git's standard error, and an empty string is returned.
    if (!git.waitForFinished(30'000) || git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) {
        FixtureFailure() << "git " << arguments.join(u' ').toStdString() << " failed in " << workingFolder.toStdString()
                         << ": " << git.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(git.readAllStandardOutput());
}

void addDevEnvironment(FixtureMac& mac)
{
    addTools(mac);
    addProjects(mac.home());
}

} // namespace quillar::test
