/*
 * Behaviour tests for the Run All sheet and the history screen. RunAllSheetTest adds scripted
 * cleanups to RunAllFixture and opens a RunAllSheet through open(). It then moves the sheet
 * through Analyzing, Review, Running and Done with confirmRemoval() and waitForDone(), checking
 * labels, colours, tick boxes, script counters and the recorded history at each step.
 * HistoryViewTest stores entries with fixture.useHistory() before it builds the view model. It
 * then checks the stat cards, the filters, the success rate and its note, and both the detail rows
 * and the compact rows. Both fixtures turn animations off in SetUp and back on in TearDown.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "support/WaitUntil.h"
#include "core/engine/MaintenanceEngine.h"
#include "core/format/SizeFormatter.h"
#include "support/AccessibleName.h"
#include "support/QtPrinters.h"
#include "support/RunAllFixture.h"
#include "ui/components/Accessibility.h"
#include "ui/components/EmptyStateView.h"
#include "ui/components/Spinner.h"
#include "ui/components/StatCard.h"
#include "ui/components/Widgets.h"
#include "ui/history/HistoryRows.h"
#include "ui/history/HistoryView.h"
#include "ui/mainwindow/MainView.h"
#include "ui/runall/RunAllSheet.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::RunAllFixture;
using Phase = quillar::RunAllSheet::Phase;
using Filter = quillar::HistoryView::HistoryFilter;

namespace {

// Expected sizes are written through SizeFormatter::file, so the tests compare against formatted
// text rather than literal strings.
QString size(qint64 bytes)
{
    return SizeFormatter::file(bytes);
}

// Reads the WindowText role of the label's palette; colour checks compare this against the Theme
// colours.
QColor textColor(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

// ---------------------------------------------------------------------------------------------------
// The run-all sheet

class RunAllSheetTest : public ::testing::Test {
protected:
    // Animations are switched off for each test and switched back on in TearDown, so the global
    // setting does not carry over into later tests.
    void SetUp() override { Theme::setAnimationsEnabled(false); }
    void TearDown() override
    {
        // Let held workers go before the engine goes.
        for (const auto& script : std::as_const(fixture.scripts))
            script->released = true;
        // The sheet is destroyed first. The wait then lets every task the engine still runs come
        // to an end before the view model, and with it the engine, is destroyed.
        sheet.reset();
        // The !viewModel check lets tests that never created a view model pass this wait at once.
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return !viewModel || viewModel->engine()->runningTasks().isEmpty(); }));
        viewModel.reset();
        Theme::setAnimationsEnabled(true);
    }

    // Opens the sheet for the category and, unless told otherwise, waits for the review.
    RunAllSheet* open(TaskCategory category = TaskCategory::Storage, bool waitForReview = true)
    {
        // Created on first use, after the test has added its tasks to the fixture. Later calls in
        // the same test reuse it and replace only the sheet.
        if (!viewModel)
            viewModel = fixture.viewModel();
        sheet = std::make_unique<RunAllSheet>(viewModel.get(), category);
        sheet->open();
        // Passing false lets a test look at the sheet while it is still in the Analyzing phase.
        if (waitForReview) {
            EXPECT_TRUE(quillar::test::processEventsUntil([&] { return sheet->phase() == Phase::Review; }));
        }
        return sheet.get();
    }

    // "Remove …", then "Remove" in the confirmation: the run starts (a quick one may already be over).
    void confirmRemoval()
    {
        // An ASSERT failure here returns from this helper only; the calling test then fails at its
        // next check.
        ASSERT_TRUE(sheet->removeButton()->isEnabled());
        sheet->removeButton()->click();
        QMessageBox* box = sheet->confirmation();
        ASSERT_NE(box, nullptr);
        box->findChild<QPushButton*>(u"remove"_s)->click();
        // The run may have finished before this check when the scripts return at once, so Done is
        // accepted as well as Running.
        ASSERT_TRUE(sheet->phase() == Phase::Running || sheet->phase() == Phase::Done);
    }

    // [[nodiscard]] makes each caller check the result, which is false when the sheet does not
    // reach Done within the wait.
    [[nodiscard]] bool waitForDone()
    {
        return quillar::test::processEventsUntil([&] { return sheet->phase() == Phase::Done; });
    }

    RunAllFixture fixture;
    // Both the view model and the sheet are members, so TearDown can destroy them in the order the
    // engine needs.
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<RunAllSheet> sheet;
};

TEST_F(RunAllSheetTest, OnlySafePermanentCleanupsWithoutAdminOutsideDevEnvironmentAreBatched)
{
    // The base task passes every eligibility rule, and each case below changes exactly one field.
    // A single case therefore shows the effect of that one rule.
    MaintenanceTask base;
    base.riskLevel = RiskLevel::Safe;
    base.kind = TaskKind::Cleanup;
    base.deletion = DeletionMode::Permanent;
    struct Case {
        const char* what;
        std::function<void(MaintenanceTask&)> change;
        bool eligible;
    };
    const Case cases[] = {
        {"eligible", [](MaintenanceTask&) {}, true},
        {"moderate risk", [](MaintenanceTask& t) { t.riskLevel = RiskLevel::Moderate; }, false},
        {"needs admin", [](MaintenanceTask& t) { t.requiresAdmin = true; }, false},
        {"an action", [](MaintenanceTask& t) { t.kind = TaskKind::Action; }, false},
        {"to the trash", [](MaintenanceTask& t) { t.deletion = DeletionMode::Trash; }, false},
        {"dev environment", [](MaintenanceTask& t) { t.category = TaskCategory::DevEnvironment; }, false},
    };
    for (const Case& c : cases) {
        MaintenanceTask task = base;
        c.change(task);
        // The streamed text names the case that failed.
        EXPECT_EQ(RunAllSheet::isEligible(task), c.eligible) << c.what;
    }
    // With 1'500'000 bytes and one task, the message reads "1.5 MB" and "1 task(s)".
    EXPECT_EQ(RunAllSheet::confirmationMessage(1'500'000, 1),
              u"Remove 1.5 MB across 1 task(s)? Permanent deletion of caches, logs and temporary data. Items in use "
              "and protected folders are skipped."_s);
}

TEST_F(RunAllSheetTest, WithNoEligibleTaskTheReviewIsEmptyAndNothingCanStart)
{
    fixture.addCleanup(u"storage.caches"_s, u"User Caches"_s, {1000});
    fixture.addCleanup(u"dev.derived"_s, u"Derived Data"_s, {1000}, TaskCategory::DevEnvironment);
    fixture.task(u"storage.caches"_s).deletion = DeletionMode::Trash;
    // Dev Environment never batches; Storage has only a trash cleanup; a search matching nothing.
    struct Case {
        TaskCategory category;
        QString search;
    };
    // The three cases are: a category that is never batched, a category whose only task sends its
    // files to the trash, and a search text that matches no task.
    for (const Case& c : {Case{TaskCategory::DevEnvironment, {}}, Case{TaskCategory::Storage, {}},
                          Case{TaskCategory::Storage, u"zzz"_s}}) {
        SCOPED_TRACE(rawValue(c.category).toStdString() + " " + c.search.toStdString());
        // One view model serves all three cases; only its search text changes, and open() replaces
        // the sheet each time.
        if (!viewModel)
            viewModel = fixture.viewModel();
        viewModel->setSearchText(c.search);
        open(c.category);
        EXPECT_TRUE(sheet->tasks().isEmpty());
        // With nothing in the list, the footer shows a zero total and the remove button stays
        // disabled.
        EXPECT_EQ(sheet->footerLabel()->text(), u"Total: "_s + size(0));
        EXPECT_FALSE(sheet->removeButton()->isEnabled());
        EXPECT_EQ(sheet->removeButton()->text(), u"Remove "_s + size(0));
    }
    // The Dev Environment task is never even analysed, not just left out of the list.
    EXPECT_EQ(fixture.scripts.value(u"dev.derived"_s)->analyses.load(), 0);
}

TEST_F(RunAllSheetTest, OneTaskIsAnalysedReviewedConfirmedRunAndRecorded)
{
    auto script = fixture.addCleanup(u"storage.logs"_s, u"User Logs"_s, {4000});
    fixture.addCleanup(u"storage.other"_s, u"Other"_s, {1000});
    // The admin task stays out of the list, which is why the list holds exactly one task.
    fixture.task(u"storage.other"_s).requiresAdmin = true; // not batched
    open();

    ASSERT_EQ(sheet->tasks().size(), 1);
    // The sheet opens window-modal at a fixed size of 600 by 520.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(600, 520));
    const QString id = u"storage.logs"_s;
    EXPECT_EQ(sheet->statusLabel(id)->text(), u"1 items"_s); // no singular form
    EXPECT_EQ(sheet->sizeLabel(id)->text(), size(4000));
    EXPECT_TRUE(sheet->tickBox(id)->isEnabled());
    EXPECT_EQ(sheet->included(), QSet<QString>{id});
    EXPECT_EQ(sheet->removeButton()->text(), u"Remove "_s + size(4000));

    // Cancel in the confirmation changes nothing.
    sheet->removeButton()->click();
    ASSERT_NE(sheet->confirmation(), nullptr);
    // The box shows a fixed title, and its informative text is confirmationMessage() applied to
    // the ticked total and task count.
    EXPECT_EQ(sheet->confirmation()->text(), u"Clean Safe Items"_s);
    EXPECT_EQ(sheet->confirmation()->informativeText(), RunAllSheet::confirmationMessage(4000, 1));
    sheet->confirmation()->findChild<QPushButton*>(u"cancel"_s)->click();
    EXPECT_EQ(sheet->phase(), Phase::Review);
    EXPECT_EQ(script->runs.load(), 0);

    // So does Return: the box defaults to "Cancel".
    sheet->removeButton()->click();
    ASSERT_NE(sheet->confirmation(), nullptr);
    ASSERT_NE(sheet->confirmation()->focusWidget(), nullptr);
    // Return is sent to the box's focused widget. The box then closes with Cancel, and
    // confirmation() becomes null once the events have been processed.
    QTest::keyClick(sheet->confirmation()->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet->confirmation() == nullptr; }));
    EXPECT_EQ(sheet->phase(), Phase::Review);
    EXPECT_EQ(script->runs.load(), 0);

    confirmRemoval();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(script->runs.load(), 1);
    // After the run, the footer, the status and the size all switch to the recovered figures in
    // the Theme::safe() colour, and the tick box is locked.
    EXPECT_EQ(sheet->footerLabel()->text(), u"Recovered "_s + size(4000));
    EXPECT_EQ(textColor(sheet->footerLabel()), Theme::safe()); // it looked everywhere: a plain success
    EXPECT_EQ(sheet->statusLabel(id)->text(), u"Removed 1 items."_s);
    EXPECT_EQ(textColor(sheet->statusLabel(id)), Theme::safe());
    EXPECT_EQ(sheet->sizeLabel(id)->text(), size(4000));
    EXPECT_EQ(textColor(sheet->sizeLabel(id)), Theme::safe());
    EXPECT_FALSE(sheet->tickBox(id)->isEnabled());
    // The finished run adds exactly one history entry, recorded under the task's id.
    ASSERT_EQ(viewModel->history().size(), 1);
    EXPECT_EQ(viewModel->history().first().taskId, id);

    sheet->doneButton()->click();
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(RunAllSheetTest, TheReviewTicksWhatWasFoundAndTheTotalFollowsTheTicks)
{
    // Alpha finds two items, 1000 + 2000 = 3000 bytes. This is the total the review starts with.
    fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {1000, 2000});
    fixture.addCleanup(u"storage.empty"_s, u"Empty"_s, {});
    // The status label shows the first of the two blockers (see the check on its status below).
    fixture.addCleanup(u"storage.blocked"_s, u"Blocked"_s, {500})->blockers = {u"Close Safari first."_s, u"x"_s};
    // One item of 0 bytes still counts as found, so this task is ticked but shows no size.
    fixture.addCleanup(u"storage.zero"_s, u"Zero"_s, {0});
    // line() gives the "path — not searched: reason" text that the row status is checked against
    // below.
    const LeftOutPlace far{u"~/remote"_s, u"a network or FUSE disk (nfs), which may not answer"_s, {}};
    const auto farScript = fixture.addCleanup(u"storage.far"_s, u"Far"_s, {});
    farScript->warnings = {far.line()};
    farScript->leftOut = {far};
    auto alpha = fixture.scripts.value(u"storage.a"_s);
    // The first task's analysis is held, so the checks below see the sheet in the middle of
    // analysing.
    alpha->holdAnalysis = true;
    open(TaskCategory::Storage, false);

    // While analysing: rows without an analysis say so; only the current row spins.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return alpha->analysing.load(); }));
    EXPECT_EQ(sheet->phase(), Phase::Analyzing);
    // Every row shows "Analyzing…" and none of the tick boxes can be used yet. Only the row whose
    // analysis is under way shows its spinner.
    for (const MaintenanceTask& task : sheet->tasks()) {
        EXPECT_EQ(sheet->statusLabel(task.id)->text(), u"Analyzing…"_s);
        EXPECT_EQ(sheet->rowSpinner(task.id)->isVisible(), task.id == u"storage.a"_s) << task.id.toStdString();
        EXPECT_FALSE(sheet->tickBox(task.id)->isEnabled());
    }
    EXPECT_EQ(sheet->footerLabel()->text(), u"Analyzing…"_s);
    EXPECT_EQ(fixture.scripts.value(u"storage.empty"_s)->analyses.load(), 0); // one at a time
    alpha->released = true;
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet->phase() == Phase::Review; }));

    // Ticked: found something and no blockers. The blocked one stays tickable; the empty one not.
    EXPECT_EQ(sheet->included(), (QSet<QString>{u"storage.a"_s, u"storage.zero"_s}));
    EXPECT_EQ(sheet->statusLabel(u"storage.a"_s)->text(), u"2 items"_s);
    EXPECT_EQ(sheet->statusLabel(u"storage.empty"_s)->text(), u"Nothing to clean"_s);
    EXPECT_FALSE(sheet->tickBox(u"storage.empty"_s)->isEnabled());
    // A place left out is never called clean: the row names it.
    EXPECT_EQ(sheet->statusLabel(u"storage.far"_s)->text(),
              u"~/remote — not searched: a network or FUSE disk (nfs), which may not answer"_s);
    EXPECT_EQ(textColor(sheet->statusLabel(u"storage.far"_s)), Theme::caution());
    EXPECT_EQ(sheet->statusLabel(u"storage.blocked"_s)->text(), u"Close Safari first."_s);
    EXPECT_TRUE(sheet->tickBox(u"storage.blocked"_s)->isEnabled());
    EXPECT_TRUE(sheet->sizeLabel(u"storage.zero"_s)->text().isEmpty());
    for (const MaintenanceTask& task : sheet->tasks())
        EXPECT_FALSE(sheet->rowSpinner(task.id)->isVisible());
    // 3000 is Alpha alone; Zero adds 0 bytes and Blocked is not ticked.
    EXPECT_EQ(sheet->removeButton()->text(), u"Remove "_s + size(3000));

    // Unticking disables removal; ticked tasks that estimate 0 bytes keep it disabled.
    sheet->tickBox(u"storage.a"_s)->click();
    // With only the 0-byte task ticked, the total is 0 and the remove button stays disabled.
    EXPECT_EQ(sheet->included(), QSet<QString>{u"storage.zero"_s});
    EXPECT_EQ(sheet->footerLabel()->text(), u"Total: "_s + size(0));
    EXPECT_FALSE(sheet->removeButton()->isEnabled());
    sheet->tickBox(u"storage.zero"_s)->click();
    EXPECT_TRUE(sheet->included().isEmpty());
    EXPECT_FALSE(sheet->removeButton()->isEnabled());

    // Ticking again adds the estimate to the total, the button and the question.
    sheet->tickBox(u"storage.a"_s)->click();
    // 3000 + 500 = 3500 bytes across two ticked tasks. The button shows this total, and the
    // question asked at the end is built from the same figures.
    sheet->tickBox(u"storage.blocked"_s)->click();
    EXPECT_EQ(sheet->removeButton()->text(), u"Remove "_s + size(3500));
    EXPECT_TRUE(sheet->removeButton()->isEnabled());
    // Assistive technologies are told the same: the button's name follows its text, each box is named
    // by its task and checked while it is ticked.
    EXPECT_EQ(quillar::test::accessibleName(sheet->removeButton()), u"Remove "_s + size(3500));
    EXPECT_EQ(quillar::test::accessibleName(sheet->tickBox(u"storage.a"_s)), u"Alpha"_s);
    EXPECT_TRUE(sheet->tickBox(u"storage.a"_s)->isChecked());
    EXPECT_FALSE(sheet->tickBox(u"storage.zero"_s)->isChecked());
    sheet->removeButton()->click();
    // The question is confirmationMessage(3500, 2): two tasks are ticked, and Zero is no longer
    // among them.
    EXPECT_EQ(sheet->confirmation()->informativeText(), RunAllSheet::confirmationMessage(3500, 2));
}

// Estimates and recovered sizes near the 64-bit limit: the review's total and the recovered figure stop at
// the largest one (the sanitizer build stops at an overflow), and the history's total does the same.
TEST_F(RunAllSheetTest, TotalsNearTheLargestFigureStopThere)
{
    // Two estimates of 9e18 add up to 1.8e19. This is more than the largest qint64 (about
    // 9.22e18), so the total must stop at that maximum.
    constexpr qint64 kHuge = 9'000'000'000'000'000'000;
    const QString largest = size(std::numeric_limits<qint64>::max());
    fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {kHuge});
    fixture.addCleanup(u"storage.b"_s, u"Beta"_s, {kHuge});
    open();
    EXPECT_EQ(sheet->removeButton()->text(), u"Remove "_s + largest);

    confirmRemoval();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(sheet->footerLabel()->text(), u"Recovered "_s + largest);
    // A row keeps its own figure; only the totals are capped.
    EXPECT_EQ(sheet->sizeLabel(u"storage.a"_s)->text(), size(kHuge));
    ASSERT_EQ(viewModel->history().size(), 2);
    // The history's total recovered is capped at the same maximum.
    EXPECT_EQ(viewModel->totalRecovered(), std::numeric_limits<qint64>::max());
}

TEST_F(RunAllSheetTest, AFailedOrBlockedTaskDoesNotStopTheRun)
{
    fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {1000});
    fixture.addCleanup(u"storage.b"_s, u"Beta"_s, {2000})->fails = true;
    fixture.addCleanup(u"storage.blocked"_s, u"Blocked"_s, {100})->blockers = {u"In use."_s};
    fixture.addCleanup(u"storage.c"_s, u"Gamma"_s, {3000});
    open();
    // Ticking the blocked task puts it into the run. It is refused there, but it is still
    // reported, which gives four results: a, b, blocked and c.
    sheet->tickBox(u"storage.blocked"_s)->click();
    confirmRemoval();
    ASSERT_TRUE(waitForDone());

    EXPECT_EQ(sheet->results().size(), 4);
    EXPECT_FALSE(sheet->results().value(u"storage.b"_s).success);
    EXPECT_EQ(sheet->statusLabel(u"storage.b"_s)->text(), u"Could not remove 1 items."_s); // one line
    EXPECT_EQ(textColor(sheet->statusLabel(u"storage.b"_s)), Theme::elevated());
    // A task that ran and recovered nothing shows no size, not its estimate.
    EXPECT_TRUE(sheet->sizeLabel(u"storage.b"_s)->text().isEmpty());
    EXPECT_EQ(fixture.scripts.value(u"storage.blocked"_s)->runs.load(), 0); // the engine refuses it
    EXPECT_EQ(sheet->statusLabel(u"storage.blocked"_s)->text(), u"In use."_s);
    EXPECT_EQ(fixture.scripts.value(u"storage.c"_s)->runs.load(), 1);
    // 1000 from Alpha plus 3000 from Gamma; Beta failed and adds nothing.
    EXPECT_EQ(sheet->footerLabel()->text(), u"Recovered "_s + size(4000));
    // A run with a failed task is no plain success, even though it looked everywhere.
    EXPECT_EQ(textColor(sheet->footerLabel()), Theme::caution());
}

TEST_F(RunAllSheetTest, StopEndsTheRunAfterTheCurrentTaskAndClosingIsRefusedMeanwhile)
{
    fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {1000});
    // Beta has two items of 200 and 300 bytes. Holding its run lets the test stop the run partway
    // through it.
    auto beta = fixture.addCleanup(u"storage.b"_s, u"Beta"_s, {200, 300});
    auto gamma = fixture.addCleanup(u"storage.c"_s, u"Gamma"_s, {5000});
    beta->holdRun = true;
    open();
    confirmRemoval();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return beta->running.load(); }));
    EXPECT_TRUE(sheet->rowSpinner(u"storage.b"_s)->isVisible());
    EXPECT_EQ(sheet->footerLabel()->text(), u"Running…"_s);

    // Escape, the window's close button and the sheet's own close button do not close it now.
    EXPECT_FALSE(sheet->closeButton()->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->phase(), Phase::Running);

    sheet->stopButton()->click();
    // The stop button is disabled as soon as it is clicked, so the stop request cannot be sent
    // twice.
    EXPECT_FALSE(sheet->stopButton()->isEnabled());
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(gamma->runs.load(), 0);
    EXPECT_FALSE(sheet->results().contains(u"storage.c"_s));
    EXPECT_EQ(sheet->sizeLabel(u"storage.c"_s)->text(), size(5000));       // not run: keeps its estimate
    // 1000 from Alpha plus Beta's first item of 200 gives 1200. Beta's second item of 300 is not
    // removed.
    EXPECT_EQ(sheet->footerLabel()->text(), u"Recovered "_s + size(1200)); // the first and the stopped second
    EXPECT_EQ(textColor(sheet->footerLabel()), Theme::safe());              // a stop is the user's, no failure
    EXPECT_TRUE(sheet->closeButton()->isEnabled());
    // Once the run is Done, Escape closes the sheet again.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(RunAllSheetTest, ClosingDuringTheAnalysisCancelsItAndNothingIsWrittenOrRun)
{
    auto alpha = fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {1000});
    auto beta = fixture.addCleanup(u"storage.b"_s, u"Beta"_s, {1000});
    alpha->holdAnalysis = true;
    open(TaskCategory::Storage, false);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return alpha->analysing.load(); }));
    // The engine reports Alpha as Analyzing while its script is held.
    EXPECT_TRUE(viewModel->engine()->state(u"storage.a"_s).is<TaskRunState::Analyzing>());

    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // Closing the sheet puts the engine's state for Alpha back to Idle at once, before the held
    // script returns.
    EXPECT_TRUE(viewModel->engine()->state(u"storage.a"_s).is<TaskRunState::Idle>());

    // The cancelled analysis returns later; the closed sheet takes nothing from it and goes no further.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !alpha->analysing.load(); }));
    QTest::qWait(50);
    EXPECT_EQ(sheet->phase(), Phase::Analyzing);
    EXPECT_TRUE(sheet->included().isEmpty());
    EXPECT_EQ(sheet->statusLabel(u"storage.a"_s)->text(), u"Analyzing…"_s);
    EXPECT_EQ(beta->analyses.load(), 0);
    EXPECT_EQ(alpha->runs.load() + beta->runs.load(), 0);
}

TEST_F(RunAllSheetTest, ASheetDestroyedMidRunStopsAfterTheCurrentTask)
{
    auto alpha = fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {1000});
    auto beta = fixture.addCleanup(u"storage.b"_s, u"Beta"_s, {1000});
    alpha->holdRun = true;
    open();
    confirmRemoval();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return alpha->running.load(); }));

    // The second task must not start: it has no run after the engine empties, even after a further
    // 50 ms wait.
    sheet.reset(); // as when the process quits
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->engine()->runningTasks().isEmpty(); }));
    QTest::qWait(50);
    EXPECT_EQ(beta->runs.load(), 0);
    // The stopped task removed its first item before it noticed, and that run is recorded.
    ASSERT_EQ(viewModel->history().size(), 1);
    EXPECT_EQ(viewModel->history().first().taskId, u"storage.a"_s);
}

// Run All over two tasks, one of which could not look at two places: the footer, the history's rows and its
// success rate say what was left out, as the task's row does; the task that looked everywhere stays green.
TEST_F(RunAllSheetTest, WhatARunLeftOutIsShownInTheFooterAndKeptInTheHistory)
{
    const QList<LeftOutPlace> places = {{u"~/Library/Caches/locked"_s, u"cannot be opened (Permission denied)"_s, {}},
                                        {u"~/remote"_s, u"a network or FUSE disk (nfs), which may not answer"_s, {}}};
    // 11'000'000 + 500'000 = 11'500'000 bytes from the caches task. Adding the logs task's 4000
    // gives the 11'504'000 that the footer reports.
    fixture.addCleanup(u"storage.userCaches"_s, u"User Caches"_s, {11'000'000, 500'000})->leftOut = places;
    fixture.addCleanup(u"storage.logs"_s, u"User Logs"_s, {4000});
    open();
    confirmRemoval();
    ASSERT_TRUE(waitForDone());

    // Only the task that left places out turns to the Theme::caution() colour; the other keeps the
    // Theme::safe() colour.
    EXPECT_EQ(textColor(sheet->statusLabel(u"storage.userCaches"_s)), Theme::caution());
    EXPECT_EQ(textColor(sheet->statusLabel(u"storage.logs"_s)), Theme::safe());
    EXPECT_EQ(sheet->footerLabel()->text(), u"Recovered "_s + size(11'504'000) + u" · 2 places not searched"_s);
    EXPECT_EQ(textColor(sheet->footerLabel()), Theme::caution());
    // The footer's tooltip holds one line() per left-out place, in order, joined by newlines.
    EXPECT_EQ(sheet->footerLabel()->toolTip(), places[0].line() + u'\n' + places[1].line());
    // What is told says it once.
    const auto* told = qobject_cast<AnnouncementLabel*>(sheet->footerLabel());
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->announcement(), u"Completed; 2 places not searched. Recovered "_s + size(11'504'000));

    // The history keeps the number with each run and shows it.
    ASSERT_EQ(viewModel->history().size(), 2);
    // The caches entry is at index 1 and the logs entry at index 0, the same order in which the
    // rows below are listed.
    const HistoryEntry& caches = viewModel->history().at(1);
    ASSERT_EQ(caches.taskId, u"storage.userCaches"_s);
    EXPECT_EQ(caches.placesLeftOut, 2);
    EXPECT_EQ(viewModel->history().at(0).placesLeftOut, 0);
    HistoryView history(viewModel.get());
    QStringList rows;
    for (const HistoryDetailRow* row : history.list()->findChildren<HistoryDetailRow*>()) {
        const auto* leftOut = row->findChild<QLabel*>(u"leftOut"_s);
        rows.append(row->entry().taskName + u": "_s + row->findChild<SymbolView*>(u"statusSymbol"_s)->symbol() +
                    u", "_s + (leftOut ? leftOut->text() : u"-"_s));
    }
    EXPECT_EQ(rows, (QStringList{u"User Logs: checkmark.circle.fill, -"_s,
                                 u"User Caches: exclamationmark.triangle.fill, 2 places not searched"_s}));
    // Stat card 2 is the success rate. The logs run counts as a success and the caches run does
    // not, so 1 of 2 gives 50%.
    EXPECT_EQ(history.statCards().at(2)->value(), u"50%"_s);
}

TEST_F(RunAllSheetTest, TheMainWindowOpensTheSheetForItsCategoryAndClearsItOnClose)
{
    fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {1000});
    viewModel = fixture.viewModel();
    MainView view(viewModel.get());
    view.show();
    // Setting the run-all category is what makes the main view open a sheet for that category.
    viewModel->setRunAllCategory(TaskCategory::Storage);
    auto* opened = qobject_cast<RunAllSheet*>(view.openSheet());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->category(), TaskCategory::Storage);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return opened->phase() == Phase::Review; }));
    opened->closeButton()->click();
    // Closing the sheet clears the category on the view model and removes the main view's open
    // sheet.
    EXPECT_EQ(viewModel->runAllCategory(), std::nullopt);
    EXPECT_EQ(view.openSheet(), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// The history screen

class HistoryViewTest : public ::testing::Test {
protected:
    void SetUp() override { Theme::setAnimationsEnabled(false); }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    // Each card becomes "title: value", in the order of statCards(). Tests use index 0 for
    // operations, 1 for recovered, 2 for the success rate and 3 for the last run.
    QStringList cardValues(const HistoryView& view) const
    {
        QStringList values;
        for (const StatCard* card : view.statCards())
            values.append(card->title() + u": "_s + card->value());
        return values;
    }
    static QStringList rowNames(const HistoryView& view)
    {
        QStringList names;
        for (const HistoryDetailRow* row : view.list()->findChildren<HistoryDetailRow*>())
            names.append(row->entry().taskName);
        return names;
    }
    // Returns an empty string when the list shows rows instead of the empty state.
    static QString emptySubtitle(const HistoryView& view)
    {
        const auto* empty = view.list()->findChild<EmptyStateView*>();
        return empty ? empty->findChild<QLabel*>(u"subtitle"_s)->text() : QString();
    }
    // All entries are dated now and filed under Storage, so only the name, outcome, size and
    // details differ.
    HistoryEntry entry(const QString& name, bool success, qint64 bytes = 0, const QString& details = {}) const
    {
        return RunAllFixture::entry(name, u"Storage"_s, success, bytes, details, QDateTime::currentDateTimeUtc());
    }

    RunAllFixture fixture;
};

TEST_F(HistoryViewTest, FiltersAndRatesAreTakenOverTheRightEntries)
{
    // Raw filter values must match exactly: lower case and the empty string both give no filter.
    EXPECT_EQ(HistoryView::filterFromRawValue(u"Succeeded"_s), Filter::Succeeded);
    EXPECT_EQ(HistoryView::filterFromRawValue(u"succeeded"_s), std::nullopt);
    EXPECT_EQ(HistoryView::filterFromRawValue(u""_s), std::nullopt);

    const QList<HistoryEntry> three = {entry(u"A"_s, true), entry(u"B"_s, false), entry(u"C"_s, true)};
    struct Case {
        QList<HistoryEntry> history;
        QString rate;
    };
    // An empty history shows "—". Two successes out of three is 66.7%, shown as 67%.
    for (const Case& c : {Case{{}, u"—"_s}, Case{three, u"67%"_s}, Case{{entry(u"F"_s, false)}, u"0%"_s},
                          Case{{entry(u"S"_s, true)}, u"100%"_s}})
        EXPECT_EQ(HistoryView::successRate(c.history), c.rate);
    EXPECT_EQ(HistoryView::lastRunText({}, fixture.now), u"Never"_s);

    const auto names = [](const QList<HistoryEntry>& entries) {
        QStringList result;
        for (const HistoryEntry& e : entries)
            result.append(e.taskName);
        return result;
    };
    // Filtering keeps the stored order of the entries.
    EXPECT_EQ(names(HistoryView::filtered(three, Filter::All)), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    EXPECT_EQ(names(HistoryView::filtered(three, Filter::Succeeded)), (QStringList{u"A"_s, u"C"_s}));
    EXPECT_EQ(names(HistoryView::filtered(three, Filter::Failed)), QStringList{u"B"_s});
}

// A run that left places out is no plain success: its rows warn and say how many, and the success rate counts
// only runs that ended without failure and left nothing out, says so, and leaves out the successful runs of
// a file written before runs kept what they left out (not known either way).
TEST_F(HistoryViewTest, RunsThatLeftPlacesOutAreNoFullSuccessInRowsAndRate)
{
    // Sets placesLeftOut. std::nullopt stands for an entry from a file written before runs kept
    // this count, and such an entry's success is not counted.
    const auto with = [](HistoryEntry e, std::optional<qint64> leftOut) {
        e.placesLeftOut = leftOut;
        return e;
    };
    const HistoryEntry leftTwo = with(entry(u"Caches"_s, true, 11'500'000, u"Removed 40 items."_s), 2);
    const HistoryEntry clean = entry(u"Logs"_s, true, 4000);
    const HistoryEntry failed = with(entry(u"Mail"_s, false, 0, u"Could not remove 1 items."_s), 1);
    const HistoryEntry older = with(entry(u"Older"_s, true, 1000), std::nullopt);
    const QString rule = u"Success Rate counts the runs that ended without failure and left no place out."_s;
    struct Case {
        const char* name;
        QList<HistoryEntry> history;
        QString rate;
        QString note;
    };
    // In the fourth case, Older is left out, which leaves Caches, Logs and Mail. Only Logs ended
    // without failure and left nothing out, so 1 of 3 gives 33%, and the note names one run that
    // is not counted.
    const Case cases[] = {
        {"plain successes", {clean, clean}, u"100%"_s, rule},
        {"one of two left places out", {leftTwo, clean}, u"50%"_s, rule},
        {"only a run that left places out", {leftTwo}, u"0%"_s, rule},
        {"an older success is not counted",
         {leftTwo, clean, failed, older},
         u"33%"_s,
         rule + u" 1 earlier run(s) that did not record what they left out are not counted."_s},
        {"only older successes",
         {older, older},
         u"—"_s,
         rule + u" 2 earlier run(s) that did not record what they left out are not counted."_s},
        {"an older failure counts", {with(entry(u"F"_s, false), std::nullopt)}, u"0%"_s, rule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryView::successRate(c.history), c.rate);
        EXPECT_EQ(HistoryView::successRateNote(c.history), c.note);
    }

    // The same four entries as the fourth case, so the card, the note label and the tooltip must
    // all show that case's rate and note.
    fixture.useHistory({leftTwo, clean, failed, older});
    auto viewModel = fixture.viewModel();
    HistoryView view(viewModel.get());
    EXPECT_EQ(cardValues(view).at(2), u"Success Rate: 33%"_s);
    ASSERT_NE(view.successRateNoteLabel(), nullptr);
    EXPECT_EQ(view.successRateNoteLabel()->text(), cases[3].note);
    EXPECT_EQ(view.statCards().at(2)->toolTip(), cases[3].note);
    // Describes a row by its status symbol and, if the row has one, by its left-out label and
    // whether that label is drawn in the Theme::caution() colour.
    const auto shown = [](const QWidget& row) {
        const auto* leftOut = row.findChild<QLabel*>(u"leftOut"_s);
        return row.findChild<SymbolView*>(u"statusSymbol"_s)->symbol() + u", "_s +
               (leftOut
                    ? leftOut->text() + u" in "_s + (textColor(leftOut) == Theme::caution() ? u"caution"_s : u"other"_s)
                    : u"-"_s);
    };
    QStringList detailRows;
    for (const HistoryDetailRow* row : view.list()->findChildren<HistoryDetailRow*>())
        detailRows.append(row->entry().taskName + u": "_s + shown(*row));
    // A failed run still names its left-out place, in the singular for a count of one. A run with
    // no count, such as Older, shows no left-out label.
    const QStringList expected = {
        u"Caches: exclamationmark.triangle.fill, 2 places not searched in caution"_s,
        u"Logs: checkmark.circle.fill, -"_s,
        u"Mail: xmark.circle.fill, 1 place not searched in caution"_s,
        u"Older: checkmark.circle.fill, -"_s,
    };
    EXPECT_EQ(detailRows, expected);
    // The dashboard's compact rows read the same.
    QStringList compactRows;
    // The compact rows are built from the view model's history, so they follow the same order as
    // the detail rows.
    for (const HistoryEntry& e : viewModel->history()) {
        HistoryRow compact(e, fixture.now);
        compactRows.append(e.taskName + u": "_s + shown(compact));
    }
    EXPECT_EQ(compactRows, expected);
}

TEST_F(HistoryViewTest, AnEmptyHistoryShowsZeroFiguresAndTheEmptyState)
{
    auto viewModel = fixture.viewModel();
    HistoryView view(viewModel.get());
    // With no history, the cards show zero operations, a zero recovered size, "—" as the success
    // rate and Never as the last run.
    EXPECT_EQ(cardValues(view), (QStringList{u"Total Operations: 0"_s, u"Total Recovered: "_s + size(0),
                                             u"Success Rate: —"_s, u"Last Run: Never"_s}));
    const auto* empty = view.list()->findChild<EmptyStateView*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->findChild<QLabel*>(u"title"_s)->text(), u"No history entries"_s);
    EXPECT_EQ(emptySubtitle(view), u"Run a maintenance task to see it here"_s);
    EXPECT_TRUE(view.filterButton(Filter::All)->isChecked());
}

TEST_F(HistoryViewTest, OnlyFailuresUnderSucceededShowTheFilteredEmptyStateWhileTheCardsCountAll)
{
    fixture.useHistory({entry(u"One"_s, false, 0, u"Failed."_s), entry(u"Two"_s, false),
                        RunAllFixture::entry(u"Old"_s, u"Storage"_s, false, 0, {},
                                             QDateTime(QDate(2020, 1, 2), QTime(12, 0), Qt::UTC))});
    auto viewModel = fixture.viewModel();
    HistoryView view(viewModel.get());
    EXPECT_EQ(rowNames(view), (QStringList{u"One"_s, u"Two"_s, u"Old"_s}));
    EXPECT_EQ(view.list()->findChildren<QWidget*>(u"divider"_s).size(), 2); // none under the last row

    // The filter empties the list but leaves the cards alone: they still count all three failures,
    // and Last Run still reports the oldest entry.
    view.filterButton(Filter::Succeeded)->click();
    EXPECT_EQ(view.filter(), Filter::Succeeded);
    EXPECT_TRUE(rowNames(view).isEmpty());
    EXPECT_EQ(emptySubtitle(view), u"No succeeded entries"_s);
    EXPECT_EQ(cardValues(view).mid(0, 1), QStringList{u"Total Operations: 3"_s});
    EXPECT_EQ(cardValues(view).at(2), u"Success Rate: 0%"_s);
    EXPECT_NE(cardValues(view).at(3), u"Last Run: Never"_s);

    view.filterButton(Filter::Failed)->click();
    // All three entries are failures, so the Failed filter lists every one of them.
    EXPECT_EQ(rowNames(view).size(), 3);
}

TEST_F(HistoryViewTest, TheScreenHoldsTheNewest200WhileTheTotalCoversTheWholeStore)
{
    // 250 stored, newest first, one in four failed; every run freed 1000 bytes.
    QList<HistoryEntry> stored;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Failures fall where i % 4 == 0, that is at i = 0, 4, …, 248: 63 failed and 187 succeeded
    // across the 250 entries.
    for (int i = 0; i < 250; ++i)
        stored.append(RunAllFixture::entry(u"Run "_s + QString::number(i), u"Storage"_s, i % 4 != 0, 1000, {},
                                           now.addSecs(-60 * i)));
    fixture.useHistory(stored);
    auto viewModel = fixture.viewModel();
    // The view model keeps kHistoryLimit entries; the count of 200 checked below depends on that
    // limit being 200.
    ASSERT_EQ(viewModel->history().size(), AppViewModel::kHistoryLimit);
    HistoryView view(viewModel.get());
    const QStringList cards = cardValues(view);
    EXPECT_EQ(cards.at(0), u"Total Operations: 200"_s);
    EXPECT_EQ(cards.at(1), u"Total Recovered: "_s + size(viewModel->totalRecovered()));
    EXPECT_EQ(viewModel->totalRecovered(), 187 * 1000); // the store's successful runs, beyond the 200
    // Among the 200 newest entries (i from 0 to 199), 50 failed, so 150 of 200 gives 75%.
    EXPECT_EQ(cards.at(2), u"Success Rate: 75%"_s);
    const QStringList rows = rowNames(view);
    ASSERT_EQ(rows.size(), 200);
    // Entry 0 is the newest and is listed first; the list ends at entry 199, the oldest of those
    // kept.
    EXPECT_EQ(rows.first(), u"Run 0"_s);
    EXPECT_EQ(rows.last(), u"Run 199"_s);
}

TEST_F(HistoryViewTest, ANegativeTotalIsShownAsZero)
{
    fixture.useHistory({entry(u"Odd"_s, true, -5000)});
    auto viewModel = fixture.viewModel();
    EXPECT_EQ(viewModel->totalRecovered(), 0); // a size below zero adds nothing
    HistoryView view(viewModel.get());
    EXPECT_EQ(cardValues(view).at(1), u"Total Recovered: "_s + size(0));
}

// A history whose figures reach the 64-bit limit opens: the total stops at the largest figure, a negative
// size takes nothing from it, and every row shows its own entry as recorded.
TEST_F(HistoryViewTest, RecordedSizesNearTheLimitOrBelowZeroOpenWithASaturatedTotal)
{
    constexpr qint64 kHuge = 9'000'000'000'000'000'000;
    // The two successful 9e18 entries alone pass the qint64 maximum. The failed entry has the same
    // large size, and the -5000 entry does not lower the capped total.
    fixture.useHistory({entry(u"One"_s, true, kHuge, u"Removed a lot."_s), entry(u"Two"_s, true, kHuge),
                        entry(u"Odd"_s, true, -5000, u"Odd figure."_s), entry(u"Failed"_s, false, kHuge)});
    auto viewModel = fixture.viewModel();
    EXPECT_EQ(viewModel->totalRecovered(), std::numeric_limits<qint64>::max());
    HistoryView view(viewModel.get());
    EXPECT_EQ(
        cardValues(view).mid(0, 2),
        (QStringList{u"Total Operations: 4"_s, u"Total Recovered: "_s + size(std::numeric_limits<qint64>::max())}));
    EXPECT_EQ(rowNames(view), (QStringList{u"One"_s, u"Two"_s, u"Odd"_s, u"Failed"_s}));
    QStringList shown;
    for (const HistoryDetailRow* row : view.list()->findChildren<HistoryDetailRow*>()) {
        const auto* sizeLabel = row->findChild<QLabel*>(u"size"_s);
        const auto* details = row->findChild<QLabel*>(u"details"_s);
        shown.append(row->entry().taskName + u": "_s + (sizeLabel ? sizeLabel->text() : u"-"_s) + u", "_s +
                     (details ? details->text() : u"-"_s));
    }
    // A row shows a size only when it is above zero and details only when they are non-empty. This
    // is why Odd has no size label, and Two and Failed have no details.
    EXPECT_EQ(shown, (QStringList{u"One: "_s + size(kHuge) + u", Removed a lot."_s, u"Two: "_s + size(kHuge) + u", -"_s,
                                  u"Odd: -, Odd figure."_s, u"Failed: "_s + size(kHuge) + u", -"_s}));
}

TEST_F(HistoryViewTest, RowsShowBadgeDetailsAndSizeOnlyWhenThereIsSomethingToShow)
{
    struct Case {
        QString categoryRaw;
        QString details;
        qint64 bytes;
        bool category;
        bool detailsLine;
        bool sizeLine;
    };
    // Unknown category titles, and titles whose case differs, get no badge. Zero or negative sizes
    // get no size line, and empty details get no details line.
    const Case cases[] = {
        {u"Network"_s, u"Flushed."_s, 2048, true, true, true},
        {u"Kitchen"_s, {}, 0, false, false, false},
        {u"network"_s, u"x"_s, 1, false, true, true}, // titles match exactly
        {u"Apps"_s, {}, -3, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.categoryRaw.toStdString());
        const HistoryEntry e =
            RunAllFixture::entry(u"Task"_s, c.categoryRaw, true, c.bytes, c.details, QDateTime::currentDateTimeUtc());
        HistoryDetailRow detail(e);
        EXPECT_EQ(detail.findChild<QWidget*>(u"categoryBadge"_s) != nullptr, c.category);
        EXPECT_EQ(detail.findChild<QLabel*>(u"details"_s) != nullptr, c.detailsLine);
        EXPECT_EQ(detail.findChild<QLabel*>(u"size"_s) != nullptr, c.sizeLine);
        // The compact row keeps a category label whose text is the raw title. It never shows
        // details, and it shows a size under the same rule as the detail row.
        HistoryRow compact(e, fixture.now);
        const auto* category = compact.findChild<QLabel*>(u"category"_s);
        EXPECT_EQ(category != nullptr, c.category);
        if (category) {
            EXPECT_EQ(category->text(), c.categoryRaw);
        }
        EXPECT_EQ(compact.findChild<QLabel*>(u"size"_s) != nullptr, c.sizeLine);
        EXPECT_EQ(compact.findChild<QLabel*>(u"details"_s), nullptr);
        if (c.sizeLine) {
            EXPECT_EQ(compact.findChild<QLabel*>(u"size"_s)->text(), size(c.bytes));
        }
    }
}

TEST_F(HistoryViewTest, TheScreenFollowsRunsAndItsFilterStartsAtAllOnEveryVisit)
{
    fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {1000});
    auto viewModel = fixture.viewModel();
    MainView view(viewModel.get());
    view.show();
    viewModel->setSelectedDestination(SidebarDestination::history());
    auto* history = qobject_cast<HistoryView*>(view.currentScreen());
    ASSERT_NE(history, nullptr);
    // The screen is left on the Failed filter on purpose, so the successful run below is counted
    // but not listed.
    history->filterButton(Filter::Failed)->click();

    // A run finishing meanwhile shows at once (here under Failed: not listed, but counted).
    bool finished = false;
    // Runs the first catalogue task through the view model; the callback sets the flag that the
    // wait below checks.
    QCoro::connect(viewModel->runTask(fixture.catalogue.first(), std::nullopt, std::nullopt), viewModel.get(),
                   [&](const TaskResult&) { finished = true; });
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return finished; }));
    EXPECT_EQ(cardValues(*history).at(0), u"Total Operations: 1"_s);
    EXPECT_EQ(cardValues(*history).at(2), u"Success Rate: 100%"_s);
    EXPECT_EQ(emptySubtitle(*history), u"No failed entries"_s);

    // Leaving the history screen and coming back resets its filter to All. The screen is fetched
    // again here rather than reused from before.
    viewModel->setSelectedDestination(SidebarDestination::dashboard());
    viewModel->setSelectedDestination(SidebarDestination::history());
    history = qobject_cast<HistoryView*>(view.currentScreen());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->filter(), Filter::All);
    EXPECT_EQ(rowNames(*history), QStringList{u"Alpha"_s});
}

} // namespace
