/*
 * Tests for the developer task that finds Git working copies under project folders, runs git
 * status in each, and turns the answers into a report. Most tests use a fake system root (`mac`),
 * in which tools such as xcode-select and git are scripted, logged, or linked to the machine's
 * git. Report wording is checked directly through gitReportFrom with hand-made statuses, and end
 * to end through gitRepos().analyze() on real repositories. Further tests cover how many git
 * processes run at once, cancelling, what git is kept from running, files git cannot read (checked
 * as an unprivileged account), and reading the paths a git configuration names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "catalog/TaskDefinitions.h"
#include "catalog/dev/DevTasks.h"
#include "catalog/dev/GitRepos.h"
#include "core/concurrency/Detached.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/Trash.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/FixtureMacDev.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataHome.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Fixture that gives each test an emptied home folder and a fake system root, `mac`, through which
// the task finds xcode-select and git.
class GitReposTest : public ::testing::Test {
protected:
    // The home folder is cleared both before and after each test. This keeps one test's
    // repositories out of the next, including the DevGitReport tests that build under the same
    // PathUtil::home().
    void SetUp() override { clearHome(); }
    void TearDown() override { clearHome(); }

    void clearHome() { resetHome(home); }

    // The developer tools are present, and git is the machine's own.
    void useRealGit()
    {
        // An answer to `xcode-select -p` is what marks the developer tools as installed. Without
        // it, EarlyAnswersWithoutGitOrWithoutRepositories shows that /usr/bin/git is taken for the
        // stub and reported as not installed.
        mac.tool(u"/usr/bin/xcode-select"_s).when({u"-p"_s}).prints("/Library/Developer/CommandLineTools\n");
        // Links /usr/bin/git inside the fake root to the git found on PATH, so the task resolves
        // git through the root but runs the real program.
        makeSymlink(QStandardPaths::findExecutable(u"git"_s), mac.physical(u"/usr/bin/git"_s));
    }

    // A working copy with one commit on "main".
    QString repository(const QString& path)
    {
        // README is written before `init` so that the first commit has a file to add.
        writeContent(path + u"/README"_s, "readme\n");
        runGit(path, {u"init"_s, u"-q"_s});
        runGit(path, {u"add"_s, u"README"_s});
        runGit(path, {u"commit"_s, u"-q"_s, u"-m"_s, u"First"_s});
        return path;
    }

    // Adds one commit on whatever branch is checked out. The file's content and the commit message
    // are both the file name.
    void commit(const QString& repo, const QString& file)
    {
        writeContent(repo + u'/' + file, file.toUtf8());
        runGit(repo, {u"add"_s, file});
        runGit(repo, {u"commit"_s, u"-q"_s, u"-m"_s, file});
    }

    // Every path in the fixture's tests is built from this one home, which clearHome empties.
    const QString home = PathUtil::home();
    FakeSystemRoot mac;
};

// Keeps the heading line first and sorts the rest, so a comparison does not depend on the order of
// the repository lines. Example: "H\nb\na" gives {"H", "a", "b"}. QString::split always returns at
// least one element, so begin() + 1 is in range even for an empty report.
QStringList sortedLines(const QString& report)
{
    QStringList lines = report.split(u'\n');
    std::sort(lines.begin() + 1, lines.end());
    return lines;
}

// Pairs each status with the repository at the same index. a is ahead with one change, so it needs
// attention. b is only behind, so it counts as clean. c, d and g have no upstream, so each is "no
// remote". e has no answer, so it is not readable. f was never asked, so it is counted among the 7
// scanned but falls under no heading and gets no line.
TEST(DevGitReport, AttentionLinesAndHeading)
{
    const QString home = PathUtil::home();
    const QStringList repos = {home + u"/code/a"_s, home + u"/code/b"_s, u"/srv/c"_s,        home + u"/code/d"_s,
                               home + u"/code/e"_s, home + u"/code/f"_s, home + u"/code/g"_s};
    const QList<DevTasks::RepoStatus> statuses = {
        {true, u"## main...origin/main [ahead 2, behind 1]\n M src/app.c\n"_s},
        {true, u"## main...origin/main [behind 3]\n"_s}, // behind is never reported
        {true, u"## main\n"_s},
        {true, u"## No commits yet on main\n?? a\n?? b\n"_s},
        {true, std::nullopt},  // git failed
        {false, std::nullopt}, // never asked: left out
        {true, u"## HEAD (no branch)\n"_s},
    };
    EXPECT_EQ(DevTasks::gitReportFrom(repos, statuses).toStdString(),
              "7 repositories scanned, 1 clean, 4 need attention, 1 not readable in time:\n"
              "~/code/a — 1 changed/untracked, ahead 2\n"
              "/srv/c — no remote\n"
              "~/code/d — 2 changed/untracked, no remote\n"
              "~/code/g — no remote");

    // Twelve clean repositories give only the heading, still ending in a colon, with no lines
    // after it.
    QStringList twelve;
    QList<DevTasks::RepoStatus> clean;
    for (int i = 0; i < 12; ++i) {
        twelve.append(home + u"/r"_s + QString::number(i));
        clean.append({true, u"## main...origin/main\n"_s});
    }
    // A home path is shortened to "~" only in repository lines, so the heading stays the same
    // whatever the home is.
    EXPECT_EQ(DevTasks::gitReportFrom(twelve, clean), u"12 repositories scanned, 12 clean, 0 need attention:"_s);

    // Read only in part (what git did see still said), refused, and no repository: each counted and named in git's
    // words, after the lines that need attention, and none of them clean.
    const QList<DevTasks::RepoStatus> answered = {
        {true,
         u"## main...origin/main\n"_s,
         {},
         false,
         {u"warning: a"_s, u"warning: b"_s, u"warning: c"_s, u"warning: d"_s}},
        {true, u"## main\n?? x\n"_s, {}, false, {u"warning: e"_s}},
        {true, std::nullopt, {}, false, {}, u"detected dubious ownership in repository at '/r'"_s},
        {true, std::nullopt, {}, true, {}, u"not a git repository: /s/.git"_s},
        {true, u"## main\n"_s},
    };
    // The third argument, 2, is the number of places not searched, and it appears only in the
    // heading. /t is the one repository needing attention and comes first. ~/b has changes and no
    // remote, yet it is counted under "not read in full", with both findings on its line. Only
    // three of ~/a's four warnings are quoted, followed by "(and 1 more)".
    EXPECT_EQ(
        DevTasks::gitReportFrom({home + u"/a"_s, home + u"/b"_s, u"/r"_s, u"/s"_s, u"/t"_s}, answered, 2).toStdString(),
        "5 repositories scanned, 0 clean, 1 need attention, 2 not read in full, 1 refused by git, 1 with no "
        "repository, 2 places not searched:\n"
        "/t — no remote\n"
        "~/a — not read in full: git said warning: a; warning: b; warning: c (and 1 more)\n"
        "~/b — 1 changed/untracked, no remote; not read in full: git said warning: e\n"
        "/r — refused by git: detected dubious ownership in repository at '/r'\n"
        "/s — no repository: git said not a git repository: /s/.git");
}

// a/b/c/d is not found while a/b/c is, yet outer/inner is found inside outer. So nesting in a
// repository does not end the walk, but the extra level of a/b/c/d puts it out of reach.
// Dependency, package and Library folders are never entered.
TEST_F(GitReposTest, SearchStopsAtItsLimitsAndSkipsDependencyFoldersAndPackages)
{
    const QString code = home + u"/code"_s;
    for (const QString& path : {u"/a/b/c/.git"_s, u"/a/b/c/d/.git"_s, u"/outer/.git"_s, u"/outer/inner/.git"_s,
                                u"/node_modules/x/.git"_s, u"/Tool.app/src/.git"_s, u"/ios/Pods/Lib/.git"_s,
                                u"/Library/y/.git"_s, u"/pkg/.build/z/.git"_s, u"/ios/DerivedData/w/.git"_s})
        makeFolder(code + path);
    // A `.git` that is a file pointing elsewhere, as a linked worktree has, still marks a working
    // copy.
    writeContent(code + u"/worktree/.git"_s, "gitdir: /elsewhere/.git/worktrees/w\n");

    QStringList found = DevTasks::findRepos({u"~/code"_s});
    found.sort();
    EXPECT_EQ(found,
              (QStringList{code + u"/a/b/c"_s, code + u"/outer"_s, code + u"/outer/inner"_s, code + u"/worktree"_s}));

    // The same folder under a second name is searched, and its repositories found, twice.
    makeSymlink(code, home + u"/projects"_s);
    // The expected 8 is the four repositories above, found once through ~/code and once through
    // the ~/projects link. That holds while projectRoots() reaches both names.
    EXPECT_EQ(DevTasks::findRepos(DevTasks::projectRoots()).size(), 8);

    // 81 working copies: the first 80.
    for (int i = 0; i < 81; ++i)
        makeFolder(home + u"/src/r"_s + QString::number(i) + u"/.git"_s);
    // Caps the result of one search at 80 repositories even though 81 are present.
    EXPECT_EQ(DevTasks::findRepos({u"~/src"_s}).size(), 80);
    // Each root ends its walk at its entry limit: the second repository's ".git" is entry 4.
    EXPECT_EQ(DevTasks::findRepos({u"~/src"_s, u"~/src"_s}, {.entriesPerRoot = 3}).size(), 2);
}

// Working copies in the home Trash (here inside a project folder) are on their way out: the search
// never enters it.
TEST_F(GitReposTest, SearchStaysOutOfTheHomeTrash)
{
    // ScopedDataHome places the data home, and with it the Trash, inside the project folder. The
    // move at the next step therefore lands in code/Trash, as the existence check confirms.
    const QString code = home + u"/code"_s;
    const ScopedDataHome data(code);
    makeFolder(code + u"/old-app/.git"_s);
    ASSERT_TRUE(Trash::shared()->moveToTrash(code + u"/old-app"_s).ok);
    ASSERT_TRUE(QFileInfo::exists(code + u"/Trash/files/old-app/.git"_s));
    // Only the names of a Trash.
    makeFolder(code + u"/app/Trash/files/.git"_s);

    // Only app/Trash/files is found. A folder that merely carries a Trash's names is searched,
    // while the real Trash holding old-app is skipped.
    EXPECT_EQ(DevTasks::findRepos({u"~/code"_s}), QStringList{code + u"/app/Trash/files"_s});
}

TEST_F(GitReposTest, ReportsRealWorkingCopiesByTheirStatus)
{
    useRealGit();
    const QString code = home + u"/code"_s;
    // Two commits of its own on a branch that tracks main, which moved on by one; one modified file.
    const QString ahead = repository(code + u"/ahead"_s);
    runGit(ahead, {u"checkout"_s, u"-q"_s, u"-b"_s, u"feature"_s});
    commit(ahead, u"one"_s);
    commit(ahead, u"two"_s);
    runGit(ahead, {u"checkout"_s, u"-q"_s, u"main"_s});
    commit(ahead, u"three"_s);
    runGit(ahead, {u"checkout"_s, u"-q"_s, u"feature"_s});
    runGit(ahead, {u"branch"_s, u"-q"_s, u"--set-upstream-to=main"_s});
    writeContent(ahead + u"/README"_s, "changed\n");

    // The work branch tracks main at the same commit and has no changes, so this is the one clean
    // repository.
    const QString clean = repository(code + u"/clean"_s);
    runGit(clean, {u"checkout"_s, u"-q"_s, u"-b"_s, u"work"_s});
    runGit(clean, {u"branch"_s, u"-q"_s, u"--set-upstream-to=main"_s});
    // An empty ".git" folder is no repository, and git must not report the one around it instead: git's answer
    // that it is none is counted and named, and is no failure.
    makeFolder(clean + u"/vendor/.git"_s);

    // A detached HEAD and a fresh init have no upstream, so each is reported "no remote".
    const QString detached = repository(code + u"/detached"_s);
    runGit(detached, {u"checkout"_s, u"-q"_s, u"--detach"_s});
    makeFolder(code + u"/fresh"_s);
    runGit(code + u"/fresh"_s, {u"init"_s, u"-q"_s});

    // Five are scanned: ahead, clean, clean/vendor, detached and fresh. Lines are sorted because
    // their order in the report is not tested.
    EXPECT_EQ(sortedLines(DevTasks::gitRepos().analyze().report.value_or(QString())),
              (QStringList{u"5 repositories scanned, 1 clean, 3 need attention, 1 with no repository:"_s,
                           u"~/code/ahead — 1 changed/untracked, ahead 2"_s,
                           u"~/code/clean/vendor — no repository: git said not a git repository (or any of the parent "
                           u"directories): .git"_s,
                           u"~/code/detached — no remote"_s, u"~/code/fresh — no remote"_s}));
}

// Checks that status runs neither an fsmonitor program nor a hook from the repository, and that an
// inherited GIT_DIR does not send git to another repository.
TEST_F(GitReposTest, StatusRunsNoProgramOfTheRepositoryAndIgnoresInheritedGitVariables)
{
    useRealGit();
    const QString repo = repository(home + u"/code/app"_s);
    const QString marker = home + u"/ran"_s;
    const QString script = home + u"/hook.sh"_s;
    // The script appends its own name and arguments to the marker file, then exits 1. Any run of
    // it therefore leaves the marker behind.
    writeContent(script, (u"#!/bin/sh\necho \"$0 $*\" >> '"_s + marker + u"'\nexit 1\n"_s).toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    runGit(repo, {u"config"_s, u"core.fsmonitor"_s, script});
    makeFolder(repo + u"/.git/hooks"_s);
    QFile::copy(script, repo + u"/.git/hooks/post-index-change"_s);
    QFile::setPermissions(repo + u"/.git/hooks/post-index-change"_s,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A plain status runs both programs: the monitor and, as it refreshes the index, the hook.
    setModified(repo + u"/README"_s, QDateTime::currentDateTime().addSecs(-100));
    runGit(repo, {u"status"_s, u"--porcelain"_s});
    // Proves that the fixture's programs can run at all, so the marker's absence at the end means
    // something.
    ASSERT_TRUE(QFile::exists(marker)) << "the fixture's programs never ran";
    QFile::remove(marker);

    const QString other = repository(home + u"/other"_s);
    runGit(other, {u"checkout"_s, u"-q"_s, u"-b"_s, u"elsewhere"_s});
    // If the status call honoured this GIT_DIR, it would read `other`, whose branch is elsewhere.
    // It would then answer "## elsewhere" instead of "## main".
    qputenv("GIT_DIR", QFile::encodeName(other + u"/.git"_s));
    // A new time (-50 instead of -100) means the index is stale again, so a git that ran the hook
    // would run it here too.
    setModified(repo + u"/README"_s, QDateTime::currentDateTime().addSecs(-50));
    const QList<DevTasks::RepoStatus> statuses = DevTasks::gitStatuses({repo});
    // GIT_DIR is unset at once so that no later step or test inherits it.
    qunsetenv("GIT_DIR");

    ASSERT_EQ(statuses.size(), 1);
    // "## main" shows git ran in repo despite GIT_DIR, and the missing marker shows neither
    // program ran. The arguments checked in the concurrency test (core.fsmonitor=false,
    // core.hooksPath=/dev/null) are how the task passes these options.
    EXPECT_EQ(statuses.at(0).status, u"## main\n"_s);
    EXPECT_FALSE(QFile::exists(marker));
}

// A fake git that notes when each call starts and ends, answers a clean status after `seconds`, and
// fails in the repository named r3.
void installTimedGit(FakeSystemRoot& mac, const QString& log, double seconds)
{
    // Each call appends its start time in nanoseconds with +1, sleeps, then appends its end time
    // with -1. These are the events mostAtOnce counts. A call whose working directory ends in /r3
    // exits 128.
    mac.tool(u"/usr/bin/xcode-select"_s).when({u"-p"_s}).prints("/Library/Developer/CommandLineTools\n");
    mac.tool(u"/usr/bin/git"_s)
        .runs(u"echo \"$(date +%s%N) 1\" >> '"_s + log + u"'\n"_s + u"sleep "_s + QString::number(seconds) +
              u"\necho \"$(date +%s%N) -1\" >> '"_s + log + u"'\n"_s + u"case \"$PWD\" in */r3) exit 128;; esac"_s)
        .prints("## main...origin/main\n");
}

