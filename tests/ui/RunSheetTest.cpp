/*
 * Tests the run sheet in two layers. The first checks the free functions of RunSheetText (button
 * titles, confirmation messages, badges, footers and the phase a run ends in) with tables and no
 * widgets. The second drives TaskRunSheet over a real MaintenanceEngine through ViewModelFixture.
 * Its fake tasks share a Script with the engine's worker threads: semaphores hold analyses and
 * runs so each phase can be inspected, and counters show how far the workers got. Widgets are
 * found by object name, keeping only visible ones, and TearDown frees any held worker before
 * deleting the sheet.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "support/WaitUntil.h"
#include "core/engine/MaintenanceEngine.h"
#include "core/format/SizeFormatter.h"
#include "core/history/OperationLogger.h"
#include "support/AccessibleName.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "ui/components/SelectableText.h"
#include "ui/components/Widgets.h"
#include "ui/runsheet/RunSheetParts.h"
#include "ui/runsheet/RunSheetText.h"
#include "ui/runsheet/TaskRunSheet.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::RunSheetText;
using quillar::test::ViewModelFixture;

namespace {

// Sets only the fields the text functions read. The fixed name "Sample Task" is what the
// non-cleanup confirm titles quote. analyze and execute stay unset, so tasks from here are fit
// only for the pure functions.
MaintenanceTask plainTask(TaskKind kind, DeletionMode deletion, RiskLevel risk = RiskLevel::Safe,
                          bool reversible = true, bool admin = false)
{
    MaintenanceTask t;
    t.id = u"storage.sample"_s;
    t.name = u"Sample Task"_s;
    t.kind = kind;
    t.deletion = deletion;
    t.riskLevel = risk;
    t.reversible = reversible;
    t.requiresAdmin = admin;
    return t;
}

// The label equals the id, so rows and selections read the same string.
CleanupItem item(const QString& id, qint64 size)
{
    CleanupItem i;
    i.id = id;
    i.label = id;
    i.size = size;
    return i;
}

// details and log stay empty; callers that need them set them afterwards.
TaskResult resultOf(bool success, qint64 files, qint64 failures, bool cancelled = false)
{
    TaskResult r;
    r.success = success;
    r.filesProcessed = files;
    r.failures = failures;
    r.cancelled = cancelled;
    return r;
}

// estimatedSize is the sum of the sizes and estimatedFiles is the item count; for example, 1500, 0
// and 500 give 2000 bytes over 3 files.
TaskAnalysis analysisOf(const QList<CleanupItem>& items)
{
    TaskAnalysis a;
    a.items = items;
    for (const CleanupItem& i : items)
        a.estimatedSize += i.size;
    a.estimatedFiles = items.size();
    return a;
}

// ---- Texts and decisions without a display ------------------------------------------------------

TEST(RunSheetTextTest, RunAndConfirmButtonTitles)
{
    // trash is the trash-instead-of-delete setting and selected is the chosen item count. Per the
    // rows: Trash mode with the setting off reads like Permanent ("Remove"), Permanent ignores the
    // setting, and a count is added only when it is nonzero.
    const struct {
        TaskKind kind;
        DeletionMode deletion;
        bool trash;
        qsizetype selected;
        RiskLevel risk;
        const char* run;
        const char* confirm;
    } cases[] = {
        {TaskKind::Cleanup, DeletionMode::Trash, true, 0, RiskLevel::Safe, "Move to Trash", "Move to Trash"},
        {TaskKind::Cleanup, DeletionMode::Trash, true, 1, RiskLevel::Safe, "Move 1 to Trash", "Move 1 to Trash"},
        {TaskKind::Cleanup, DeletionMode::Trash, false, 0, RiskLevel::Safe, "Remove", "Remove"},
        {TaskKind::Cleanup, DeletionMode::Trash, false, 1234, RiskLevel::Safe, "Remove 1234", "Remove 1234"},
        {TaskKind::Cleanup, DeletionMode::Permanent, true, 0, RiskLevel::Safe, "Remove", "Remove"},
        {TaskKind::Cleanup, DeletionMode::Permanent, false, 7, RiskLevel::Safe, "Remove 7", "Remove 7"},
        {TaskKind::Cleanup, DeletionMode::None, true, 0, RiskLevel::Safe, "Apply", "Apply"},
        {TaskKind::Cleanup, DeletionMode::None, false, 2, RiskLevel::Safe, "Apply to 2", "Apply to 2"},
        // Not cleanups: the ellipsis (one character) exactly when the task itself needs confirming.
        {TaskKind::Action, DeletionMode::None, true, 3, RiskLevel::Safe, "Run", "Run Sample Task"},
        {TaskKind::Action, DeletionMode::None, true, 0, RiskLevel::Moderate, "Run\u2026", "Run Sample Task"},
        {TaskKind::Report, DeletionMode::Permanent, true, 0, RiskLevel::Elevated, "Run", "Run Sample Task"},
    };
    // The trace names the expected run title, so a failing row can be found even though some
    // titles repeat.
    for (const auto& c : cases) {
        const MaintenanceTask task = plainTask(c.kind, c.deletion, c.risk);
        SCOPED_TRACE(c.run);
        EXPECT_EQ(runButtonTitle(task, c.selected, c.trash), QString::fromUtf8(c.run));
        EXPECT_EQ(confirmButtonTitle(task, c.selected, c.trash), QString::fromUtf8(c.confirm));
    }
}

TEST(RunSheetTextTest, ConfirmationMessageAndWhenItIsAsked)
{
    // The sizes are 1500, 0 and 500, so choosing a and c gives 2000 bytes, which reads "2 KB";
    // choosing a alone gives 1500, which also rounds to "2 KB".
    const TaskAnalysis analysis = analysisOf({item(u"a"_s, 1500), item(u"b"_s, 0), item(u"c"_s, 500)});
    const struct {
        const char* name;
        MaintenanceTask task;
        QSet<QString> selected;
        bool trash;
        const char* message;
        bool destructive;
    } cases[] = {
        {"reversible cleanup, sizes add up",
         plainTask(TaskKind::Cleanup, DeletionMode::None),
         {u"a"_s, u"c"_s},
         true,
         "2 item(s), 2 KB.",
         false},
        {"zero bytes chosen: no size",
         plainTask(TaskKind::Cleanup, DeletionMode::None),
         {u"b"_s},
         true,
         "1 item(s).",
         false},
        {"unknown ids are not counted",
         plainTask(TaskKind::Cleanup, DeletionMode::None),
         {u"zzz"_s},
         true,
         "0 item(s).",
         false},
        {"permanent",
         plainTask(TaskKind::Cleanup, DeletionMode::Permanent, RiskLevel::Safe, false),
         {u"a"_s},
         true,
         "1 item(s), 2 KB. This cannot be undone.",
         true},
        {"trash with the setting off",
         plainTask(TaskKind::Cleanup, DeletionMode::Trash),
         {},
         false,
         "0 item(s). This cannot be undone.",
         true},
        {"trash with the setting on", plainTask(TaskKind::Cleanup, DeletionMode::Trash), {}, true, "0 item(s).", false},
        {"administrator action",
         plainTask(TaskKind::Action, DeletionMode::None, RiskLevel::Safe, false, true),
         {},
         true,
         "This cannot be undone. Administrator privileges will be requested.",
         true},
        {"nothing to say", plainTask(TaskKind::Action, DeletionMode::None), {u"a"_s}, true, "", false},
    };
    // In every row, destructive is true exactly when the message says "This cannot be undone."
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(confirmMessage(c.task, analysis, c.selected, c.trash), QString::fromUtf8(c.message));
        EXPECT_EQ(confirmIsDestructive(c.task, c.trash), c.destructive);
    }

    // A safe, reversible task asks only when the user wants every run confirmed; a risky one always.
    const MaintenanceTask safe = plainTask(TaskKind::Cleanup, DeletionMode::None);
    // The second argument is the confirm-every-run setting: flipping it alone turns the safe
    // task's answer from no to yes.
    EXPECT_FALSE(asksConfirmation(safe, false, true));
    EXPECT_TRUE(asksConfirmation(safe, true, true));
    EXPECT_TRUE(asksConfirmation(plainTask(TaskKind::Action, DeletionMode::None, RiskLevel::Moderate), false, true));
    EXPECT_TRUE(asksConfirmation(plainTask(TaskKind::Cleanup, DeletionMode::Permanent), false, true));
}

TEST(RunSheetTextTest, PreselectionAndWhetherARunIsPossible)
{
    // With two items, "everything" means both ids.
    const TaskAnalysis analysis = analysisOf({item(u"a"_s, 1), item(u"b"_s, 2)});
    const QSet<QString> all{u"a"_s, u"b"_s};
    const struct {
        QString id;
        TaskKind kind;
        DeletionMode deletion;
        bool everything;
    } cases[] = {
        {u"storage.userCaches"_s, TaskKind::Cleanup, DeletionMode::Permanent, true},
        {u"storage.userCaches"_s, TaskKind::Cleanup, DeletionMode::None, true},
        {u"storage.userCaches"_s, TaskKind::Action, DeletionMode::None, true},
        {u"storage.downloads"_s, TaskKind::Cleanup, DeletionMode::Trash, false},
        {u"storage.largeFiles"_s, TaskKind::Cleanup, DeletionMode::Permanent, false},
        {u"bg.userAgents"_s, TaskKind::Action, DeletionMode::None, false},
        {u"storage.trash"_s, TaskKind::Cleanup, DeletionMode::Permanent, false},
    };
    // Only storage.userCaches is preselected in full, whatever its kind or deletion mode;
    // downloads, large files, user agents and the trash start with nothing chosen.
    for (const auto& c : cases) {
        MaintenanceTask task = plainTask(c.kind, c.deletion);
        task.id = c.id;
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(preselection(task, analysis), c.everything ? all : QSet<QString>{});
    }

    const MaintenanceTask cleanup = plainTask(TaskKind::Cleanup, DeletionMode::Permanent);
    const MaintenanceTask action = plainTask(TaskKind::Action, DeletionMode::None);
    TaskAnalysis blocked = analysis;
    blocked.blockers = {u"Full Disk Access is needed."_s};
    // Without an analysis a cleanup cannot run. It also needs a nonempty selection, and any
    // blocker stops it even with everything chosen. An action runs with an empty selection, but
    // blockers stop it as well.
    EXPECT_FALSE(canRun(cleanup, std::nullopt, all));
    EXPECT_TRUE(canRun(cleanup, analysis, {u"a"_s}));
    EXPECT_FALSE(canRun(cleanup, analysis, {}));
    EXPECT_FALSE(canRun(cleanup, analysisOf({}), {}));
    EXPECT_FALSE(canRun(cleanup, blocked, all));
    EXPECT_TRUE(canRun(action, TaskAnalysis{}, {}));
    EXPECT_FALSE(canRun(action, blocked, {}));
}

TEST(RunSheetTextTest, ItemListFigures)
{
    // 300 is the most rows listed: exactly 300 gives no line, and 301 and 1000 leave 1 and 700
    // unlisted.
    EXPECT_EQ(moreLine(300), std::nullopt);
    EXPECT_EQ(moreLine(301), u"\u2026 and 1 more (selected with 'All')"_s);
    EXPECT_EQ(moreLine(1000), u"\u2026 and 700 more (selected with 'All')"_s);

    const TaskAnalysis analysis = analysisOf({item(u"a"_s, 1000), item(u"b"_s, 0), item(u"c"_s, 5000)});
    // The unknown id "gone" is skipped, so the count is 2 and the size is 1000 + 5000 = 6000.
    const Selection chosen = selection(analysis, {u"a"_s, u"c"_s, u"gone"_s});
    EXPECT_EQ(chosen.count, 2);
    EXPECT_EQ(chosen.size, 6000);
    EXPECT_EQ(selectedCaption(0), u"Selected: 0 items"_s);
    EXPECT_EQ(itemsCaption(analysis), u"3 items \u00b7 6 KB"_s);
    // A default analysis with a negative estimated size is shown as zero items of zero bytes
    // rather than a negative figure.
    TaskAnalysis negative;
    negative.estimatedSize = -5;
    EXPECT_EQ(itemsCaption(negative), u"0 items \u00b7 0 bytes"_s);

    // A zero size shows only where the items are deleted or trashed.
    const CleanupItem empty = item(u"e"_s, 0);
    EXPECT_TRUE(showsSize(plainTask(TaskKind::Cleanup, DeletionMode::Permanent), empty));
    EXPECT_TRUE(showsSize(plainTask(TaskKind::Cleanup, DeletionMode::Trash), empty));
    EXPECT_FALSE(showsSize(plainTask(TaskKind::Cleanup, DeletionMode::None), empty));
    EXPECT_FALSE(showsSize(plainTask(TaskKind::Action, DeletionMode::Permanent), empty));
    // A nonzero size shows for any kind; only zero sizes depend on the deletion mode.
    EXPECT_TRUE(showsSize(plainTask(TaskKind::Action, DeletionMode::None), item(u"x"_s, 1)));
}

TEST(RunSheetTextTest, BadgesFollowKindDeletionAndTheTrashSetting)
{
    const struct {
        TaskKind kind;
        DeletionMode deletion;
        bool trash;
        const char* label;
        const char* symbol;
    } cases[] = {
        {TaskKind::Cleanup, DeletionMode::Permanent, true, "Deletes", "minus.circle"},
        {TaskKind::Cleanup, DeletionMode::Trash, true, "To Trash", "trash"},
        {TaskKind::Cleanup, DeletionMode::Trash, false, "Deletes", "trash"},
        {TaskKind::Cleanup, DeletionMode::None, true, "Selective", "minus.circle"},
        {TaskKind::Action, DeletionMode::Trash, true, "Action", "bolt"},
        {TaskKind::Report, DeletionMode::None, true, "Read-only", "doc.text.magnifyingglass"},
        {TaskKind::Toggle, DeletionMode::None, false, "Switch", "switch.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Look badge = kindBadge(plainTask(c.kind, c.deletion), c.trash);
        EXPECT_EQ(badge.text, QString::fromUtf8(c.label));
        EXPECT_EQ(badge.symbol, QString::fromUtf8(c.symbol));
    }
    EXPECT_EQ(analyzingText(plainTask(TaskKind::Report, DeletionMode::None)), u"Collecting information..."_s);
    EXPECT_EQ(analyzingText(plainTask(TaskKind::Action, DeletionMode::None)), u"Analyzing..."_s);
}

TEST(RunSheetTextTest, WhereARunEndsAndHowItsResultLooks)
{
    // Taking the function as a pointer drops its default argument, so every call below passes all
    // four values.
    const auto result = resultOf;
    const struct {
        const char* name;
        TaskResult result;
        Phase phase;
        const char* title;
        const char* symbol;
        QColor color;
    } cases[] = {
        {"success", result(true, 3, 0, false), Phase::Completed, "Completed", "checkmark.circle.fill", Theme::safe()},
        {"success with failures", result(true, 3, 2, false), Phase::Completed, "Completed with 2 issue(s)",
         "exclamationmark.triangle.fill", Theme::caution()},
        {"failed but processed one", result(false, 1, 1, false), Phase::Completed, "Completed with 1 issue(s)",
         "exclamationmark.triangle.fill", Theme::caution()},
        // Not a success: never the green look, even with no failure counted.
        {"failed without counting", result(false, 1, 0, false), Phase::Completed, "Completed with issues",
         "exclamationmark.triangle.fill", Theme::caution()},
        {"cancelled part way", result(false, 4, 0, true), Phase::Completed, "Cancelled", "stop.circle.fill",
         Theme::caution()},
        {"failed outright", result(false, 0, 1, false), Phase::Failed, "Task Failed", "xmark.circle.fill",
         Theme::elevated()},
        {"cancelled before anything", result(false, 0, 0, true), Phase::Failed, "Cancelled", "stop.circle.fill",
         Theme::caution()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phaseAfterRun(c.result), c.phase);
        const Look look = c.phase == Phase::Completed ? completionHeader(c.result) : failedHeader(c.result);
        EXPECT_EQ(look, (Look{QString::fromUtf8(c.symbol), c.color, QString::fromUtf8(c.title)}));
    }
    // A toggle change ends by its success alone.
    EXPECT_EQ(phaseAfterToggle(result(false, 5, 0, false)), Phase::Failed);
    EXPECT_EQ(phaseAfterToggle(result(true, 0, 0, false)), Phase::Completed);

    // A watched run's end, read from the engine.
    const auto cancelled = endingFromState(TaskRunState::failed(u"Cancelled"_s));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->phase, Phase::Failed);
    EXPECT_TRUE(cancelled->result.cancelled);
    EXPECT_EQ(cancelled->result.failures, 0);
    const auto failed = endingFromState(TaskRunState::failed(u"Disk is locked."_s));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->result.cancelled);
    EXPECT_EQ(failed->result.failures, 1);
    EXPECT_EQ(failed->result.details, u"Disk is locked."_s);
    const auto completed = endingFromState(TaskRunState::completed(result(true, 2, 0, false)));
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->phase, Phase::Completed);
    EXPECT_EQ(completed->result.filesProcessed, 2);
    EXPECT_FALSE(endingFromState(TaskRunState::running(0.5)));
    EXPECT_FALSE(endingFromState(TaskRunState::idle()));
}

TEST(RunSheetTextTest, FooterOfEachPhase)
{
    // Each element as one word: "|" a flexible space, "[x]" a bordered button, "(x)" a prominent one,
    // "~x" disabled, "*" the spinner, "T" the toggle control, "!" the note.
    const auto describe = [](const QList<FooterElement>& elements) {
        // Builds one word per footer element, so each case below compares a whole footer as a
        // single string.
        QStringList words;
        for (const FooterElement& e : elements) {
            switch (e.kind) {
            case FooterElement::Kind::Stretch:
                words << u"|"_s;
                break;
            case FooterElement::Kind::Spinner:
                words << u"*"_s;
                break;
            case FooterElement::Kind::ToggleControl:
                words << u"T"_s;
                break;
            case FooterElement::Kind::Note:
                words << u"!"_s;
                break;
            case FooterElement::Kind::Button:
                words << (e.enabled ? QString() : u"~"_s) + (e.prominent ? u"("_s : u"["_s) + e.text +
                             (e.prominent ? u")"_s : u"]"_s);
                break;
            }
        }
        return words.join(u' ');
    };
    const MaintenanceTask cleanup = plainTask(TaskKind::Cleanup, DeletionMode::Permanent);
    const MaintenanceTask action = plainTask(TaskKind::Action, DeletionMode::None);
    const MaintenanceTask adminAction = plainTask(TaskKind::Action, DeletionMode::None, RiskLevel::Safe, true, true);
    const MaintenanceTask adminCleanup =
        plainTask(TaskKind::Cleanup, DeletionMode::Permanent, RiskLevel::Safe, true, true);
    const MaintenanceTask report = plainTask(TaskKind::Report, DeletionMode::None);
    const MaintenanceTask toggle = plainTask(TaskKind::Toggle, DeletionMode::None);
    // The footer receives the run title "R" and whether a run is possible; runnable only affects
    // whether the run button is enabled.
    const struct {
        Phase phase;
        const MaintenanceTask& task;
        bool runnable;
        const char* footer;
    } cases[] = {
        {Phase::Info, toggle, false, "| T"},
        {Phase::Info, cleanup, false, "| (Analyze)"},
        {Phase::Info, report, false, "| (Show)"},
        {Phase::Info, action, false, "| [Check] (R)"},
        {Phase::Analyzing, cleanup, false, "| [Cancel] *"},
        {Phase::Analyzed, report, true, "| [Refresh] (Done)"},
        {Phase::Analyzed, cleanup, false, "[Re-analyze] | [Cancel] ~(R)"},
        {Phase::Analyzed, action, true, "[Re-analyze] | [Cancel] (R)"},
        {Phase::Running, cleanup, false, "| [Cancel]"},
        {Phase::Running, adminCleanup, false, "| [Cancel]"},
        {Phase::Running, adminAction, false, "! | ~[Cancel]"},
        {Phase::Completed, action, false, "| (Done)"},
        {Phase::Failed, toggle, false, "| (Done)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.footer);
        EXPECT_EQ(describe(footer(c.phase, c.task, u"R"_s, c.runnable)), QString::fromUtf8(c.footer));
    }
    // The note comes first in that footer and carries the explanation as its text.
    EXPECT_EQ(footer(Phase::Running, adminAction, u"R"_s, false).at(0).text,
              u"Administrator commands cannot be interrupted."_s);

    // The run button takes the risk's tint; the others are accent or untinted.
    MaintenanceTask elevated = action;
    elevated.riskLevel = RiskLevel::Elevated;
    // The run button is the last element of the info footer.
    EXPECT_EQ(footer(Phase::Info, elevated, u"R"_s, true).last().tint, Theme::elevated());
    EXPECT_EQ(footer(Phase::Info, action, u"R"_s, true).last().tint, Theme::accent());
}

// ---- The sheet over a real engine ---------------------------------------------------------------

// What the fake catalogue's behaviours do, shared with their worker threads. Held analyses and runs
// wait for a permit; the counters say how far they got.
struct Script {
    // Read by the worker each time, so a test sets it before opening the sheet, or before asking
    // for another analysis, to decide whether that call waits.
    std::atomic<bool> holdAnalysis = false;
    std::atomic<bool> holdRun = false;
    // Each held analysis or run takes one permit; a test releases one to let exactly one of them
    // go on.
    QSemaphore analysisPermits;
    QSemaphore runPermits;
    // analysesStarted grows before the wait and analysesFinished after it, so the two together
    // show whether an analysis is held or done.
    std::atomic<int> analysesStarted = 0;
    std::atomic<int> analysesFinished = 0;
    std::atomic<int> runsStarted = 0;
    std::atomic<bool> toggle = false;

    // Guards lastSelection and nextResult, which are not atomic and are shared between the test
    // thread and the workers.
    std::mutex mutex;
    std::optional<QSet<QString>> lastSelection;
    TaskResult nextResult; // what the failing action returns
};

class TaskRunSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Turned back on in TearDown, so the setting does not carry into other tests.
        Theme::setAnimationsEnabled(false);
        viewModel = fixture.loadedViewModel();
        // The parent window of each sheet; the sheets are opened window-modal over it.
        host.resize(900, 700);
        host.show();
    }
    void TearDown() override
    {
        // Frees any worker still waiting, so held analyses and runs return at once instead of
        // after their timeouts. The lambdas own the Script through shared_ptr, so the semaphores
        // outlive the fixture.
        script->analysisPermits.release(100);
        script->runPermits.release(100);
        // The QPointer is null if a test already deleted the sheet, and deleting a null pointer
        // does nothing. The sheet is deleted here while host, its parent, still exists.
        delete sheet.data();
        Theme::setAnimationsEnabled(true);
    }

    // A cleanup of `items` whose analysis and run wait while held. Its run processes the selection,
    // stopping between items when asked to.
    MaintenanceTask cleanupTask(const QString& id, DeletionMode deletion, QList<CleanupItem> items)
    {
        // The task is reversible for every deletion mode except Permanent.
        MaintenanceTask t =
            plainTask(TaskKind::Cleanup, deletion, RiskLevel::Safe, deletion != DeletionMode::Permanent);
        t.id = id;
        t.name = u"Old Logs"_s;
        t.icon = u"doc.text"_s;
        t.explanation = u"Removes logs older than a week."_s;
        t.whenUseful = u"When logs take space."_s;
        t.analyze = [s = script, items] {
            ++s->analysesStarted;
            // The wait is bounded at 30 s, so a forgotten release slows a test rather than hanging
            // it.
            if (s->holdAnalysis)
                s->analysisPermits.tryAcquire(1, 30000);
            ++s->analysesFinished;
            return analysisOf(items);
        };
        t.execute = [s = script](const ExecutionContext& context) {
            ++s->runsStarted;
            {
                std::lock_guard lock(s->mutex);
                // Records the ids the sheet passed, so a test can check exactly which items the
                // run received.
                s->lastSelection = context.selectedItemIDs;
            }
            TaskResult r;
            if (s->holdRun) {
                // Polls for a permit every 5 ms and checks for cancellation in between. A
                // cancelled run returns before processing anything, with filesProcessed still 0.
                while (!s->runPermits.tryAcquire(1, 5)) {
                    if (context.isCancelled()) {
                        r.cancelled = true;
                        r.details = u"Cancelled"_s;
                        return r;
                    }
                }
            }
            // Counts each selected item as one file and adds its size; one item gives "Removed 1
            // items."
            for (const CleanupItem& i : context.selectedItems()) {
                ++r.filesProcessed;
                r.spaceRecovered += i.size;
            }
            r.success = true;
            r.details = u"Removed %1 items."_s.arg(r.filesProcessed);
            return r;
        };
        return t;
    }
    MaintenanceTask actionTask()
    {
        MaintenanceTask t = plainTask(TaskKind::Action, DeletionMode::None);
        t.id = u"maint.rebuild"_s;
        t.name = u"Rebuild Index"_s;
        t.analyze = [] { return TaskAnalysis{}; };
        // Returns a copy of whatever the test stored in nextResult before opening the sheet; the
        // task has no analysis of its own to hold.
        t.execute = [s = script](const ExecutionContext&) {
            std::lock_guard lock(s->mutex);
            return s->nextResult;
        };
        return t;
    }
    MaintenanceTask toggleTask()
    {
        MaintenanceTask t = plainTask(TaskKind::Toggle, DeletionMode::None);
        t.id = u"tweak.finder.hidden"_s;
        t.name = u"Show Hidden Files"_s;
        // The state lives in the Script, so a test can see that setState changed it.
        t.readState = [s = script] { return s->toggle.load(); };
        t.setState = [s = script](bool on) {
            s->toggle = on;
            TaskResult r;
            r.success = true;
            r.details = u"Switched."_s;
            return r;
        };
        return t;
    }

    TaskRunSheet* open(const MaintenanceTask& task)
    {
        // Only one sheet exists at a time: the previous one is deleted first. QDialog::open shows
        // the sheet and returns at once, so the test keeps control while the sheet works.
        delete sheet.data();
        sheet = new TaskRunSheet(viewModel.get(), task, &host);
        sheet->open();
        return sheet;
    }
    // The widget of that name in what the sheet shows now (replaced views linger hidden until deleted).
    template <typename T = QWidget> T* shown(const QString& name) const
    {
        // findChildren searches the whole tree, and isVisibleTo skips views the sheet has hidden,
        // so the first visible match is the one on screen.
        for (T* w : sheet->findChildren<T*>(name)) {
            if (w->isVisibleTo(sheet))
                return w;
        }
        return nullptr;
    }
    QString text(const QString& name) const
    {
        if (auto* label = shown<QLabel>(name))
            return label->text();
        // Texts that come from a run (its details, a blocker) can be selected.
        auto* selectable = shown<SelectableText>(name);
        // Returns a marker instead of a null pointer, so a missing widget shows up as a wrong
        // value in the assertion message.
        return selectable ? selectable->text() : u"<none>"_s;
    }
    QAbstractButton* button(const QString& name) const { return shown<QAbstractButton>(name); }
    bool click(const QString& name)
    {
        QAbstractButton* b = button(name);
        // A missing or disabled button counts as a failed click, so ASSERT_TRUE(click(...)) also
        // checks that the button can be used.
        if (!b || !b->isEnabled())
            return false;
        b->click();
        return true;
    }
    // nodiscard makes each caller check whether the phase arrived.
    [[nodiscard]] bool waitForPhase(Phase phase) const
    {
        return quillar::test::processEventsUntil([&] { return sheet->phase() == phase; });
    }
    // The confirmation once it shows; none if it never does.
    QMessageBox* waitForConfirmation() const
    {
        // Waits until the box exists and is visible, not just until it has been created.
        const bool shown =
            quillar::test::processEventsUntil([&] { return sheet->confirmation() && sheet->confirmation()->isVisible(); });
        return shown ? sheet->confirmation() : nullptr;
    }

    ViewModelFixture fixture;
    std::unique_ptr<AppViewModel> viewModel;
    QWidget host;
    QPointer<TaskRunSheet> sheet;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    MaintenanceEngine& engine() { return *fixture.engine; }
};

TEST_F(TaskRunSheetTest, ACleanupIsAnalysedOnOpeningReviewedConfirmedRunAndReset)
{
    // Holding the analysis keeps the sheet in Analyzing long enough to see its spinner view and
    // cancel button.
    script->holdAnalysis = true;
    const MaintenanceTask task = cleanupTask(u"storage.oldLogs"_s, DeletionMode::Permanent,
                                             {item(u"/l/a"_s, 2000), item(u"/l/b"_s, 0), item(u"/l/c"_s, 3000)});
    open(task);
    EXPECT_EQ(sheet->size(), QSize(640, 600));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(waitForPhase(Phase::Analyzing));
    EXPECT_NE(shown(u"analyzing"_s), nullptr);
    EXPECT_NE(button(u"cancelAnalysis"_s), nullptr);
    script->analysisPermits.release();
    ASSERT_TRUE(waitForPhase(Phase::Analyzed));

    // Everything is chosen at first; rows, "None" and "All" change the choice and the run button.
    EXPECT_EQ(text(u"itemsCaption"_s), u"3 items \u00b7 5 KB"_s);
    EXPECT_EQ(text(u"selectedCaption"_s), u"Selected: 3 items"_s);
    EXPECT_EQ(button(u"run"_s)->text(), u"Remove 3"_s);
    const QList<ItemRow*> rows = sheet->findChildren<ItemRow*>();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows.at(1)->showsSize()); // a zero size too, in a cleanup that deletes
    // Unticking /l/a leaves 0 + 3000 bytes, which the selected size below shows.
    rows.at(0)->click();
    EXPECT_FALSE(rows.at(0)->isItemSelected());
    // Assistive technologies read each row as a check box, checked while its item is ticked.
    for (ItemRow* row : rows) {
        const QAccessible::State state = QAccessible::queryAccessibleInterface(row)->state();
        EXPECT_TRUE(state.checkable);
        EXPECT_EQ(bool(state.checked), row != rows.at(0));
    }
    EXPECT_EQ(text(u"selectedCaption"_s), u"Selected: 2 items"_s);
    EXPECT_EQ(text(u"selectedSize"_s), SizeFormatter::file(3000));
    EXPECT_EQ(button(u"run"_s)->text(), u"Remove 2"_s);
    ASSERT_TRUE(click(u"selectNone"_s));
    EXPECT_EQ(text(u"selectedCaption"_s), u"Selected: 0 items"_s);
    // With nothing chosen, the size label is hidden rather than showing zero.
    EXPECT_EQ(shown(u"selectedSize"_s), nullptr);
    EXPECT_EQ(button(u"run"_s)->text(), u"Remove"_s);
    EXPECT_FALSE(button(u"run"_s)->isEnabled());
    rows.at(2)->click();
    EXPECT_EQ(button(u"run"_s)->text(), u"Remove 1"_s);

    // A permanent removal asks first; "Cancel" runs nothing.
    ASSERT_TRUE(click(u"run"_s));
    QMessageBox* box = waitForConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"Old Logs"_s);
    // Only /l/c is chosen, so 3000 bytes reads "3 KB"; the task is permanent, so the message adds
    // that it cannot be undone.
    EXPECT_EQ(box->informativeText(), u"1 item(s), 3 KB. This cannot be undone."_s);
    auto* confirm = box->findChild<QPushButton*>(u"confirm"_s);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), u"Remove 1"_s);
    EXPECT_EQ(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    box->findChild<QPushButton*>(u"cancel"_s)->click();
    // Gives a wrongly started run time to show itself before the counters are checked.
    QTest::qWait(20);
    EXPECT_EQ(sheet->phase(), Phase::Analyzed);
    EXPECT_EQ(script->runsStarted, 0);

    // Return answers "Cancel": a removal that cannot be undone never starts from the keyboard.
    ASSERT_TRUE(click(u"run"_s));
    box = waitForConfirmation();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->focusWidget(), nullptr);
    EXPECT_EQ(box->focusWidget()->objectName(), u"cancel"_s);
    QTest::keyClick(box->focusWidget(), Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_EQ(sheet->confirmation(), nullptr);
    EXPECT_EQ(sheet->phase(), Phase::Analyzed);
    EXPECT_EQ(script->runsStarted, 0);

    ASSERT_TRUE(click(u"run"_s));
    box = waitForConfirmation();
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>(u"confirm"_s)->click();
    ASSERT_TRUE(waitForPhase(Phase::Completed));
    {
        std::lock_guard lock(script->mutex);
        // The run received only the row that was ticked last.
        EXPECT_EQ(script->lastSelection, (QSet<QString>{u"/l/c"_s}));
    }
    EXPECT_EQ(text(u"resultTitle"_s), u"Completed"_s);
    EXPECT_EQ(text(u"details"_s), u"Removed 1 items."_s);
    // The completed run was recorded as one history entry.
    EXPECT_EQ(viewModel->history().size(), 1);

    // "Done" forgets the run in the engine and closes.
    ASSERT_TRUE(engine().state(task.id).is<TaskRunState::Completed>());
    // Counts finished signals, so closing the sheet is seen to emit exactly one.
    QSignalSpy closed(sheet.data(), &QDialog::finished);
    ASSERT_TRUE(click(u"done"_s));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(engine().state(task.id), TaskRunState::idle());
    EXPECT_FALSE(engine().lastAnalyses().contains(task.id));
}

TEST_F(TaskRunSheetTest, TabReachesEveryItemInReadingOrderWithCloseLastAndSpaceTicksTheFocusedItem)
{
    // A cleanup that moves items to the Trash starts with nothing ticked: the keyboard must tick them.
    const MaintenanceTask task =
        cleanupTask(u"storage.oldDownloads"_s, DeletionMode::Trash, {item(u"/d/a"_s, 2000), item(u"/d/b"_s, 3000)});
    open(task);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    ASSERT_TRUE(waitForPhase(Phase::Analyzed));
    // Trash-mode cleanups start with nothing chosen, so the run button starts disabled.
    ASSERT_TRUE(sheet->selectedIDs().isEmpty());

    // Names a row by its item id and any other widget by its object name.
    const auto stopName = [](const QWidget* w) {
        if (const auto* row = qobject_cast<const ItemRow*>(w))
            return row->item().id;
        return w ? w->objectName() : u"<none>"_s;
    };
    // The stop that had the focus while analysing went away with its footer: the focus starts again
    // at the top of the page, never on the close button, where Space would close the sheet.
    EXPECT_EQ(stopName(QApplication::focusWidget()), u"selectAll"_s);
    QStringList order;
    // Records each stop, then presses Tab; after eight presses the focus is on the stop after the
    // eighth entry, "selectNone".
    for (int i = 0; i < 8; ++i) {
        order.append(stopName(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The disabled run button is passed over; after the close button the walk starts again.
    EXPECT_EQ(order, (QStringList{u"selectAll"_s, u"selectNone"_s, u"/d/a"_s, u"/d/b"_s, u"reanalyze"_s,
                                  u"closeSheet"_s, u"close"_s, u"selectAll"_s}));

    // Shift+Tab walks back; from "None" Tab goes on to the second item.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    // Trace: from "selectNone", Shift+Tab goes to "selectAll", and the three Tabs below move
    // through "selectNone" and "/d/a" to "/d/b".
    EXPECT_EQ(stopName(QApplication::focusWidget()), u"selectAll"_s);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(stopName(QApplication::focusWidget()), u"/d/b"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(sheet->selectedIDs(), QSet<QString>{u"/d/b"_s});
    ASSERT_NE(button(u"run"_s), nullptr);
    EXPECT_TRUE(button(u"run"_s)->isEnabled());
    // Still on the row, still in the sheet: Space again clears it.
    EXPECT_EQ(stopName(QApplication::focusWidget()), u"/d/b"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(sheet->selectedIDs().isEmpty());
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(TaskRunSheetTest, CancelWhileAnalysingReturnsToInfoAndTheLateAnswerIsDropped)
{
    script->holdAnalysis = true;
    const MaintenanceTask task = cleanupTask(u"storage.oldLogs"_s, DeletionMode::Permanent, {item(u"/l/a"_s, 10)});
    open(task);
    // The analysis is held, so the sheet stays in Analyzing until the cancel below.
    ASSERT_TRUE(waitForPhase(Phase::Analyzing));
    ASSERT_TRUE(click(u"cancelAnalysis"_s));
    // Cancelling leaves Analyzing at once, without waiting for the worker, and resets the engine's
    // state.
    EXPECT_EQ(sheet->phase(), Phase::Info);
    EXPECT_EQ(engine().state(task.id), TaskRunState::idle());
    EXPECT_NE(button(u"analyze"_s), nullptr);

    // Lets the first, cancelled analysis finish, then waits a further 50 ms so its answer has time
    // to reach the sheet, which must ignore it.
    script->analysisPermits.release();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return script->analysesFinished == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(sheet->phase(), Phase::Info);
    EXPECT_TRUE(sheet->selectedIDs().isEmpty());
    EXPECT_EQ(shown(u"analysis"_s), nullptr);

    // "Analyze" asks again, and that answer is taken.
    ASSERT_TRUE(click(u"analyze"_s));
    // A second permit for the second analysis, which holdAnalysis also holds.
    script->analysisPermits.release();
    ASSERT_TRUE(waitForPhase(Phase::Analyzed));
    EXPECT_EQ(sheet->selectedIDs(), (QSet<QString>{u"/l/a"_s}));
}

TEST_F(TaskRunSheetTest, AClosedSheetStopsItsAnalysisAndIsNeverWrittenToAfterwards)
{
    // Closed and deleted while analysing: the analysis is cancelled in the engine, and its answer,
    // arriving later, finds no sheet to write to (the sanitizers would catch a write).
    script->holdAnalysis = true;
    const MaintenanceTask task = cleanupTask(u"storage.oldLogs"_s, DeletionMode::Permanent, {item(u"/l/a"_s, 10)});
    open(task);
    ASSERT_TRUE(waitForPhase(Phase::Analyzing));
    // Rejecting cancels the analysis in the engine at once, before the sheet is deleted.
    sheet->reject();
    EXPECT_EQ(engine().state(task.id), TaskRunState::idle());
    delete sheet.data();
    script->analysisPermits.release();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return script->analysesFinished == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(engine().state(task.id), TaskRunState::idle());
    EXPECT_FALSE(engine().lastAnalyses().contains(task.id));

    // Closed while running: the run goes on in the engine to its end and is recorded.
    script->holdAnalysis = false;
    script->holdRun = true;
    // A new sheet of the same task starts a fresh analysis, which now runs without waiting.
    open(task);
    ASSERT_TRUE(waitForPhase(Phase::Analyzed));
    ASSERT_TRUE(click(u"run"_s));
    QMessageBox* box = waitForConfirmation();
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>(u"confirm"_s)->click();
    // Waiting until execute has started makes sure the run is inside the worker before the sheet
    // goes away.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return script->runsStarted == 1; }));
    sheet->reject();
    delete sheet.data();
    // The engine still lists the run after its sheet has been deleted.
    EXPECT_TRUE(engine().runningTasks().contains(task.id));
    script->runPermits.release();
    ASSERT_TRUE(
        quillar::test::processEventsUntil([&] { return engine().state(task.id).is<TaskRunState::Completed>(); }));
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->history().size() == 1; }));
}

TEST_F(TaskRunSheetTest, ThreeHundredRowsAtMostAndAllReachesTheRest)
{
    QList<CleanupItem> items;
    for (int i = 0; i < 301; ++i)
        items << item(u"/d/%1"_s.arg(i), 1000);
    const MaintenanceTask task = cleanupTask(u"storage.downloads"_s, DeletionMode::Trash, items);
    // The setting is on before opening, so the trash task reads as moving items to the Trash.
    fixture.settings->setTrashInsteadOfDelete(true);
    open(task);
    ASSERT_TRUE(waitForPhase(Phase::Analyzed));

    // Trashing tasks start with nothing chosen.
    EXPECT_EQ(sheet->findChildren<ItemRow*>().size(), 300);
    EXPECT_EQ(text(u"moreLine"_s), u"\u2026 and 1 more (selected with 'All')"_s);
    EXPECT_EQ(text(u"selectedCaption"_s), u"Selected: 0 items"_s);
    EXPECT_EQ(button(u"run"_s)->text(), u"Move to Trash"_s);
    EXPECT_FALSE(button(u"run"_s)->isEnabled());
    // "All" reaches the 301st item, which has no row: 301 × 1000 = 301000 bytes.
    ASSERT_TRUE(click(u"selectAll"_s));
    EXPECT_EQ(text(u"selectedCaption"_s), u"Selected: 301 items"_s);
    EXPECT_EQ(text(u"selectedSize"_s), SizeFormatter::file(301000));
    EXPECT_EQ(button(u"run"_s)->text(), u"Move 301 to Trash"_s);
    EXPECT_TRUE(button(u"run"_s)->isEnabled());
    const auto badgeText = [&] {
        QWidget* badge = shown(u"kindBadge"_s);
        return badge ? badge->findChild<QLabel*>()->text() : QString();
    };
    EXPECT_EQ(badgeText(), u"To Trash"_s);
    // The task is reversible because cleanupTask marks every non-permanent mode reversible. With
    // the setting turned off below, the same task reads as not reversible.
    EXPECT_EQ(shown(u"reversibility"_s)->findChild<QLabel*>()->text(), u"Reversible"_s);

    // The setting changed while the sheet is open: badge, reversibility and run button follow.
    fixture.settings->setTrashInsteadOfDelete(false);
    EXPECT_EQ(badgeText(), u"Deletes"_s);
    EXPECT_EQ(shown(u"reversibility"_s)->findChild<QLabel*>()->text(), u"Not reversible"_s);
    EXPECT_EQ(button(u"run"_s)->text(), u"Remove 301"_s);
}

TEST_F(TaskRunSheetTest, ARunThatIsNotASuccessNeverLooksCompleted)
{
    // Every case shares the same details and two log lines, so the log panel is always present.
    const auto result = [](bool success, qint64 files, qint64 failures) {
        TaskResult r = resultOf(success, files, failures);
        r.details = u"Index rebuilt in part."_s;
        r.log = {u"line one"_s, u"line two"_s};
        return r;
    };
    const struct {
        const char* name;
        TaskResult result;
        Phase phase;
        const char* title;
        const char* symbol;
    } cases[] = {
        {"failed outright", result(false, 0, 1), Phase::Failed, "Task Failed", "xmark.circle.fill"},
        {"failed in part", result(false, 1, 2), Phase::Completed, "Completed with 2 issue(s)",
         "exclamationmark.triangle.fill"},
        {"not a success, nothing counted", result(false, 3, 0), Phase::Completed, "Completed with issues",
         "exclamationmark.triangle.fill"},
        {"success", result(true, 3, 0), Phase::Completed, "Completed", "checkmark.circle.fill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(script->mutex);
            script->nextResult = c.result;
        }
        // A safe, reversible action runs from the info phase at once, without an analysis.
        open(actionTask());
        EXPECT_EQ(sheet->phase(), Phase::Info);
        ASSERT_EQ(button(u"run"_s)->text(), u"Run"_s);
        ASSERT_TRUE(click(u"run"_s));
        EXPECT_EQ(sheet->confirmation(), nullptr);
        // runResult is set once the run returns; the further 20 ms lets the sheet finish switching
        // to the final view.
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet->runResult().has_value(); }));
        QTest::qWait(20);
        EXPECT_EQ(sheet->phase(), c.phase);
        EXPECT_EQ(text(u"resultTitle"_s), QString::fromUtf8(c.title));
        auto* symbol = shown<SymbolView>(u"resultSymbol"_s);
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->symbol(), QString::fromUtf8(c.symbol));
        EXPECT_EQ(text(u"details"_s), u"Index rebuilt in part."_s);
        EXPECT_NE(shown(u"logPanel"_s), nullptr);
        EXPECT_EQ(quillar::test::accessibleName(shown(u"logText"_s)), u"Log"_s);
        EXPECT_NE(button(u"done"_s), nullptr);
        fixture.engine->resetTask(u"maint.rebuild"_s);
    }
}

// A run the history cannot take says so, with the reason, in its result and in the window's notice; the
// record is kept, and the next run that can be saved writes both and takes the notice away.
TEST_F(TaskRunSheetTest, ARunTheHistoryCannotTakeSaysWhyInItsResult)
{
    const QString history = fixture.logger->logFilePath();
    // A folder at the lock file's path makes every save fail until it is removed.
    const QString lockPath = history + u".lock"_s;
    ASSERT_TRUE(QDir().mkpath(lockPath)); // a folder where the history's lock file belongs: no save can be made
    {
        std::lock_guard lock(script->mutex);
        script->nextResult = resultOf(true, 1, 0);
        script->nextResult.details = u"Index rebuilt."_s;
    }
    // The reason the failing save should report, with both paths in it; the note and the window's
    // notice must carry it word for word.
    const QString reason = history + u" cannot be written: its lock file "_s + lockPath + u" is a folder, not a file"_s;
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved" : "not saved");
        // The second pass removes the folder, so the kept record and the new one can both be
        // saved.
        if (saved) {
            ASSERT_TRUE(QDir(lockPath).removeRecursively());
        }
        open(actionTask());
        ASSERT_TRUE(click(u"run"_s));
        ASSERT_TRUE(waitForPhase(Phase::Completed));
        EXPECT_EQ(text(u"resultTitle"_s), u"Completed"_s);
        if (saved) {
            EXPECT_EQ(shown(u"notRecorded"_s), nullptr);
            EXPECT_EQ(viewModel->historyNotice(), std::nullopt);
        } else {
            auto* note = shown(u"notRecorded"_s);
            ASSERT_NE(note, nullptr);
            ASSERT_NE(note->findChild<SelectableText*>(), nullptr);
            EXPECT_EQ(note->findChild<SelectableText*>()->text(), u"This run could not be added to the history: "_s +
                                                                      reason +
                                                                      u". Quillar keeps it until the history can take it and tries "_s
                                                                      u"once more when it quits; while it is not "_s
                                                                      u"saved, Quit Quillar asks first."_s);
            EXPECT_EQ(viewModel->historyNotice(), AppViewModel::historyNoticeText(reason));
        }
        // The unsaved first run is still counted: one entry after the first pass and two after the
        // second.
        EXPECT_EQ(viewModel->history().size(), saved ? 2 : 1);
        fixture.engine->resetTask(u"maint.rebuild"_s);
    }
    // Reading the file anew shows that both runs reached it.
    OperationLogger reread(history);
    EXPECT_EQ(reread.totalTasksRun(), 2);
}

TEST_F(TaskRunSheetTest, TheLogShowsEveryWrappedLineWholeAndScrollsOnlyBeyondItsLimit)
{
    const QString wrapping = u"Failed: ~/Library/Logs/Example — no permission (grant Full Disk Access in System "
                             u"Settings → Privacy & Security, then run the task again)"_s;
    const struct {
        const char* name;
        // A run with one failure and no processed files ends in Failed; with one processed file it
        // ends in Completed.
        qint64 files; // none: the run failed; some: it completed with issues
        Phase phase;
        qsizetype lines;
        bool scrolls;
    } cases[] = {
        {"failed", 0, Phase::Failed, 3, false},
        {"completed with issues", 1, Phase::Completed, 3, false},
        {"failed, a long log", 0, Phase::Failed, 40, true},
        {"completed with issues, a long log", 1, Phase::Completed, 40, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(script->mutex);
            script->nextResult = resultOf(false, c.files, 1);
            script->nextResult.details = u"Removed nothing."_s;
            // 3 or 40 copies of the long line, plus "Done.", give 4 or 41 lines.
            script->nextResult.log = QStringList(c.lines, wrapping);
            script->nextResult.log.append(u"Done."_s);
        }
        open(actionTask());
        ASSERT_TRUE(click(u"run"_s));
        ASSERT_TRUE(waitForPhase(c.phase));
        QTest::qWait(20);
        auto* area = shown<QPlainTextEdit>(u"logText"_s);
        ASSERT_NE(area, nullptr);
        QTextCursor start(area->document());
        // A cursor at the end of the first block lies lower than the start only if the line
        // wrapped.
        QTextCursor firstLineEnd(area->document()->firstBlock());
        firstLineEnd.movePosition(QTextCursor::EndOfBlock);
        QTextCursor end(area->document());
        end.movePosition(QTextCursor::End);
        // The line wraps at the panel's width rather than running past it.
        EXPECT_GT(area->cursorRect(firstLineEnd).top(), area->cursorRect(start).top());
        QScrollBar* bar = area->verticalScrollBar();
        if (c.scrolls) {
            // Tall logs stop at 180 pixels and scroll; short ones are as tall as their lines and
            // do not scroll.
            EXPECT_EQ(area->height(), 180);
            EXPECT_GT(bar->maximum(), 0);
            EXPECT_TRUE(bar->isVisible());
        } else {
            // As tall as its wrapped lines: the first and the last shown whole, nothing to scroll.
            EXPECT_LT(area->height(), 180);
            EXPECT_GE(area->cursorRect(start).top(), 0);
            EXPECT_LE(area->cursorRect(end).bottom(), area->viewport()->height());
            EXPECT_EQ(bar->maximum(), 0);
            EXPECT_FALSE(bar->isVisible());
        }
        fixture.engine->resetTask(u"maint.rebuild"_s);
    }
}

TEST_F(TaskRunSheetTest, CancelMidRunEndsCancelledWithoutAFailure)
{
    script->holdRun = true;
    // A reversible cleanup with no deletion, so only the confirm-every-run setting makes it ask.
    const MaintenanceTask task = cleanupTask(u"storage.oldLogs"_s, DeletionMode::None, {item(u"/l/a"_s, 10)});
    fixture.settings->setConfirmSafeTasks(true); // a safe, reversible task asks too, without a destructive button
    open(task);
    ASSERT_TRUE(waitForPhase(Phase::Analyzed));
    ASSERT_TRUE(click(u"run"_s));
    QMessageBox* box = waitForConfirmation();
    ASSERT_NE(box, nullptr);
    auto* confirm = box->findChild<QPushButton*>(u"confirm"_s);
    // The task is reversible, so the confirm button has the plain accept role, not the destructive
    // one.
    EXPECT_EQ(box->buttonRole(confirm), QMessageBox::AcceptRole);
    EXPECT_EQ(box->informativeText(), u"1 item(s), 10 bytes."_s);
    confirm->click();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return script->runsStarted == 1; }));
    ASSERT_TRUE(waitForPhase(Phase::Running));
    EXPECT_NE(shown(u"running"_s), nullptr);
    // The held run sees the cancellation in its polling loop and returns having processed nothing.
    ASSERT_TRUE(click(u"cancelRun"_s));
    ASSERT_TRUE(waitForPhase(Phase::Failed));
    QTest::qWait(20);
    // Checked again after a pause, so a later update cannot move the sheet away from Failed.
    EXPECT_EQ(sheet->phase(), Phase::Failed);
    EXPECT_EQ(text(u"resultTitle"_s), u"Cancelled"_s);
    EXPECT_EQ(shown<SymbolView>(u"resultSymbol"_s)->symbol(), u"stop.circle.fill"_s);
    EXPECT_EQ(sheet->runResult()->failures, 0);
    // With no processed files, the cancelled run ends in Failed titled "Cancelled" and is not
    // added to the history.
    EXPECT_EQ(viewModel->history().size(), 0); // cancelled before anything: not recorded
}

TEST_F(TaskRunSheetTest, AToggleShowsItsStateAndSwitchesWithoutAsking)
{
    fixture.settings->setConfirmSafeTasks(true);
    open(toggleTask());
    // The state is read after the sheet opens, so the toggle button appears only once that answer
    // arrives.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return button(u"toggle"_s) != nullptr; }));
    EXPECT_EQ(button(u"toggle"_s)->text(), u"Turn On"_s);
    EXPECT_EQ(shown(u"toggleState"_s)->findChild<QLabel*>()->text(), u"Currently off"_s);
    EXPECT_EQ(sheet->phase(), Phase::Info);

    ASSERT_TRUE(click(u"toggle"_s));
    // Even with the confirm-every-run setting on, switching asks nothing.
    EXPECT_EQ(sheet->confirmation(), nullptr);
    ASSERT_TRUE(waitForPhase(Phase::Completed));
    EXPECT_TRUE(script->toggle);
    EXPECT_EQ(shown(u"toggleState"_s)->findChild<QLabel*>()->text(), u"Currently on"_s);
    EXPECT_EQ(text(u"resultTitle"_s), u"Completed"_s);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->history().size() == 1; }));
}

TEST_F(TaskRunSheetTest, OpenedOnARunningTaskItFollowsTheRunAndAReopenedSheetStartsAfresh)
{
    script->holdRun = true;
    const MaintenanceTask task = cleanupTask(u"storage.oldLogs"_s, DeletionMode::None, {item(u"/l/a"_s, 10)});
    // Starts the run through the engine before any sheet exists, passing an analysis directly.
    auto run = engine().executeTask(task, analysisOf({item(u"/l/a"_s, 10)}));
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return script->runsStarted == 1; }));

    open(task);
    ASSERT_TRUE(waitForPhase(Phase::Running));
    // The sheet follows the run already in progress and starts no analysis of its own.
    EXPECT_EQ(script->analysesStarted, 0);
    engine().cancel(task.id);
    ASSERT_TRUE(waitForPhase(Phase::Failed));
    EXPECT_TRUE(sheet->runResult()->cancelled);
    EXPECT_EQ(sheet->runResult()->failures, 0);
    EXPECT_EQ(text(u"resultTitle"_s), u"Cancelled"_s);
    // The coroutine started by executeTask finishes with a cancelled result.
    EXPECT_TRUE(QCoro::waitFor(run).cancelled);

    // The header's close button leaves the engine's state; a new sheet of the task starts over.
    ASSERT_TRUE(click(u"close"_s));
    // Unlike "Done", the close button leaves the engine's failed state in place.
    EXPECT_EQ(engine().state(task.id), TaskRunState::failed(u"Cancelled"_s));
    script->holdRun = false;
    open(task);
    // The new sheet has no result from the earlier run and analyses again, once.
    EXPECT_FALSE(sheet->runResult());
    ASSERT_TRUE(waitForPhase(Phase::Analyzed));
    EXPECT_EQ(script->analysesStarted, 1);
    // The one item is chosen, and a cleanup without deletion titles its run "Apply to N".
    EXPECT_EQ(button(u"run"_s)->text(), u"Apply to 1"_s);
}

TEST_F(TaskRunSheetTest, AReportIsShownAndCopiedWhole)
{
    // The fifth argument makes this an administrator report, which waits for "Show" rather than
    // analysing on opening.
    MaintenanceTask task = plainTask(TaskKind::Report, DeletionMode::None, RiskLevel::Safe, true, true);
    task.id = u"sec.overview"_s;
    QStringList lines;
    // 60 lines of more than 200 characters each, so the copied text can be checked against the
    // whole report.
    for (int i = 0; i < 60; ++i)
        lines << u"line %1 %2"_s.arg(i).arg(QString(200, u'x'));
    task.analyze = [report = lines.join(u'\n')] {
        TaskAnalysis a;
        a.report = report;
        return a;
    };
    // An administrator report waits for "Show".
    open(task);
    QTest::qWait(20);
    EXPECT_EQ(sheet->phase(), Phase::Info);
    ASSERT_TRUE(click(u"show"_s));
    ASSERT_TRUE(waitForPhase(Phase::Analyzed));
    EXPECT_NE(button(u"refresh"_s), nullptr);
    EXPECT_EQ(quillar::test::accessibleName(shown(u"reportText"_s)), u"Result"_s);
    ASSERT_TRUE(click(u"copy"_s));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), lines.join(u'\n'));

    // "Done" of a report closes without touching the engine's state.
    ASSERT_TRUE(click(u"closeSheet"_s));
    EXPECT_FALSE(sheet->isVisible());
    // The engine keeps the report's Analyzed state after the sheet closes.
    EXPECT_TRUE(engine().state(task.id).is<TaskRunState::Analyzed>());
}

TEST_F(TaskRunSheetTest, TheRunningViewFollowsTheEnginesProgress)
{
    // An action run without an analysis: the engine analyses it first, so the run is not yet reported.
    MaintenanceTask task = actionTask();
    // The flag is not read by this task's own analyze, which always waits for a permit; the engine
    // analyses before running, so the sheet is in Running before execute has reported anything.
    script->holdAnalysis = true;
    task.analyze = [s = script] {
        s->analysisPermits.tryAcquire(1, 30000);
        return TaskAnalysis{};
    };
    task.execute = [s = script](const ExecutionContext& context) {
        // Progress with no message, reported before execute's first wait.
        context.progress(0.25, std::nullopt);
        ++s->runsStarted;
        s->runPermits.tryAcquire(1, 30000);
        context.progress(0.75, u"Rebuilding the index"_s);
        s->runPermits.tryAcquire(1, 30000);
        return resultOf(true, 1, 0);
    };
    open(task);
    ASSERT_TRUE(click(u"run"_s));
    ASSERT_TRUE(waitForPhase(Phase::Running));
    EXPECT_NE(shown(u"progressSpinner"_s), nullptr);
    EXPECT_EQ(shown(u"progressBar"_s), nullptr);
    EXPECT_EQ(text(u"progressMessage"_s), u"Working..."_s);

    script->analysisPermits.release();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] {
        // The bar's value is the fraction times 1000: 0.25 gives 250, and 0.75 gives 750 below.
        return shown<QProgressBar>(u"progressBar"_s) && shown<QProgressBar>(u"progressBar"_s)->value() == 250;
    }));
    EXPECT_EQ(shown(u"progressSpinner"_s), nullptr);
    // A progress report without a message keeps the default text.
    EXPECT_EQ(text(u"progressMessage"_s), u"Working..."_s);

    // The first release lets execute report 0.75 with a message; the second lets it return.
    script->runPermits.release();
    ASSERT_TRUE(
        quillar::test::processEventsUntil([&] { return text(u"progressMessage"_s) == u"Rebuilding the index"_s; }));
    EXPECT_EQ(shown<QProgressBar>(u"progressBar"_s)->value(), 750);
    script->runPermits.release();
    ASSERT_TRUE(waitForPhase(Phase::Completed));
}

} // namespace
