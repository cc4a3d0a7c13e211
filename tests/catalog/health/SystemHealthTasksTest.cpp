/*
 * Tests the eight system health tasks against a simulated machine. Each case builds a
 * FakeSystemRoot whose tools answer from scripts and record their calls, and a tool that was never
 * set up counts as not installed. A FakePrivilegeBroker takes the root work and records the
 * command batches, timeouts and removal requests it gets. FakeHostStatistics supplies the thermal
 * state. The tests check the catalogue entries, then each task's analyze and execute outcome
 * (report, details, log, failures, services refreshed) and the exact order of tool calls.
 * LeftOutDisks scopes collect the lines for answers that could not be read.
 */
#include <gtest/gtest.h>

#include <memory>

#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QLocale>

#include "catalog/health/SystemHealthTasks.h"
#include "core/concurrency/Detached.h"
#include "platform/FileWalkerRemoval.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeHostStatistics.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Full tool paths the tasks look up. A FakeSystemRoot answers only for paths registered with
// tool(), so these must match exactly.
const QString kLsregister =
    u"/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister"_s;
const QString kQlmanage = u"/usr/bin/qlmanage"_s;
const QString kMdutil = u"/usr/bin/mdutil"_s;
const QString kKillall = u"/usr/bin/killall"_s;
const QString kDiskutil = u"/usr/sbin/diskutil"_s;
const QString kSystemProfiler = u"/usr/sbin/system_profiler"_s;
// The system-wide icon store. The broker's removal requests are expected to name only this path.
const QString kSystemIconStore = u"/Library/Caches/com.apple.iconservices.store"_s;

// Turns each recorded call into "basename args", so /usr/bin/mdutil with -s and / becomes "mdutil
// -s /". A call without arguments keeps its trailing space, as in "sw_vers ".
QStringList argumentsOf(const QList<FakeToolCall>& calls)
{
    QStringList out;
    for (const FakeToolCall& call : calls)
        out.append(call.tool.section(u'/', -1) + u' ' + call.arguments.join(u' '));
    return out;
}

// Builds a canned ShellResult for the broker to return. timedOut defaults to false.
ShellResult resultOf(QString out, QString err, int exitCode, bool timedOut = false)
{
    ShellResult result;
    result.stdout = std::move(out);
    result.stderr = std::move(err);
    result.exitCode = exitCode;
    result.timedOut = timedOut;
    return result;
}

// Every case has an empty home folder, a broker that records what it is asked and a cool machine;
// each makes its own simulated Mac, so no real tool of this machine ever runs.
class SystemHealthTasksTest : public ::testing::Test {
protected:
    // Both fakes are installed as the shared instances before any task runs. TearDown unsets them
    // and empties home again.
    void SetUp() override
    {
        resetHome(home);
        broker = std::make_shared<FakePrivilegeBroker>();
        PrivilegeBroker::setShared(broker);
        host = std::make_shared<FakeHostStatistics>();
        HostStatistics::setShared(host);
    }

    void TearDown() override
    {
        HostStatistics::setShared(nullptr);
        PrivilegeBroker::setShared(nullptr);
        resetHome(home);
    }

    const QString home = PathUtil::home();
    std::shared_ptr<FakePrivilegeBroker> broker;
    std::shared_ptr<FakeHostStatistics> host;
};

// ---- The catalogue ----

TEST_F(SystemHealthTasksTest, CatalogueListsTheEightTasksInDisplayOrder)
{
    // One row per task, in display order: rows[i] must describe all()[i].
    struct Row {
        QString id;
        QString name;
        QString icon;
        RiskLevel risk;
        bool admin;
        TaskKind kind;
        QString summary;
    };
    const Row rows[] = {
        {u"health.launchServices"_s, u"Rebuild Launch Services"_s, u"arrow.triangle.2.circlepath"_s, RiskLevel::Safe,
         false, TaskKind::Action,
         u"Rebuild the database that maps file types to apps and fixes duplicate 'Open With' entries"_s},
        {u"health.spotlight"_s, u"Rebuild Spotlight Index"_s, u"magnifyingglass"_s, RiskLevel::Moderate, true,
         TaskKind::Action, u"Erase and rebuild the Spotlight index of the startup disk"_s},
        {u"health.quicklook"_s, u"Reset Quick Look"_s, u"eye"_s, RiskLevel::Safe, false, TaskKind::Action,
         u"Reset the Quick Look server and clear its thumbnail cache"_s},
        {u"health.fontCache"_s, u"Clear Font Caches"_s, u"textformat"_s, RiskLevel::Moderate, true, TaskKind::Action,
         u"Remove the system font caches (log out afterwards)"_s},
        {u"health.iconCache"_s, u"Rebuild Icon Cache"_s, u"app.dashed"_s, RiskLevel::Safe, true, TaskKind::Action,
         u"Clear the system icon cache and restart the Dock and Finder"_s},
        {u"health.verifyDisk"_s, u"Verify Startup Disk"_s, u"internaldrive"_s, RiskLevel::Safe, true, TaskKind::Report,
         u"Check the APFS startup volume for errors (read-only)"_s},
        {u"health.diskInfo"_s, u"Disk Health (SMART)"_s, u"waveform.path.ecg"_s, RiskLevel::Safe, false,
         TaskKind::Report, u"Show SMART status, media type and capacity of the internal disk"_s},
        {u"health.systemReport"_s, u"System Report"_s, u"info.circle"_s, RiskLevel::Safe, false, TaskKind::Report,
         u"Hardware, macOS, uptime, battery, memory and kernel extensions at a glance"_s},
    };
    const QList<MaintenanceTask>& all = SystemHealthTasks::all();
    ASSERT_EQ(all.size(), 8);
    EXPECT_EQ(SystemHealthTasks::quickLook().id, u"health.quicklook"_s);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const MaintenanceTask& task = all[i];
        const Row& row = rows[i];
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(task.id, row.id);
        EXPECT_EQ(task.name, row.name);
        EXPECT_EQ(task.icon, row.icon);
        EXPECT_EQ(task.category, TaskCategory::SystemHealth);
        EXPECT_EQ(task.riskLevel, row.risk);
        EXPECT_EQ(task.requiresAdmin, row.admin);
        // All eight tasks share these traits. They are reversible, delete nothing through
        // DeletionMode, and have analyze and execute but no readState or setState.
        EXPECT_TRUE(task.reversible);
        EXPECT_EQ(task.kind, row.kind);
        EXPECT_EQ(task.deletion, DeletionMode::None);
        EXPECT_EQ(task.summary, row.summary);
        EXPECT_FALSE(task.explanation.isEmpty());
        EXPECT_FALSE(task.whenUseful.isEmpty());
        EXPECT_TRUE(task.analyze && task.execute);
        EXPECT_FALSE(task.readState || task.setState);
    }
    EXPECT_EQ(SystemHealthTasks::iconCache().explanation,
              u"Generic or wrong app icons in the Dock and Finder come from a stale icon cache in "
              u"/Library/Caches/com.apple.iconservices.store. Clearing it and restarting the Dock and Finder makes "
              u"macOS regenerate the icons."_s);
}