// Returns the largest number of git calls running at the same moment, or -1 if the log cannot be
// opened. Lines without exactly two fields, such as the empty one after the last newline, are
// skipped.
int mostAtOnce(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QList<std::pair<qint64, int>> events;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            events.append({fields[0].toLongLong(), fields[1].toInt()});
    }
    // Sorting by time, then by change, puts -1 before +1 at the same instant, so an end counts
    // before a start.
    std::sort(events.begin(), events.end());
    int running = 0;
    int most = 0;
    // Running sum of the events. Example: starts at 1 and 2 and an end at 3 give counts 1, 2, 1,
    // so the result is 2.
    for (const auto& [time, change] : events) {
        running += change;
        most = std::max(most, running);
    }
    return most;
}

TEST_F(GitReposTest, AtMostSixGitProcessesRunAtOnceEachInItsRepository)
{
    const QString log = home + u"/git-times"_s;
    // Fourteen calls of one second each show whether the pool ever grows beyond six.
    installTimedGit(mac, log, 1.0);
    QStringList repos;
    for (int i = 0; i < 14; ++i) {
        repos.append(home + u"/code/r"_s + QString::number(i));
        makeFolder(repos.last() + u"/.git"_s);
    }

    const QString report = DevTasks::gitRepos().analyze().report.value_or(QString());
    // r3's exit code 128 is quoted as git not answering. The other 13 clean answers count as
    // clean.
    EXPECT_EQ(report.toStdString(), "14 repositories scanned, 13 clean, 0 need attention, 1 not readable in time:\n"
                                    "~/code/r3 — git did not answer: Command failed with exit code 128.");
    // Expecting exactly 6 checks both that six do run together and that no seventh joins them.
    EXPECT_EQ(mostAtOnce(log), 6);

    const QList<FakeToolCall> calls = mac.calls(u"/usr/bin/git"_s);
    ASSERT_EQ(calls.size(), 14);
    QStringList folders;
    for (const FakeToolCall& call : calls) {
        folders.append(call.workingDirectory);
        // Each call gets the same arguments: no optional locks, no fsmonitor, hooks pointed at
        // /dev/null, and a porcelain status with branch and untracked files.
        EXPECT_EQ(call.arguments, (QStringList{u"--no-optional-locks"_s, u"-c"_s, u"core.fsmonitor=false"_s, u"-c"_s,
                                               u"core.hooksPath=/dev/null"_s, u"status"_s, u"--porcelain"_s,
                                               u"--branch"_s, u"--untracked-files=normal"_s}));
    }
    folders.sort();
    repos.sort();
    // Each repository is the working directory of exactly one call.
    EXPECT_EQ(folders, repos);
}

