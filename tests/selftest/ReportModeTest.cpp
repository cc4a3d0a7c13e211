/*
 * Runs ReportMode::run on small hand-made task lists and captures what it prints through Printed.
 * The tests cover an unknown id, an administrator Report task refused without analysis, report
 * text printed as is with warnings, and cleanup items listed with blockers. They also cover an
 * empty analysis and an analyze function that throws.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/format/SizeFormatter.h"
#include "selftest/ReportMode.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Each call of the sink adds one entry, so a test can tell text printed in one call from text
// split across calls.
struct Printed {
    QStringList lines;
    AnalyzeAllMode::Print sink()
    {
        return [this](const QString& text) { lines.append(text); };
    }
};

MaintenanceTask taskWith(const QString& id, TaskKind kind, TaskAnalysis analysis, bool admin = false,
                         std::shared_ptr<int> runs = {})
{
    MaintenanceTask task;
    task.id = id;
    task.kind = kind;
    task.requiresAdmin = admin;
    // runs, when given, counts the calls of analyze, letting a test prove that a refused task was
    // never analysed.
    task.analyze = [analysis, runs] {
        if (runs)
            ++*runs;
        return analysis;
    };
    return task;
}

TEST(ReportMode, UnknownAndAdministratorReportTasksAreNotAnalysed)
{
    auto runs = std::make_shared<int>(0);
    const QList<MaintenanceTask> tasks = {taskWith(u"health.verifyDisk"_s, TaskKind::Report, {}, true, runs)};
    Printed out;
    // This id differs from the task's only in case; the first call prints Unknown task, so ids
    // must match exactly.
    ReportMode::run(tasks, u"health.verifydisk"_s, out.sink());
    ReportMode::run(tasks, u"health.verifyDisk"_s, out.sink());
    EXPECT_EQ(out.lines,
              (QStringList{u"Unknown task health.verifydisk"_s,
                           u"health.verifyDisk needs administrator privileges; not run by the self-test."_s}));
    EXPECT_EQ(*runs, 0);
}

TEST(ReportMode, PrintsTheReportTextUnchanged)
{
    TaskAnalysis analysis;
    analysis.report = u"Line one\n\n  indented\n"_s;
    analysis.warnings = {u"w1"_s, u"w2"_s};
    Printed out;
    ReportMode::run({taskWith(u"net.wifiInfo"_s, TaskKind::Report, analysis)}, u"net.wifiInfo"_s, out.sink());
    EXPECT_EQ(out.lines, (QStringList{u"Line one\n\n  indented\n"_s, u"\nWarnings: w1 | w2"_s}));
}

TEST(ReportMode, ListsItemsOfAnyOtherTaskAdministratorCleanupsIncluded)
{
    TaskAnalysis analysis;
    analysis.items = {
        CleanupItem{.id = u"a"_s, .label = u"system.log.0"_s, .detail = u"/var/log (rotated)"_s, .size = 4096},
        CleanupItem{.id = u"b"_s, .label = u"bare"_s, .size = -7}};
    analysis.blockers = {u"b1"_s, u"b2"_s};
    auto runs = std::make_shared<int>(0);
    Printed out;
    ReportMode::run({taskWith(u"storage.systemLogs"_s, TaskKind::Cleanup, analysis, true, runs)},
                    u"storage.systemLogs"_s, out.sink());
    EXPECT_EQ(*runs, 1);
    // Both items go out in one printed text joined by a newline; the item without a detail leaves
    // an empty field between the dashes, and its size of -7 is printed as 0.
    EXPECT_EQ(out.lines, (QStringList{u"system.log.0 — /var/log (rotated) — "_s + SizeFormatter::file(4096) +
                                          u"\nbare —  — "_s + SizeFormatter::file(0),
                                      u"\nBlockers: b1 | b2"_s}));
}

TEST(ReportMode, AnAnalysisWithoutItemsPrintsOneEmptyLine)
{
    Printed out;
    ReportMode::run({taskWith(u"storage.trash"_s, TaskKind::Cleanup, {})}, u"storage.trash"_s, out.sink());
    EXPECT_EQ(out.lines, QStringList{QString()});
}

TEST(ReportMode, AnAnalysisThatThrowsIsReportedAsFailed)
{
    MaintenanceTask broken = taskWith(u"dev.gitRepos"_s, TaskKind::Report, {});
    broken.analyze = []() -> TaskAnalysis { throw std::runtime_error("git crashed"); };
    Printed out;
    ReportMode::run({broken}, u"dev.gitRepos"_s, out.sink());
    EXPECT_EQ(out.lines, QStringList{u"dev.gitRepos FAILED: git crashed"_s});
}

} // namespace
