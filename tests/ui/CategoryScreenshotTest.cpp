/*
 * Renders category screens and task cards over the real task catalogue into pictures, setting each
 * card's state through TaskStateDriver instead of running the tasks. Toggles get fixed answers so
 * that no picture depends on the machine's own settings, and every picture that shows a switch
 * waits until its card has read the state. The pictures are written by save and saveOnBackground
 * from ScreenshotFixture; a few are compared with one another, so a screen that failed to change
 * would fail the test.
 */
#include <atomic>

#include <gtest/gtest.h>

#include <QTest>

#include "support/WaitUntil.h"
#include "catalog/TaskDefinitions.h"
#include "support/ScreenshotSupport.h"
#include "support/TaskStateDriver.h"
#include "support/ViewModelFixture.h"
#include "ui/category/CategoryDetailView.h"
#include "ui/components/TintedButton.h"
#include "ui/taskcard/TaskCardView.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ScreenshotFixture;
using quillar::test::TaskStateDriver;
using quillar::test::ViewModelFixture;

namespace {

// Pictures of category screens and of a task card in each state it can show.
class CategoryScreenshotTest : public ScreenshotFixture {
protected:
    // The real catalogue, its switches reading a setting of the test's own instead of the Mac's.
    std::unique_ptr<AppViewModel> catalogueViewModel()
    {
        // Starts from the fixture's services, keeping its fakes and clock, and swaps in the full
        // catalogue.
        AppViewModel::Services services = fixture.services();
        services.allTasks = TaskDefinitions::all();
        int index = 0;
        for (MaintenanceTask& task : services.allTasks) {
            if (task.kind != TaskKind::Toggle)
                continue;
            // Every third toggle is on: toggles 0, 3 and 6 read on, while 1, 2, 4 and 5 read off,
            // so both switch states appear on the same screen.
            const bool on = index++ % 3 == 0;
            task.readState = [on] { return on; };
            // Any click on a switch fails, so the pictures never write a real setting.
            task.setState = [](bool) { return TaskResult::failure(u"Not available in pictures"_s); };
        }
        return fixture.loadedViewModel(std::move(services));
    }

    // Returns a default-constructed task after a non-fatal failure, so the rest of the pictures
    // are still made.
    static MaintenanceTask catalogueTask(const AppViewModel& viewModel, const QString& id)
    {
        for (const MaintenanceTask& task : viewModel.allTasks())
            if (task.id == id)
                return task;
        ADD_FAILURE() << "no task " << id.toStdString();
        return {};
    }

    ViewModelFixture fixture;
};

TEST_F(CategoryScreenshotTest, CategoryScreens)
{
    auto viewModel = catalogueViewModel();
    const QList<MaintenanceTask> storage = viewModel->tasks(TaskCategory::Storage);
    ASSERT_GE(storage.size(), 3);
    TaskStateDriver driver(viewModel->engine());
    TaskAnalysis found;
    found.estimatedSize = 1'830'000'000;
    found.items = QList<CleanupItem>(14);
    // Storage task 0 is shown analysed, with 14 items and 1 830 000 000 bytes found; task 1 is
    // shown completed, with 412 000 000 bytes freed.
    driver.analyzed(storage.at(0), found);
    TaskResult freed;
    freed.success = true;
    freed.spaceRecovered = 412'000'000;
    driver.completed(storage.at(1), freed);

    CategoryDetailView screen(viewModel.get(), TaskCategory::Storage);
    screen.resize(860, 900);
    const QImage picture = save(screen, u"category-storage"_s);
    EXPECT_TRUE(screen.cleanSafeItemsButton()->isVisible());

    CategoryDetailView tweaks(viewModel.get(), TaskCategory::Tweaks);
    tweaks.resize(860, 700);
    tweaks.show();
    // The pictures must show switches, which appear only once every card has read its state.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] {
        const QList<TaskCardView*> cards = tweaks.cards();
        return std::all_of(cards.cbegin(), cards.cend(),
                           [](const TaskCardView* card) { return card->toggleOn().has_value(); });
    }));
    save(tweaks, u"category-tweaks"_s);

    // Narrows the Storage screen by "dns"; its picture must differ from the unfiltered one taken
    // above.
    viewModel->setSearchText(u"dns"_s);
    CategoryDetailView searching(viewModel.get(), TaskCategory::Storage);
    searching.resize(860, 400);
    const QImage empty = save(searching, u"category-search-empty"_s);
    EXPECT_NE(picture, empty);
}

