/*
 * Unit tests for the eight maintenance tasks: their catalogue rows, what each finds on analysis,
 * and what each reports after executing. Each fixture case resets the home folder and installs a
 * fresh FakeDefaults and FakePrivilegeBroker as the shared instances the tasks use. FakeSystemRoot
 * supplies scripted system tools and records each call. Root commands reach the broker as batches,
 * answered either by a lambda returning canned ShellResults or by brokerRunsFakeTools, which runs
 * the scripted tools. Report text is built from hand-made ShellResults, while the .DS_Store walk
 * and diagnostic reports use real files under the reset home.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <latch>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "catalog/maintenance/DsStoreScan.h"
#include "catalog/maintenance/MaintenanceTasks.h"
#include "catalog/maintenance/TimeMachineReport.h"
#include "core/concurrency/Detached.h"
#include "core/shell/ShellRunner.h"
#include "platform/PathUtil.h"
#include "platform/Trash.h"
#include "platform/fake/FakeDefaults.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/QtPrinters.h"
#include "support/CatalogueRows.h"
#include "support/ScopedDataHome.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace quillar {

// Declared in quillar so that gtest finds it by argument-dependent lookup and a failed EXPECT_EQ
// prints every TaskResult field; details and log go to the global PrintTo overloads.
void PrintTo(const TaskResult& r, std::ostream* out)
{
    *out << "{success " << r.success << ", files " << r.filesProcessed << ", details ";
    ::PrintTo(r.details, out);
    *out << ", log ";
    ::PrintTo(r.log, out);
    *out << ", failures " << r.failures << (r.cancelled ? ", cancelled" : "") << '}';
}

} // namespace quillar

namespace {

// The details text a task gives when the authorization prompt was dismissed; cases expect it alone
// and as the suffix of log lines.
const QString kCancelledPrompt = u"Administrator authorization was cancelled."_s;

// Builds a ShellResult in field order output, error, exit code, cancelled, timed out, so cases
// state only the exit code and the parts they need.
ShellResult answer(qint32 exitCode, const QString& out = {}, const QString& err = {}, bool cancelled = false,
                   bool timedOut = false)
{
    return ShellResult{out, err, exitCode, cancelled, timedOut};
}

// ids and labels flatten items so a whole list is compared in one EXPECT_EQ.
QStringList ids(const TaskAnalysis& analysis)
{
    QStringList out;
    for (const CleanupItem& item : analysis.items)
        out.append(item.id);
    return out;
}

QStringList labels(const QList<CleanupItem>& items)
{
    QStringList out;
    for (const CleanupItem& item : items)
        out.append(item.label);
    return out;
}

// selectedItemIDs is left unset; the snapshot test shows an unset selection acts on every item,
// while an explicitly empty set acts on none.
ExecutionContext contextFor(const TaskAnalysis& analysis)
{
    ExecutionContext context;
    context.analysis = analysis;
    return context;
}

// Each case starts from an empty home folder, fresh settings and a recording privilege broker.
class MaintenanceTasksTest : public ::testing::Test {
protected:
    // The defaults and broker are replaced for every case, so settings written or commands
    // recorded by one case cannot reach the next.
    void SetUp() override
    {
        resetHome(home);
        defaults = std::make_shared<FakeDefaults>();
        Defaults::setShared(defaults);
        broker = std::make_shared<FakePrivilegeBroker>();
        PrivilegeBroker::setShared(broker);
    }

    // The home is reset after the case as well as before it, and the shared instances are cleared
    // so nothing keeps using this case's fakes.
    void TearDown() override
    {
        resetHome(home);
        PrivilegeBroker::setShared(nullptr);
        Defaults::setShared(nullptr);
    }

    // Every root command runs as the user against the fake tools, as the helper would run it.
    void brokerRunsFakeTools()
    {
        // Runs each command in order through ShellRunner with the broker's timeout, so the
        // scripted tools' output, error and exit code reach the task as the helper's answers.
        broker->onRunBatch = [](const QList<PrivilegeBroker::Command>& commands, double timeout) {
            QList<ShellResult> results;
            for (const auto& [executable, arguments] : commands)
                results.append(ShellRunner::run(executable, arguments, ShellRunner::Timeout(timeout)));
            return results;
        };
    }

    const QString home = PathUtil::home();
    std::shared_ptr<FakeDefaults> defaults;
    std::shared_ptr<FakePrivilegeBroker> broker;
};

// ---- The catalogue ----

TEST_F(MaintenanceTasksTest, CatalogueHoldsTheEightTasksInDisplayOrder)
{
    // Each row gives id, title, symbol name, risk, two flags, kind, deletion mode and description;
    // expectCatalogue checks them against MaintenanceTasks::all() in this order.
    const CatalogueRow rows[] = {
        {u"maint.tmSnapshots"_s, u"Time Machine Local Snapshots"_s, u"clock.arrow.circlepath"_s, RiskLevel::Moderate,
         true, false, TaskKind::Cleanup, DeletionMode::None,
         u"List local APFS snapshots and delete the ones you choose"_s},
        {u"maint.thinSnapshots"_s, u"Thin Local Snapshots"_s, u"arrow.down.right.and.arrow.up.left"_s,
         RiskLevel::Moderate, true, false, TaskKind::Action, DeletionMode::None,
         u"Ask macOS to free space by removing the oldest local snapshots"_s},
        {u"maint.diagnosticReports"_s, u"Crash & Diagnostic Reports"_s, u"exclamationmark.bubble"_s, RiskLevel::Safe,
         false, false, TaskKind::Cleanup, DeletionMode::Permanent,
         u"Remove crash reports, spin reports and diagnostics collected for your account"_s},
        {u"maint.dsStore"_s, u"Remove .DS_Store Files"_s, u"doc.badge.gearshape"_s, RiskLevel::Safe, false, false,
         TaskKind::Cleanup, DeletionMode::Permanent, u"Delete Finder's hidden .DS_Store files in your home folder"_s},
        {u"maint.purgeMemory"_s, u"Free Inactive Memory"_s, u"memorychip"_s, RiskLevel::Safe, true, true,
         TaskKind::Action, DeletionMode::None, u"Flush the disk cache held in RAM (the purge command)"_s},
        {u"maint.unifiedLog"_s, u"Erase Unified Log Archive"_s, u"text.book.closed"_s, RiskLevel::Elevated, true, false,
         TaskKind::Action, DeletionMode::None, u"Delete the stored system log database (can be several gigabytes)"_s},
        {u"maint.softwareUpdates"_s, u"Check Software Updates"_s, u"arrow.down.circle"_s, RiskLevel::Safe, false, true,
         TaskKind::Report, DeletionMode::None, u"List macOS updates available from Apple"_s},
        {u"maint.timeMachineStatus"_s, u"Time Machine Status"_s, u"clock.badge.checkmark"_s, RiskLevel::Safe, false,
         true, TaskKind::Report, DeletionMode::None,
         u"Backup destinations, latest backup, running backup and exclusions"_s},
    };
    expectCatalogue(MaintenanceTasks::all(), TaskCategory::Maintenance, rows);
}

// ---- Snapshots ----

TEST_F(MaintenanceTasksTest, SnapshotListingKeepsOnlyTimeMachineLinesUnchanged)
{
    struct Case {
        const char* name;
        QByteArray out;
        int exitCode;
        QStringList expected;
    };
    const QString a = u"com.apple.TimeMachine.2026-12-01-093000.local"_s;
    const QString b = u"com.apple.TimeMachine.2026-12-02-101500.local"_s;
    // The cases show that listSnapshots drops the heading and blank lines, keeps the other lines
    // with their spaces untouched, and ignores the exit code.
    const Case cases[] = {
        {"none", "Snapshots for disk /:\n", 0, {}},
        {"one", "Snapshots for disk /:\n" + a.toUtf8() + "\n", 0, {a}},
        {"many, untrimmed, heading and blank lines dropped",
         "Snapshots for disk /:\n\n" + a.toUtf8() + "\n  " + b.toUtf8() + " \n",
         0,
         {a, u"  "_s + b + u' '}},
        {"exit code not looked at", a.toUtf8() + "\n", 3, {a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystemRoot mac;
        mac.tool(u"/usr/bin/tmutil"_s).prints(c.out).exitsWith(c.exitCode);
        EXPECT_EQ(MaintenanceTasks::listSnapshots(), c.expected);
        // Each case also checks that tmutil was first called with "listlocalsnapshots /".
        EXPECT_EQ(mac.calls().at(0).arguments, (QStringList{u"listlocalsnapshots"_s, u"/"_s}));
    }
    // With no tmutil in the fake root, the listing is empty rather than an error.
    FakeSystemRoot withoutTmutil;
    EXPECT_EQ(MaintenanceTasks::listSnapshots(), QStringList{});
}

TEST_F(MaintenanceTasksTest, SnapshotAnalysesOfferEachSnapshotAndWarnWhenThereIsNone)
{
    FakeSystemRoot mac;
    // One tmutil is rescripted between analyses, so each analyze() runs the tool afresh.
    FakeTool& tmutil = mac.tool(u"/usr/bin/tmutil"_s);

    tmutil.prints("Snapshots for disk /:\n");
    // With nothing listed, tmSnapshots gives only its affected area, while thinSnapshots adds a
    // warning; neither sets a blocker.
    const TaskAnalysis none = MaintenanceTasks::tmSnapshots().analyze();
    EXPECT_EQ(none, (TaskAnalysis{.affectedAreas = {u"APFS local snapshots"_s}}));
    const TaskAnalysis thinNone = MaintenanceTasks::thinSnapshots().analyze();
    EXPECT_EQ(thinNone, (TaskAnalysis{.affectedAreas = {u"APFS local snapshots"_s},
                                      .warnings = {u"No local snapshots present."_s}}));
    EXPECT_TRUE(thinNone.blockers.isEmpty());

    // The second line shows how a label is made: every "com.apple.TimeMachine." and every ".local"
    // is removed, so "my.com.apple.TimeMachine.x.local.local" becomes "my.x".
    tmutil.prints("com.apple.TimeMachine.2026-12-01-093000.local\nmy.com.apple.TimeMachine.x.local.local\n");
    const TaskAnalysis two = MaintenanceTasks::tmSnapshots().analyze();
    // Two listed lines give two items and two estimated files, with size zero since no sizes are
    // read.
    EXPECT_EQ(two.estimatedFiles, 2);
    EXPECT_EQ(two.estimatedSize, 0);
    EXPECT_EQ(two.warnings,
              (QStringList{u"Snapshot sizes are not reported by macOS; the space is freed as purgeable."_s,
                           u"Administrator privileges are requested once."_s}));
    ASSERT_EQ(two.items.size(), 2);
    // The id keeps the full snapshot name, while the label is only the date part that the deletion
    // command receives.
    EXPECT_EQ(two.items[0], (CleanupItem{.id = u"com.apple.TimeMachine.2026-12-01-093000.local"_s,
                                         .label = u"2026-12-01-093000"_s,
                                         .detail = u"Local snapshot"_s,
                                         .count = 1,
                                         .requiresAdmin = true}));
    // Every occurrence goes, wherever it stands.
    EXPECT_EQ(two.items[1].label, u"my.x"_s);
    // thinSnapshots uses the same listing for its file estimate.
    EXPECT_EQ(MaintenanceTasks::thinSnapshots().analyze().estimatedFiles, 2);
}

TEST_F(MaintenanceTasksTest, SnapshotDeletionIsOneRootBatchSummarisedByWhatCameBack)
{
    TaskAnalysis analysis;
    // The items are built by hand, so execution is tested without tmutil; each id wraps its label
    // in the snapshot name.
    for (const char* date : {"2026-12-01-093000", "2026-12-02-101500", "2026-12-03-111500"})
        analysis.items.append(CleanupItem{.id = u"com.apple.TimeMachine.%1.local"_s.arg(QLatin1String(date)),
                                          .label = QString::fromLatin1(date)});
    // Four answers: success, a refusal with a message, a dismissed prompt recognised by "User
    // canceled.", and a cancelled run.
    const ShellResult ok = answer(0);
    const ShellResult refused = answer(126, {}, u"Refused by the helper policy"_s);
    const ShellResult dismissed = answer(1, {}, u"User canceled."_s);
    const ShellResult cancelled = answer(-1, {}, {}, /*cancelled=*/true);

    struct Case {
        const char* name;
        QList<ShellResult> results;
        TaskResult expected;
    };
    // filesProcessed counts answers with exit code 0, and success needs every item deleted. A
    // short batch without a cancel counts the missing items as failures: 3 items with one ok
    // answer give 1 of 3 and 2 failures. After a cancel, only the answered items count (1 of 2). A
    // cancel as the only answer gives Cancelled with no log, and no answer at all gives Failed.
    const Case cases[] = {
        {"all deleted",
         {ok, ok, ok},
         {.success = true,
          .filesProcessed = 3,
          .details = u"Deleted 3 of 3 local snapshots."_s,
          .log = {u"2026-12-01-093000: deleted"_s, u"2026-12-02-101500: deleted"_s, u"2026-12-03-111500: deleted"_s}}},
        {"two of three",
         {ok, refused, ok},
         {.filesProcessed = 2,
          .details = u"Deleted 2 of 3 local snapshots."_s,
          .log = {u"2026-12-01-093000: deleted"_s, u"2026-12-02-101500: Refused by the helper policy"_s,
                  u"2026-12-03-111500: deleted"_s},
          .failures = 1}},
        {"prompt dismissed",
         {dismissed, dismissed, dismissed},
         {.details = kCancelledPrompt,
          .log = {u"2026-12-01-093000: "_s + kCancelledPrompt, u"2026-12-02-101500: "_s + kCancelledPrompt,
                  u"2026-12-03-111500: "_s + kCancelledPrompt},
          .failures = 3}},
        {"cancelled while pending", {cancelled}, {.details = u"Cancelled"_s, .cancelled = true}},
        {"cancelled after the first",
         {ok, cancelled},
         {.filesProcessed = 1,
          .details = u"Deleted 1 of 2 local snapshots."_s,
          .log = {u"2026-12-01-093000: deleted"_s, u"2026-12-02-101500: Cancelled."_s},
          .failures = 1}},
        {"stopped early without a failure: the rest were not deleted",
         {ok},
         {.filesProcessed = 1,
          .details = u"Deleted 1 of 3 local snapshots."_s,
          .log = {u"2026-12-01-093000: deleted"_s},
          .failures = 2}},
        {"no result at all", {}, {.details = u"Failed"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh broker per case keeps batches and timeouts from piling up.
        broker = std::make_shared<FakePrivilegeBroker>();
        PrivilegeBroker::setShared(broker);
        // The broker returns the case's answers whatever it is sent, so the summary logic is
        // tested apart from any tool.
        broker->onRunBatch = [&c](const QList<PrivilegeBroker::Command>&, double) { return c.results; };
        EXPECT_EQ(MaintenanceTasks::tmSnapshots().execute(contextFor(analysis)), c.expected);
        // Whatever the answers, exactly one batch holding all three deletions is sent, with a
        // single timeout of 120.
        ASSERT_EQ(broker->batches.size(), 1);
        EXPECT_EQ(broker->batches[0],
                  (QList<PrivilegeBroker::Command>{
                      {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"2026-12-01-093000"_s}},
                      {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"2026-12-02-101500"_s}},
                      {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"2026-12-03-111500"_s}}}));
        EXPECT_EQ(broker->timeouts, QList<double>{120});
    }

    // Nothing selected: done at once, no command sent.
    broker = std::make_shared<FakePrivilegeBroker>();
    PrivilegeBroker::setShared(broker);
    ExecutionContext none = contextFor(analysis);
    // An explicitly empty set, unlike the unset selection from contextFor, selects nothing.
    none.selectedItemIDs = QSet<QString>{};
    EXPECT_EQ(MaintenanceTasks::tmSnapshots().execute(none),
              (TaskResult{.success = true, .details = u"No snapshots selected."_s}));
    EXPECT_TRUE(broker->batches.isEmpty());
}

