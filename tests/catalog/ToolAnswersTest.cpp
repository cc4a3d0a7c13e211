// A tool whose output a report reads is never taken at its silence: one that failed or was stopped says that it
// did not answer, and why, and a file it would read that may not be read is named while the tool is not asked.
// Each row checks the place named, the headline, the run's result and the run sheet's verdict.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "catalog/TaskDefinitions.h"
#include "core/cleaner/Cleaner.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "support/FakeTools.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/Unprivileged.h"
#include "ui/runsheet/RunSheetText.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Two lines in gpg's colon-separated listing, which the fake gpg prints so that it appears to list
// one secret key.
const QString kSecretKey = u"sec:u:255:22:1A2B3C4D5E6F7A8B:1700000000::::::scESC:::+:::ed25519:::0:\n"_s
                           u"uid:u::::1700000000::ABCDEF::Ada <ada@example.org>::::::::::0:\n"_s;

// ASSERT_EQ inside a void helper only returns from setMode on failure; the test records the
// failure and goes on.
void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The task run as the engine runs it: what the run itself left out is carried with its result.
TaskResult runAsTheEngineDoes(const MaintenanceTask& task, const TaskAnalysis& analysis)
{
    ExecutionContext context;
    // The analysis is handed to execute through the context, just as the engine passes it.
    context.analysis = analysis;
    LeftOutDisks keptOff;
    TaskResult result;
    {
        // The scope lasts only for execute, so keptOff gathers what the run itself left out and
        // nothing from the analysis or from later code.
        const LeftOutDisks::Scope scope(&keptOff);
        result = task.execute(context);
    }
    // A cancelled run gets no left-out places. Otherwise the places the context left out and those
    // gathered during the run are both named on the result, and the sheet reads them later.
    if (!result.cancelled)
        Cleaner::nameLeftOut(result, Cleaner::leftOutPlaces(context) + keptOff.places());
    return result;
}

// One row as seen: the first place the analysis named, its headline (the report's first line, the blocker, or
// what the sheet says of an analysis with nothing in it), the run's result, the sheet's verdict after the run
// and how many tools were started.
QString seen(const QString& name, const QString& taskId, const FakeSystemRoot& mac)
{
    const std::optional<MaintenanceTask> task = TaskDefinitions::task(taskId);
    // An unknown id becomes a visible row instead of a crash, so the expected text shows the
    // mismatch.
    if (!task)
        return name + u": no task "_s + taskId;
    const TaskAnalysis analysis = task->analyze();
    QString headline;
    // The headline is chosen in order: the report's first line, then the first blocker, then the
    // sheet's "nothing found" text for an empty analysis, and otherwise the item count, such as "3
    // items".
    if (analysis.report)
        headline = analysis.report->section(u'\n', 0, 0);
    else if (!analysis.blockers.isEmpty())
        headline = u"blocked: "_s + analysis.blockers.first();
    else if (analysis.items.isEmpty())
        headline = RunSheetText::nothingFound(analysis).text;
    else
        headline = QString::number(analysis.items.size()) + u" items"_s;
    // Only the first place left out is shown; "nothing" stands for none.
    const QString named = analysis.leftOut.isEmpty() ? u"nothing"_s : analysis.leftOut.first().line();

    // These defaults stay for a blocked analysis: a task with any blocker is never executed, so
    // its run and sheet read "blocked".
    QString run = u"not run (blocked)"_s;
    QString sheet = u"blocked"_s;
    if (analysis.blockers.isEmpty()) {
        const TaskResult result = runAsTheEngineDoes(*task, analysis);
        run = (result.success ? u"success, "_s : u"failure, "_s) + QString::number(result.leftOut.size()) +
              u" left out"_s;
        // A run the sheet treats as completed shows the completion header; any other phase shows
        // the failure header.
        sheet = RunSheetText::phaseAfterRun(result) == RunSheetText::Phase::Completed
                    ? RunSheetText::completionHeader(result).text
                    : RunSheetText::failedHeader(result).text;
    }
    // mac.calls() covers both the analysis and the run on this simulated Mac, so the count is
    // every tool started for the row.
    return name + u"\n  named: "_s + named + u"\n  headline: "_s + headline + u"\n  run: "_s + run + u"\n  sheet: "_s +
           sheet + u"\n  tools started: "_s + QString::number(mac.calls().size());
}

struct Row {
    QString name;
    QString task;
    std::function<void(FakeSystemRoot& mac, const QString& home)> plant;
    // Empty means that nothing is locked. Otherwise the path is turned into its physical place
    // under the simulated root before its mode is changed.
    QString locked = {}; // made mode 000 for the analysis and the run (a logical path)
};