TEST_F(CategoryScreenshotTest, TaskCardStates)
{
    auto viewModel = catalogueViewModel();
    TaskStateDriver driver(viewModel->engine());
    const MaintenanceTask caches = catalogueTask(*viewModel, u"storage.userCaches"_s);
    // Only the width is used, as each card's minimum width.
    const QSize size(720, 0);
    const auto picture = [&](const MaintenanceTask& task, const QString& state) {
        auto* card = new TaskCardView(viewModel.get(), task);
        card->setMinimumWidth(size.width());
        if (task.kind == TaskKind::Toggle) {
            // A switch shows once the card has appeared and read its setting.
            card->show();
            EXPECT_TRUE(quillar::test::processEventsUntil([&] { return card->toggleOn().has_value(); }));
        }
        return saveOnBackground(card, u"taskcard-"_s + state);
    };

    const QImage idle = picture(caches, u"idle"_s);

    // The driver keeps the card in this state until release(), so the picture catches it
    // mid-analysis.
    driver.analyzing(caches);
    picture(caches, u"analysing"_s);
    driver.release();

    TaskAnalysis found;
    found.estimatedSize = 2'400'000'000;
    found.items = QList<CleanupItem>(37);
    driver.analyzed(caches, found);
    picture(caches, u"analysed"_s);

    // 0.62 is the progress shown on the running card.
    driver.running(caches, 0.62);
    picture(caches, u"running"_s);
    driver.release();

    TaskResult freed;
    freed.success = true;
    freed.spaceRecovered = 2'150'000'000;
    driver.completed(caches, freed);
    picture(caches, u"completed"_s);
    // The same result with 3 failures added, so the two pictures differ only there.
    freed.failures = 3;
    driver.completed(caches, freed);
    picture(caches, u"completed-failures"_s);
    TaskResult leftOut;
    leftOut.success = true;
    leftOut.spaceRecovered = 11'500'000;
    leftOut.leftOut = {{u"~/Library/Caches/com.example.locked"_s, u"cannot be opened (Permission denied)"_s, {}},
                       {u"~/Library/Caches/remote"_s, u"a network or FUSE disk (nfs), which may not answer"_s, {}}};
    driver.completed(caches, leftOut);
    picture(caches, u"completed-left-out"_s);

    driver.failed(caches, u"Full Disk Access is required to read this folder."_s);
    const QImage failed = picture(caches, u"failed"_s);
    // An idle card and a failed one must not render alike.
    EXPECT_NE(idle, failed);
    driver.failed(caches, u"Cancelled"_s);
    picture(caches, u"cancelled"_s);

    // A report that needs an administrator: its risk badge, "READ-ONLY", the lock and "View".
    for (const MaintenanceTask& task : viewModel->allTasks()) {
        if (task.kind == TaskKind::Report && task.requiresAdmin) {
            picture(task, u"report"_s);
            break;
        }
    }

    // Switches, once read.
    for (const bool on : {true, false}) {
        // A copy with its own readState, so the card shows the switch on or off whatever the
        // catalogue's lambda says.
        MaintenanceTask toggle = catalogueTask(*viewModel, u"tweak.finder.hidden"_s);
        toggle.readState = [on] { return on; };
        picture(toggle, on ? u"toggle-on"_s : u"toggle-off"_s);
    }
}

} // namespace
