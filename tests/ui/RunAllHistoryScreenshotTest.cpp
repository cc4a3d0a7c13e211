/*
 * Screenshot tests that put the Run All sheet, the Storage category view, the history screen and a
 * column of compact history rows into set states, then store each picture under a name through the
 * ScreenshotFixture save helpers. RunAllFixture supplies the scripted cleanup tasks, the stored
 * history and the clock that the views count ages from. Each Run All test moves the sheet forward
 * by clicking its buttons. It then waits with processEventsUntil for a phase or for a script flag,
 * so every picture is taken only once the sheet has reached the state it is named after.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "support/WaitUntil.h"
#include "support/RunAllFixture.h"
#include "support/ScreenshotSupport.h"
#include "ui/category/CategoryDetailView.h"
#include "ui/history/HistoryRows.h"
#include "ui/history/HistoryView.h"
#include "ui/runall/RunAllSheet.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::RunAllFixture;
using quillar::test::ScreenshotFixture;
using Phase = quillar::RunAllSheet::Phase;

namespace {

// Adds a RunAllFixture member to the screenshot fixture, so every test starts from an empty set of
// tasks and an empty history.
class RunAllHistoryScreenshotTest : public ScreenshotFixture {
protected:
    // A Storage category with two tasks that find something, one that finds nothing and one that is
    // blocked; the second run fails.
    void addStorageTasks()
    {
        // The two items add up to 1'540'000'000 bytes (1.2 GB + 340 MB), the same figure as the
        // User Caches entry in mixedHistory().
        fixture.addCleanup(u"storage.userCaches"_s, u"User Caches"_s, {1'200'000'000, 340'000'000});
        fixture.task(u"storage.userCaches"_s).icon = u"folder"_s;
        // The script's run fails, so the summary picture shows a failed row next to the rows that
        // succeeded.
        fixture.addCleanup(u"storage.logs"_s, u"User Logs"_s, {48'000'000})->fails = true;
        fixture.task(u"storage.logs"_s).icon = u"doc.text"_s;
        // An empty list of items makes this row report that nothing was found.
        fixture.addCleanup(u"storage.browser"_s, u"Browser Caches"_s, {});
        fixture.task(u"storage.browser"_s).icon = u"globe"_s;
        // The blocker text becomes the row's status, and a blocked task is not ticked in the
        // review.
        fixture.addCleanup(u"storage.photos"_s, u"Photo Caches"_s, {9'000'000})->blockers = {
            u"Quit Photos before cleaning its caches."_s};
        fixture.task(u"storage.photos"_s).icon = u"photo"_s;
    }

    // Runs at times before the fixture's clock, which the screens count from.
    QList<HistoryEntry> mixedHistory() const
    {
        // Every time is an offset from fixture.now rather than from the wall clock, so the ages
        // shown stay the same whenever the pictures are taken.
        const QDateTime now = fixture.now;
        return {
            RunAllFixture::entry(u"User Caches"_s, u"Storage"_s, true, 1'540'000'000, u"Removed 2 items."_s,
                                 now.addSecs(-300)),
            RunAllFixture::entry(u"Flush DNS Cache"_s, u"Network"_s, true, 0, u"Resolver cache flushed."_s,
                                 now.addSecs(-7200)),
            RunAllFixture::entry(u"User Logs"_s, u"Storage"_s, false, 0, u"Could not remove 1 items."_s,
                                 now.addDays(-1)),
            RunAllFixture::entry(u"Old Task"_s, u"Retired Category"_s, true, 2'048, {}, now.addDays(-9)),
            RunAllFixture::entry(u"Xcode Derived Data"_s, u"Dev Environment"_s, true, 7'300'000'000,
                                 u"Removed 14 items."_s, now.addDays(-30)),
        };
    }

    // Holds the tasks, scripts, history and clock for one test; each test builds its view model
    // from it.
    RunAllFixture fixture;
};

TEST_F(RunAllHistoryScreenshotTest, RunAllSheet)
{
    // The tasks must be added before viewModel() is called, because the view model is built from
    // the fixture at that point.
    addStorageTasks();
    auto viewModel = fixture.viewModel();
    // Holding the logs analysis keeps the sheet in its Analyzing phase long enough for the first
    // picture.
    fixture.scripts.value(u"storage.logs"_s)->holdAnalysis = true;
    RunAllSheet sheet(viewModel.get(), TaskCategory::Storage);
    sheet.show();
    // Waits until the held script has actually entered its analysis; qWait then runs the event
    // loop for 20 ms before the picture is taken.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return fixture.scripts.value(u"storage.logs"_s)->analysing.load(); }));
    QTest::qWait(20);
    save(sheet, u"runall-analyzing"_s);

    // Releasing the held analysis lets the sheet finish analysing and move on to Review.
    fixture.scripts.value(u"storage.logs"_s)->released = true;
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == Phase::Review; }));
    save(sheet, u"runall-review"_s);

    // Opens the confirmation box, which confirmation() returns while the box is open.
    sheet.removeButton()->click();
    ASSERT_NE(sheet.confirmation(), nullptr);
    save(*sheet.confirmation(), u"runall-confirmation"_s);
    // The confirmation's buttons are found by object name; "remove" starts the run.
    sheet.confirmation()->findChild<QPushButton*>(u"remove"_s)->click();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == Phase::Done; }));
    save(sheet, u"runall-summary"_s);
}

// Run All where User Caches could not look at two places: the sheet's end, the category's cards and the
// history, each saying what was left out.
TEST_F(RunAllHistoryScreenshotTest, AfterARunThatLeftPlacesOut)
{
    // Two left-out places, each with a path and a reason, so every view below has something to
    // report as not searched.
    fixture.addCleanup(u"storage.userCaches"_s, u"User Caches"_s, {11'000'000, 500'000})->leftOut = {
        {u"~/Library/Caches/com.example.locked"_s, u"cannot be opened (Permission denied)"_s, {}},
        {u"~/Library/Caches/remote"_s, u"a network or FUSE disk (nfs), which may not answer"_s, {}}};
    fixture.task(u"storage.userCaches"_s).icon = u"folder"_s;
    fixture.addCleanup(u"storage.logs"_s, u"User Logs"_s, {48'000'000});
    fixture.task(u"storage.logs"_s).icon = u"doc.text"_s;
    auto viewModel = fixture.viewModel();
    RunAllSheet sheet(viewModel.get(), TaskCategory::Storage);
    sheet.show();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == Phase::Review; }));
    sheet.removeButton()->click();
    ASSERT_NE(sheet.confirmation(), nullptr);
    sheet.confirmation()->findChild<QPushButton*>(u"remove"_s)->click();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == Phase::Done; }));
    save(sheet, u"runall-summary-left-out"_s);

    // Both views share the view model that recorded the run, so they show its results without any
    // further setup.
    CategoryDetailView category(viewModel.get(), TaskCategory::Storage);
    category.resize(860, 420);
    save(category, u"category-storage-left-out"_s);

    HistoryView history(viewModel.get());
    history.resize(1000, 900);
    save(history, u"history-left-out"_s);
}

TEST_F(RunAllHistoryScreenshotTest, RunAllSheetWithNothingToDo)
{
    auto viewModel = fixture.viewModel();
    // No tasks are added, so the sheet reaches Review with an empty list; this is the picture of
    // that state.
    RunAllSheet sheet(viewModel.get(), TaskCategory::DevEnvironment);
    sheet.show();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == Phase::Review; }));
    save(sheet, u"runall-empty"_s);
}

TEST_F(RunAllHistoryScreenshotTest, HistoryScreen)
{
    // The history must be stored before the view model is created, because the view model reads it
    // at creation.
    fixture.useHistory(mixedHistory());
    auto viewModel = fixture.viewModel();
    HistoryView view(viewModel.get());
    view.resize(1000, 760);
    save(view, u"history-mixed"_s);
    // Each filter click re-lists the same view, so the three pictures differ only in which rows
    // are shown.
    view.filterButton(HistoryView::HistoryFilter::Failed)->click();
    save(view, u"history-failed"_s);
    view.filterButton(HistoryView::HistoryFilter::Succeeded)->click();
    save(view, u"history-succeeded"_s);
}

TEST_F(RunAllHistoryScreenshotTest, EmptyHistoryScreen)
{
    auto viewModel = fixture.viewModel();
    HistoryView view(viewModel.get());
    view.resize(1000, 760);
    save(view, u"history-empty"_s);
}

TEST_F(RunAllHistoryScreenshotTest, CompactRows)
{
    // The rows are stacked with no margins and 1 px between them, so the picture shows them as a
    // single column.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (const HistoryEntry& entry : mixedHistory())
        layout->addWidget(new HistoryRow(entry, fixture.now, column));
    // The column is pictured at a width of 460.
    saveOnBackground(column, u"history-rows-compact"_s, QSize(460, 0));
}

} // namespace