TEST_F(GitReposTest, CancellingStopsTheRunningGitProcessesAndStartsNoMore)
{
    // A 20-second sleep keeps the first six calls running until the cancel.
    installTimedGit(mac, home + u"/git-times"_s, 20.0);
    QStringList repos;
    for (int i = 0; i < 10; ++i) {
        repos.append(home + u"/code/r"_s + QString::number(i));
        makeFolder(repos.last() + u"/.git"_s);
    }
    // The statuses are gathered on another thread so that this thread can cancel them midway.
    const auto task = detached(TaskPriority::UserInitiated, [&repos] { return DevTasks::gitStatuses(repos); });
    // Waits until six calls have started, which fills the pool, before cancelling.
    ASSERT_TRUE(mac.waitForCalls(6));
    task.cancel();
    const QList<DevTasks::RepoStatus> statuses = task.result();

    // No seventh call starts after the cancel.
    EXPECT_EQ(mac.calls().size(), 6);
    // Ten are counted as scanned, but only the six that were running are reported, each as
    // "Cancelled.". The four never started appear under no heading. The expected names r0 to r5
    // mean the first six in list order are the ones that started.
    QStringList expected = {u"10 repositories scanned, 0 clean, 0 need attention, 6 not readable in time:"_s};
    for (int i = 0; i < 6; ++i)
        expected.append(u"~/code/r%1 — git did not answer: Cancelled."_s.arg(i));
    EXPECT_EQ(DevTasks::gitReportFrom(repos, statuses).toStdString(), expected.join(u'\n').toStdString());
}