TEST_F(SystemHealthTasksTest, ActionsWithoutAnAnalysisOfTheirOwnAnalyseToNothing)
{
    // An empty simulated machine. Analysing these three tasks must run no tool and ask the broker
    // for no removal.
    FakeSystemRoot mac;
    for (const MaintenanceTask* task :
         {&SystemHealthTasks::launchServices(), &SystemHealthTasks::quickLook(), &SystemHealthTasks::iconCache()})
        EXPECT_EQ(task->analyze(), TaskAnalysis::empty()) << task->id.toStdString();
    EXPECT_TRUE(mac.calls().isEmpty());
    EXPECT_TRUE(broker->removals.isEmpty());
}

// ---- Launch Services ----

TEST_F(SystemHealthTasksTest, LaunchServicesCompactsOnlyAfterAGoodRescan)
{
    struct Case {
        const char* name;
        int rescanExit;
        double rescanSleep;
        int compactExit;
        bool success;
        QString details;
        QStringList calls;
        QStringList log;
        int failures;
    };
    // The rescan call, as argumentsOf renders it.
    const QString rescan = u"lsregister -f -r -all local,system,user"_s;
    // The compaction's exit code never changes the result. A failed rescan makes its stderr the
    // details, counts one failure and skips -gc entirely.
    const Case cases[] = {
        {"both succeed",
         0,
         0,
         0,
         true,
         u"Launch Services database rescanned and compacted."_s,
         {rescan, u"lsregister -gc"_s},
         {u"rescan out"_s, u"rescan err"_s, u"gc out"_s, u"gc err"_s},
         0},
        {"a failed compaction is only logged",
         0,
         0,
         5,
         true,
         u"Launch Services database rescanned and compacted."_s,
         {rescan, u"lsregister -gc"_s},
         {u"rescan out"_s, u"rescan err"_s, u"gc out"_s, u"gc err"_s},
         0},
        {"a failed rescan never compacts",
         2,
         0,
         0,
         false,
         u"rescan err"_s,
         {rescan},
         {u"rescan out"_s, u"rescan err"_s},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystemRoot mac;
        // Calls with -gc get the compaction answer, and every other call gets the rescan answer.
        // Each step's stdout and stderr lines, without their newlines, go to the log in order.
        mac.tool(kLsregister)
            .when({u"-gc"_s})
            .prints("gc out\n")
            .printsError("gc err\n")
            .exitsWith(c.compactExit)
            .otherwise()
            .prints("rescan out\n")
            .printsError("rescan err\n")
            .exitsWith(c.rescanExit);
        const TaskResult result = SystemHealthTasks::launchServices().execute({});
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.details, c.details);
        EXPECT_EQ(result.log, c.log);
        EXPECT_EQ(result.failures, c.failures);
        // Launch Services counts as refreshed only when the run succeeded.
        EXPECT_EQ(result.servicesRefreshed, c.success ? QStringList{u"Launch Services"_s} : QStringList{});
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(argumentsOf(mac.calls()), c.calls);
    }
}

TEST_F(SystemHealthTasksTest, LaunchServicesWithoutLsregisterFailsNamingIt)
{
    FakeSystemRoot mac;
    const TaskResult result = SystemHealthTasks::launchServices().execute({});
    EXPECT_FALSE(result.success);
    // The details name the missing tool by its full path.
    EXPECT_EQ(result.details, kLsregister + u" is not installed"_s);
    EXPECT_EQ(result.failures, 1);
}

