/*
 * Exercises the analyze-all self-test, which analyses each task of a list, prints one line per
 * task and then a summary, and runs no task. Tasks are built here around a fixed TaskAnalysis, so
 * analysisLine's choice of detail can be checked case by case. run is given a print callback that
 * collects the lines and a clock function whose readings set the elapsed times. Further tests
 * cover the decimal point under a comma locale, which warnings count as problems, tasks that
 * throw, an empty list, and how often a whole-catalogue analysis in test::runWithOwnMounts reads
 * the mount table.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "catalog/TaskDefinitions.h"
#include "core/format/SizeFormatter.h"
#include "platform/MountTable.h"
#include "selftest/AnalyzeAllMode.h"
#include "support/FixtureMac.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// The analyze callback captures the analysis by value and returns a copy on every call; readState
// is left at the task's default.
MaintenanceTask taskWith(const QString& id, TaskKind kind, TaskAnalysis analysis, bool admin = false)
{
    MaintenanceTask task;
    task.id = id;
    task.kind = kind;
    task.requiresAdmin = admin;
    task.analyze = [analysis] { return analysis; };
    return task;
}

// Makes count items whose id and label are their index, plus an estimated size; estimatedFiles
// keeps its default.
TaskAnalysis items(qsizetype count, qint64 size)
{
    TaskAnalysis analysis;
    for (qsizetype i = 0; i < count; ++i)
        analysis.items.append(CleanupItem{.id = QString::number(i), .label = QString::number(i)});
    analysis.estimatedSize = size;
    return analysis;
}

// analysisLine picks one detail in order: blockers, even over items; then items with their size;
// then estimated files or bytes, where a negative size counts as none; then a report's character
// count and first non-blank line; otherwise nothing found. A warning count is appended last.
TEST(AnalyzeAllMode, DetailTakesTheFirstRuleThatApplies)
{
    TaskAnalysis blockedWithItems = items(2, 5000);
    blockedWithItems.blockers = {u"Quit Xcode."_s, u"Grant access."_s};
    TaskAnalysis itemsAndReport = items(3, 2'500'000);
    itemsAndReport.report = u"ignored"_s;
    TaskAnalysis nothingButWarnings;
    nothingButWarnings.warnings = {u"a"_s, u"b"_s};
    TaskAnalysis filesOnly;
    filesOnly.estimatedFiles = 1;
    TaskAnalysis bytesOnly;
    bytesOnly.estimatedSize = 1000;
    TaskAnalysis negativeBytes;
    negativeBytes.estimatedSize = -5;
    TaskAnalysis report;
    report.report = u"\n\nFirst line\nsecond\n"_s;
    TaskAnalysis graphemes;
    graphemes.report = u"e\u0301🇫🇷x"_s; // an accented e in two code points and a flag in four: three characters
    TaskAnalysis emptyReport;
    emptyReport.report = u"\n\n"_s;
    TaskAnalysis crlfReport;
    crlfReport.report = u"one\r\ntwo\nthree"_s; // a CR LF pair is one character and breaks no line

    struct Case {
        const char* name;
        TaskKind kind;
        TaskAnalysis analysis;
        double elapsed;
        QString line;
    };
    // Elapsed time is printed with one decimal (1.25 gives 1.2, 0.04 gives 0.0). A report line
    // counts characters, giving 20 for the blank-led text and 3 and 13 for the others, and shows
    // the first non-blank line, ended only by a bare LF.
    const Case cases[] = {
        {"blocked", TaskKind::Cleanup, blockedWithItems, 0.04,
         u"t [cleanup] 0.0s — BLOCKED: Quit Xcode.; Grant access."_s},
        {"items", TaskKind::Cleanup, itemsAndReport, 1.25,
         u"t [cleanup] 1.2s — 3 items, "_s + SizeFormatter::file(2'500'000)},
        {"nothing", TaskKind::Action, nothingButWarnings, 0.0, u"t [action] 0.0s — nothing found | warn: 2"_s},
        {"files", TaskKind::Action, filesOnly, 0.0, u"t [action] 0.0s — 1 files, "_s + SizeFormatter::file(0)},
        {"bytes", TaskKind::Action, bytesOnly, 0.0, u"t [action] 0.0s — 0 files, "_s + SizeFormatter::file(1000)},
        {"negative", TaskKind::Action, negativeBytes, 0.0, u"t [action] 0.0s — nothing found"_s},
        {"report", TaskKind::Report, report, 12.0, u"t [report] 12.0s — report 20 chars: First line"_s},
        {"graphemes", TaskKind::Report, graphemes, 0.0, u"t [report] 0.0s — report 3 chars: e\u0301🇫🇷x"_s},
        {"empty report", TaskKind::Report, emptyReport, 0.0, u"t [report] 0.0s — report 2 chars: "_s},
        {"CR LF report", TaskKind::Report, crlfReport, 0.0, u"t [report] 0.0s — report 13 chars: one\r\ntwo"_s},
    };
    for (const Case& c : cases) {
        // The task's own analysis is empty, so each line comes from the analysis argument; the
        // trace names the failing row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnalyzeAllMode::analysisLine(taskWith(u"t"_s, c.kind, {}), c.elapsed, c.analysis), c.line);
    }
}

// The application takes on the user's locale at start-up (as every Qt application does); a decimal
// comma there must not reach the elapsed times.
TEST(AnalyzeAllMode, ElapsedTimesKeepTheirPointInACommaLocale)
{
    // A locale whose only difference from C is the decimal comma, compiled into this test's own folder.
    const QString folder = qEnvironmentVariable("TMPDIR") + u"/comma-locale"_s;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile source(folder + u"/comma"_s);
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    // A locale source that defines only LC_NUMERIC, with a comma as decimal point and no grouping.
    source.write("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n");
    source.close();
    QProcess localedef;
    // -c writes the locale even when localedef warns; the compiled locale lands in a folder named
    // xx_COMMA beside the source.
    localedef.start(u"localedef"_s,
                    {u"-c"_s, u"-i"_s, source.fileName(), u"-f"_s, u"ANSI_X3.4-1968"_s, folder + u"/xx_COMMA"_s});
    localedef.waitForFinished(30'000); // exits 1 for the categories it leaves at their defaults
    // Success is judged by the compiled file rather than the exit code; where localedef is missing
    // or fails, the test is skipped instead of failed.
    if (!QFile::exists(folder + u"/xx_COMMA/LC_NUMERIC"_s))
        GTEST_SKIP() << "localedef cannot build a test locale here";

    // setlocale's returned string can be overwritten by the next call, so the name is copied
    // before switching, and it is restored before any EXPECT runs.
    const QByteArray previous = std::setlocale(LC_NUMERIC, nullptr);
    // LOCPATH lets the C library find xx_COMMA in the test folder.
    qputenv("LOCPATH", QFile::encodeName(folder));
    if (!std::setlocale(LC_NUMERIC, "xx_COMMA")) {
        // Cleared before FAIL returns from the test, so later tests do not inherit it.
        qunsetenv("LOCPATH");
        FAIL() << "the test locale was built but cannot be chosen";
    }
    char probe[16];
    // Formats 1.5 under the new locale to show the comma is really in effect.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string localised = probe;

    // Built while the comma locale is active; the line must still read 1.5s.
    const QString line = AnalyzeAllMode::analysisLine(taskWith(u"t"_s, TaskKind::Action, {}), 1.5, {});

    std::setlocale(LC_NUMERIC, previous.constData());
    qunsetenv("LOCPATH");
    EXPECT_EQ(localised, "1,5"); // the fixture really writes a comma
    EXPECT_EQ(line.toStdString(), "t [action] 1.5s — nothing found");
}

// In these rows, "not installed" in lower case and "error" in any case, even inside a longer word,
// count as problems; "Not Installed" in title case does not.
TEST(AnalyzeAllMode, ProblemWarnings)
{
    const std::pair<QString, bool> cases[] = {
        {u"Homebrew is not installed."_s, true}, {u"Docker Not Installed"_s, false}, {u"ERROR: disk busy"_s, true},
        {u"An Error occurred"_s, true},          {u"terrors of the deep"_s, true},   {u"Quit Safari first."_s, false},
    };
    for (const auto& [warning, suspicious] : cases)
        EXPECT_EQ(AnalyzeAllMode::looksLikeProblem(warning), suspicious) << warning.toStdString();
}

TEST(AnalyzeAllMode, FullRunPrintsTheTranscript)
{
    // Shared pointers let the task callbacks, which are copied into run's list, record into one
    // list and counter that outlive the call.
    auto order = std::make_shared<QStringList>();
    auto reads = std::make_shared<int>(0);

    TaskAnalysis withWarnings = items(2, 0);
    withWarnings.warnings = {u"Homebrew is not installed."_s, u"Fine advice."_s, u"I/O Error on disk"_s};
    MaintenanceTask slow = taskWith(u"storage.slow"_s, TaskKind::Cleanup, withWarnings);
    // A task that needs an administrator is skipped without analysis, so its callback never
    // records anything.
    MaintenanceTask adminReport = taskWith(u"health.admin"_s, TaskKind::Report, {}, true);
    adminReport.analyze = [order] {
        order->append(u"admin report analysed"_s);
        return TaskAnalysis{};
    };
    MaintenanceTask toggle = taskWith(u"tweak.one"_s, TaskKind::Toggle, {});
    toggle.analyze = [order] {
        order->append(u"toggle analysed"_s);
        return TaskAnalysis{};
    };
    // Read once, after exact's analysis although the toggle comes before exact in the list, and
    // never analysed; toggles are read after the analysed tasks.
    toggle.readState = [order, reads] {
        order->append(u"toggle read"_s);
        ++*reads;
        return true;
    };
    MaintenanceTask stateless = taskWith(u"tweak.none"_s, TaskKind::Toggle, {});
    MaintenanceTask exact = taskWith(u"maint.exact"_s, TaskKind::Action, {});
    exact.analyze = [order] {
        order->append(u"exact analysed"_s);
        return TaskAnalysis{};
    };

    // Readings of the clock, two per analysed task: 20.05 s for the first, exactly 20.0 s for the second.
    auto readings = std::make_shared<QList<double>>(QList<double>{0.0, 20.05, 50.0, 70.0});
    // Each call takes the next reading, then 0.0 once they run out; slow spans 0 to 20.05 and
    // exact 50 to 70.
    const AnalyzeAllMode::Clock now = [readings] { return readings->isEmpty() ? 0.0 : readings->takeFirst(); };
    QStringList printed;
    AnalyzeAllMode::run(
        {slow, adminReport, toggle, exact, stateless}, [&](const QString& t) { printed.append(t); }, now);

    // Only tasks over 20 seconds count as slow, so 20.05 qualifies and exactly 20.0 does not, and
    // the slow time is shown in whole seconds. The problem list keeps slow's two matching
    // warnings, each prefixed by its id, and the stateless toggle gets no line and no count.
    EXPECT_EQ(printed, (QStringList{
                           u"Quillar self-test: analyzing 5 tasks (no execution)\n"_s,
                           u"storage.slow [cleanup] 20.1s — 2 items, "_s + SizeFormatter::file(0) + u" | warn: 3"_s,
                           u"health.admin [report] skipped (needs administrator)"_s,
                           u"maint.exact [action] 20.0s — nothing found"_s,
                           u"\n1 toggles read without error."_s,
                           u"Slow analyses (>20s): storage.slow 20s"_s,
                           u"Warnings that look like problems:\n"
                           u"storage.slow: Homebrew is not installed.\n"
                           u"storage.slow: I/O Error on disk"_s,
                           u"Done."_s,
                       }));
    EXPECT_EQ(*order, (QStringList{u"exact analysed"_s, u"toggle read"_s}));
    EXPECT_EQ(*reads, 1);
}

// A std::exception yields FAILED with its message and any other thrown value yields unknown error.
// A throwing readState gets a FAILED line without an elapsed time and is not counted among the
// toggles read, and the run continues after each failure.
TEST(AnalyzeAllMode, ATaskThatThrowsGetsItsLineAndTheRunGoesOn)
{
    MaintenanceTask broken = taskWith(u"storage.broken"_s, TaskKind::Cleanup, {});
    broken.analyze = []() -> TaskAnalysis { throw std::runtime_error("disk vanished"); };
    MaintenanceTask odd = taskWith(u"dev.odd"_s, TaskKind::Report, {});
    odd.analyze = []() -> TaskAnalysis { throw 42; };
    MaintenanceTask fine = taskWith(u"storage.fine"_s, TaskKind::Cleanup, {});
    MaintenanceTask brokenToggle = taskWith(u"tweak.broken"_s, TaskKind::Toggle, {});
    brokenToggle.readState = []() -> bool { throw std::runtime_error("no such domain"); };
    MaintenanceTask toggle = taskWith(u"tweak.fine"_s, TaskKind::Toggle, {});
    toggle.readState = [] { return false; };

    QStringList printed;
    AnalyzeAllMode::run(
        {broken, odd, brokenToggle, fine, toggle}, [&](const QString& t) { printed.append(t); }, [] { return 0.0; });
    EXPECT_EQ(printed, (QStringList{
                           u"Quillar self-test: analyzing 5 tasks (no execution)\n"_s,
                           u"storage.broken [cleanup] 0.0s — FAILED: disk vanished"_s,
                           u"dev.odd [report] 0.0s — FAILED: unknown error"_s,
                           u"storage.fine [cleanup] 0.0s — nothing found"_s,
                           u"tweak.broken [toggle] FAILED: no such domain"_s,
                           u"\n1 toggles read without error."_s,
                           u"Done."_s,
                       }));
}

// With no tasks there are no slow or problem sections, but the toggle count and Done. are still
// printed.
TEST(AnalyzeAllMode, AQuietRunEndsWithTheToggleCount)
{
    QStringList printed;
    AnalyzeAllMode::run(
        {}, [&](const QString& t) { printed.append(t); }, [] { return 0.0; });
    EXPECT_EQ(printed, (QStringList{u"Quillar self-test: analyzing 0 tasks (no execution)\n"_s,
                                    u"\n0 toggles read without error."_s, u"Done."_s}));
}

// An analysis of every task of the catalogue against a simulated Mac reads the mount table once for all its
// tasks, their walks and probes, though each task opens a scan of its own; and the next analysis, with
// nothing mounted since, reads it not at all. A disk mounted before the first makes it read the table anew.
TEST(AnalyzeAllMode, EveryTaskOfAnAnalysisSharesOneReadingOfTheMountTable)
{
    // The lambda's bytes come back as an optional answer: an empty answer fails the test, and one
    // starting with skip: skips it.
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        QDir().mkpath(scratch + u"/mac"_s);
        const test::FixtureMac mac(scratch + u"/mac"_s);
        const QMap<QString, QString> environment = mac.environment();
        // The tasks run in this process, so the simulated Mac's environment is applied here with
        // setenv.
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            ::setenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit().constData(), 1);
        (void)Mounts::Table::current();
        const QByteArray disk = QFile::encodeName(scratch + u"/disk"_s);
        QDir().mkpath(QFile::decodeName(disk));
        // A small tmpfs changes the mount set after that reading; if mounting fails, the errno
        // name goes into the skip message.
        if (::mount("tmpfs", disk.constData(), "tmpfs", 0, "size=64k") != 0)
            return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";

        QStringList lines;
        for (const char* which : {"first", "second"}) {
            qsizetype analysed = 0;
            // readsForTesting is a running total, so the difference is the number of reads made by
            // one run.
            const quint64 before = Mounts::Table::readsForTesting();
            AnalyzeAllMode::run(TaskDefinitions::all(),
                                [&](const QString& line) { analysed += line.contains(u" — "_s) ? 1 : 0; }, {});
            // Counts above 20 print as many tasks, so the expectation does not depend on the
            // catalogue's size.
            lines.append(QString::fromLatin1(which) + u": "_s +
                         (analysed > 20 ? u"many tasks"_s : QString::number(analysed) + u" tasks"_s) + u", "_s +
                         QString::number(Mounts::Table::readsForTesting() - before) + u" read"_s);
        }
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    // One read for the first run after the mount, and none for the second with nothing mounted
    // since.
    EXPECT_EQ(answer->toStdString(), "first: many tasks, 1 read\nsecond: many tasks, 0 read");
}

} // namespace
