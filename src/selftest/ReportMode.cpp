/*
 * Finds one task by its identifier, analyses it without executing anything and prints the findings
 * through the given printer. It prints the report text when the analysis has one, else one line
 * per item, then the warnings, the left-out places that the warnings do not already name, and the
 * blockers. The two shorter overloads only fill in the whole catalogue and then standard output
 * before calling the first.
 */
#include "selftest/ReportMode.h"

#include <algorithm>

#include "catalog/TaskDefinitions.h"
#include "core/format/SizeFormatter.h"
#include "platform/LeftOutDisks.h"
#include "selftest/ConsoleOutput.h"
#include "selftest/SelfTest.h"

using namespace Qt::StringLiterals;

namespace quillar::ReportMode {

void run(const QList<MaintenanceTask>& tasks, const QString& taskId, const AnalyzeAllMode::Print& print)
{
    const auto found = std::find_if(tasks.cbegin(), tasks.cend(),
                                    [&taskId](const MaintenanceTask& task) { return task.id == taskId; });
    if (found == tasks.cend()) {
        print(u"Unknown task "_s + taskId);
        return;
    }
    const MaintenanceTask& task = *found;
    // Only report tasks that need administrator privileges are skipped; a cleanup that needs them
    // is still analysed, since analysing executes nothing.
    if (task.requiresAdmin && task.kind == TaskKind::Report) {
        print(taskId + u" needs administrator privileges; not run by the self-test."_s);
        return;
    }

    TaskAnalysis analysis;
    try {
        // A task without an analyze behaviour counts as an empty analysis: with no report and no
        // items, one empty line is printed in place of the list.
        analysis = task.analyze ? task.analyze() : TaskAnalysis::empty();
    } catch (...) {
        print(taskId + u" FAILED: "_s + SelfTest::describe(std::current_exception()));
        return;
    }
    if (analysis.report) {
        print(*analysis.report);
    } else {
        QStringList lines;
        // Each item line reads "label — detail — size", with nothing between the dashes when the
        // item has no detail.
        for (const CleanupItem& item : analysis.items)
            lines.append(item.label + u" — "_s + item.detail.value_or(QString()) + u" — "_s +
                         SizeFormatter::file(item.size));
        print(lines.join(u'\n'));
    }
    if (!analysis.warnings.isEmpty())
        print(u"\nWarnings: "_s + analysis.warnings.join(u" | "_s));
    // The places the analysis did not look at are named even where its warnings do not name them.
    QStringList unnamed;
    // A left-out line that already appears word for word among the warnings is not printed a
    // second time.
    for (const QString& line : LeftOutDisks::namedLines(analysis.leftOut)) {
        if (!analysis.warnings.contains(line))
            unnamed.append(line);
    }
    if (!unnamed.isEmpty())
        print(u"\nLeft out: "_s + unnamed.join(u" | "_s));
    if (!analysis.blockers.isEmpty())
        print(u"\nBlockers: "_s + analysis.blockers.join(u" | "_s));
}

void run(const QString& taskId, const AnalyzeAllMode::Print& print)
{
    run(TaskDefinitions::all(), taskId, print);
}

void run(const QString& taskId)
{
    run(taskId, ConsoleOutput::printLine);
}

} // namespace quillar::ReportMode