TEST_F(SystemHealthTasksTest, CancellingTheRescanSaysCancelledAndCompactsNothing)
{
    FakeSystemRoot mac;
    // The 20-second sleep keeps the rescan running. Waiting for its call ensures the cancel lands
    // mid-run, so the result is Cancelled with an empty log, no failure and no -gc call.
    mac.tool(kLsregister).prints("scanning\n").sleeps(20);
    auto run = detached(TaskPriority::UserInitiated, [] { return SystemHealthTasks::launchServices().execute({}); });
    ASSERT_TRUE(mac.waitForCalls(1));
    run.cancel();
    const TaskResult result = run.result();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"Cancelled"_s);
    EXPECT_TRUE(result.log.isEmpty());
    EXPECT_EQ(result.failures, 0);
    EXPECT_EQ(mac.calls().size(), 1);
}

// ---- Quick Look ----

TEST_F(SystemHealthTasksTest, QuickLookRunsBothStepsAndBlamesTheFirstThatFailed)
{
    struct Case {
        const char* name;
        int serverExit;
        int cacheExit;
        bool success;
        QString details;
    };
    // Both steps always run, so the cache is cleared even after the server reset failed. The
    // details quote the stderr of the first failing step, and even two failing steps count as one
    // failure. Quick Look is listed as refreshed in every case.
    const Case cases[] = {
        {"both succeed", 0, 0, true, u"Quick Look server reset and thumbnail cache cleared."_s},
        {"the server fails, the cache is still cleared", 1, 0, false, u"server broke"_s},
        {"only the cache fails", 0, 3, false, u"cache broke"_s},
        {"both fail", 1, 3, false, u"server broke"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystemRoot mac;
        // The cache rule writes only to stderr, so "cache broke" reaches the log whatever its exit
        // code.
        mac.tool(kQlmanage)
            .when({u"-r"_s, u"cache"_s})
            .printsError("cache broke\n")
            .exitsWith(c.cacheExit)
            .when({u"-r"_s})
            .prints("resetting\n")
            .printsError("server broke\n")
            .exitsWith(c.serverExit);
        const TaskResult result = SystemHealthTasks::quickLook().execute({});
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.details, c.details);
        EXPECT_EQ(result.failures, c.success ? 0 : 1);
        EXPECT_EQ(result.servicesRefreshed, QStringList{u"Quick Look"_s});
        EXPECT_EQ(result.log, (QStringList{u"resetting"_s, u"server broke"_s, u"cache broke"_s}));
        EXPECT_EQ(argumentsOf(mac.calls()), (QStringList{u"qlmanage -r"_s, u"qlmanage -r cache"_s}));
    }
}

// ---- Spotlight and fonts: root work through the broker ----

TEST_F(SystemHealthTasksTest, SpotlightAnalysisShowsTheIndexStatusAndNeverBlocks)
{
    {
        FakeSystemRoot mac;
        // The status text goes to the report with trailing whitespace trimmed, and analysis never
        // blocks the task.
        mac.tool(kMdutil).prints("/:\n\tIndexing enabled. \n").exitsWith(0);
        const TaskAnalysis analysis = SystemHealthTasks::spotlight().analyze();
        EXPECT_EQ(analysis.report, u"/:\n\tIndexing enabled."_s);
        EXPECT_EQ(analysis.affectedAreas, QStringList{u"Spotlight index of /"_s});
        EXPECT_EQ(analysis.warnings, QStringList{u"Indexing will run for a while after this."_s});
        EXPECT_TRUE(analysis.blockers.isEmpty() && analysis.items.isEmpty());
        EXPECT_EQ(argumentsOf(mac.calls()), QStringList{u"mdutil -s /"_s});
    }
    {
        // What an mdutil printed before a signal ended it is no status of the index.
        FakeSystemRoot mac;
        // The script prints a normal status and then kills itself with SIGSEGV. The report keeps
        // the printed text and appends why it is no answer, that same line goes to LeftOutDisks,
        // and there is still no blocker.
        mac.tool(kMdutil).runs(u"printf '/:\\n\\tIndexing enabled.\\n'; kill -SEGV $$"_s);
        LeftOutDisks leftOut;
        TaskAnalysis crashed;
        {
            const LeftOutDisks::Scope scope(&leftOut);
            crashed = SystemHealthTasks::spotlight().analyze();
        }
        const QString why = u"mdutil -s did not answer: The command was ended by SIGSEGV."_s;
        EXPECT_EQ(crashed.report, u"/:\n\tIndexing enabled.\n"_s + why);
        EXPECT_EQ(leftOut.lines(), QStringList{why});
        EXPECT_TRUE(crashed.blockers.isEmpty());
    }
    // Without mdutil, the report says so and the task is still not blocked.
    FakeSystemRoot empty;
    const TaskAnalysis missing = SystemHealthTasks::spotlight().analyze();
    EXPECT_EQ(missing.report, u"/usr/bin/mdutil is not installed"_s);
    EXPECT_TRUE(missing.blockers.isEmpty());
}

