/*
 * Tests the TB builders and helpers. The builders turn a parameter struct into a MaintenanceTask
 * of one kind (cleanup, administrator cleanup, action or report), and the helpers are adminBatch,
 * runningNames, formatDate, canRead and developerTools. Before each test the fixture installs a
 * shared FakeDefaults and FakePrivilegeBroker, a work folder under home, and a Trash of the test's
 * own. Most tests call analyze() first and then execute() with a context that carries that
 * analysis, because execute deletes only what the analysis listed. The tests then check the
 * TaskResult and what the fakes recorded. TearDown clears every shared fake, so no test sees the
 * fakes of the one before it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include "core/builders/DeveloperTools.h"
#include "core/builders/TB.h"
#include "core/concurrency/Detached.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeRunningApplications.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/ScopedDataHome.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

class TBTest : public ::testing::Test {
protected:
    // The fakes are installed as the shared instances, so the TB code under test reads settings
    // and asks for privileges through them. The work folder is created fresh for each test.
    void SetUp() override
    {
        defaults = std::make_shared<FakeDefaults>();
        Defaults::setShared(defaults);
        broker = std::make_shared<FakePrivilegeBroker>();
        PrivilegeBroker::setShared(broker);
        work = PathUtil::home() + u"/tb-work"_s;
        makeFolder(work);
        // What a cleanup moves to the Trash goes to a Trash of the test's own, gone with it.
        dataHome = std::make_unique<ScopedDataHome>(PathUtil::home() + u"/tb-data"_s);
    }
    // dataHome is dropped before its folder is removed, so the scoped data home ends before its
    // files go. RunningApplications is cleared too because one test installs a fake list of
    // running applications.
    void TearDown() override
    {
        dataHome.reset();
        QDir(PathUtil::home() + u"/tb-data"_s).removeRecursively();
        QDir(work).removeRecursively();
        PrivilegeBroker::setShared(nullptr);
        Defaults::setShared(nullptr);
        RunningApplications::setShared(nullptr);
    }

    // Writes the trashInsteadOfDelete setting. The cases below show that it decides the trash
    // warning and the verb only when the cleanup's own deletion mode is Trash.
    void setTrash(bool on) { defaults->setValue(u"trashInsteadOfDelete"_s, on); }

    // A cleanup over the children of the work folder.
    TB::Cleanup cleanupOverWork(DeletionMode deletion)
    {
        // Builds the cleanup with one target: the work folder at children granularity, so each
        // direct child of the folder becomes one item. The lambda copies the path when the cleanup
        // is built, so it never reads the fixture field later.
        return TB::Cleanup{
            .id = u"storage.sample"_s,
            .name = u"Sample"_s,
            .deletion = deletion,
            .noun = u"samples"_s,
            .areas = {u"Work"_s},
            .warnings = [] { return QStringList{u"Own warning."_s}; },
            .targets =
                [folder = work] {
                    Cleaner::Target target;
                    target.path = folder;
                    target.granularity = Cleaner::Granularity::children();
                    return QList<Cleaner::Target>{target};
                },
        };
    }

    // The analysis in the context is what execute works from. An ExecutionContext with no analysis
    // deletes nothing (see CleanupWithoutAnAnalysisDeletesNothing).
    static ExecutionContext contextFor(const TaskAnalysis& analysis)
    {
        ExecutionContext context;
        context.analysis = analysis;
        return context;
    }

    std::shared_ptr<FakeDefaults> defaults;
    std::shared_ptr<FakePrivilegeBroker> broker;
    QString work;
    std::unique_ptr<ScopedDataHome> dataHome;
};

// Builds a scripted broker answer from an exit code and the two output streams.
ShellResult resultWith(int exitCode, const QString& out = {}, const QString& err = {})
{
    ShellResult r;
    r.exitCode = exitCode;
    r.stdout = out;
    r.stderr = err;
    return r;
}

// Each builder fixes some flags whatever it is given. The admin cleanup becomes requiresAdmin, not
// reversible, and Permanent, though only its risk was passed. The report ends up Safe and
// reversible. Actions delete nothing. None of the four sets readState or setState.
TEST_F(TBTest, BuildersFixTheFlagsOfTheirKind)
{
    const MaintenanceTask cleanup =
        TB::cleanup({.risk = RiskLevel::Moderate, .reversible = true, .deletion = DeletionMode::Trash});
    const MaintenanceTask admin = TB::adminCleanup({.risk = RiskLevel::Elevated});
    const MaintenanceTask action = TB::action({.risk = RiskLevel::Moderate, .admin = true, .reversible = true});
    const MaintenanceTask report = TB::report({.admin = true});

    struct Row {
        const MaintenanceTask* task;
        RiskLevel risk;
        bool admin;
        bool reversible;
        TaskKind kind;
        DeletionMode deletion;
    };
    const Row rows[] = {
        {&cleanup, RiskLevel::Moderate, false, true, TaskKind::Cleanup, DeletionMode::Trash},
        {&admin, RiskLevel::Elevated, true, false, TaskKind::Cleanup, DeletionMode::Permanent},
        {&action, RiskLevel::Moderate, true, true, TaskKind::Action, DeletionMode::None},
        {&report, RiskLevel::Safe, true, true, TaskKind::Report, DeletionMode::None},
    };
    for (const Row& row : rows) {
        // Names the kind in any failure message, since the rows share one set of checks.
        SCOPED_TRACE(rawValue(row.kind).toStdString());
        EXPECT_EQ(row.task->riskLevel, row.risk);
        EXPECT_EQ(row.task->requiresAdmin, row.admin);
        EXPECT_EQ(row.task->reversible, row.reversible);
        EXPECT_EQ(row.task->kind, row.kind);
        EXPECT_EQ(row.task->deletion, row.deletion);
        EXPECT_FALSE(row.task->readState);
        EXPECT_FALSE(row.task->setState);
    }
}

// The trash warning is added only for Trash mode with the setting on. Permanent with the setting
// on still says "Removed", and Trash with the setting off behaves like Permanent.
TEST_F(TBTest, CleanupFollowsTheTrashSettingInWarningsAndVerb)
{
    struct Case {
        DeletionMode deletion;
        bool trashSetting;
        bool expectTrashWarning;
        QString verb;
    };
    const Case cases[] = {
        {DeletionMode::Trash, true, true, u"Moved to Trash"_s},
        {DeletionMode::Trash, false, false, u"Removed"_s},
        {DeletionMode::Permanent, true, false, u"Removed"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.deletion).toStdString() + (c.trashSetting ? " on" : " off"));
        setTrash(c.trashSetting);
        // The file is written again in each case because the previous case's execute removed it.
        const QString file = work + u"/item.bin"_s;
        writeFile(file, qint64(8192));
        const MaintenanceTask task = TB::cleanup(cleanupOverWork(c.deletion));

        const TaskAnalysis analysis = task.analyze();
        QStringList expectedWarnings{u"Own warning."_s};
        if (c.expectTrashWarning)
            expectedWarnings.append(TB::kTrashWarning.toString());
        EXPECT_EQ(analysis.warnings, expectedWarnings);
        ASSERT_EQ(analysis.items.size(), 1);
        EXPECT_EQ(analysis.affectedAreas, QStringList{u"Work"_s});

        const TaskResult result = task.execute(contextFor(analysis));
        EXPECT_TRUE(result.success) << result.details.toStdString();
        // The noun is used exactly as given, so one item reads "1 samples" and the count is not
        // matched to it.
        EXPECT_TRUE(result.details.startsWith(c.verb + u" 1 samples ("_s)) << result.details.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

// bundle holds 300 one-byte files and single.bin holds 4096 bytes. The count is 300 + 1 = 301
// files over only 2 items, so estimatedFiles sums the files inside each item. bundle still sorts
// first, so the size being compared is not the bytes of content alone.
TEST_F(TBTest, CleanupEstimateCountsFilesNotItems)
{
    for (int i = 0; i < 300; ++i)
        writeFile(work + u"/bundle/f%1"_s.arg(i), qint64(1));
    writeFile(work + u"/single.bin"_s, qint64(4096));
    const TaskAnalysis analysis = TB::cleanup(cleanupOverWork(DeletionMode::Permanent)).analyze();
    ASSERT_EQ(analysis.items.size(), 2);
    EXPECT_EQ(analysis.estimatedFiles, 301);
    EXPECT_EQ(analysis.estimatedSize, analysis.items[0].size + analysis.items[1].size);
    EXPECT_EQ(analysis.items[0].label, u"bundle"_s); // largest first
}

// Blockers are asked for again at execute time, so a clean analysis does not promise a run. The
// blockers are joined with a space into the details, count as one failure, and nothing is
// processed, logged or removed.
TEST_F(TBTest, CleanupBlockerThatAppearsAfterTheAnalysisStopsTheRunUntouched)
{
    const QString file = work + u"/keep.bin"_s;
    writeFile(file, qint64(4096));
    // The flag is shared so that the blockers lambda copied into the task sees the later store.
    auto blocked = std::make_shared<std::atomic<bool>>(false);
    TB::Cleanup parameters = cleanupOverWork(DeletionMode::Permanent);
    parameters.blockers = [blocked] {
        return blocked->load() ? QStringList{u"Quit Thing first."_s, u"And the other."_s} : QStringList{};
    };
    const MaintenanceTask task = TB::cleanup(parameters);

    const TaskAnalysis analysis = task.analyze();
    EXPECT_TRUE(analysis.blockers.isEmpty());
    ASSERT_EQ(analysis.items.size(), 1);

    blocked->store(true);
    const TaskResult result = task.execute(contextFor(analysis));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"Quit Thing first. And the other."_s);
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(result.filesProcessed, 0);
    EXPECT_TRUE(result.log.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(TBTest, CleanupWithoutAnAnalysisDeletesNothing)
{
    const QString file = work + u"/keep.bin"_s;
    writeFile(file, qint64(4096));
    // An empty context carries no analysis, so the result is the "already clean" success and the
    // file stays.
    const TaskResult result = TB::cleanup(cleanupOverWork(DeletionMode::Permanent)).execute(ExecutionContext{});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"Nothing to remove: samples already clean."_s);
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(TBTest, CleanupDeletesOnlyTheSelection)
{
    const QString a = work + u"/a.bin"_s;
    writeFile(a, qint64(4096));
    const QString b = work + u"/b.bin"_s;
    writeFile(b, qint64(8192));
    const MaintenanceTask task = TB::cleanup(cleanupOverWork(DeletionMode::Permanent));
    ExecutionContext context = contextFor(task.analyze());
    // Item ids are the paths here, so selecting b's path limits the run to b and a survives.
    context.selectedItemIDs = QSet<QString>{b};
    const TaskResult result = task.execute(context);
    EXPECT_EQ(result.filesProcessed, 1);
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
}

TEST_F(TBTest, AdminCleanupSendsEveryItemToTheBrokerEvenWhenReadable)
{
    const QString file = work + u"/readable.log"_s;
    writeFile(file, qint64(4096));
    // Here warnings are a fixed list rather than a function. The target is the same
    // children-of-work folder used for the plain cleanup.
    const MaintenanceTask task = TB::adminCleanup({
        .noun = u"log files"_s,
        .areas = {u"Logs"_s},
        .warnings = {u"Fixed."_s},
        .targets =
            [folder = work] {
                Cleaner::Target target;
                target.path = folder;
                target.granularity = Cleaner::Granularity::children();
                return QList<Cleaner::Target>{target};
            },
    });
    const TaskAnalysis analysis = task.analyze();
    ASSERT_EQ(analysis.items.size(), 1);
    EXPECT_TRUE(analysis.items[0].requiresAdmin);
    EXPECT_EQ(analysis.warnings, QStringList{u"Fixed."_s});
    EXPECT_TRUE(analysis.blockers.isEmpty());

    const TaskResult result = task.execute(contextFor(analysis));
    // One broker removal call carries every administrator item, even one the test process could
    // read itself.
    ASSERT_EQ(broker->removals.size(), 1);
    EXPECT_EQ(broker->removals[0], QStringList{file});
    EXPECT_TRUE(result.details.startsWith(u"Removed 1 log files"_s)) << result.details.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file)); // the fake broker touches nothing
}

TEST_F(TBTest, ReportKeepsItsTextAndLogsTheNonEmptyLinesOfASecondRun)
{
    auto runs = std::make_shared<std::atomic<int>>(0);
    // The producer counts its calls, so the test can show that the report text is produced again
    // by execute rather than taken from the analysis.
    const MaintenanceTask task = TB::report({.id = u"health.sample"_s, .producer = [runs] {
                                                 ++*runs;
                                                 return u"Title\r\nSub\n\nLine two\n \n"_s;
                                             }});
    const TaskAnalysis analysis = task.analyze();
    EXPECT_EQ(analysis.report, u"Title\r\nSub\n\nLine two\n \n"_s);
    EXPECT_EQ(analysis.estimatedFiles, 0);
    EXPECT_TRUE(analysis.items.isEmpty());

    const TaskResult result = task.execute(ExecutionContext{});
    // One call comes from analyze and one from execute.
    EXPECT_EQ(runs->load(), 2);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"Report generated."_s);
    // A CR LF pair breaks no line of the log.
    EXPECT_EQ(result.log, (QStringList{u"Title\r\nSub"_s, u"Line two"_s, u" "_s}));
    EXPECT_EQ(result.failures, 0);
}

TEST_F(TBTest, ActionUsesItsBehavioursOrTheEmptyAnalysis)
{
    // An action without an analyze behaviour analyzes to TaskAnalysis::empty(). Its run result is
    // returned as given.
    const MaintenanceTask plain = TB::action({.run = [](const ExecutionContext&) {
        TaskResult r;
        r.success = true;
        r.details = u"Done it."_s;
        return r;
    }});
    EXPECT_EQ(plain.analyze(), TaskAnalysis::empty());
    EXPECT_EQ(plain.execute(ExecutionContext{}).details, u"Done it."_s);

    TaskAnalysis checked;
    checked.blockers = {u"Not possible."_s};
    // A given analyze behaviour is passed through unchanged, blockers included.
    const MaintenanceTask withAnalysis = TB::action({.analyze = [checked] { return checked; }});
    EXPECT_EQ(withAnalysis.analyze(), checked);
}

TEST_F(TBTest, AdminBatchReportsTheFirstFailureAndLogsEveryCommandThatRan)
{
    // The fake answers every batch with three results, the second and third of them failures.
    broker->onRunBatch = [](const QList<PrivilegeBroker::Command>&, double) {
        return QList<ShellResult>{resultWith(0, u"flushed\n"_s), resultWith(3, {}, u"no such service"_s),
                                  resultWith(4, {}, u"later failure"_s)};
    };
    const QList<PrivilegeBroker::Command> commands = {
        {u"/usr/bin/dscacheutil"_s, {u"-flushcache"_s}},
        {u"/usr/bin/killall"_s, {u"-HUP"_s, u"mDNSResponder"_s}},
        {u"/usr/bin/true"_s, {}},
    };
    // All commands go to the broker in one batch with the given timeout. The details describe only
    // the first failing result, exit 3, and failures stays 1 though two commands failed.
    const TaskResult result = TB::adminBatch(commands, u"Flushed."_s, {u"DNS"_s}, 30.0);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, resultWith(3, {}, u"no such service"_s).failureDescription());
    EXPECT_EQ(result.failures, 1);
    // Services are reported as refreshed only when the batch succeeds.
    EXPECT_TRUE(result.servicesRefreshed.isEmpty());
    // Each command gets a "$ path args → exit N" line followed by its output without the trailing
    // newline. The no-argument command shows two spaces because the empty argument list still gets
    // its separator.
    EXPECT_EQ(result.log, (QStringList{
                              u"$ /usr/bin/dscacheutil -flushcache → exit 0"_s,
                              u"flushed"_s,
                              u"$ /usr/bin/killall -HUP mDNSResponder → exit 3"_s,
                              u"no such service"_s,
                              u"$ /usr/bin/true  → exit 4"_s,
                              u"later failure"_s,
                          }));
    ASSERT_EQ(broker->batches.size(), 1);
    EXPECT_EQ(broker->batches[0], commands);
    EXPECT_EQ(broker->timeouts, QList<double>{30.0});
}

TEST_F(TBTest, AdminBatchOutcomes)
{
    // A cancelled answer gives "Cancelled" with an empty log and no failure count. A timeout
    // counts as a failure even with exit 0.
    ShellResult cancelled = resultWith(-1);
    cancelled.cancelled = true;
    ShellResult timedOut = resultWith(0);
    timedOut.timedOut = true;

    struct Case {
        const char* name;
        QList<ShellResult> answers;
        bool success;
        QString details;
        bool cancelled;
        qsizetype logLines;
    };
    const Case cases[] = {
        {"all succeed", {resultWith(0), resultWith(0)}, true, u"All done."_s, false, 2},
        {"cancelled second", {resultWith(0), cancelled}, false, u"Cancelled"_s, true, 0},
        {"timed out with exit 0", {timedOut, resultWith(0)}, false, timedOut.failureDescription(), false, 2},
        // Only the returned pairs are logged; the command that got no answer never ran, which is no success.
        {"fewer answers", {resultWith(0)}, false, u"No result for /usr/sbin/b."_s, false, 1},
    };
    const QList<PrivilegeBroker::Command> commands = {{u"/usr/sbin/a"_s, {u"x"_s}}, {u"/usr/sbin/b"_s, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        broker->onRunBatch = [answers = c.answers](const QList<PrivilegeBroker::Command>&, double) { return answers; };
        const TaskResult result = TB::adminBatch(commands, u"All done."_s, {u"mDNSResponder"_s}, 10.0);
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.details, c.details);
        EXPECT_EQ(result.cancelled, c.cancelled);
        EXPECT_EQ(result.log.size(), c.logLines);
        // Any outcome that is neither success nor cancellation counts as exactly one failure.
        EXPECT_EQ(result.failures, c.success || c.cancelled ? 0 : 1);
        EXPECT_EQ(result.servicesRefreshed, c.success ? QStringList{u"mDNSResponder"_s} : QStringList{});
    }
}

TEST_F(TBTest, AdminBatchWithNoCommandsSucceedsAtOnce)
{
    // With no commands the result succeeds at once with the given message and services, and logs
    // nothing.
    const TaskResult result = TB::adminBatch({}, u"Nothing needed."_s, {u"Finder"_s}, 10.0);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"Nothing needed."_s);
    EXPECT_EQ(result.servicesRefreshed, QStringList{u"Finder"_s});
    EXPECT_TRUE(result.log.isEmpty());
}

TEST_F(TBTest, RunningNamesMatchByPlainPrefix)
{
    // The list tests the edge cases. Photoshop runs twice (the second with a pid of 200), one app
    // has no name, one has no bundle id, and one id is in capitals.
    RunningApplications::setShared(std::make_shared<FakeRunningApplications>(QList<RunningApplication>{
        FakeRunningApplications::app(u"com.adobe.Photoshop"_s, u"Photoshop"_s),
        FakeRunningApplications::app(u"com.apple.Safari"_s, u"Safari"_s),
        FakeRunningApplications::app(u"com.adobe.illustrator"_s, u"Illustrator"_s),
        FakeRunningApplications::app(u"com.apple.SafariTechnologyPreview"_s, u"Safari Technology Preview"_s),
        FakeRunningApplications::app(u"com.adobe.nameless"_s, QString()),
        RunningApplication{std::nullopt, u"No Bundle"_s, 7, RunningApplication::ActivationPolicy::Regular},
        FakeRunningApplications::app(u"com.adobe.Photoshop"_s, u"Photoshop"_s, 200),
        FakeRunningApplications::app(u"COM.ADOBE.Upper"_s, u"Upper"_s),
    }));
    struct Case {
        QStringList prefixes;
        QStringList names;
    };
    const Case cases[] = {
        {{u"com.adobe."_s}, {u"Photoshop"_s, u"Illustrator"_s, u"Photoshop"_s}},
        {{u"com.apple.Safari"_s}, {u"Safari"_s, u"Safari Technology Preview"_s}},
        {{u"com.apple.Safari"_s, u"com.adobe.illustrator"_s},
         {u"Safari"_s, u"Illustrator"_s, u"Safari Technology Preview"_s}},
        {{}, {}},
        {{u"org.mozilla."_s}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefixes.join(u',').toStdString());
        EXPECT_EQ(TB::runningNames(c.prefixes), c.names);
    }
}

TEST_F(TBTest, FormatDateInTheUsersLocale)
{
    // The default locale is global, so it is saved here and set back at the end. Otherwise later
    // tests would format in French.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A missing or invalid date gives "unknown date" instead of a formatted string.
    EXPECT_EQ(TB::formatDate(std::nullopt), u"unknown date"_s);
    EXPECT_EQ(TB::formatDate(QDateTime()), u"unknown date"_s);
    // The day is the local one: late in the evening and early in the morning stay on their own day.
    const QDateTime noon(QDate(2024, 1, 2), QTime(12, 0));
    struct Case {
        QLocale locale;
        QDateTime date;
        QString text;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), noon, u"Jan 2, 2024"_s},
        {QLocale(QLocale::English, QLocale::UnitedStates), QDateTime(QDate(2024, 1, 2), QTime(23, 59)),
         u"Jan 2, 2024"_s},
        {QLocale(QLocale::English, QLocale::UnitedStates), QDateTime(QDate(2024, 1, 2), QTime(0, 1)), u"Jan 2, 2024"_s},
        {QLocale(QLocale::German, QLocale::Germany), noon, u"02.01.2024"_s},
        {QLocale(QLocale::French, QLocale::France), noon, u"2 janv. 2024"_s},
    };
    for (const Case& c : cases) {
        // formatDate follows QLocale's default locale, so each case sets it before formatting the
        // same date.
        QLocale::setDefault(c.locale);
        EXPECT_EQ(TB::formatDate(c.date), c.text) << c.locale.name().toStdString();
    }
    QLocale::setDefault(previous);
}

TEST_F(TBTest, CanReadIsFalseOnlyForSomethingThatExistsButCannotBeListed)
{
    writeContent(work + u"/plain.txt"_s, QByteArray("x"));
    makeFolder(work + u"/folder"_s);
    // A missing path counts as readable. Folders can be listed, and a leading "~" is expanded.
    EXPECT_TRUE(TB::canRead(work + u"/missing"_s));
    EXPECT_TRUE(TB::canRead(work + u"/folder"_s));
    EXPECT_TRUE(TB::canRead(u"~/tb-work/folder"_s));
    EXPECT_TRUE(TB::canRead(u"~"_s));
    // A regular file exists but cannot be listed, so it is the one case that is false.
    EXPECT_FALSE(TB::canRead(work + u"/plain.txt"_s));
    EXPECT_FALSE(TB::canRead(u"~/tb-work/plain.txt"_s));
}

TEST_F(TBTest, CanReadMapsSystemPathsThroughTheSystemRoot)
{
    // The fake system root maps logical /Library paths to physical paths under it. A file placed
    // where a folder is expected makes the logical path unreadable.
    FakeSystemRoot mac;
    writeContent(mac.physical(u"/Library/Protected"_s), QByteArray("not a folder"));
    makeFolder(mac.physical(u"/Library/Open"_s));
    EXPECT_FALSE(TB::canRead(u"/Library/Protected"_s));
    EXPECT_TRUE(TB::canRead(u"/Library/Open"_s));
}

TEST_F(TBTest, DeveloperToolsAreWhatXcodeSelectAnswers)
{
    // Folds both fields into one string so each answer is checked in a single comparison.
    const auto seen = [](const TB::DeveloperTools& tools) {
        return (tools.installed ? u"installed"_s : u"not installed"_s) + u"; unknown: "_s + tools.unknown;
    };
    FakeSystemRoot mac;
    // Without a tool at /usr/bin/xcode-select nothing is run, and the answer is a plain "not
    // installed" with no reason.
    EXPECT_EQ(seen(TB::developerTools()), u"not installed; unknown: "_s); // no xcode-select: no call at all
    EXPECT_TRUE(mac.calls().isEmpty());

    mac.tool(u"/usr/bin/xcode-select"_s).otherwise().prints("/Library/Developer/CommandLineTools\n");
    EXPECT_EQ(seen(TB::developerTools()), u"installed; unknown: "_s);
    ASSERT_EQ(mac.calls().size(), 1);
    // The tool is asked with "-p" only. Printing a path counts as installed.
    EXPECT_EQ(mac.calls()[0].arguments, QStringList{u"-p"_s});

    mac.tool(u"/usr/bin/xcode-select"_s)
        .otherwise()
        .printsError("xcode-select: error: unable to get active developer directory. Use `sudo xcode-select --switch "
                     "path/to/Xcode.app` to specify the Xcode that you wish to use for command line developer tools.\n")
        .exitsWith(2);
    // A non-zero exit with an error message is a clear "not installed", so unknown stays empty.
    EXPECT_FALSE(TB::developerTools().installed);
    EXPECT_EQ(TB::developerTools().unknown, QString());

    // A crash is no answer: not installed is not said, and why is.
    mac.tool(u"/usr/bin/xcode-select"_s).otherwise().printsError("").exitsWith(0).runs(u"kill -SEGV $$"_s);
    EXPECT_FALSE(TB::developerTools().installed);
    EXPECT_EQ(TB::developerTools().unknown, u"xcode-select -p did not answer: The command was ended by SIGSEGV."_s);
}

TEST_F(TBTest, DeveloperToolsAreUnknownWhenTheTaskIsCancelled)
{
    FakeSystemRoot mac;
    mac.tool(u"/usr/bin/xcode-select"_s).otherwise().sleeps(5);
    // The call runs detached so that it can be cancelled while the fake tool sleeps.
    auto task = detached(TaskPriority::UserInitiated, [] { return TB::developerTools(); });
    // Waiting for the call first makes sure the cancel reaches a running command and not one that
    // has yet to start.
    ASSERT_TRUE(mac.waitForCalls(1));
    task.cancel();
    const TB::DeveloperTools tools = task.result();
    EXPECT_FALSE(tools.installed);
    // Cancellation is reported as an unknown answer, not as "not installed".
    EXPECT_EQ(tools.unknown, u"xcode-select -p did not answer: Cancelled."_s);
}

} // namespace