// ---- Single root commands: thinning, purge, log erase ----

TEST_F(MaintenanceTasksTest, RootActionsReportTheCommandsOwnOutcome)
{
    FakeSystemRoot mac;
    // The scripted tools really run, so output, error and exit code come from each case's script.
    brokerRunsFakeTools();
    struct Case {
        const MaintenanceTask& task;
        QString tool;
        QStringList arguments;
        double timeout;
        QByteArray out, err;
        int exitCode;
        TaskResult expected;
    };
    // Each action has a fixed command line and timeout and a stock message on silent success.
    // Thinning's output becomes its details and log, while the log erase keeps its stock message
    // and logs the output. On failure, the error lines joined by spaces become the details and the
    // log holds output lines then error lines; with no text, the exit code is reported.
    const Case cases[] = {
        {MaintenanceTasks::thinSnapshots(),
         u"/usr/bin/tmutil"_s,
         {u"thinlocalsnapshots"_s, u"/"_s, u"20000000000"_s, u"4"_s},
         300,
         {},
         {},
         0,
         {.success = true, .details = u"Thinning requested."_s}},
        {MaintenanceTasks::thinSnapshots(),
         u"/usr/bin/tmutil"_s,
         {u"thinlocalsnapshots"_s, u"/"_s, u"20000000000"_s, u"4"_s},
         300,
         "Thinned local snapshots:\n2026-12-01-093000\n",
         {},
         0,
         {.success = true,
          .details = u"Thinned local snapshots:\n2026-12-01-093000"_s,
          .log = {u"Thinned local snapshots:"_s, u"2026-12-01-093000"_s}}},
        {MaintenanceTasks::purgeMemory(),
         u"/usr/sbin/purge"_s,
         {},
         60,
         {},
         {},
         0,
         {.success = true, .details = u"Inactive disk cache flushed."_s}},
        {MaintenanceTasks::purgeMemory(),
         u"/usr/sbin/purge"_s,
         {},
         60,
         "partial\n",
         "Unable to purge\nsecond\n",
         2,
         {.details = u"Unable to purge second"_s,
          .log = {u"partial"_s, u"Unable to purge"_s, u"second"_s},
          .failures = 1}},
        {MaintenanceTasks::unifiedLog(),
         u"/usr/bin/log"_s,
         {u"erase"_s, u"--all"_s},
         300,
         "Deleted selected logs\n",
         {},
         0,
         {.success = true, .details = u"Unified log archive erased."_s, .log = {u"Deleted selected logs"_s}}},
        {MaintenanceTasks::unifiedLog(),
         u"/usr/bin/log"_s,
         {u"erase"_s, u"--all"_s},
         300,
         {},
         {},
         1,
         {.details = u"Command failed with exit code 1."_s, .failures = 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.task.id + u' ' + QString::number(c.exitCode)).toStdString());
        // The same tool is rescripted for each case, so a later case replaces an earlier script.
        mac.tool(c.tool).prints(c.out).printsError(c.err).exitsWith(c.exitCode);
        // Clearing the records lets each case expect exactly one batch of one command.
        broker->batches.clear();
        broker->timeouts.clear();
        EXPECT_EQ(c.task.execute(ExecutionContext{}), c.expected);
        EXPECT_EQ(broker->batches, (QList<QList<PrivilegeBroker::Command>>{{{c.tool, c.arguments}}}));
        EXPECT_EQ(broker->timeouts, QList<double>{c.timeout});
    }

    // Cancelling the run while the command is pending, and the dismissed prompt, for each of the three.
    for (const MaintenanceTask* task :
         {&MaintenanceTasks::thinSnapshots(), &MaintenanceTasks::purgeMemory(), &MaintenanceTasks::unifiedLog()}) {
        SCOPED_TRACE(task->id.toStdString());
        // A cancelled answer gives only Cancelled with no log, even though it carried output.
        broker->onRunBatch = [](const QList<PrivilegeBroker::Command>&, double) {
            return QList<ShellResult>{answer(-1, u"half"_s, {}, /*cancelled=*/true)};
        };
        EXPECT_EQ(task->execute(ExecutionContext{}), (TaskResult{.details = u"Cancelled"_s, .cancelled = true}));
        // "User canceled." on standard error becomes kCancelledPrompt; it still counts as one
        // failure and is logged.
        broker->onRunBatch = [](const QList<PrivilegeBroker::Command>&, double) {
            return QList<ShellResult>{answer(1, {}, u"User canceled."_s)};
        };
        EXPECT_EQ(task->execute(ExecutionContext{}),
                  (TaskResult{.details = kCancelledPrompt, .log = {u"User canceled."_s}, .failures = 1}));
    }
}