TEST_F(GitReposTest, EarlyAnswersWithoutGitOrWithoutRepositories)
{
    makeFolder(home + u"/code/app/.git"_s);
    // A Mac's /usr/bin/git is only a stub until the developer tools are installed.
    mac.tool(u"/usr/bin/git"_s).prints("## main\n");
    EXPECT_EQ(DevTasks::gitReposReport(DevTasks::projectRoots()),
              u"git is not installed (no Xcode Command Line Tools)."_s);

    // A git under /opt/homebrew/bin removes the "not installed" answer. Once clearHome has removed
    // the repository, the search finds nothing to report.
    mac.tool(u"/opt/homebrew/bin/git"_s).prints("## main\n");
    clearHome();
    EXPECT_EQ(DevTasks::gitReposReport(DevTasks::projectRoots()),
              u"No Git repositories found in the usual project folders."_s);
}

// Linux has no git stub waiting for developer tools: the git on the search path is the one used.
TEST(DevGitReport, OnLinuxTheGitOnTheSearchPathCounts)
{
    // This test runs against the real root, with no fake root set. There the task must use git
    // from PATH, so PATH must have one.
    ASSERT_TRUE(SystemRoot::root().isEmpty());
    ASSERT_TRUE(ShellRunner::lookUp(u"git"_s).path) << "the tests need git installed";
    const QString home = PathUtil::home();
    resetHome(home);
    makeFolder(home + u"/code/app"_s);
    // An initialised repository with no commit and no upstream needs attention as "no remote".
    runGit(home + u"/code/app"_s, {u"init"_s, u"-q"_s});

    EXPECT_EQ(DevTasks::gitRepos().analyze().report,
              u"1 repositories scanned, 0 clean, 1 need attention:\n~/code/app — no remote"_s);
    resetHome(home);
}

