#pragma once

#include <optional>

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include "core/model/MaintenanceTask.h"
#include "core/model/TaskAnalysis.h"
#include "core/model/TaskResult.h"
#include "core/model/TaskRunState.h"

// The decisions of the task run sheet that need no display: its phases, the pre-selection, the texts
// of its buttons, confirmation and results, and which footer it shows. The setting
// trashInsteadOfDelete is passed in, so the sheet answers for the settings object it watches.
namespace quillar::RunSheetText {

enum class Phase {
    Info,
    Analyzing,
    Analyzed,
    Running,
    Completed,
    Failed,
};

// The item list shows at most this many rows; the rest are reached through "All" and "None".
inline constexpr qsizetype kMaxRows = 300;

// Every item of the analysis, except none at all for tasks that move to the Trash and for the tasks
// whose items the user must pick one by one (large files, user agents, the Trash itself).
QSet<QString> preselection(const MaintenanceTask& task, const TaskAnalysis& analysis);

// Whether a run request opens the confirmation first.
bool asksConfirmation(const MaintenanceTask& task, bool confirmSafeTasks, bool trashInsteadOfDelete);
// The run button: "Run…"/"Run" for tasks that are not cleanups; for cleanups by deletion mode and the
// number of selected identifiers ("Move 3 to Trash", "Remove", "Apply to 2", …).
QString runButtonTitle(const MaintenanceTask& task, qsizetype selectedCount, bool trashInsteadOfDelete);
// The confirming button: the run button's title for a cleanup, else "Run " and the task's name.
QString confirmButtonTitle(const MaintenanceTask& task, qsizetype selectedCount, bool trashInsteadOfDelete);
// The confirmation's message: the selected count and size (cleanups only), irreversibility, and the
// administrator prompt to come, each sentence only when it applies.
QString confirmMessage(const MaintenanceTask& task, const std::optional<TaskAnalysis>& analysis,
                       const QSet<QString>& selected, bool trashInsteadOfDelete);
// A reversible run's confirming button is plain; any other is destructive.
bool confirmIsDestructive(const MaintenanceTask& task, bool trashInsteadOfDelete);
// Whether the run button of the analysed phase is enabled.
bool canRun(const MaintenanceTask& task, const std::optional<TaskAnalysis>& analysis, const QSet<QString>& selected);

// The selected items that exist in the analysis: their number and total size.
struct Selection {
    qsizetype count = 0;
    qint64 size = 0;
};
Selection selection(const TaskAnalysis& analysis, const QSet<QString>& selected);

// "12 items · 3.4 MB" above the list.
QString itemsCaption(const TaskAnalysis& analysis);
// "Selected: 12 items" below it.
QString selectedCaption(qsizetype count);
// "… and 5 more (selected with 'All')" when the list holds more items than it shows.
std::optional<QString> moreLine(qsizetype itemCount);
// Whether an item's row shows its size: always from one byte, and a zero size too in a cleanup that
// deletes or trashes.
bool showsSize(const MaintenanceTask& task, const CleanupItem& item);
// The indicator while analysing: "Collecting information..." for reports, else "Analyzing...".
QString analyzingText(const MaintenanceTask& task);

// A symbol with its colour and a text.
struct Look {
    QString symbol;
    QColor color;
    QString text;
    bool operator==(const Look&) const = default;
};
// The kind badge of the header.
Look kindBadge(const MaintenanceTask& task, bool trashInsteadOfDelete);
// The risk and reversibility indicators of the task-information section.
Look riskIndicator(RiskLevel risk);
Look reversibilityIndicator(bool effectivelyReversible);
// The heading of a completed run. Only a success without failures shows the green "Completed"; a
// result that is not a success never looks like one, even with no failure counted.
Look completionHeader(const TaskResult& result);
// The heading of a failed or cancelled run.
Look failedHeader(const TaskResult& result);
// The card of a cleanup whose analysis found no item: the green "Nothing to clean here right now." only
// when the analysis looked at every place; else a caution that counts the places it could not look at.
Look nothingFound(const TaskAnalysis& analysis);

// What the result of a run that the history did not take says, with the reason.
QString notRecorded(const QString& reason);

// Where a run started by the sheet ends: failed when it did not succeed and processed nothing.
Phase phaseAfterRun(const TaskResult& result);
// Where a toggle change ends: by its success alone.
Phase phaseAfterToggle(const TaskResult& result);

// How a run the sheet only watched ended, read from the engine's state once the task left the running
// set; nothing for a state that is neither completed nor failed.
struct Ending {
    Phase phase;
    TaskResult result;
};
std::optional<Ending> endingFromState(const TaskRunState& state);

// One element of the footer, from the leading edge to the trailing one.
enum class FooterAction {
    None,
    Analyze,
    Show,
    Check,
    Run,
    CancelAnalysis,
    Refresh,
    Reanalyze,
    Close,
    CancelRun,
    Done,
};
struct FooterElement {
    enum class Kind {
        Stretch,
        Button,
        Spinner,
        ToggleControl,
        Note,
    };
    Kind kind = Kind::Stretch;
    FooterAction action = FooterAction::None;
    QString text; // a button's title or the note
    bool prominent = false;
    QColor tint; // invalid: not tinted
    bool enabled = true;
};
// The footer of a phase for the task. `runTitle` and `runnable` describe the run button of the
// analysed phase.
QList<FooterElement> footer(Phase phase, const MaintenanceTask& task, const QString& runTitle, bool runnable);

} // namespace quillar::RunSheetText