TEST_F(MaintenanceTasksTest, UnifiedLogAnalysisMeasuresBothArchiveFolders)
{
    FakeSystemRoot mac;
    // Two files sit under the two archive folders and one outside them, so estimatedSize sums the
    // allocated bytes of the first two only.
    writeFile(mac.physical(u"/private/var/db/diagnostics/Persist/one.tracev3"_s), 3 * 4096);
    writeFile(mac.physical(u"/private/var/db/uuidtext/4F/0A1B"_s), 4096);
    writeFile(mac.physical(u"/private/var/db/other/not-counted"_s), 4096);
    const TaskAnalysis analysis = MaintenanceTasks::unifiedLog().analyze();
    EXPECT_EQ(analysis,
              (TaskAnalysis{.estimatedSize =
                                allocatedBytes(mac.physical(u"/private/var/db/diagnostics/Persist/one.tracev3"_s)) +
                                allocatedBytes(mac.physical(u"/private/var/db/uuidtext/4F/0A1B"_s)),
                            .affectedAreas = {u"/var/db/diagnostics"_s, u"/var/db/uuidtext"_s},
                            .warnings = {u"Past system logs will no longer be available in Console."_s}}));
    // However the file system rounds, the four blocks written are at least counted.
    EXPECT_GE(analysis.estimatedSize, 4 * 4096);
}