TEST_F(SystemHealthTasksTest, SpotlightAndFontCachesHandTheirCommandsToRoot)
{
    // The default broker succeeds. Spotlight sends one batch (enable indexing, then erase), the
    // font task sends one atsutil batch, and each batch gets a 120-second timeout.
    TaskResult spotlight = SystemHealthTasks::spotlight().execute({});
    EXPECT_TRUE(spotlight.success);
    EXPECT_EQ(spotlight.details, u"Spotlight index erased; macOS is rebuilding it in the background."_s);
    EXPECT_EQ(spotlight.servicesRefreshed, QStringList{u"Spotlight"_s});

    const TaskAnalysis fontAnalysis = SystemHealthTasks::fontCache().analyze();
    EXPECT_EQ(fontAnalysis.affectedAreas, QStringList{u"Font server caches"_s});
    EXPECT_EQ(fontAnalysis.warnings, QStringList{u"Log out and back in after this task."_s});
    // The font task's analysis carries areas and a warning but no report.
    EXPECT_FALSE(fontAnalysis.report);
    const TaskResult fonts = SystemHealthTasks::fontCache().execute({});
    EXPECT_TRUE(fonts.success);
    EXPECT_EQ(fonts.details, u"Font caches removed. Log out and back in to complete."_s);
    EXPECT_EQ(fonts.servicesRefreshed, QStringList{u"Font caches"_s});

    using Command = PrivilegeBroker::Command;
    ASSERT_EQ(broker->batches.size(), 2);
    EXPECT_EQ(broker->batches[0],
              (QList<Command>{{kMdutil, {u"-i"_s, u"on"_s, u"/"_s}}, {kMdutil, {u"-E"_s, u"/"_s}}}));
    EXPECT_EQ(broker->batches[1], (QList<Command>{{u"/usr/bin/atsutil"_s, {u"databases"_s, u"-remove"_s}}}));
    EXPECT_EQ(broker->timeouts, (QList<double>{120.0, 120.0}));

    // A refused erase is the run's failure.
    broker->onRunBatch = [](const QList<PrivilegeBroker::Command>&, double) {
        return QList<ShellResult>{resultOf(QString(), QString(), 0), resultOf(QString(), u"Error: no index"_s, 1)};
    };
    spotlight = SystemHealthTasks::spotlight().execute({});
    EXPECT_FALSE(spotlight.success);
    EXPECT_EQ(spotlight.details, u"Error: no index"_s);
    EXPECT_EQ(spotlight.failures, 1);
}

// ---- Icons ----

TEST_F(SystemHealthTasksTest, IconCacheOutcomes)
{
    // system is what the broker returns for the system store. Its freed value is compared with
    // spaceRecovered, and in the successful cases filesProcessed counts each store removed. The
    // user store plus one system store gives 2.
    struct Case {
        const char* name;
        bool userStore;
        PrivilegeBroker::RemovalResult system;
        bool success;
        QString details;
        qint64 files;
        QString systemLine;
        bool restarts;
    };
    const QString cleared = u"Icon cache cleared; Dock and Finder restarted."_s;
    const QString none = u"No icon store found; Dock and Finder restarted."_s;
    const QString canceled = u"User canceled the administrator authorization."_s;
    // "Not permitted" and "No such file" errors count as no system store, and the run still
    // succeeds. A dismissed prompt fails with its own message and skips the restarts. Any other
    // error fails with "Could not remove the system icon store:" and also skips them.
    const Case cases[] = {
        {"nothing anywhere", false, {0, 0, {}}, true, none, 0, u"System icon store: not present"_s, true},
        {"both stores", true, {1, 81920, {}}, true, cleared, 2, u"Removed system icon store"_s, true},
        {"a refused system store counts as absent",
         true,
         {0, 0, {u"Not permitted: "_s + kSystemIconStore}},
         true,
         cleared,
         1,
         u"System icon store: Not permitted: "_s + kSystemIconStore,
         true},
        {"a vanished system store counts as absent",
         false,
         {0, 0, {kSystemIconStore + u": No such file or directory"_s}},
         true,
         none,
         0,
         u"System icon store: "_s + kSystemIconStore + u": No such file or directory"_s,
         true},
        {"a dismissed prompt stops before the restarts",
         true,
         {0, 0, {canceled}},
         false,
         canceled,
         0,
         u"System icon store: "_s + canceled,
         false},
        {"any other error fails",
         false,
         {0, 0, {kSystemIconStore + u": Operation not permitted"_s}},
         false,
         u"Could not remove the system icon store: "_s + kSystemIconStore + u": Operation not permitted"_s,
         0,
         u"System icon store: "_s + kSystemIconStore + u": Operation not permitted"_s,
         false},
    };
    // The user store is removed locally in every case, whatever the broker answers.
    const QString userStore = home + u"/Library/Caches/com.apple.iconservices.store"_s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystemRoot mac;
        // Dock prints "dock" and Finder's call prints "finder" on stderr. When restarts run, both
        // lines follow the system store line in the log.
        mac.tool(kKillall).when({u"Dock"_s}).prints("dock\n").otherwise().printsError("finder\n");
        if (c.userStore)
            writeFile(userStore + u"/store.index"_s, 4096);
        // Cleared so each case sees only its own removal request.
        broker->removals.clear();
        broker->onRemove = [&c](const QStringList&) { return c.system; };

        const TaskResult result = SystemHealthTasks::iconCache().execute({});
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.details, c.details);
        EXPECT_EQ(result.failures, c.success ? 0 : 1);
        EXPECT_FALSE(result.cancelled);
        EXPECT_FALSE(QFile::exists(userStore));
        // The broker is asked exactly once, for the system store alone.
        EXPECT_EQ(broker->removals, QList<QStringList>{{kSystemIconStore}});
        QStringList log;
        if (c.userStore)
            log.append(u"Removed user icon store"_s);
        log.append(c.systemLine);
        if (c.restarts)
            log.append({u"dock"_s, u"finder"_s});
        EXPECT_EQ(result.log, log);
        const QStringList restarts = {u"killall Dock"_s, u"killall Finder"_s};
        EXPECT_EQ(argumentsOf(mac.calls()), c.restarts ? restarts : QStringList{});
        if (c.success) {
            EXPECT_EQ(result.filesProcessed, c.files);
            // spaceRecovered equals the broker's freed bytes, so the 4096-byte user store adds
            // nothing to it here.
            EXPECT_EQ(result.spaceRecovered, c.system.freed);
            EXPECT_EQ(result.servicesRefreshed, (QStringList{u"Dock"_s, u"Finder"_s}));
        }
    }
}

