/*
 * Runs the analysis-only self-test. `run` walks the tasks once and times each analysis with the
 * given clock or the steady clock. Each outcome becomes a line through `analysisLine`, or through
 * `failureLine` when the analysis threw. Toggles are skipped in that pass and only have their
 * state read afterwards, in a second loop. Slow task ids and the warnings that `looksLikeProblem`
 * flags are collected in the first loop and printed after the toggle count, before "Done.".
 */
#include "selftest/AnalyzeAllMode.h"

#include <charconv>
#include <chrono>
#include <exception>

#include <QTextBoundaryFinder>

#include "catalog/TaskDefinitions.h"
#include "core/format/SizeFormatter.h"
#include "core/format/TextLines.h"
#include "platform/LeftOutDisks.h"
#include "selftest/ConsoleOutput.h"
#include "selftest/SelfTest.h"

using namespace Qt::StringLiterals;

namespace quillar::AnalyzeAllMode {

namespace {

// Characters as a reader counts them: one per grapheme cluster, whatever its code units.
qsizetype perceivedLength(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0, so each later boundary closes one cluster: "e" followed by
    // a combining accent is two code units with one boundary at 2, and counts 1; an empty text
    // counts 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString detail(const TaskAnalysis& analysis)
{
    // The first matching case wins: blockers over items, items over totals, and a report is only
    // described when there are neither blockers nor items.
    if (!analysis.blockers.isEmpty())
        return u"BLOCKED: "_s + analysis.blockers.join(u"; "_s);
    if (!analysis.items.isEmpty())
        return QString::number(analysis.items.size()) + u" items, "_s + SizeFormatter::file(analysis.estimatedSize);
    if (!analysis.report) {
        // With no report, 0 bytes and 0 files read as "nothing found", while 0 files with some
        // bytes still gets the files-and-size line.
        if (analysis.estimatedSize > 0 || analysis.estimatedFiles >= 1)
            return QString::number(analysis.estimatedFiles) + u" files, "_s +
                   SizeFormatter::file(analysis.estimatedSize);
        return u"nothing found"_s;
    }
    const QString& report = *analysis.report;
    // The length counts perceived characters of the whole report, though only its first line is
    // shown.
    return u"report "_s + QString::number(perceivedLength(report)) + u" chars: "_s + TextLines::first(report);
}

// The C library's fixed-point form ("%.1f", "%.0f"): it rounds the exact binary value, so 1.25 is "1.2"
// and 20.05 (a little above) is "20.1"; Qt's own formatting rounds such ties differently. Always with a
// point: the application adopts the user's locale at start-up, and printf would then write "1,5".
QString fixed(double value, int decimals)
{
    char buffer[400]; // room for any double in fixed notation
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, written.ptr - buffer);
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

QString analysisLine(const MaintenanceTask& task, double elapsedSeconds, const TaskAnalysis& analysis)
{
    QString line =
        task.id + u" ["_s + rawValue(task.kind) + u"] "_s + fixed(elapsedSeconds, 1) + u"s — "_s + detail(analysis);
    if (!analysis.warnings.isEmpty())
        line += u" | warn: "_s + QString::number(analysis.warnings.size());
    // What the analysis did not look at is named on its line: "nothing found" is then no verdict.
    if (!analysis.leftOut.isEmpty())
        line += u" | left out: "_s + LeftOutDisks::firstAndCount(analysis.leftOut);
    return line;
}

QString failureLine(const MaintenanceTask& task, double elapsedSeconds, const QString& error)
{
    return task.id + u" ["_s + rawValue(task.kind) + u"] "_s + fixed(elapsedSeconds, 1) + u"s — FAILED: "_s + error;
}

bool looksLikeProblem(const QString& warning)
{
    return warning.contains(u"not installed"_s) || warning.toLower().contains(u"error"_s);
}

void run(const QList<MaintenanceTask>& tasks, const Print& print, const Clock& clock)
{
    // An empty clock falls back to the steady clock, so callers may pass their own source of times
    // or none.
    const Clock now = clock ? clock : Clock(steadySeconds);
    print(u"Quillar self-test: analyzing "_s + QString::number(tasks.size()) + u" tasks (no execution)\n"_s);

    QList<std::pair<QString, double>> slow;
    QStringList suspicious;
    for (const MaintenanceTask& task : tasks) {
        if (task.kind == TaskKind::Toggle)
            continue;
        // Administrator-only reports get a skip line but are never timed, so they never appear
        // among the slow analyses.
        if (task.requiresAdmin && task.kind == TaskKind::Report) {
            print(task.id + u" [report] skipped (needs administrator)"_s);
            continue;
        }
        const double start = now();
        TaskAnalysis analysis;
        std::exception_ptr thrown;
        try {
            analysis = task.analyze ? task.analyze() : TaskAnalysis::empty();
        } catch (...) {
            thrown = std::current_exception();
        }
        // Elapsed time is taken before the throw check, so an analysis that fails after 25 seconds
        // is still listed as slow.
        const double elapsed = now() - start;
        if (elapsed > kSlowSeconds)
            slow.append({task.id, elapsed});
        if (thrown) {
            print(failureLine(task, elapsed, SelfTest::describe(thrown)));
            continue;
        }
        print(analysisLine(task, elapsed, analysis));
        // Only analyses that returned add to the suspicious list; a failed one has no warnings to
        // read.
        for (const QString& warning : analysis.warnings) {
            if (looksLikeProblem(warning))
                suspicious.append(task.id + u": "_s + warning);
        }
    }

    qsizetype toggles = 0;
    for (const MaintenanceTask& task : tasks) {
        // Toggles without a state reader are neither counted nor reported; a throwing reader
        // prints a FAILED line and is left out of the count.
        if (task.kind != TaskKind::Toggle || !task.readState)
            continue;
        try {
            (void)task.readState();
            ++toggles;
        } catch (...) {
            print(task.id + u" [toggle] FAILED: "_s + SelfTest::describe(std::current_exception()));
        }
    }
    print(u"\n"_s + QString::number(toggles) + u" toggles read without error."_s);

    if (!slow.isEmpty()) {
        QStringList entries;
        for (const auto& [id, seconds] : slow)
            entries.append(id + u' ' + fixed(seconds, 0) + u's');
        print(u"Slow analyses (>20s): "_s + entries.join(u", "_s));
    }
    if (!suspicious.isEmpty())
        print(u"Warnings that look like problems:\n"_s + suspicious.join(u'\n'));
    print(u"Done."_s);
}

void run(const Print& print)
{
    run(TaskDefinitions::all(), print, steadySeconds);
}

void run()
{
    run(ConsoleOutput::printLine);
}

} // namespace quillar::AnalyzeAllMode