// ---- Reports ----

TEST_F(MaintenanceTasksTest, SoftwareUpdateReportSearchesBothStreams)
{
    struct Case {
        const char* name;
        ShellResult result;
        QString expected;
    };
    // The up-to-date phrase is found on standard error too, and a listing is returned without its
    // final newline. A failure or timeout gives a "did not answer" line with the reason, after any
    // partial output.
    const Case cases[] = {
        {"up to date, said on stderr only",
         answer(0, u"Software Update Tool\n\nFinding available software\n"_s, u"No new software available.\n"_s),
         u"macOS is up to date."_s},
        {"updates listed unchanged",
         answer(0, u"Software Update found the following new or updated software:\n* Label: macOS 15.2\n"_s),
         u"Software Update found the following new or updated software:\n* Label: macOS 15.2"_s},
        {"silent failure", answer(2), u"softwareupdate -l did not answer: Command failed with exit code 2."_s},
        {"timed out", answer(15, {}, {}, false, true),
         u"softwareupdate -l did not answer: The command did not finish in time and was stopped."_s},
        {"stopped part way, though it began to list", answer(15, u"Finding available software\n"_s, {}, false, true),
         u"Finding available software\nsoftwareupdate -l did not answer: The command did not finish in time and was "
         u"stopped."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaintenanceTasks::softwareUpdateReport(c.result), c.expected);
    }

    FakeSystemRoot mac;
    // The fake root has no softwareupdate yet, so the report says it is not installed.
    EXPECT_EQ(MaintenanceTasks::softwareUpdates().analyze().report, u"/usr/sbin/softwareupdate is not installed"_s);
    mac.tool(u"/usr/sbin/softwareupdate"_s).printsError("No new software available.\n");
    EXPECT_EQ(MaintenanceTasks::softwareUpdates().analyze().report, u"macOS is up to date."_s);
    // The report runs the tool with "-l" alone.
    EXPECT_EQ(mac.calls(u"/usr/sbin/softwareupdate"_s).at(0).arguments, QStringList{u"-l"_s});
}