// A restart counts only when killall did it: one that could not run, or found nothing to restart, is named
// with why and is not among the services refreshed; the restarts never decide the run's result, so a run
// that cleared a store, or found none, succeeds whatever killall did.
TEST_F(SystemHealthTasksTest, IconCacheSaysWhatWasNotRestartedWithoutFailingOverIt)
{
    struct Case {
        const char* name;
        bool userStore;
        bool killall;
        QString details;
        QStringList refreshed;
        QStringList log;
    };
    const QString noFinder = u"No matching processes belonging to you were found"_s;
    const Case cases[] = {
        {"no killall",
         false,
         false,
         u"No icon store found; Dock and Finder not restarted: /usr/bin/killall is not installed."_s,
         {},
         {u"System icon store: not present"_s, u"/usr/bin/killall is not installed"_s,
          u"/usr/bin/killall is not installed"_s}},
        {"a store cleared, no killall",
         true,
         false,
         u"Icon cache cleared; Dock and Finder not restarted: /usr/bin/killall is not installed."_s,
         {},
         {u"Removed user icon store"_s, u"System icon store: not present"_s, u"/usr/bin/killall is not installed"_s,
          u"/usr/bin/killall is not installed"_s}},
        {"no Finder to restart",
         false,
         true,
         u"No icon store found; Dock restarted; Finder not restarted: "_s + noFinder + u"."_s,
         {u"Dock"_s},
         {u"System icon store: not present"_s, noFinder}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystemRoot mac;
        // Only the Finder call is scripted to fail with exit 1. The Dock call gets the tool's
        // default answer, which the expectations count as a restart.
        if (c.killall)
            mac.tool(kKillall).when({u"Finder"_s}).printsError(noFinder.toUtf8() + '\n').exitsWith(1);
        if (c.userStore)
            writeFile(home + u"/Library/Caches/com.apple.iconservices.store/store.index"_s, 4096);
        // The broker removes nothing and reports no error, so the system store counts as not
        // present.
        broker->onRemove = [](const QStringList&) { return PrivilegeBroker::RemovalResult{0, 0, {}}; };

        const TaskResult result = SystemHealthTasks::iconCache().execute({});
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.failures, 0);
        EXPECT_EQ(result.details, c.details);
        // filesProcessed counts only the user store, since the system store is absent in all three
        // cases.
        EXPECT_EQ(result.filesProcessed, c.userStore ? 1 : 0);
        EXPECT_EQ(result.servicesRefreshed, c.refreshed);
        EXPECT_EQ(result.log, c.log);
    }
}

