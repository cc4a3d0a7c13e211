/*
 * Free functions that make the run sheet's display-free decisions from a task, its analysis or
 * result, and the set of selected item identifiers. They compose the texts of the buttons, the
 * confirmation and the result headings. selection() sums the chosen items for the confirmation and
 * the captions. footer() turns a phase into an ordered list of elements that the sheet builds into
 * widgets. None of them holds changing state, and each takes the trash setting as an argument
 * wherever the answer depends on it.
 */
#include "ui/runsheet/RunSheetText.h"

#include <QStringList>

#include "core/format/SizeFormatter.h"
#include "core/model/Totals.h"
#include "platform/LeftOutDisks.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;

namespace quillar::RunSheetText {

namespace {

// Formats a count as a plain decimal with no grouping (12 gives "12"), so every number in these
// texts comes out the same way.
QString count(qint64 n)
{
    return QString::number(n);
}

} // namespace

QSet<QString> preselection(const MaintenanceTask& task, const TaskAnalysis& analysis)
{
    // Tasks whose items must start unticked. A task in Trash mode gets the same empty answer, so
    // for either kind canRun stays false until the user ticks something.
    static const QSet<QString> pickByHand = {u"storage.largeFiles"_s, u"bg.userAgents"_s, u"storage.trash"_s};
    if (task.deletion == DeletionMode::Trash || pickByHand.contains(task.id))
        return {};
    // Otherwise every item's identifier. Duplicate identifiers collapse into one entry, so the set
    // can hold fewer entries than the analysis has items.
    QSet<QString> all;
    all.reserve(analysis.items.size());
    for (const CleanupItem& item : analysis.items)
        all.insert(item.id);
    return all;
}

bool asksConfirmation(const MaintenanceTask& task, bool confirmSafeTasks, bool trashInsteadOfDelete)
{
    // The confirmSafeTasks setting forces the dialog even for a task that would not ask on its
    // own.
    return task.needsConfirmation(trashInsteadOfDelete) || confirmSafeTasks;
}

QString runButtonTitle(const MaintenanceTask& task, qsizetype selectedCount, bool trashInsteadOfDelete)
{
    if (task.kind != TaskKind::Cleanup)
        return task.needsConfirmation(trashInsteadOfDelete) ? u"Run\u2026"_s : u"Run"_s;
    const bool none = selectedCount == 0;
    switch (task.deletion) {
    case DeletionMode::Trash:
        // Trash mode reads "Move … to Trash" only while the setting is on. With it off, it falls
        // through to the "Remove" titles, like Permanent: 3 selected gives "Remove 3".
        if (trashInsteadOfDelete)
            return none ? u"Move to Trash"_s : u"Move %1 to Trash"_s.arg(count(selectedCount));
        break;
    case DeletionMode::Permanent:
        break;
    case DeletionMode::None:
        // Selective cleanups never delete, so they apply instead: 2 selected gives "Apply to 2",
        // none gives "Apply".
        return none ? u"Apply"_s : u"Apply to %1"_s.arg(count(selectedCount));
    }
    return none ? u"Remove"_s : u"Remove %1"_s.arg(count(selectedCount));
}

QString confirmButtonTitle(const MaintenanceTask& task, qsizetype selectedCount, bool trashInsteadOfDelete)
{
    if (task.kind == TaskKind::Cleanup)
        return runButtonTitle(task, selectedCount, trashInsteadOfDelete);
    return u"Run "_s + task.name;
}

QString confirmMessage(const MaintenanceTask& task, const std::optional<TaskAnalysis>& analysis,
                       const QSet<QString>& selected, bool trashInsteadOfDelete)
{
    QStringList sentences;
    if (task.kind == TaskKind::Cleanup) {
        // With no analysis yet, the sentence reads "0 item(s)."; the size is added only when the
        // chosen items total more than zero bytes.
        const Selection chosen = analysis ? selection(*analysis, selected) : Selection{};
        QString sentence = count(chosen.count) + u" item(s)"_s;
        if (chosen.size > 0)
            sentence += u", "_s + SizeFormatter::file(chosen.size);
        sentences << sentence + u'.';
    }
    // Sentences are joined with single spaces. A reversible task that is not a cleanup and needs
    // no administrator gives an empty message.
    if (!task.effectivelyReversible(trashInsteadOfDelete))
        sentences << u"This cannot be undone."_s;
    if (task.requiresAdmin)
        sentences << u"Administrator privileges will be requested."_s;
    return sentences.join(u' ');
}

bool confirmIsDestructive(const MaintenanceTask& task, bool trashInsteadOfDelete)
{
    return !task.effectivelyReversible(trashInsteadOfDelete);
}

bool canRun(const MaintenanceTask& task, const std::optional<TaskAnalysis>& analysis, const QSet<QString>& selected)
{
    // Needs an analysis without any blocker. A cleanup also needs at least one selected
    // identifier; whether those identifiers appear in the analysis is not checked here.
    return analysis && analysis->blockers.isEmpty() && (task.kind != TaskKind::Cleanup || !selected.isEmpty());
}

Selection selection(const TaskAnalysis& analysis, const QSet<QString>& selected)
{
    Selection result;
    for (const CleanupItem& item : analysis.items) {
        // Only identifiers that name an item of this analysis count; any others in the set are
        // ignored. Sizes are combined through Totals::add rather than a bare sum.
        if (selected.contains(item.id)) {
            ++result.count;
            result.size = Totals::add(result.size, item.size);
        }
    }
    return result;
}

QString itemsCaption(const TaskAnalysis& analysis)
{
    // A negative estimate is shown as zero bytes.
    return count(analysis.items.size()) + u" items \u00b7 "_s +
           SizeFormatter::file(qMax<qint64>(analysis.estimatedSize, 0));
}

QString selectedCaption(qsizetype selectedCount)
{
    return u"Selected: "_s + count(selectedCount) + u" items"_s;
}

std::optional<QString> moreLine(qsizetype itemCount)
{
    // With 305 items and kMaxRows at 300, the line reads "… and 5 more (selected with 'All')"; 300
    // items or fewer give no line.
    if (itemCount <= kMaxRows)
        return std::nullopt;
    return u"\u2026 and "_s + count(itemCount - kMaxRows) + u" more (selected with 'All')"_s;
}

bool showsSize(const MaintenanceTask& task, const CleanupItem& item)
{
    // An item of at least one byte always shows its size. A zero or negative size shows only in a
    // cleanup that deletes or trashes.
    return item.size >= 1 || (task.kind == TaskKind::Cleanup && task.deletion != DeletionMode::None);
}

QString analyzingText(const MaintenanceTask& task)
{
    return task.kind == TaskKind::Report ? u"Collecting information..."_s : u"Analyzing..."_s;
}

Look kindBadge(const MaintenanceTask& task, bool trashInsteadOfDelete)
{
    // Every badge uses the tertiary colour; only the symbol and the text vary by kind.
    const QColor color = Theme::tertiaryText();
    switch (task.kind) {
    case TaskKind::Cleanup:
        switch (task.deletion) {
        case DeletionMode::Permanent:
            return {u"minus.circle"_s, color, u"Deletes"_s};
        case DeletionMode::Trash:
            // In Trash mode with the setting off, the badge keeps the trash symbol but reads
            // "Deletes", like Permanent.
            return {u"trash"_s, color, trashInsteadOfDelete ? u"To Trash"_s : u"Deletes"_s};
        case DeletionMode::None:
            return {u"minus.circle"_s, color, u"Selective"_s};
        }
        break;
    case TaskKind::Action:
        return {u"bolt"_s, color, u"Action"_s};
    case TaskKind::Report:
        return {u"doc.text.magnifyingglass"_s, color, u"Read-only"_s};
    case TaskKind::Toggle:
        return {u"switch.2"_s, color, u"Switch"_s};
    }
    // Reached for a kind or deletion mode outside the cases above, including a cleanup whose
    // deletion mode matched none of them.
    return {u"bolt"_s, color, u"Action"_s};
}

Look riskIndicator(RiskLevel risk)
{
    switch (risk) {
    case RiskLevel::Safe:
        return {u"checkmark.shield.fill"_s, Theme::safe(), u"Safe"_s};
    case RiskLevel::Moderate:
        return {u"exclamationmark.shield.fill"_s, Theme::caution(), u"Caution"_s};
    case RiskLevel::Elevated:
        // Elevated, and any value not listed, share the red shield below.
        break;
    }
    return {u"xmark.shield.fill"_s, Theme::elevated(), u"Elevated"_s};
}

Look reversibilityIndicator(bool effectivelyReversible)
{
    if (effectivelyReversible)
        return {u"arrow.uturn.backward.circle.fill"_s, Theme::safe(), u"Reversible"_s};
    return {u"exclamationmark.triangle.fill"_s, Theme::caution(), u"Not reversible"_s};
}

Look completionHeader(const TaskResult& result)
{
    // Counted failures are tested first, so they outrank both a success flag and places left out.
    if (result.failures != 0)
        return {u"exclamationmark.triangle.fill"_s, Theme::caution(),
                u"Completed with "_s + count(result.failures) + u" issue(s)"_s};
    // A run that could not look at or take a place is never shown as a clean success: its details name it.
    if (result.success && !result.leftOut.isEmpty())
        return {u"exclamationmark.triangle.fill"_s, Theme::caution(),
                u"Completed; "_s + LeftOutDisks::placesNotSearched(result.leftOut.size())};
    if (result.success)
        return {u"checkmark.circle.fill"_s, Theme::safe(), u"Completed"_s};
    // Processed something but did not succeed, with no failure counted: stopped part way, or a
    // failure the task did not count. Never the look of a success.
    if (result.cancelled)
        return {u"stop.circle.fill"_s, Theme::caution(), u"Cancelled"_s};
    return {u"exclamationmark.triangle.fill"_s, Theme::caution(), u"Completed with issues"_s};
}

Look nothingFound(const TaskAnalysis& analysis)
{
    if (analysis.leftOut.isEmpty())
        return {u"checkmark.circle.fill"_s, Theme::safe(), u"Nothing to clean here right now."_s};
    return {u"exclamationmark.triangle.fill"_s, Theme::caution(),
            u"Nothing found in the places searched; "_s + LeftOutDisks::placesNotSearched(analysis.leftOut.size()) +
                u'.'};
}

Look failedHeader(const TaskResult& result)
{
    // Cancellation is tested first, so a cancelled run reads as cancelled and not as a failure.
    if (result.cancelled)
        return {u"stop.circle.fill"_s, Theme::caution(), u"Cancelled"_s};
    return {u"xmark.circle.fill"_s, Theme::elevated(), u"Task Failed"_s};
}

QString notRecorded(const QString& reason)
{
    return u"This run could not be added to the history: %1. Quillar keeps it until the history can take it and "
           u"tries once more when it quits; while it is not saved, Quit Quillar asks first."_s
        .arg(reason);
}

Phase phaseAfterRun(const TaskResult& result)
{
    // A result that did not succeed but processed at least one item still goes to Completed, where
    // completionHeader gives it a caution look. For example, success false with filesProcessed 3
    // gives Completed.
    return !result.success && result.filesProcessed < 1 ? Phase::Failed : Phase::Completed;
}

Phase phaseAfterToggle(const TaskResult& result)
{
    return result.success ? Phase::Completed : Phase::Failed;
}

std::optional<Ending> endingFromState(const TaskRunState& state)
{
    if (const auto* completed = state.as<TaskRunState::Completed>())
        return Ending{Phase::Completed, completed->result};
    if (const auto* failed = state.as<TaskRunState::Failed>()) {
        // A failed state carries only a message, so a result is built from it. The message becomes
        // the details. Exactly "Cancelled" marks the run as cancelled with zero failures; any
        // other message counts as one failure.
        TaskResult result;
        result.details = failed->message;
        result.cancelled = failed->message == u"Cancelled"_s;
        result.failures = result.cancelled ? 0 : 1;
        return Ending{Phase::Failed, result};
    }
    return std::nullopt;
}

QList<FooterElement> footer(Phase phase, const MaintenanceTask& task, const QString& runTitle, bool runnable)
{
    using Kind = FooterElement::Kind;
    const FooterElement stretch{};
    const QColor accent = Theme::accent();
    // The run button takes the elevated colour for an elevated-risk task, and the accent
    // otherwise.
    const QColor riskTint = task.riskLevel == RiskLevel::Elevated ? Theme::elevated() : Theme::accent();
    // Bordered buttons carry an invalid colour, which FooterElement reads as not tinted.
    const auto bordered = [](FooterAction action, const QString& text, bool enabled = true) {
        return FooterElement{Kind::Button, action, text, false, QColor(), enabled};
    };
    const auto prominent = [](FooterAction action, const QString& text, const QColor& tint, bool enabled = true) {
        return FooterElement{Kind::Button, action, text, true, tint, enabled};
    };

    switch (phase) {
    case Phase::Info:
        switch (task.kind) {
        case TaskKind::Toggle:
            // A toggle's information footer holds only the control element; the sheet builds that
            // widget itself.
            return {stretch, FooterElement{Kind::ToggleControl}};
        case TaskKind::Cleanup:
            return {stretch, prominent(FooterAction::Analyze, u"Analyze"_s, accent)};
        case TaskKind::Report:
            return {stretch, prominent(FooterAction::Show, u"Show"_s, accent)};
        case TaskKind::Action:
            // An action offers both Check, which analyses, and Run directly from the information
            // phase.
            return {stretch, bordered(FooterAction::Check, u"Check"_s),
                    prominent(FooterAction::Run, runTitle, riskTint)};
        }
        break;
    case Phase::Analyzing:
        return {stretch, bordered(FooterAction::CancelAnalysis, u"Cancel"_s), FooterElement{Kind::Spinner}};
    case Phase::Analyzed:
        if (task.kind == TaskKind::Report)
            return {stretch, bordered(FooterAction::Refresh, u"Refresh"_s),
                    prominent(FooterAction::Close, u"Done"_s, accent)};
        // Re-analyze sits at the leading edge, and the stretch pushes Cancel and Run to the
        // trailing edge. Run is disabled unless the caller passed runnable.
        return {bordered(FooterAction::Reanalyze, u"Re-analyze"_s), stretch, bordered(FooterAction::Close, u"Cancel"_s),
                prominent(FooterAction::Run, runTitle, riskTint, runnable)};
    case Phase::Running: {
        // An administrator run of a task that is not a cleanup keeps its Cancel button but
        // disabled, with the note placed ahead of it.
        const bool uninterruptible = task.requiresAdmin && task.kind != TaskKind::Cleanup;
        QList<FooterElement> elements;
        if (uninterruptible)
            elements << FooterElement{Kind::Note, FooterAction::None,
                                      u"Administrator commands cannot be interrupted."_s};
        elements << stretch << bordered(FooterAction::CancelRun, u"Cancel"_s, !uninterruptible);
        return elements;
    }
    case Phase::Completed:
    case Phase::Failed:
        return {stretch, prominent(FooterAction::Done, u"Done"_s, accent)};
    }
    // The fallback for a phase or kind not listed above: an empty footer holding only a stretch.
    return {stretch};
}

} // namespace quillar::RunSheetText