TEST_F(MaintenanceTasksTest, TimeMachineReportLinesFallBackOnEveryFailure)
{
    // Each case copies this full set of readings and changes some of them, so its expected lines
    // differ from "all answered" only where the change lands.
    MaintenanceTasks::TimeMachineReadings base;
    base.destinations = answer(0, u"Name : Backup\nMount Point : /Volumes/Backup\n"_s);
    base.latestBackup = answer(0, u"/Volumes/Backup/2026-12-02-101500\n"_s);
    base.status = answer(0, u"{\n    Running = 0;\n}\n"_s);
    base.autoBackup = answer(0, u"1\n"_s);
    base.snapshots = 2;
    // Exit code 1 with the missing-key error gives no exclusions line at all.
    base.exclusions = answer(1, {}, u"The domain/default pair does not exist\n"_s); // no exclusions set
    const QString none = u"Latest backup: none available (destination not mounted or never backed up)"_s;

    struct Case {
        const char* name;
        std::function<void(MaintenanceTasks::TimeMachineReadings&)> change;
        QStringList expected;
    };
    // A failed latestbackup gives "none available" even if it printed a path; a timeout or signal
    // gives "unknown" with the reason. A Running value other than 1 reads as no, though a
    // non-number drops that line. A failed status reports its output as the reason. AutoBackup 0
    // reads as OFF after trimming, and a missing key as unknown. Array exclusions keep absolute
    // paths, quoted or not, and drop relative ones.
    const Case cases[] = {
        {"all answered",
         [](auto&) {},
         {u"Name : Backup\nMount Point : /Volumes/Backup"_s, u"Latest backup: /Volumes/Backup/2026-12-02-101500"_s,
          u"Backup running now: no"_s, u"Automatic backups: on"_s, u"Local snapshots on this disk: 2"_s}},
        {"never set up, running, automatic backups off",
         [](auto& r) {
             r.destinations = answer(0, {}, u"tmutil: No destinations configured.\n"_s);
             r.latestBackup = answer(1, u"/Volumes/Backup/old\n"_s);
             r.status = answer(0, u"Running = 1;"_s);
             r.autoBackup = answer(0, u" 0 \n"_s);
             r.snapshots = 0;
         },
         {u"No Time Machine destination configured."_s, none, u"Backup running now: yes"_s, u"Automatic backups: OFF"_s,
          u"Local snapshots on this disk: 0"_s}},
        {"tmutil missing, key absent, odd running value",
         [](auto& r) {
             r.destinations = answer(-1, {}, u"/usr/bin/tmutil is not installed"_s);
             r.latestBackup = answer(0);
             r.status = answer(0, u"Running = 7;"_s);
             r.autoBackup = answer(1, {}, u"The domain/default pair does not exist\n"_s);
         },
         {u"/usr/bin/tmutil is not installed"_s, none, u"Backup running now: no"_s, u"Automatic backups: unknown"_s,
          u"Local snapshots on this disk: 2"_s}},
        {"no running line without a match, timed-out latest backup",
         [](auto& r) {
             r.status = answer(0, u"Running = yes;"_s);
             r.latestBackup = answer(15, u"/Volumes/Backup/partial\n"_s, {}, false, true);
         },
         {u"Name : Backup\nMount Point : /Volumes/Backup"_s,
          u"Latest backup: unknown; tmutil latestbackup did not answer: The command did not finish in time and was "
          u"stopped."_s,
          u"Automatic backups: on"_s, u"Local snapshots on this disk: 2"_s}},
        {"latest backup crashed after printing a path, status failed",
         [](auto& r) {
             r.latestBackup = answer(-1, u"/Volumes/Backup/partial\n"_s);
             // The signal is named in the reason even though the tool printed a path first.
             r.latestBackup.signal = SIGSEGV;
             r.status = answer(2, u"Running = 1;"_s);
         },
         {u"Name : Backup\nMount Point : /Volumes/Backup"_s,
          u"Latest backup: unknown; tmutil latestbackup did not answer: The command was ended by SIGSEGV."_s,
          u"Automatic backups: on"_s, u"tmutil status did not answer: Running = 1;."_s,
          u"Local snapshots on this disk: 2"_s}},
        {"exclusions in the property-list array form",
         [](auto& r) {
             r.exclusions = answer(0, u"(\n    \"/Users/me/Downloads\",\n    \"/Library/Caches\",\n"
                                      u"    \"relative/path\",\n    /Volumes/Scratch\n)\n"_s);
         },
         {u"Name : Backup\nMount Point : /Volumes/Backup"_s, u"Latest backup: /Volumes/Backup/2026-12-02-101500"_s,
          u"Backup running now: no"_s, u"Automatic backups: on"_s, u"Local snapshots on this disk: 2"_s,
          u"Excluded paths (3):"_s, u"  /Users/me/Downloads"_s, u"  /Library/Caches"_s, u"  /Volumes/Scratch"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaintenanceTasks::TimeMachineReadings readings = base;
        c.change(readings);
        EXPECT_EQ(MaintenanceTasks::timeMachineReport(readings), c.expected.join(u'\n'));
    }

    // 31 exclusions: all counted, 30 listed.
    MaintenanceTasks::TimeMachineReadings many = base;
    // Builds 31 quoted paths in the array form, one per line.
    QString printed = u"(\n"_s;
    for (int i = 1; i <= 31; ++i)
        printed += u"    \"/Excluded/%1\",\n"_s.arg(i);
    many.exclusions = answer(0, printed + u")\n"_s);
    const QStringList lines = MaintenanceTasks::timeMachineReport(many).split(u'\n');
    const qsizetype heading = lines.indexOf(u"Excluded paths (31):"_s);
    ASSERT_GE(heading, 0);
    // The heading counts all 31, but only 30 lines follow it, the last being the 30th path.
    EXPECT_EQ(lines.size() - heading - 1, 30);
    EXPECT_EQ(lines.last(), u"  /Excluded/30"_s);
}

TEST_F(MaintenanceTasksTest, TimeMachineStatusRunsItsSixReadsInOrder)
{
    FakeSystemRoot mac;
    // when() matches by leading arguments, as the listlocalsnapshots call made with "/" shows;
    // latestbackup and status fall to otherwise() and exit 1.
    mac.tool(u"/usr/bin/tmutil"_s)
        .when({u"destinationinfo"_s})
        .prints("No destinations configured\n")
        .when({u"listlocalsnapshots"_s})
        .prints("com.apple.TimeMachine.2026-12-01-093000.local\n")
        .otherwise()
        .exitsWith(1);
    // Every key but ExcludeByPath reads 1, so AutoBackup reads as on.
    mac.tool(u"/usr/bin/defaults"_s)
        .when({u"read"_s, u"/Library/Preferences/com.apple.TimeMachine"_s, u"ExcludeByPath"_s})
        .prints("(\n    \"/Library/Caches\"\n)\n")
        .otherwise()
        .prints("1\n");

    const MaintenanceTask& task = MaintenanceTasks::timeMachineStatus();
    // latestbackup's failure gives "none available", while status's silent failure gives the
    // exit-code reason.
    EXPECT_EQ(task.analyze().report,
              u"No Time Machine destination configured.\n"
              u"Latest backup: none available (destination not mounted or never backed up)\n"
              u"Automatic backups: on\ntmutil status did not answer: Command failed with exit code 1.\n"
              u"Local snapshots on this disk: 1\nExcluded paths (1):\n  /Library/Caches"_s);

    QStringList order;
    for (const FakeToolCall& call : mac.calls())
        order.append(QFileInfo(call.tool).fileName() + u' ' + call.arguments.join(u' '));
    EXPECT_EQ(order, (QStringList{u"tmutil destinationinfo"_s, u"tmutil latestbackup"_s, u"tmutil status"_s,
                                  u"defaults read /Library/Preferences/com.apple.TimeMachine AutoBackup"_s,
                                  u"tmutil listlocalsnapshots /"_s,
                                  u"defaults read /Library/Preferences/com.apple.TimeMachine ExcludeByPath"_s}));
}

// ---- Diagnostic reports and .DS_Store files ----

TEST_F(MaintenanceTasksTest, DiagnosticReportsAreTheEntriesOfTheUsersReportFolder)
{
    // The crash file and the Retired folder are in the report folder; Other.log sits beside that
    // folder and must survive.
    writeFile(home + u"/Library/Logs/DiagnosticReports/Editor.crash"_s, 4096);
    writeFile(home + u"/Library/Logs/DiagnosticReports/Retired/Mail.spin"_s, 2 * 4096);
    writeFile(home + u"/Library/Logs/Other.log"_s, 4096);
    const MaintenanceTask& task = MaintenanceTasks::diagnosticReports();
    const TaskAnalysis analysis = task.analyze();
    // Items are the report folder's direct entries, so Retired is offered as one folder, not the
    // file inside it.
    EXPECT_EQ(ids(analysis), (QStringList{home + u"/Library/Logs/DiagnosticReports/Retired"_s,
                                          home + u"/Library/Logs/DiagnosticReports/Editor.crash"_s}));
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"~/Library/Logs/DiagnosticReports"_s});

    const TaskResult result = task.execute(contextFor(analysis));
    EXPECT_TRUE(result.success) << result.details.toStdString();
    EXPECT_TRUE(result.details.contains(u"reports"_s)) << result.details.toStdString();
    // Nothing is left in the report folder after execution.
    EXPECT_EQ(QDir(home + u"/Library/Logs/DiagnosticReports"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{});
    EXPECT_TRUE(QFile::exists(home + u"/Library/Logs/Other.log"_s));
}

TEST_F(MaintenanceTasksTest, DsStoreWalkSkipsHeavyFoldersAtTheirDepth)
{
    // Home's own file and files in plain subfolders are offered, as are a Library or .Trash below
    // the top level and a .bundle folder.
    for (const QString& offered : {u"/.DS_Store"_s, u"/Projects/site/.DS_Store"_s, u"/Projects/Library/.DS_Store"_s,
                                   u"/Projects/.Trash/.DS_Store"_s, u"/Projects/site/app.bundle/.DS_Store"_s})
        writeFile(home + offered, 4096);
    // Skipped: the top-level Library and .Trash; node_modules, .git, .build, DerivedData,
    // .photoslibrary and .app at any depth; and names that only resemble .DS_Store.
    for (const QString& skipped :
         {u"/Library/.DS_Store"_s, u"/Library/Preferences/.DS_Store"_s, u"/.Trash/.DS_Store"_s,
          u"/Projects/site/node_modules/pkg/.DS_Store"_s, u"/Projects/.git/.DS_Store"_s, u"/Code/.build/x/.DS_Store"_s,
          u"/Code/DerivedData/.DS_Store"_s, u"/Pictures/Photos Library.photoslibrary/.DS_Store"_s,
          u"/Applications/Tool.app/Contents/.DS_Store"_s, u"/Projects/site/DS_Store"_s, u"/Projects/.DS_Store.bak"_s})
        writeFile(home + skipped, 4096);
    // The folder and the symlink named .DS_Store are not offered, leaving only the five regular
    // files.
    makeFolder(home + u"/Odd/.DS_Store"_s); // a folder with the name is not Finder's file
    makeFolder(home + u"/Linked"_s);
    makeSymlink(home + u"/.DS_Store"_s, home + u"/Linked/.DS_Store"_s);

    QList<CleanupItem> items = MaintenanceTasks::scanDsStore(home);
    // The walk's order is the file system's, so items are sorted by id before comparing; each
    // label is the containing folder, with home shown as ~.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(labels(items), (QStringList{u"~"_s, u"~/Projects/.Trash"_s, u"~/Projects/Library"_s, u"~/Projects/site"_s,
                                          u"~/Projects/site/app.bundle"_s}));
    ASSERT_EQ(items.size(), 5);
    // size is the allocated size, and count is one per file.
    EXPECT_EQ(items[0], (CleanupItem{.id = home + u"/.DS_Store"_s,
                                     .label = u"~"_s,
                                     .path = home + u"/.DS_Store"_s,
                                     .size = allocatedBytes(home + u"/.DS_Store"_s),
                                     .count = 1}));

    const TaskAnalysis analysis = MaintenanceTasks::dsStore().analyze();
    EXPECT_EQ(analysis.items.size(), 5);
    EXPECT_EQ(analysis.estimatedFiles, 5);
    // analyze walks the home folder and adds no warnings here.
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"Home folder"_s});
    EXPECT_TRUE(analysis.warnings.isEmpty());
}