// The processes still running a fake tool of any simulated Mac (their command line names its root).
int fakeToolsRunning(const QString& root)
{
    int running = 0;
    // Every numeric entry in /proc is a process. A process whose command line contains the
    // simulated root's path is counted as one of its fake tools still alive.
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline(u"/proc/"_s + pid + u"/cmdline"_s);
        // A process that ended, or whose cmdline cannot be opened, is simply not counted.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(QFile::encodeName(root)))
            ++running;
    }
    return running;
}

// The rows run one after another, each on a fresh simulated Mac and home; no fake tool may be left running.
QString seenRows(const QList<Row>& rows)
{
    const QString home = PathUtil::home();
    QStringList lines;
    for (const Row& row : rows) {
        resetHome(home);
        // A new FakeSystemRoot per row gives each row its own tools and call count, and resetHome
        // clears what the previous row planted.
        FakeSystemRoot mac;
        row.plant(mac, home);
        const QString locked = row.locked.isEmpty() ? QString() : SystemRoot::physical(row.locked);
        // Mode 0 takes away read, write and enter from the account. The test runs unprivileged, so
        // this refusal actually holds.
        if (!locked.isEmpty())
            setMode(locked, 0);
        // The root's temporary path is replaced with "<root>" so the expected text does not depend
        // on where the simulated Mac was made.
        lines.append(seen(row.name, row.task, mac).replace(mac.root(), u"<root>"_s));
        // Counted after the analysis and the run have returned, so a tool that was stopped but not
        // reaped shows here as a nonzero count.
        lines.append(u"  still running: "_s + QString::number(fakeToolsRunning(mac.root())));
        // The mode is put back before the next row's resetHome touches the same home.
        if (!locked.isEmpty())
            setMode(locked, 0700);
    }
    // Leaves the home empty after the last row as well.
    resetHome(home);
    return lines.join(u'\n');
}

} // namespace