// A working copy with one commit on a branch "work" that tracks "main": clean.
QString cleanRepository(const QString& path)
{
    // Like the fixture's repository(), plus a work branch tracking main. The result reports as
    // clean, so any finding in a row comes from what that row built.
    writeContent(path + u"/README"_s, "readme\n");
    runGit(path, {u"init"_s, u"-q"_s});
    runGit(path, {u"add"_s, u"README"_s});
    runGit(path, {u"commit"_s, u"-q"_s, u"-m"_s, u"First"_s});
    runGit(path, {u"checkout"_s, u"-q"_s, u"-b"_s, u"work"_s});
    runGit(path, {u"branch"_s, u"-q"_s, u"--set-upstream-to=main"_s});
    return path;
}

// What git could not read of a repository, or refused, is said in git's own words and never called clean; what git
// passes over (an absent include, an include whose condition does not hold, a configuration link to nothing, a
// "~user/" path to nothing) is passed over here too. The machine's own git, where modes bind: as "nobody" when the
// tests run as root. An account without rights cannot make a folder another account owns, so the repository of
// someone else is git's own switch for that check (GIT_TEST_ASSUME_DIFFERENT_OWNER), with git's own refusal.
TEST(DevGitReport, WhatGitCouldNotReadIsNamedInItsWordsAndWhatItPassesOverIsNot)
{
    // The lambda runs as an account without rights, so the mode-0 files really are unreadable. Its
    // lines come back as bytes, and the answer is empty if that run failed.
    const auto answer = runUnprivileged([](const QString&) -> QByteArray {
        const QString home = PathUtil::home();
        QStringList locked;
        // Each locked path is recorded so its mode can be given back after the row. Without that,
        // a locked folder or file could stay behind in the home that resetHome clears.
        const auto lock = [&locked](const QString& path) {
            locked.append(path);
            EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0) << path.toStdString();
        };
        const auto lockedFile = [&](const QString& path) {
            writeContent(path, "[user]\n\tname = Ada\n");
            lock(path);
        };
        // One case: the setup it builds around the clean repository, and an environment variable
        // set only during the analysis.
        struct Row {
            const char* name;
            std::function<void(const QString& repo)> build;
            const char* variable = nullptr; // set to `value` for the analysis
            QString value = {};
        };
        const QString app = home + u"/code/app"_s;
        const QList<Row> rows = {
            {"a folder of the working copy it may not open",
             [&](const QString& repo) {
                 writeContent(repo + u"/a/b/c/d/pg/data"_s, "x");
                 lock(repo + u"/a/b/c/d/pg"_s);
             }},
            {"an attributes file it may not read",
             [&](const QString& repo) {
                 writeContent(home + u"/.gitconfig"_s, "[core]\n\tattributesFile = ~/attributes\n");
                 lockedFile(home + u"/attributes"_s);
                 // A file whose time changed is read again, with its attributes.
                 setModified(repo + u"/README"_s, QDateTime::currentDateTime().addSecs(-100));
             }},
            {"an excludes file named on two lines",
             [&](const QString&) {
                 // The backslash continues the value onto the next line, so git reads ~/ignore.
                 // That is the file locked here.
                 writeContent(home + u"/.gitconfig"_s, "[core]\n\texcludesFile = ~/ign\\\nore\n");
                 lockedFile(home + u"/ignore"_s);
             }},
            {"GIT_CONFIG_GLOBAL names an excludes file it may not read",
             [&](const QString&) {
                 writeContent(home + u"/global.gitconfig"_s, "[core]\n\texcludesFile = ~/ignore\n");
                 lockedFile(home + u"/ignore"_s);
             },
             "GIT_CONFIG_GLOBAL", home + u"/global.gitconfig"_s},
            {"GIT_CONFIG_GLOBAL a file it may not read, which git passes over without a word",
             [&](const QString&) {
                 writeContent(home + u"/.gitconfig"_s, "[user]\n\tname = Ada\n");
                 lockedFile(home + u"/global.gitconfig"_s);
             },
             "GIT_CONFIG_GLOBAL", home + u"/global.gitconfig"_s},
            {"a repository of someone else's", [](const QString&) {}, "GIT_TEST_ASSUME_DIFFERENT_OWNER", u"1"_s},
            {"a .git file that points at a missing folder",
             [](const QString& repo) {
                 // The .git folder is replaced by a file that points at a folder that is not
                 // there, which git answers with "not a git repository".
                 QDir(repo + u"/.git"_s).removeRecursively();
                 writeContent(repo + u"/.git"_s, "gitdir: ../gone/.git\n");
             }},
            {"~/.gitconfig a link to a missing file",
             [&](const QString&) { makeSymlink(home + u"/dotfiles/gitconfig"_s, home + u"/.gitconfig"_s); }},
            {"an absent include, a ~user/ path to nothing, includeIf conditions that do not hold",
             [&](const QString&) {
                 // None of these hold: the repository is not under ~/elsewhere, its branch is work
                 // rather than release/, and "whenever" is no condition git knows. The ~nobody
                 // path leads to no file. So the locked file is never read, and the repository
                 // stays clean.
                 writeContent(home + u"/.gitconfig"_s, "[include]\n\tpath = ~/absent.inc\n\tpath = ~nobody/absent.inc\n"
                                                       "[includeIf \"gitdir:~/elsewhere/\"]\n\tpath = ~/locked.inc\n"
                                                       "[includeIf \"onbranch:release/\"]\n\tpath = ~/locked.inc\n"
                                                       "[includeIf \"whenever:it/\"]\n\tpath = ~/locked.inc\n");
                 lockedFile(home + u"/locked.inc"_s);
             }},
            {"includeIf conditions that hold, their files unreadable",
             [&](const QString&) {
                 // Both conditions hold: gitdir/i matches ~/code with case ignored, and
                 // onbranch:wo* matches work. Their two unreadable files are named as not
                 // searched, and no repository is scanned.
                 writeContent(home + u"/.gitconfig"_s, "[includeIf \"gitdir/i:~/CODE/\"]\n\tpath = ~/locked.inc\n"
                                                       "[includeIf \"onbranch:wo*\"]\n\tpath = ~/locked-2.inc\n");
                 lockedFile(home + u"/locked.inc"_s);
                 lockedFile(home + u"/locked-2.inc"_s);
             }},
        };
        QStringList lines;
        for (const Row& row : rows) {
            resetHome(home);
            row.build(cleanRepository(app));
            if (row.variable)
                qputenv(row.variable, row.value.toUtf8());
            // The task is taken from the task registry by id, so this checks the registered task
            // and not a direct call.
            const TaskAnalysis analysis = TaskDefinitions::task(u"dev.gitRepos"_s)->analyze();
            if (row.variable)
                qunsetenv(row.variable);
            QStringList leftOut;
            for (const LeftOutPlace& place : analysis.leftOut)
                leftOut.append(place.line());
            lines.append(QString::fromUtf8(row.name));
            // Indenting the report's lines under the case name keeps one expected list readable
            // across all rows.
            lines.append(u"  "_s + analysis.report.value_or(u"no report"_s).replace(u'\n', u"\n  "_s));
            lines.append(u"  left out: "_s + (leftOut.isEmpty() ? u"nothing"_s : leftOut.join(u" | "_s)));
            // Modes are given back before the next row's resetHome, which has to remove these
            // paths.
            for (const QString& path : std::as_const(locked))
                ::chmod(QFile::encodeName(path).constData(), 0700);
            locked.clear();
        }
        resetHome(home);
        // The home path is replaced by <home> so that the expected text holds for any home.
        return lines.join(u'\n').replace(home, u"<home>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    const QString denied = u"Permission denied"_s;
    const QStringList expected = {
        u"a folder of the working copy it may not open"_s,
        u"  1 repositories scanned, 0 clean, 0 need attention, 1 not read in full:"_s,
        u"  ~/code/app — not read in full: git said warning: could not open directory 'a/b/c/d/pg/': "_s + denied,
        u"  left out: ~/code/app — not searched: git read it only in part: warning: could not open directory "
        u"'a/b/c/d/pg/': "_s +
            denied,
        u"an attributes file it may not read"_s,
        u"  1 repositories scanned, 0 clean, 0 need attention, 1 not read in full:"_s,
        u"  ~/code/app — not read in full: git said warning: unable to access '<home>/attributes': "_s + denied,
        u"  left out: ~/code/app — not searched: git read it only in part: warning: unable to access "
        u"'<home>/attributes': "_s +
            denied,
        u"an excludes file named on two lines"_s,
        u"  1 repositories scanned, 0 clean, 0 need attention, 1 not read in full:"_s,
        u"  ~/code/app — not read in full: git said warning: unable to access '<home>/ignore': "_s + denied,
        u"  left out: ~/code/app — not searched: git read it only in part: warning: unable to access "
        u"'<home>/ignore': "_s +
            denied,
        u"GIT_CONFIG_GLOBAL names an excludes file it may not read"_s,
        u"  1 repositories scanned, 0 clean, 0 need attention, 1 not read in full:"_s,
        u"  ~/code/app — not read in full: git said warning: unable to access '<home>/ignore': "_s + denied,
        u"  left out: ~/code/app — not searched: git read it only in part: warning: unable to access "
        u"'<home>/ignore': "_s +
            denied,
        u"GIT_CONFIG_GLOBAL a file it may not read, which git passes over without a word"_s,
        u"  0 repositories scanned, 0 clean, 0 need attention, 1 place not searched:"_s,
        u"  left out: ~/global.gitconfig — not searched: cannot be opened (Permission denied)"_s,
        u"a repository of someone else's"_s,
        u"  1 repositories scanned, 0 clean, 0 need attention, 1 refused by git:"_s,
        u"  ~/code/app — refused by git: detected dubious ownership in repository at '<home>/code/app'"_s,
        u"  left out: ~/code/app — not searched: git refused it: detected dubious ownership in repository at "
        u"'<home>/code/app'"_s,
        u"a .git file that points at a missing folder"_s,
        u"  1 repositories scanned, 0 clean, 0 need attention, 1 with no repository:"_s,
        u"  ~/code/app — no repository: git said not a git repository: <home>/code/app/../gone/.git"_s,
        u"  left out: nothing"_s,
        u"~/.gitconfig a link to a missing file"_s,
        u"  1 repositories scanned, 1 clean, 0 need attention:"_s,
        u"  left out: nothing"_s,
        u"an absent include, a ~user/ path to nothing, includeIf conditions that do not hold"_s,
        u"  1 repositories scanned, 1 clean, 0 need attention:"_s,
        u"  left out: nothing"_s,
        u"includeIf conditions that hold, their files unreadable"_s,
        u"  0 repositories scanned, 0 clean, 0 need attention, 2 places not searched:"_s,
        u"  left out: ~/locked.inc — not searched: cannot be opened (Permission denied) | ~/locked-2.inc — not "
        u"searched: cannot be opened (Permission denied)"_s,
    };
    EXPECT_EQ(QString::fromUtf8(*answer).toStdString(), expected.join(u'\n').toStdString());
}

} // namespace

// The paths a configuration file makes git read, as git finds them: section and key names in any letter case, the
// old "[section.sub]" header, a key on the header's line, quotes, escapes, comments and a value continued after a
// backslash; a relative include from the file's own folder, with its condition; a relative excludes or attributes file
// as written (the work tree's); "~user/" from that account's home, a "~user/" of no account left to git, which stops
// on it; and what cannot be placed kept apart.
TEST(GitConfigPaths, NamesEveryIncludeAndExcludesFileGitWouldRead)
{
    const QString home = PathUtil::home();
    // Each config text is parsed with /etc/git as the folder of the file, which relative includes
    // are joined to. Relative excludes and attributes files are kept as written. The fourth case
    // shows an old-style header giving the condition, with `\"` unescaped and `#` starting a
    // comment. The sixth joins a continued line and turns `attr\\` into `attr\`. The seventh lists
    // forms that name no path. In the last, ~root resolves, the unknown account's path is dropped,
    // and %(prefix) is kept as unplaced.
    struct Case {
        const char* config;
        DevTasks::GitConfigPaths expected;
    } const cases[] = {
        {"[include]\n\tpath = a.inc\n", {{{u"/etc/git/a.inc"_s, {}}}, {}, {}}},
        {"[Include]\nPATH = ~/x.inc\n[include] path=~\n", {{{home + u"/x.inc"_s, {}}, {home, {}}}, {}, {}}},
        {"[includeIf \"gitdir:~/work/\"]\n  path = \"/abs/my dir/y.inc\" ; which one\n",
         {{{u"/abs/my dir/y.inc"_s, u"gitdir:~/work/"_s}}, {}, {}}},
        {"[includeIf.onbranch:main]\npath = b\\\"q.inc # the old header form\n",
         {{{u"/etc/git/b\"q.inc"_s, u"onbranch:main"_s}}, {}, {}}},
        {"[core]\n\texcludesFile = ~/.gitignore_global # global\n[CORE] ExcludesFile = rel/ignore\n",
         {{}, {home + u"/.gitignore_global"_s, u"rel/ignore"_s}, {}}},
        {"[core]\n\texcludesFile = /a/ign\\\nore\n\tattributesFile = attr\\\\\n",
         {{}, {u"/a/ignore"_s}, {}, {u"attr\\"_s}}},
        {"[core \"sub\"]\nattributesFile = /a\n[include \"x\"]\npath = /b\n[includeIf]\npath = /e\n[user]\npath = /z\n"
         "[include]\npath\n# path = /c\n; path = /d\n",
         {}},
        {"[include]\npath = ~root/x.inc\npath = ~no-such-account-here/y.inc\npath = %(prefix)/etc/y.inc\n",
         {{{u"/root/x.inc"_s, {}}}, {}, {u"%(prefix)/etc/y.inc"_s}}},
    };
    // Renders all four lists into one string, so a failure shows every list side by side.
    const auto described = [](const DevTasks::GitConfigPaths& paths) {
        QStringList includes;
        for (const DevTasks::GitInclude& include : paths.includes)
            includes.append(include.path + u" if "_s + include.condition);
        return (u"includes "_s + includes.join(u", "_s) + u"; excludes "_s + paths.excludesFiles.join(u", "_s) +
                u"; unplaced "_s + paths.unplaced.join(u", "_s) + u"; attributes "_s +
                paths.attributesFiles.join(u", "_s))
            .toStdString();
    };
    for (const Case& c : cases) {
        const DevTasks::GitConfigPaths got = DevTasks::gitConfigPaths(QByteArray(c.config), u"/etc/git"_s);
        // Each case's config text is printed with its failure, to show which case did not match.
        EXPECT_EQ(described(got), described(c.expected)) << c.config;
    }
}