TEST_F(MaintenanceTasksTest, DsStoreWalkNeverOffersWhatIsInTheTrash)
{
    // Each case places the data home differently, so the Trash location the walk skips follows it.
    for (const DataHomeCase& c : dataHomeCases(home)) {
        SCOPED_TRACE(c.name);
        resetHome(home);
        const ScopedDataHome data(c.folder, c.linkTarget);
        writeFile(home + u"/Projects/site/.DS_Store"_s, 4096);
        // After the move the file lives in the Trash and must not be offered.
        ASSERT_TRUE(Trash::shared()->moveToTrash(home + u"/Projects/site"_s).ok);
        // A folder that only bears the Trash's names is walked.
        writeFile(home + u"/Documents/Trash/files/kept/.DS_Store"_s, 4096);

        EXPECT_EQ(labels(MaintenanceTasks::scanDsStore(home)), QStringList{u"~/Documents/Trash/files/kept"_s});
    }
}

TEST_F(MaintenanceTasksTest, DsStoreWalkStopsAtItsLimitsAndOnCancellation)
{
    // Six folders each hold one file, so limits can be counted exactly.
    const QString root = home + u"/Walk"_s;
    for (int i = 0; i < 6; ++i)
        writeFile(root + u"/F%1/.DS_Store"_s.arg(i), 4096);

    // maxItems caps the number of items returned.
    EXPECT_EQ(MaintenanceTasks::scanDsStore(root, {.maxItems = 4}).size(), 4);
    EXPECT_EQ(MaintenanceTasks::scanDsStore(root, {.maxItems = 6}).size(), 6);
    // Each folder and its file are two entries: the fourth entry is the second file.
    EXPECT_EQ(MaintenanceTasks::scanDsStore(root, {.maxEntries = 3}).size(), 1);
    EXPECT_EQ(MaintenanceTasks::scanDsStore(root, {.maxEntries = 4}).size(), 2);

    for (const qint64 interval : {qint64(1), qint64(2000)}) {
        SCOPED_TRACE(interval);
        // The latch holds the walk until cancel() has been called, so it always starts already
        // cancelled.
        auto started = std::make_shared<std::latch>(1);
        auto task = detached(TaskPriority::UserInitiated, [&, started, interval] {
            started->wait(); // cancelled before the walk begins
            return MaintenanceTasks::scanDsStore(root, {.cancelCheckInterval = interval});
        });
        task.cancel();
        started->count_down();
        // With an interval of 1 the walk checks at once and returns nothing; at 2000 it visits all
        // twelve entries before any check and returns all six files.
        EXPECT_EQ(task.result().size(), interval == 1 ? 0 : 6);
    }
}

