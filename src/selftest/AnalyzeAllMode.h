#pragma once

#include <functional>

#include <QList>
#include <QString>

#include "core/model/MaintenanceTask.h"

// The "--analyze-all" self-test: analyses every task of the catalogue one after another, executes
// nothing, and prints one line per task with what its analysis found, then reads every toggle and
// lists slow analyses and warnings that look like problems. Blocking; meant for a worker thread.
namespace quillar::AnalyzeAllMode {

// Writes one line: the text and a line feed.
using Print = std::function<void(const QString& text)>;
// A monotonic clock in seconds.
using Clock = std::function<double()>;

// Analyses slower than this many seconds are listed at the end.
inline constexpr double kSlowSeconds = 20.0;

// "<id> [<kind>] <elapsed>s — <detail>", with " | warn: <n>" when the analysis has warnings and
// " | left out: <first place's line> (and <n> more)" when it could not look at some place.
QString analysisLine(const MaintenanceTask& task, double elapsedSeconds, const TaskAnalysis& analysis);

// "<id> [<kind>] <elapsed>s — FAILED: <error>": the line of a task whose analysis threw instead of
// returning; the run goes on with the next task.
QString failureLine(const MaintenanceTask& task, double elapsedSeconds, const QString& error);

// Whether a warning reads like a fault of the analysis rather than advice: it says "not installed"
// (exact case) or mentions "error" in any case.
bool looksLikeProblem(const QString& warning);

// Runs the mode over the tasks, in their order. A task whose analysis or state read throws gets a
// FAILED line and is not counted; the run always reaches "Done.".
// Elapsed times come from `now`, the steady clock when none is given.
void run(const QList<MaintenanceTask>& tasks, const Print& print, const Clock& now = {});

// Runs the mode over the whole catalogue with the steady clock.
void run(const Print& print);

// The same, printing to standard output.
void run();

} // namespace quillar::AnalyzeAllMode