// A tool that exits with an error and prints nothing, and a file or folder a tool reads that the account may not
// open. Root opens every folder, so the rows run as an ordinary user.
TEST(ToolAnswers, AFailedToolOrAFileItMayNotReadIsNamedNeverNone)
{
    // The rows run inside runUnprivileged as an ordinary account. The answer is empty if that
    // could not be done, which the assertion below catches.
    const auto answer = runUnprivileged([](const QString&) -> QByteArray {
        const QList<Row> rows = {
            {u"gpg exits 2 printing nothing"_s, u"sec.gpgKeys"_s,
             [](FakeSystemRoot& mac, const QString& home) {
                 writeContent(home + u"/.gnupg/pubring.kbx"_s, "keybox");
                 // Exit 2 with no output at all: the silence must be read as no answer, not as no
                 // keys.
                 mac.tool(u"/usr/local/bin/gpg"_s).exitsWith(2);
             }},
            {u"gpg only in a folder the account may not enter"_s, u"sec.gpgKeys"_s,
             [](FakeSystemRoot& mac, const QString& home) {
                 writeContent(home + u"/.gnupg/pubring.kbx"_s, "keybox");
                 // gpg exists only in the folder that is locked for this row, so it can be neither
                 // found nor started, and the expected count of tools started is 0.
                 mac.tool(u"/opt/homebrew/bin/gpg"_s).prints(kSecretKey.toUtf8());
             },
             u"/opt/homebrew/bin"_s},
            {u"gpg's folder of secret keys may not be opened"_s, u"sec.gpgKeys"_s,
             [](FakeSystemRoot& mac, const QString& home) {
                 writeContent(home + u"/.gnupg/pubring.kbx"_s, "keybox");
                 // gpg is present, but its secret-key folder is locked. The expected lines name
                 // that folder and start no tool.
                 makeFolder(home + u"/.gnupg/private-keys-v1.d"_s);
                 mac.tool(u"/usr/local/bin/gpg"_s).prints(kSecretKey.toUtf8());
             },
             PathUtil::home() + u"/.gnupg/private-keys-v1.d"_s},
            {u"docker's config.json may not be read"_s, u"dev.dockerPrune"_s,
             [](FakeSystemRoot& mac, const QString& home) {
                 // The config file that the docker row locks. The analysis is blocked on it, so
                 // docker is never asked.
                 writeContent(home + u"/.docker/config.json"_s, "{}");
                 mac.tool(u"/usr/local/bin/docker"_s).prints("TYPE TOTAL\n");
             },
             PathUtil::home() + u"/.docker/config.json"_s},
            {u"a file ~/.gitconfig includes may not be read"_s, u"dev.gitRepos"_s,
             [](FakeSystemRoot& mac, const QString& home) {
                 makeFolder(home + u"/code/app/.git"_s);
                 // ~/.gitconfig pulls in private.inc, which is locked; the expected row shows git
                 // is not run and the included file is the place named.
                 writeContent(home + u"/.gitconfig"_s, "[user]\n\tname = Ada\n[include]\n\tpath = private.inc\n");
                 writeContent(home + u"/private.inc"_s, "[user]\n\temail = ada@example.org\n");
                 mac.tool(u"/opt/homebrew/bin/git"_s).prints("## main...origin/main\n");
             },
             PathUtil::home() + u"/private.inc"_s},
            {u"git status exits 128 printing nothing"_s, u"dev.gitRepos"_s,
             [](FakeSystemRoot& mac, const QString& home) {
                 makeFolder(home + u"/code/app/.git"_s);
                 // git starts but exits 128 with no output, so the repository is reported as not
                 // readable, not as clean.
                 mac.tool(u"/opt/homebrew/bin/git"_s).exitsWith(128);
             }},
            {u"brew outdated exits 1 printing nothing"_s, u"dev.homebrewHealth"_s,
             [](FakeSystemRoot& mac, const QString&) {
                 // Only "brew outdated" fails. Other brew commands take the tool's default answer,
                 // which is why four tools are started.
                 mac.tool(u"/opt/homebrew/bin/brew"_s).when({u"outdated"_s}).exitsWith(1);
             }},
            {u"yarn cache dir exits 1 printing nothing"_s, u"apps.npm"_s,
             [](FakeSystemRoot& mac, const QString&) {
                 // Only "yarn cache dir" fails, and the expected row shows that this failure
                 // blocks the whole task.
                 mac.tool(u"/usr/local/bin/yarn"_s).when({u"cache"_s, u"dir"_s}).exitsWith(1);
             }},
            {u"xcrun simctl exits 1 printing nothing"_s, u"apps.xcodeSimulators"_s,
             [](FakeSystemRoot& mac, const QString&) {
                 // xcode-select reports a developer folder so that the task goes on to call xcrun,
                 // which then fails.
                 mac.tool(u"/usr/bin/xcode-select"_s).prints("/Applications/Xcode.app/Contents/Developer\n");
                 mac.tool(u"/usr/bin/xcrun"_s).exitsWith(1);
             }},
            {u"tmutil listlocalsnapshots exits 1 printing nothing"_s, u"maint.tmSnapshots"_s,
             [](FakeSystemRoot& mac, const QString&) { mac.tool(u"/usr/bin/tmutil"_s).exitsWith(1); }},
        };
        return seenRows(rows).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    // The refusal suffix that every locked place shares in the expected lines.
    const QString refused = u" — not searched: cannot be opened (Permission denied)"_s;
    // Seven lines per row: its name, the place named, the headline, the run, the sheet, the tools
    // started and the tools still running.
    const QStringList expected = {
        u"gpg exits 2 printing nothing"_s,
        u"  named: gpg did not answer: Command failed with exit code 2."_s,
        u"  headline: Keys not listed: gpg did not answer: Command failed with exit code 2."_s,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 2"_s,
        u"  still running: 0"_s,
        u"gpg only in a folder the account may not enter"_s,
        u"  named: /opt/homebrew/bin"_s + refused,
        u"  headline: gpg was not checked: /opt/homebrew/bin cannot be opened (Permission denied)."_s,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 0"_s,
        u"  still running: 0"_s,
        u"gpg's folder of secret keys may not be opened"_s,
        u"  named: ~/.gnupg/private-keys-v1.d"_s + refused,
        u"  headline: ~/.gnupg/private-keys-v1.d"_s + refused,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 0"_s,
        u"  still running: 0"_s,
        u"docker's config.json may not be read"_s,
        u"  named: ~/.docker/config.json"_s + refused,
        u"  headline: blocked: Docker was not asked; 1 place not searched."_s,
        u"  run: not run (blocked)"_s,
        u"  sheet: blocked"_s,
        u"  tools started: 0"_s,
        u"  still running: 0"_s,
        u"a file ~/.gitconfig includes may not be read"_s,
        u"  named: ~/private.inc"_s + refused,
        u"  headline: 0 repositories scanned, 0 clean, 0 need attention, 1 place not searched:"_s,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 0"_s,
        u"  still running: 0"_s,
        u"git status exits 128 printing nothing"_s,
        u"  named: ~/code/app — not searched: git did not answer: Command failed with exit code 128."_s,
        u"  headline: 1 repositories scanned, 0 clean, 0 need attention, 1 not readable in time:"_s,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 2"_s,
        u"  still running: 0"_s,
        u"brew outdated exits 1 printing nothing"_s,
        u"  named: brew outdated did not answer: Command failed with exit code 1."_s,
        u"  headline: brew doctor:"_s,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 4"_s,
        u"  still running: 0"_s,
        u"yarn cache dir exits 1 printing nothing"_s,
        u"  named: yarn cache dir did not answer: Command failed with exit code 1."_s,
        u"  headline: blocked: yarn cache dir did not answer: Command failed with exit code 1."_s,
        u"  run: not run (blocked)"_s,
        u"  sheet: blocked"_s,
        u"  tools started: 1"_s,
        u"  still running: 0"_s,
        u"xcrun simctl exits 1 printing nothing"_s,
        u"  named: xcrun simctl did not answer: Command failed with exit code 1."_s,
        u"  headline: Nothing found in the places searched; 1 place not searched."_s,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 2"_s,
        u"  still running: 0"_s,
        u"tmutil listlocalsnapshots exits 1 printing nothing"_s,
        u"  named: tmutil listlocalsnapshots did not answer: Command failed with exit code 1."_s,
        u"  headline: Nothing found in the places searched; 1 place not searched."_s,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 1"_s,
        u"  still running: 0"_s,
    };
    // Compared as one joined string, so a changed, missing or extra line in any row fails the
    // test.
    EXPECT_EQ(QString::fromUtf8(*answer).toStdString(), expected.join(u'\n').toStdString());
}

// A tool that runs past its time-out is stopped, is said not to have answered, and is not left running.
TEST(ToolAnswers, AToolStoppedAtItsTimeOutDidNotAnswerAndIsNotLeftRunning)
{
    // This test runs as the current account without runUnprivileged; none of its rows sets a
    // locked path.
    const QList<Row> rows = {
        {u"gpg sleeps past its 30 s"_s, u"sec.gpgKeys"_s,
         [](FakeSystemRoot& mac, const QString& home) {
             writeContent(home + u"/.gnupg/pubring.kbx"_s, "keybox");
             // Sleeping 45 s outlasts the 30 s time-out given in the row's name, so the engine
             // must stop gpg.
             mac.tool(u"/usr/local/bin/gpg"_s).sleeps(45);
         }},
        {u"xcode-select -p sleeps past its 10 s, git is only a stub"_s, u"dev.gitRepos"_s,
         [](FakeSystemRoot& mac, const QString& home) {
             makeFolder(home + u"/code/app/.git"_s);
             mac.tool(u"/usr/bin/xcode-select"_s).sleeps(25);
             // git only prints a status line; the row's outcome depends on xcode-select timing out
             // first.
             mac.tool(u"/usr/bin/git"_s).prints("## main\n");
         }},
        {u"launchctl print sleeps past its 10 s"_s, u"bg.systemAgents"_s,
         [](FakeSystemRoot& mac, const QString&) {
             // A daemon plist in the simulated /Library/LaunchDaemons makes the task ask
             // "launchctl print system/com.example.d", the call that then sleeps.
             writeContent(mac.physical(u"/Library/LaunchDaemons/com.example.d.plist"_s),
                          plist({{u"Label"_s, u"com.example.d"_s}, {u"Program"_s, u"/bin/sh"_s}}, PlistForm::Xml));
             mac.tool(u"/bin/launchctl"_s).sleeps(25);
         }},
    };
    const QString got = seenRows(rows);
    // The suffix that each stopped tool's line shares in the expected text.
    const QString stopped = u"did not answer: The command did not finish in time and was stopped."_s;
    const QStringList expected = {
        u"gpg sleeps past its 30 s"_s,
        u"  named: gpg "_s + stopped,
        u"  headline: Keys not listed: gpg "_s + stopped,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 2"_s,
        u"  still running: 0"_s,
        u"xcode-select -p sleeps past its 10 s, git is only a stub"_s,
        u"  named: xcode-select -p "_s + stopped,
        u"  headline: git was not checked: xcode-select -p "_s + stopped,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 2"_s,
        u"  still running: 0"_s,
        u"launchctl print sleeps past its 10 s"_s,
        u"  named: launchctl print system/com.example.d "_s + stopped,
        u"  headline: Daemons (root): 1 listed; 1 place not searched"_s,
        u"  run: success, 1 left out"_s,
        u"  sheet: Completed; 1 place not searched"_s,
        u"  tools started: 2"_s,
        u"  still running: 0"_s,
    };
    // A nonzero "still running" count in any row means a timed-out tool was left alive after it
    // was stopped.
    EXPECT_EQ(got.toStdString(), expected.join(u'\n').toStdString());
}