TEST_F(MaintenanceTasksTest, DsStoreFilesAreDeletedForGoodEvenWithTheTrashSettingOn)
{
    // The trash setting is on, yet the .DS_Store file must be deleted for good.
    defaults->setValue(u"trashInsteadOfDelete"_s, true);
    writeFile(home + u"/A/.DS_Store"_s, 4096);
    writeFile(home + u"/B/.DS_Store"_s, 4096);
    const MaintenanceTask& task = MaintenanceTasks::dsStore();
    const TaskAnalysis analysis = task.analyze();
    ExecutionContext context = contextFor(analysis);
    // Only A's file is selected, so B's must remain.
    context.selectedItemIDs = QSet<QString>{home + u"/A/.DS_Store"_s};

    const TaskResult result = task.execute(context);
    EXPECT_TRUE(result.success) << result.details.toStdString();
    EXPECT_EQ(result.filesProcessed, 1);
    EXPECT_TRUE(result.details.contains(u".DS_Store files"_s)) << result.details.toStdString();
    EXPECT_FALSE(existsNoFollow(home + u"/A/.DS_Store"_s));
    EXPECT_TRUE(existsNoFollow(home + u"/B/.DS_Store"_s));
    // The Trash's files folder stays empty, showing the file was not moved there.
    EXPECT_EQ(QDir(home + u"/.local/share/Trash/files"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{});
}

} // namespace