// A disk mounted in the user's icon store or on it stays, and so does the system's store when the helper kept
// it: each is named as kept, never logged as an error nor taken for a store not found, and a run that cleared
// no store does not succeed.
TEST_F(SystemHealthTasksTest, IconCacheNamesEveryStoreKeptWhereAnotherDiskIsMounted)
{
    // The cases run inside runWithOwnMounts and hand back their outcome as text: either one block
    // of lines per case or a "skip: " reason.
    const auto answer = runWithOwnMounts([this](const QString&) -> QByteArray {
        const QString userStore = home + u"/Library/Caches/com.apple.iconservices.store"_s;
        struct Case {
            const char* name;
            QString mountAt; // empty: no user store
            PrivilegeBroker::RemovalResult system;
        };
        // A tmpfs inside the user store, a tmpfs on the user store itself, and a helper that
        // reports it kept the system store.
        const Case cases[] = {
            {"a disk inside the user's store", userStore + u"/mnt"_s, {1, 81920, {}}},
            {"a disk on the user's store", userStore, {0, 0, {}}},
            {"the system's store kept by the helper",
             {},
             {0, 0, {FileWalker::keptLine(u"com.apple.iconservices.store"_s, kSystemIconStore)}}},
        };
        QStringList lines;
        for (const Case& c : cases) {
            FakeSystemRoot mac;
            mac.tool(kKillall).prints("restarted\n");
            if (!c.mountAt.isEmpty()) {
                writeFile(userStore + u"/store.index"_s, 4096);
                QDir().mkpath(c.mountAt);
                // Mounting may be refused where the test runs. The errno name then becomes the
                // skip reason instead of a failure.
                if (::mount("tmpfs", QFile::encodeName(c.mountAt).constData(), "tmpfs", 0, "mode=0755") != 0)
                    return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
                // This file lives on the mounted disk, and the "left:" line checks that the run
                // did not delete it.
                writeFile(c.mountAt + u"/icons.db"_s, 4096);
            }
            broker->onRemove = [&c](const QStringList&) { return c.system; };
            const TaskResult result = SystemHealthTasks::iconCache().execute({});
            lines.append(QString::fromUtf8(c.name) + u": "_s + result.details + u" | success "_s +
                         QString::number(result.success) + u", stores "_s + QString::number(result.filesProcessed) +
                         u" | "_s + result.log.join(u" | "_s));
            // The mount's remaining files are listed and the mount is detached. Home is reset so
            // the next case starts without a store.
            if (!c.mountAt.isEmpty()) {
                lines.append(u"  left: "_s + QDir(c.mountAt).entryList(QDir::Files).join(u", "_s));
                ::umount2(QFile::encodeName(c.mountAt).constData(), MNT_DETACH);
            }
            resetHome(home);
        }
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    // A disk inside the store yields a partial removal that still counts the user store, so there
    // are 2 stores and the run succeeds. A disk on the store, or a store kept by the helper,
    // leaves nothing cleared, so the run fails, yet Dock and Finder are still restarted.
    EXPECT_EQ(answer->toStdString(),
              "a disk inside the user's store: Icon cache cleared; Dock and Finder restarted. Kept "
              "~/Library/Caches/com.apple.iconservices.store/mnt: another disk is mounted there. | success 1, stores "
              "2 | Removed user icon store in part | Kept ~/Library/Caches/com.apple.iconservices.store/mnt: another "
              "disk is mounted there | Removed system icon store | restarted | restarted\n"
              "  left: icons.db\n"
              "a disk on the user's store: Icon cache not cleared; Dock and Finder restarted. Kept "
              "~/Library/Caches/com.apple.iconservices.store: another disk is mounted there. | success 0, stores 0 | "
              "Kept ~/Library/Caches/com.apple.iconservices.store: another disk is mounted there | System icon "
              "store: not present | restarted | restarted\n"
              "  left: icons.db\n"
              "the system's store kept by the helper: Icon cache not cleared; Dock and Finder restarted. Kept "
              "/Library/Caches/com.apple.iconservices.store: another disk is mounted there. | success 0, stores 0 | "
              "Kept /Library/Caches/com.apple.iconservices.store: another disk is mounted there | restarted | "
              "restarted");
}

// ---- Disk reports ----

TEST_F(SystemHealthTasksTest, VerifyDiskShowsWhatTheVerificationPrintedElseWhyNot)
{
    struct Case {
        const char* name;
        ShellResult answer;
        QString report;
    };
    // The report is the output of stdout and stderr together with whitespace trimmed. A time-out
    // without output gets a fixed sentence, and whitespace-only stderr falls back to the exit
    // code.
    const Case cases[] = {
        {"a sound volume", resultOf(u"Started\nThe volume appears to be OK\n"_s, QString(), 0),
         u"Started\nThe volume appears to be OK"_s},
        {"a failed verification prints its reason", resultOf(u"Started\n"_s, u"error: 0x1 bad tree\n"_s, 8),
         u"Started\nerror: 0x1 bad tree"_s},
        {"a time-out with no output", resultOf(QString(), QString(), -1, true),
         u"The command did not finish in time and was stopped."_s},
        {"a dismissed prompt", resultOf(QString(), u"User canceled the administrator authorization."_s, 1),
         u"User canceled the administrator authorization."_s},
        {"silence", resultOf(QString(), u"  \n"_s, 3), u"Command failed with exit code 3."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so each case checks only its own batch and timeout.
        broker->batches.clear();
        broker->timeouts.clear();
        broker->onRunBatch = [&c](const QList<PrivilegeBroker::Command>&, double) {
            return QList<ShellResult>{c.answer};
        };
        EXPECT_EQ(SystemHealthTasks::verifyDisk().analyze().report, c.report);
        const PrivilegeBroker::Command verify{kDiskutil, {u"verifyVolume"_s, u"/"_s}};
        ASSERT_EQ(broker->batches.size(), 1);
        EXPECT_EQ(broker->batches[0], QList<PrivilegeBroker::Command>{verify});
        // Verification runs as one root command with a 600-second timeout.
        EXPECT_EQ(broker->timeouts, QList<double>{600.0});
    }
}

TEST_F(SystemHealthTasksTest, DiskInfoKeepsTheKeyLinesOfBothDescriptions)
{
    FakeSystemRoot mac;
    // Only lines starting with the wanted keys are kept, with their edges trimmed. Whole and
    // Mounted drop out, lower-case "smart status" does not match, and the stderr line is ignored
    // even though the tool exits with 1.
    mac.tool(kDiskutil)
        .prints("   Device Identifier:         disk3s1s1\n"
                "   Whole:                     No\n"
                "\t Volume Name:   Macintosh HD  \n"
                "   Mounted:                   Yes, contains Encrypted data\n"
                "   Encrypted\n"
                "   Solid State:               Yes\n"
                "   SMART Status:              Verified\n"
                "   smart status:              lower case\n")
        .printsError("Encrypted: from standard error\n")
        .exitsWith(1);
    // From the NVMe profile the heading, Model, Capacity, S.M.A.R.T. status and Link Width are
    // kept. The controller line and TRIM Support are not.
    mac.tool(kSystemProfiler)
        .prints("NVMExpress:\n"
                "    Apple SSD Controller:\n"
                "        Model: APPLE SSD AP0512Z\n"
                "        Capacity: 500.28 GB\n"
                "        TRIM Support: Yes\n"
                "        S.M.A.R.T. status: Verified\n"
                "        Link Width: x4\n");

    // The two sections sit under the headings "Startup volume" and "NVMe", separated by one blank
    // line.
    const QString report = *SystemHealthTasks::diskInfo().analyze().report;
    EXPECT_EQ(report.toStdString(), u"Startup volume\n"
                                    u"Device Identifier:         disk3s1s1\n"
                                    u"Volume Name:   Macintosh HD\n"
                                    u"Encrypted\n"
                                    u"Solid State:               Yes\n"
                                    u"SMART Status:              Verified\n"
                                    u"\n"
                                    u"NVMe\n"
                                    u"NVMExpress:\n"
                                    u"Model: APPLE SSD AP0512Z\n"
                                    u"Capacity: 500.28 GB\n"
                                    u"S.M.A.R.T. status: Verified\n"
                                    u"Link Width: x4"_s.toStdString());
    EXPECT_EQ(argumentsOf(mac.calls()),
              (QStringList{u"diskutil info /"_s, u"system_profiler SPNVMeDataType -detailLevel mini"_s}));
}

TEST_F(SystemHealthTasksTest, DiskInfoWithoutItsToolsIsItsTwoHeadings)
{
    FakeSystemRoot mac;
    // Without tools only the two headings remain. Execute still succeeds and logs the report's
    // non-empty lines.
    EXPECT_EQ(SystemHealthTasks::diskInfo().analyze().report, u"Startup volume\n\nNVMe"_s);
    const TaskResult result = SystemHealthTasks::diskInfo().execute({});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"Report generated."_s);
    EXPECT_EQ(result.log, (QStringList{u"Startup volume"_s, u"NVMe"_s}));
}

// ---- System report ----

class SystemReportTest : public SystemHealthTasksTest {
protected:
    void SetUp() override
    {
        SystemHealthTasksTest::SetUp();
        // Boot times are written in English and in UTC.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("TZ", "UTC");
        tzset();
    }
};

TEST_F(SystemReportTest, KeysFixTheOrderAndEverySourceAddsItsLines)
{
    FakeSystemRoot mac;
    // Keys are matched exactly and the first match wins, so "Model Name Extended" and the second
    // Memory line are ignored. The output order follows the key list, not the input.
    mac.tool(kSystemProfiler)
        .when({u"SPHardwareDataType"_s})
        .prints("Hardware:\n"
                "      Chip: Apple M2\n"
                "      Model Name Extended: not this\n"
                "      Model Name: MacBook Air\n"
                "      Memory: 16 GB\n"
                "      Memory: 32 GB\n")
        .when({u"SPPowerDataType"_s})
        .prints("      Condition: Normal\n"
                "      Cycle Count: 88\n"
                "      State of Charge (%): 54\n");
    // sw_vers lines are copied as printed, and blank lines are dropped.
    mac.tool(u"/usr/bin/sw_vers"_s).prints("ProductName:\t\tmacOS\n\nProductVersion:\t\t14.5\n");
    // The uptime line is trimmed and prefixed with "Uptime: ".
    mac.tool(u"/usr/bin/uptime"_s).prints("  9:01  up 2 days, 3 users\n\n");
    mac.tool(u"/usr/sbin/sysctl"_s).prints("{ sec = 1709543700, usec = 999 } Mon Mar  4 09:15:00 2024\n");
    QByteArray kexts = "Index Refs Address Size Wired Name (Version) UUID <Linked Against>\n"
                       "  12 0 0xfe 0x8 0x8 com.apple.driver.AppleACPI (1.0) AB\n";
    // Thirty third-party entries follow one com.apple entry and the header. The count is 30, but
    // only the first 20 are listed, with trailing whitespace trimmed.
    for (int i = 1; i <= 30; ++i)
        kexts += QByteArray("  ") + QByteArray::number(100 + i) + " 0 0xff 0x4 0x4 com.vendor.kext" +
                 QByteArray::number(i) + " (1.0) CD \t\n";
    mac.tool(u"/usr/bin/kmutil"_s).prints(kexts);
    // The thermal state is read from the host statistics, not from a tool.
    host->update([](FakeHostStatistics::Values& v) { v.thermalState = ThermalState::Serious; });

    const QString report = *SystemHealthTasks::systemReport().analyze().report;
    QStringList expected = {
        u"Model Name: MacBook Air"_s,
        u"Chip: Apple M2"_s,
        u"Memory: 16 GB"_s,
        u"ProductName:\t\tmacOS"_s,
        u"ProductVersion:\t\t14.5"_s,
        u"Uptime: 9:01  up 2 days, 3 users"_s,
        u"Last boot: Mar 4, 2024, 9:15 AM"_s,
        u"Battery Cycle Count: 88"_s,
        u"Battery Condition: Normal"_s,
        u"Battery State of Charge (%): 54"_s,
        u"Thermal state: serious"_s,
        u"Third-party kernel extensions loaded: 30"_s,
    };
    for (int i = 1; i <= 20; ++i)
        expected.append(u"  %1 0 0xff 0x4 0x4 com.vendor.kext%2 (1.0) CD"_s.arg(100 + i).arg(i));
    EXPECT_EQ(report.toStdString(), expected.join(u'\n').toStdString());

    // Tools are called in this order, so a change in call order fails here as well.
    EXPECT_EQ(argumentsOf(mac.calls()),
              (QStringList{u"system_profiler SPHardwareDataType -detailLevel mini"_s, u"sw_vers "_s, u"uptime "_s,
                           u"sysctl -n kern.boottime"_s, u"system_profiler SPPowerDataType -detailLevel mini"_s,
                           u"kmutil showloaded --no-kernel-components --list-only"_s}));
}

TEST_F(SystemReportTest, WithNothingToReadTheReportIsItsTwoStandingLines)
{
    // Tools that are not installed add no line; the kernel extensions were not counted, which is no count of none.
    FakeSystemRoot mac;
    // With no tools, only the thermal state and the kext line remain. A missing kmutil makes the
    // count "unknown", not 0.
    EXPECT_EQ(SystemHealthTasks::systemReport().analyze().report.value_or(QString()).toStdString(),
              "Thermal state: nominal\nThird-party kernel extensions loaded: unknown; /usr/bin/kmutil is not installed");

    // Failing tools add only what their standard output holds, and say that they did not answer; their words are
    // shown as text.
    mac.tool(u"/usr/bin/uptime"_s).printsError("uptime: no utmp\x1b[2J\n").exitsWith(1);
    mac.tool(u"/usr/bin/kmutil"_s).prints("Index Refs Address\n").printsError("com.vendor.x\n").exitsWith(71);
    // A value outside the named states is reported as critical.
    host->update([](FakeHostStatistics::Values& v) { v.thermalState = ThermalState(7); });
    LeftOutDisks failingLeftOut;
    TaskAnalysis failing;
    {
        const LeftOutDisks::Scope scope(&failingLeftOut);
        failing = SystemHealthTasks::systemReport().analyze();
    }
    EXPECT_EQ(failing.report.value_or(QString()).toStdString(),
              "Thermal state: critical\n"
              "Third-party kernel extensions loaded: unknown; kmutil showloaded did not answer: com.vendor.x.\n"
              "uptime did not answer: uptime: no utmp\\x1B[2J.");
    EXPECT_EQ(failingLeftOut.places().size(), 2);
}

// A boot time that could not be read (a system without the query, a failing sysctl) adds no line and
// nothing in its place, and leaves nothing out: no other line rests on it.
TEST_F(SystemReportTest, ABootTimeNotReadAddsNothingAndLeavesNothingOut)
{
    FakeSystemRoot mac;
    mac.tool(u"/usr/bin/kmutil"_s).prints("");
    mac.tool(u"/usr/bin/uptime"_s).prints(" 9:01  up 2 days\n");
    // One failure message is from a system without the query and one from a failing query. Neither
    // may add a line or a LeftOutDisks entry.
    const QByteArray failures[] = {"sysctl: cannot stat /proc/sys/kern/boottime: No such file or directory",
                                   "sysctl: unknown oid 'kern.boottime'"};
    for (const QByteArray& failure : failures) {
        SCOPED_TRACE(failure.toStdString());
        mac.tool(u"/usr/sbin/sysctl"_s).printsError(failure + '\n').exitsWith(255);
        LeftOutDisks leftOut;
        TaskAnalysis analysis;
        {
            const LeftOutDisks::Scope scope(&leftOut);
            analysis = SystemHealthTasks::systemReport().analyze();
        }
        EXPECT_EQ(analysis.report.value_or(QString()).toStdString(),
                  "Uptime: 9:01  up 2 days\nThermal state: nominal\nThird-party kernel extensions loaded: 0");
        EXPECT_EQ(leftOut.lines(), QStringList());
    }
}

TEST_F(SystemReportTest, TheFirstSecondsFieldIsTheBootTime)
{
    struct Case {
        QByteArray output;
        std::optional<QString> line;
    };
    // Only a "sec = N" field whose number fits gives a boot line. An overflowing number or the
    // unspaced "sec=" form gives none.
    const Case cases[] = {
        {"{ sec = 1709543700, usec = 421337 }", u"Last boot: Mar 4, 2024, 9:15 AM"_s},
        {"{ sec = 99999999999999999999999 }", std::nullopt},
        {"sec=1709543700", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        FakeSystemRoot mac;
        mac.tool(u"/usr/sbin/sysctl"_s).prints(c.output + '\n');
        const QString report = *SystemHealthTasks::systemReport().analyze().report;
        const QStringList lines = report.split(u'\n');
        // With no other tool set up, the report is the thermal and kext lines, preceded by the
        // boot line when one was read.
        EXPECT_EQ(lines.size(), c.line ? 3 : 2);
        if (c.line) {
            EXPECT_EQ(lines.first(), *c.line);
        }
    }
}

} // namespace
