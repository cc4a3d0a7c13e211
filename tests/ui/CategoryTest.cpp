/*
 * Exercises the category detail screen and the task cards on it against a loaded view model. Each
 * test builds tasks with sampleTask, changes one trait at a time, and hands them to viewModelWith,
 * which swaps the task list into the fixture's services before loading. Run states reach the cards
 * through a TaskStateDriver that feeds the view model's engine. Toggle settings live in
 * ToggleSetting's shared atomics, so reads and writes can be counted after they finish
 * asynchronously. The fixture turns theme animations off in SetUp and back on in TearDown, so
 * visibility and progress settle without waiting.
 */
#include <atomic>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "support/WaitUntil.h"
#include "support/AccessibleName.h"
#include "support/QtPrinters.h"
#include "support/TaskStateDriver.h"
#include "support/ViewModelFixture.h"
#include "ui/category/CategoryDetailView.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/ProgressRing.h"
#include "ui/components/Switch.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/taskcard/TaskCardView.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::sampleTask;
using quillar::test::TaskStateDriver;
using quillar::test::ViewModelFixture;

namespace {

// A cleanup that the run-all sheet can clean in one go, or one that differs from it in one trait.
MaintenanceTask cleanup(const QString& id, TaskCategory category)
{
    // sampleTask supplies the id, category and Cleanup kind, and permanent deletion is added on
    // top; the batch test's Trash twin differs from this baseline only in that trait and is
    // counted ineligible.
    MaintenanceTask task = sampleTask(id, category, TaskKind::Cleanup);
    task.deletion = DeletionMode::Permanent;
    return task;
}

// A toggle whose setting lives in `state`; every read is counted.
struct ToggleSetting {
    // Shared pointers let every task made by task(), and every lambda copied into it, share one
    // setting and one counter that outlive the ToggleSetting. They are atomics because tests poll
    // them while reads complete asynchronously.
    std::shared_ptr<std::atomic<bool>> state = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);

    // Makes a Tweaks toggle with the given id and name. Its read counts itself and returns the
    // stored flag, so it reads false until a write stores true. Its write stores the flag and
    // always reports success.
    MaintenanceTask task(const QString& id, const QString& name) const
    {
        MaintenanceTask t = sampleTask(id, TaskCategory::Tweaks, TaskKind::Toggle, name);
        // The pointers are copied into the closure, so it keeps working after this ToggleSetting
        // is gone.
        t.readState = [state = state, reads = reads] {
            ++*reads;
            return state->load();
        };
        t.setState = [state = state](bool on) {
            state->store(on);
            TaskResult result;
            result.success = true;
            result.details = u"Switched."_s;
            return result;
        };
        return t;
    }
};

// Base fixture for both suites; each test gets a fresh ViewModelFixture whose services feed the
// view models built below.
class CategoryWidgets : public ::testing::Test {
protected:
    // Animations are a global theme switch. They are off so visibility, progress and layout reach
    // their end state at once, and TearDown turns them back on so later tests start from the
    // default.
    void SetUp() override { Theme::setAnimationsEnabled(false); }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    // A view model over `tasks` whose first load has finished.
    std::unique_ptr<AppViewModel> viewModelWith(QList<MaintenanceTask> tasks)
    {
        // Starts from the fixture's own services and replaces only the task list, so everything
        // else a loaded view model needs stays as the fixture sets it.
        AppViewModel::Services services = fixture.services();
        services.allTasks = std::move(tasks);
        return fixture.loadedViewModel(std::move(services));
    }

    // Collects the cards' task ids in display order, so one check covers both which tasks are
    // listed and their order.
    static QStringList cardIds(const CategoryDetailView& view)
    {
        QStringList ids;
        for (const TaskCardView* card : view.cards())
            ids.append(card->task().id);
        return ids;
    }

    ViewModelFixture fixture;
};

class CategoryDetailViewTest : public CategoryWidgets {};
class TaskCardViewTest : public CategoryWidgets {};

TEST_F(CategoryDetailViewTest, CleanSafeItemsNeedsTwoEligibleTasksOutsideDevEnvironment)
{
    // Each of these differs from an eligible cleanup in exactly one trait, so none may count.
    const auto ineligible = [](TaskCategory category) {
        // Builds six tasks in the given category: one deleting to Trash, one needing admin, one of
        // moderate risk, and one each of the Report, Action and Toggle kinds. Every other trait is
        // copied from cleanup().
        QList<MaintenanceTask> tasks;
        MaintenanceTask trash = cleanup(u"x.trash"_s, category);
        trash.deletion = DeletionMode::Trash;
        MaintenanceTask admin = cleanup(u"x.admin"_s, category);
        admin.requiresAdmin = true;
        MaintenanceTask moderate = cleanup(u"x.moderate"_s, category);
        moderate.riskLevel = RiskLevel::Moderate;
        tasks << trash << admin << moderate;
        for (const TaskKind kind : {TaskKind::Report, TaskKind::Action, TaskKind::Toggle}) {
            // The kind's integer value keeps the three ids distinct.
            MaintenanceTask other = cleanup(u"x.kind%1"_s.arg(int(kind)), category);
            other.kind = kind;
            tasks << other;
        }
        return tasks;
    };
    // eligible counts the qualifying cleanups added to the six ineligible tasks; shown is whether
    // the run-all button should be visible.
    struct Case {
        const char* name;
        TaskCategory category;
        int eligible;
        bool shown;
    };
    // Traced: none and one stay hidden, two and three show the button in ordinary categories, and
    // three in DevEnvironment stay hidden because that category batches nothing.
    for (const Case c : {Case{"none", TaskCategory::Storage, 0, false}, Case{"one", TaskCategory::Storage, 1, false},
                         Case{"two", TaskCategory::Apps, 2, true}, Case{"three", TaskCategory::Maintenance, 3, true},
                         Case{"dev", TaskCategory::DevEnvironment, 3, false}}) {
        SCOPED_TRACE(c.name);
        QList<MaintenanceTask> tasks = ineligible(c.category);
        // Inserting at i * 2 spreads the eligible tasks among the ineligible ones. With three, the
        // list starts ok.0, x.trash, ok.1, x.admin, ok.2, so the count cannot depend on position.
        for (int i = 0; i < c.eligible; ++i)
            tasks.insert(i * 2, cleanup(u"ok.%1"_s.arg(i), c.category));
        auto viewModel = viewModelWith(tasks);
        CategoryDetailView view(viewModel.get(), c.category);
        // Sized and shown, so isVisible reflects the view's own decision rather than a hidden
        // parent.
        view.resize(800, 900);
        view.show();
        EXPECT_EQ(view.cleanSafeItemsButton()->isVisible(), c.shown);
        EXPECT_EQ(view.cards().size(), tasks.size()); // every task is listed, eligible or not
        // batchable is checked apart from the button. It yields nothing for DevEnvironment even
        // with three eligible tasks, and exactly the eligible ones elsewhere.
        EXPECT_EQ(CategoryDetailView::batchable(viewModel->tasks(c.category)).size(),
                  c.category == TaskCategory::DevEnvironment ? 0 : c.eligible);
    }
}

TEST_F(CategoryDetailViewTest, TheButtonAsksForTheRunAllSheetAndNothingElse)
{
    auto viewModel =
        viewModelWith({cleanup(u"storage.a"_s, TaskCategory::Storage), cleanup(u"storage.b"_s, TaskCategory::Storage)});
    // Selecting the category first lets the test show that the click leaves the destination
    // untouched.
    viewModel->setSelectedDestination(SidebarDestination::forCategory(TaskCategory::Storage));
    CategoryDetailView view(viewModel.get(), TaskCategory::Storage);
    view.resize(800, 600);
    view.show();
    // The card pointers before the click, used to show that the click rebuilds no cards.
    const QList<TaskCardView*> before = view.cards();
    TintedButton* button = view.cleanSafeItemsButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), u"Clean Safe Items…"_s);
    EXPECT_EQ(button->symbol(), u"sparkles"_s);
    EXPECT_EQ(button->toolTip(),
              u"Analyze the safe cleanup tasks of this category and review everything before removing"_s);

    // The click only records which category's run-all sheet is wanted. No task gets selected,
    // navigation stays put, the same cards remain and the button stays visible.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(viewModel->runAllCategory(), TaskCategory::Storage);
    EXPECT_EQ(viewModel->selectedTask(), std::nullopt);
    EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::forCategory(TaskCategory::Storage));
    EXPECT_EQ(view.cards(), before);
    EXPECT_TRUE(button->isVisible());
}

TEST_F(CategoryDetailViewTest, TheSearchNarrowsTheListTheButtonAndTheEmptyMessage)
{
    MaintenanceTask user = cleanup(u"storage.user"_s, TaskCategory::Storage);
    user.name = u"User Caches"_s;
    MaintenanceTask browser = cleanup(u"storage.browser"_s, TaskCategory::Storage);
    browser.name = u"Browser Caches"_s;
    // Built with sampleTask rather than cleanup, and given a summary that the search can match
    // where its name does not.
    MaintenanceTask large = sampleTask(u"storage.large"_s, TaskCategory::Storage, TaskKind::Cleanup, u"Large Files"_s);
    large.summary = u"Find big files you no longer use"_s;
    auto viewModel = viewModelWith({user, browser, large});
    CategoryDetailView view(viewModel.get(), TaskCategory::Storage);
    view.resize(800, 700);
    view.show();
    EXPECT_EQ(cardIds(view), (QStringList{user.id, browser.id, large.id}));
    EXPECT_TRUE(view.cleanSafeItemsButton()->isVisible());
    EXPECT_FALSE(view.emptyMessageLabel()->isVisible());
    // Kept so the test can show that narrowing the search reuses this widget instead of rebuilding
    // it.
    TaskCardView* userCard = view.cards().at(0);

    // The summary counts too, case-insensitively; a task that stays listed keeps its card.
    viewModel->setSearchText(u"CACHES"_s);
    EXPECT_EQ(cardIds(view), (QStringList{user.id, browser.id}));
    EXPECT_EQ(view.cards().at(0), userCard);
    EXPECT_TRUE(view.cleanSafeItemsButton()->isVisible());
    // big occurs only in the large task's summary, so matching on summaries is what keeps that
    // task listed.
    viewModel->setSearchText(u"big"_s);
    EXPECT_EQ(cardIds(view), QStringList{large.id});
    // A search that leaves a single match narrows the button's count as well as the list, and the
    // button needs two eligible tasks.
    viewModel->setSearchText(u"user"_s);
    EXPECT_EQ(cardIds(view), QStringList{user.id});
    EXPECT_FALSE(view.cleanSafeItemsButton()->isVisible()); // one eligible task left

    // No match: the message names the category and quotes the text exactly as typed.
    for (const QString& typed : {u"zzz"_s, u"%1 \"x\" <b>"_s}) {
        // The second text holds a placeholder, quotes and a tag. The expected message contains
        // them verbatim, so neither argument substitution nor rich-text parsing touches what was
        // typed.
        viewModel->setSearchText(typed);
        EXPECT_TRUE(view.cards().isEmpty());
        EXPECT_FALSE(view.cleanSafeItemsButton()->isVisible());
        ASSERT_TRUE(view.emptyMessageLabel()->isVisible());
        EXPECT_EQ(view.emptyMessageLabel()->text(), u"No tasks in Storage match \""_s + typed + u"\"."_s);
        // Plain-text format is what keeps a typed tag from being rendered as markup.
        EXPECT_EQ(view.emptyMessageLabel()->textFormat(), Qt::PlainText);
    }

    // An empty search restores the full list in its original order and hides the message.
    viewModel->setSearchText(QString());
    EXPECT_EQ(cardIds(view), (QStringList{user.id, browser.id, large.id}));
    EXPECT_FALSE(view.emptyMessageLabel()->isVisible());

    // A category with no tasks at all gets the generic message, which quotes no search text.
    CategoryDetailView security(viewModel.get(), TaskCategory::Security);
    security.show();
    EXPECT_EQ(security.emptyMessageLabel()->text(), u"No tasks in this category."_s);
}

TEST_F(CategoryDetailViewTest, OnlyTheTweaksScreenShowsTheHintEvenWhileSearching)
{
    // The fixture's sample catalogue supplies the tasks; the search text is set on the shared view
    // model before each view is built.
    auto viewModel = viewModelWith(ViewModelFixture::sampleCatalogue());
    // Both an empty search and a non-matching one are tried, so the hint has to survive a search
    // that empties the list.
    for (const QString& search : {QString(), u"zzz"_s}) {
        viewModel->setSearchText(search);
        for (const TaskCategory category : kAllTaskCategories) {
            CategoryDetailView view(viewModel.get(), category);
            view.show();
            // tweaksHint() may be null on other screens, so a missing hint and a hidden one both
            // count as not shown.
            const bool hinted = view.tweaksHint() && view.tweaksHint()->isVisible();
            EXPECT_EQ(hinted, category == TaskCategory::Tweaks) << rawValue(category).toStdString();
            // The header shows the category's own title and description.
            EXPECT_EQ(view.findChild<QLabel*>(u"title"_s)->text(), rawValue(category));
        }
    }
}

TEST_F(CategoryDetailViewTest, ToggleCardsReadTheirSwitchOnceWhileTheyStayListed)
{
    // Two settings with separate counters, so the reads of each toggle can be told apart.
    ToggleSetting hidden;
    ToggleSetting dock;
    auto viewModel = viewModelWith({hidden.task(u"tweak.finder.hidden"_s, u"Show Hidden Files"_s),
                                    dock.task(u"tweak.dock.autohide"_s, u"Hide the Dock"_s)});
    CategoryDetailView view(viewModel.get(), TaskCategory::Tweaks);
    view.resize(800, 600);
    view.show();
    // Waits until the second card has finished its first read; each toggle card reads its state on
    // its own, with no user action.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return view.cards().at(1)->toggleOn().has_value(); }));
    EXPECT_EQ(dock.reads->load(), 1);
    TaskCardView* dockCard = view.cards().at(1);

    // Refreshes and other tasks' news leave the card and its switch alone.
    viewModel->setSearchText(u"dock"_s);
    QCoro::waitFor(viewModel->refreshSystemIntelligence(true));
    {
        TaskStateDriver driver(viewModel->engine());
        // hidden.task makes a fresh task with the hidden toggle's id and an empty name, and the
        // driver reports it failed. The driver's scope ends before the wait.
        driver.failed(hidden.task(u"tweak.finder.hidden"_s, QString()), u"Blocked"_s);
    }
    // Gives any read that these events might have started time to land before the counts are
    // checked.
    QTest::qWait(50);
    EXPECT_EQ(view.cards(), QList<TaskCardView*>{dockCard});
    EXPECT_EQ(dock.reads->load(), 1);

    // A card that left the list and comes back is a new card, which reads again.
    viewModel->setSearchText(QString());
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return view.cards().at(0)->toggleOn().has_value(); }));
    // Two reads of the hidden setting: one by its first card and one by the card built when the
    // search was cleared. The dock card is the same object and still at one read.
    EXPECT_EQ(hidden.reads->load(), 2);
    EXPECT_EQ(view.cards().at(1), dockCard);
    EXPECT_EQ(dock.reads->load(), 1);
}

// What the card shows per kind of task: the marks of its title row and its one action.
TEST_F(TaskCardViewTest, EachKindShowsItsMarksAndItsAction)
{
    // An empty task list; the cards here are built straight from tasks, not taken from the view
    // model's list.
    auto viewModel = viewModelWith({});
    // admin sets requiresAdmin and expects the admin mark; badge and readOnly say whether the risk
    // badge and the read-only mark exist at all.
    struct Case {
        TaskKind kind;
        bool admin;
        bool badge;
        bool readOnly;
        QString button; // empty: no open button
        QString symbol;
        QString tooltip;
    };
    // Traced: Cleanup and Action get the magnifier button, Report gets View and the read-only
    // mark, and a Toggle has neither a badge nor an open button.
    for (const Case& c : {
             Case{TaskKind::Cleanup, false, true, false, u"Review"_s, u"magnifyingglass"_s,
                  u"Analyze and choose what to remove"_s},
             Case{TaskKind::Action, true, true, false, u"Review"_s, u"magnifyingglass"_s,
                  u"Analyze and choose what to remove"_s},
             Case{TaskKind::Report, true, true, true, u"View"_s, u"doc.text.magnifyingglass"_s, u"Show the report"_s},
             Case{TaskKind::Toggle, false, false, false, QString(), QString(), QString()},
         }) {
        SCOPED_TRACE(int(c.kind));
        MaintenanceTask task = sampleTask(u"t.kind"_s, TaskCategory::Network, c.kind, u"Some Task"_s);
        task.requiresAdmin = c.admin;
        TaskCardView card(viewModel.get(), task);
        card.resize(640, 100);
        card.show();
        EXPECT_EQ(card.findChild<QLabel*>(u"title"_s)->text(), u"Some Task"_s);
        EXPECT_EQ(card.findChild<ElidedLabel*>(u"summary"_s)->text(), task.summary);
        // findChild returning null checks that the marks are never created for kinds without them,
        // not merely hidden.
        EXPECT_EQ(card.findChild<QWidget*>(u"riskBadge"_s) != nullptr, c.badge);
        EXPECT_EQ(card.findChild<QWidget*>(u"readOnly"_s) != nullptr, c.readOnly);
        QWidget* admin = card.findChild<QWidget*>(u"adminMark"_s);
        EXPECT_EQ(admin != nullptr, c.admin);
        if (admin) {
            EXPECT_EQ(admin->toolTip(), u"Requires administrator privileges"_s);
        }
        EXPECT_FALSE(card.findChild<QWidget*>(u"status"_s)->isVisible()); // idle shows no status line
        auto* open = card.findChild<TintedButton*>(u"open"_s);
        ASSERT_EQ(open != nullptr, !c.button.isEmpty());
        if (open) {
            EXPECT_TRUE(open->isVisible());
            EXPECT_EQ(open->text(), c.button);
            EXPECT_EQ(open->symbol(), c.symbol);
            EXPECT_EQ(open->toolTip(), c.tooltip);
            // The accessible name joins the button text and the task name, for example Review Some
            // Task, so each card's button can be told apart by name.
            EXPECT_EQ(quillar::test::accessibleName(open), c.button + u" Some Task"_s);
        } else {
            // A toggle waits for its first read behind the spinner (this one has no read behaviour).
            EXPECT_EQ(card.currentAction(), TaskCardView::Action::Spinner);
        }
    }
}

TEST_F(TaskCardViewTest, TheStatusLineOfEachRunState)
{
    // Builds an analysis with the given estimated size and that many empty items; only the count
    // and the size reach the status line.
    const auto analysis = [](qint64 bytes, int items) {
        TaskAnalysis a;
        a.estimatedSize = bytes;
        for (int i = 0; i < items; ++i)
            a.items.append(CleanupItem{});
        return a;
    };
    // A successful result with the recovered bytes, failure count and details, plus leftOut
    // places, each with its own path and a permission reason.
    const auto result = [](qint64 recovered, qint64 failures, QString details, qsizetype leftOut = 0) {
        TaskResult r;
        r.success = true;
        r.spaceRecovered = recovered;
        r.failures = failures;
        r.details = std::move(details);
        for (qsizetype i = 0; i < leftOut; ++i)
            r.leftOut.append({u"~/place"_s + QString::number(i), u"cannot be opened (Permission denied)"_s, {}});
        return r;
    };
    struct Case {
        const char* name;
        TaskRunState state;
        TaskKind kind;
        bool shown;
        QString symbol;
        QColor symbolColor;
        QString text;
        QColor textColor;
    };
    // Traced: there is no line while idle, analysing or running. An analysis of 0 bytes shows
    // nothing even with 3 items. Sizes use 1000-byte units, so 2'500'000 reads 2.5 MB. An analysed
    // Action shows nothing at all.
    const Case cases[] = {
        {"idle", TaskRunState::idle(), TaskKind::Cleanup, false, {}, {}, {}, {}},
        {"analysing", TaskRunState::analyzing(), TaskKind::Cleanup, false, {}, {}, {}, {}},
        {"running", TaskRunState::running(0.5, u"Removing"_s), TaskKind::Cleanup, false, {}, {}, {}, {}},
        {"analysed, nothing found", TaskRunState::analyzed(analysis(0, 3)), TaskKind::Cleanup, false, {}, {}, {}, {}},
        {"analysed, one byte",
         TaskRunState::analyzed(analysis(1, 1)),
         TaskKind::Cleanup,
         true,
         {},
         {},
         u"1 items · 1 byte found"_s,
         Theme::accent()},
        {"analysed, two items",
         TaskRunState::analyzed(analysis(2'500'000, 2)),
         TaskKind::Cleanup,
         true,
         {},
         {},
         u"2 items · 2.5 MB found"_s,
         Theme::accent()},
        {"analysed action", TaskRunState::analyzed(analysis(2'500'000, 2)), TaskKind::Action, false, {}, {}, {}, {}},
        {"completed, recovered", TaskRunState::completed(result(1'000'000, 0, u"Done."_s)), TaskKind::Cleanup, true,
         u"checkmark.circle.fill"_s, Theme::safe(), u"1 MB recovered"_s, Theme::safe()},
        {"completed with failures", TaskRunState::completed(result(1'000'000, 2, u"Done."_s)), TaskKind::Cleanup, true,
         u"exclamationmark.triangle.fill"_s, Theme::caution(), u"1 MB recovered"_s, Theme::safe()},
        {"completed, nothing recovered", TaskRunState::completed(result(0, 0, u"DNS cache flushed."_s)),
         TaskKind::Action, true, u"checkmark.circle.fill"_s, Theme::safe(), u"DNS cache flushed."_s,
         Theme::secondaryText()},
        // A place left out is never a plain success, whatever the details say.
        {"completed, recovered, places left out", TaskRunState::completed(result(11'500'000, 0, u"Done."_s, 2)),
         TaskKind::Cleanup, true, u"exclamationmark.triangle.fill"_s, Theme::caution(),
         u"11.5 MB recovered · 2 places not searched"_s, Theme::caution()},
        {"completed, nothing recovered, one place left out",
         TaskRunState::completed(result(0, 0, u"Removed 0 items."_s, 1)), TaskKind::Cleanup, true,
         u"exclamationmark.triangle.fill"_s, Theme::caution(), u"1 place not searched · Removed 0 items."_s,
         Theme::secondaryText()},
        {"completed with failures and a place left out", TaskRunState::completed(result(1'000'000, 2, u"Done."_s, 1)),
         TaskKind::Cleanup, true, u"exclamationmark.triangle.fill"_s, Theme::caution(),
         u"1 MB recovered · 1 place not searched"_s, Theme::caution()},
        {"cancelled", TaskRunState::failed(u"Cancelled"_s), TaskKind::Cleanup, true, u"stop.circle.fill"_s,
         Theme::caution(), u"Cancelled"_s, Theme::secondaryText()},
        {"failed", TaskRunState::failed(u"Cancelled."_s), TaskKind::Action, true, u"xmark.circle.fill"_s,
         Theme::elevated(), u"Cancelled."_s, Theme::secondaryText()},
    };
    // The two failed cases differ in both text and kind. A Cleanup failed with Cancelled expects a
    // stop symbol, and an Action failed with Cancelled. expects a cross; both use secondary text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // statusLine depends only on state and kind, so no card is needed. For completions,
        // failures or left-out places turn the symbol into the caution triangle. The text is green
        // when bytes were recovered and nothing was left out, caution when places were left out,
        // and secondary when nothing was recovered.
        const auto line = TaskCardView::statusLine(c.state, c.kind);
        ASSERT_EQ(line.has_value(), c.shown);
        if (!line)
            continue;
        EXPECT_EQ(line->symbol, c.symbol);
        // A line without a symbol has no meaningful symbol colour, so the colour is compared only
        // when a symbol is expected.
        if (!c.symbol.isEmpty()) {
            EXPECT_EQ(line->symbolColor, c.symbolColor);
        }
        EXPECT_EQ(line->text, c.text);
        EXPECT_EQ(line->textColor, c.textColor);
    }
}

TEST_F(TaskCardViewTest, TheCardFollowsTheEnginesStateOfItsTask)
{
    // The driver feeds this view model's engine, and the card follows that engine's state for its
    // own task.
    auto viewModel = fixture.loadedViewModel();
    MaintenanceTask task = sampleTask(u"storage.caches"_s, TaskCategory::Storage, TaskKind::Cleanup, u"Caches"_s);
    TaskCardView card(viewModel.get(), task);
    card.resize(640, 110);
    card.show();
    auto* status = card.findChild<QWidget*>(u"status"_s);
    // Returns the status text only while the status row is visible, so a hidden row reads as
    // empty.
    const auto statusText = [&] {
        auto* text = card.findChild<ElidedLabel*>(u"statusText"_s);
        return status->isVisible() && text ? text->text() : QString();
    };
    TaskStateDriver driver(viewModel->engine());

    // Each driver call moves the task into that run state. release follows the analysing and
    // running states, and after running the test waits for the ring to hide before going on.
    driver.analyzing(task);
    EXPECT_EQ(card.currentAction(), TaskCardView::Action::Spinner);
    EXPECT_TRUE(card.findChild<QWidget*>(u"spinner"_s)->isVisible());
    EXPECT_FALSE(card.findChild<QWidget*>(u"open"_s)->isVisible());
    driver.release();

    TaskAnalysis found;
    // 4096 bytes in 1000-byte units shows as 4 KB.
    found.estimatedSize = 4096;
    found.items = {CleanupItem{}, CleanupItem{}};
    driver.analyzed(task, found);
    EXPECT_EQ(statusText(), u"2 items · 4 KB found"_s);
    EXPECT_TRUE(card.findChild<QWidget*>(u"open"_s)->isVisible());

    driver.running(task, 0.4);
    // Running shows no status text and hides the open button; the ring carries the progress.
    EXPECT_EQ(statusText(), QString());
    auto* ring = card.findChild<ProgressRing*>(u"progressRing"_s);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_DOUBLE_EQ(ring->progress(), 0.4);
    EXPECT_FALSE(card.findChild<QWidget*>(u"open"_s)->isVisible());
    driver.release();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !ring->isVisible(); }));

    TaskResult freed;
    freed.success = true;
    freed.spaceRecovered = 3'000'000;
    driver.completed(task, freed);
    EXPECT_EQ(statusText(), u"3 MB recovered"_s);
    EXPECT_EQ(card.findChild<SymbolView*>(u"statusSymbol"_s)->symbol(), u"checkmark.circle.fill"_s);

    // A failure replaces the completion's text and symbol with its message and a cross.
    driver.failed(task, u"Full Disk Access is required."_s);
    EXPECT_EQ(statusText(), u"Full Disk Access is required."_s);
    EXPECT_EQ(card.findChild<SymbolView*>(u"statusSymbol"_s)->symbol(), u"xmark.circle.fill"_s);

    // Another task's news changes nothing here.
    driver.completed(sampleTask(u"storage.other"_s, TaskCategory::Storage, TaskKind::Cleanup), freed);
    // A completion for storage.other must not touch this card, which still shows its own failure.
    EXPECT_EQ(statusText(), u"Full Disk Access is required."_s);
}

// After a run that left places out, the card says so in the caution colour and names them on hovering; a run
// that looked everywhere stays a plain, green success.
TEST_F(TaskCardViewTest, ARunThatLeftPlacesOutIsNoPlainSuccessOnTheCard)
{
    auto viewModel = fixture.loadedViewModel();
    MaintenanceTask task =
        sampleTask(u"storage.userCaches"_s, TaskCategory::Storage, TaskKind::Cleanup, u"User Caches"_s);
    TaskCardView card(viewModel.get(), task);
    card.resize(640, 110);
    card.show();
    TaskStateDriver driver(viewModel->engine());
    // Folds symbol, text, colour and tooltip into one string. The two theme colours are named and
    // any other is written as its hex name. A missing or hidden status row gives an empty string.
    const auto shown = [&] {
        const auto* text = card.findChild<ElidedLabel*>(u"statusText"_s);
        const auto* symbol = card.findChild<SymbolView*>(u"statusSymbol"_s);
        if (!text || !symbol || !card.findChild<QWidget*>(u"status"_s)->isVisible())
            return QString();
        const QString colour = text->color() == Theme::safe()      ? u"safe"_s
                               : text->color() == Theme::caution() ? u"caution"_s
                                                                   : text->color().name();
        return symbol->symbol() + u" | "_s + text->text() + u" | "_s + colour + u" | "_s + text->toolTip();
    };

    // A successful run that recovered 11'500'000 bytes yet left two places unsearched.
    TaskResult leftOut;
    leftOut.success = true;
    leftOut.spaceRecovered = 11'500'000;
    leftOut.details = u"Removed 40 items."_s;
    leftOut.leftOut = {{u"~/Library/Caches/locked"_s, u"cannot be opened (Permission denied)"_s, {}},
                       {u"~/remote"_s, u"a network or FUSE disk (nfs), which may not answer"_s, {}}};
    driver.completed(task, leftOut);
    // The tooltip lists each place as its path, a dash, not searched and its reason, one place per
    // line.
    EXPECT_EQ(shown(), u"exclamationmark.triangle.fill | 11.5 MB recovered · 2 places not searched | caution | "
                       "~/Library/Caches/locked — not searched: cannot be opened (Permission denied)\n"
                       "~/remote — not searched: a network or FUSE disk (nfs), which may not answer"_s);

    // The same result without left-out places gives a green check, no count of places and an empty
    // tooltip.
    TaskResult clean = leftOut;
    clean.leftOut.clear();
    driver.completed(task, clean);
    EXPECT_EQ(shown(), u"checkmark.circle.fill | 11.5 MB recovered | safe | "_s);
}

TEST_F(TaskCardViewTest, ATapOpensTheSheetExceptOnAToggleWhoseDetailsButtonDoes)
{
    auto viewModel = fixture.loadedViewModel();
    // The first default task is the non-toggle used below; only the last one's kind is asserted.
    const MaintenanceTask cleanupTask = viewModel->allTasks().at(0);
    const MaintenanceTask toggleTask = viewModel->allTasks().last();
    ASSERT_EQ(toggleTask.kind, TaskKind::Toggle);

    TaskCardView card(viewModel.get(), cleanupTask);
    card.resize(640, 100);
    card.show();
    // Anywhere on the card, its texts included.
    QTest::mouseClick(card.findChild<ElidedLabel*>(u"summary"_s), Qt::LeftButton);
    ASSERT_TRUE(viewModel->selectedTask());
    EXPECT_EQ(viewModel->selectedTask()->id, cleanupTask.id);
    // Clearing the selection between clicks makes each click's effect visible on its own.
    viewModel->setSelectedTask(std::nullopt);
    QTest::mouseClick(card.findChild<TintedButton*>(u"open"_s), Qt::LeftButton);
    ASSERT_TRUE(viewModel->selectedTask());
    EXPECT_EQ(viewModel->selectedTask()->id, cleanupTask.id);
    viewModel->setSelectedTask(std::nullopt);

    TaskCardView toggle(viewModel.get(), toggleTask);
    toggle.resize(640, 100);
    toggle.show();
    // Waits for the toggle's read to finish so the taps land on a card that shows its switch.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return toggle.currentAction() == TaskCardView::Action::Switch; }));
    // Neither a tap at the card's centre nor one on its summary selects a toggle task; only the
    // details button does.
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(toggle.width() / 2, toggle.height() / 2));
    QTest::mouseClick(toggle.findChild<ElidedLabel*>(u"summary"_s), Qt::LeftButton);
    EXPECT_EQ(viewModel->selectedTask(), std::nullopt);
    auto* details = toggle.findChild<TintedButton*>(u"details"_s);
    EXPECT_EQ(details->symbol(), u"info.circle"_s);
    EXPECT_EQ(details->toolTip(), u"Details"_s);
    QTest::mouseClick(details, Qt::LeftButton);
    ASSERT_TRUE(viewModel->selectedTask());
    EXPECT_EQ(viewModel->selectedTask()->id, toggleTask.id);
}

TEST_F(TaskCardViewTest, ASwitchChangeShowsTheStateReadBackNotTheOneAskedFor)
{
    auto viewModel = fixture.loadedViewModel();
    // The setting refuses to turn on: it reads back off.
    auto state = std::make_shared<std::atomic<bool>>(false);
    // Separate counters for reads and writes, shared with the lambdas below.
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto writes = std::make_shared<std::atomic<int>>(0);
    MaintenanceTask task = sampleTask(u"tweak.dock.stubborn"_s, TaskCategory::Tweaks, TaskKind::Toggle);
    task.readState = [state, reads] {
        ++*reads;
        return state->load();
    };
    // The latch holds the write until the test opens it, so the busy state can be inspected in
    // between.
    test::Latch gate;
    // The write counts itself and reports success but never changes the stored flag, so the read
    // afterwards still gives false.
    task.setState = [writes, &gate](bool) {
        ++*writes;
        gate.wait();
        TaskResult r;
        r.success = true;
        return r;
    };
    TaskCardView card(viewModel.get(), task);
    card.resize(640, 100);
    card.show();
    auto* toggle = card.findChild<Switch*>(u"switch"_s);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return toggle->isVisible(); }));
    EXPECT_FALSE(toggle->isChecked());
    // One read at creation, before any user action.
    EXPECT_EQ(reads->load(), 1);

    QTest::mouseClick(toggle, Qt::LeftButton);
    // Busy: the spinner replaces the switch until the change is read back.
    EXPECT_TRUE(card.isToggleBusy());
    EXPECT_FALSE(toggle->isVisible());
    EXPECT_TRUE(card.findChild<QWidget*>(u"spinner"_s)->isVisible());
    // Once the write finishes, the card reads again (reads goes to 2) and shows that value, off,
    // rather than the on the click asked for.
    gate.open();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !card.isToggleBusy(); }));
    EXPECT_EQ(writes->load(), 1);
    EXPECT_EQ(reads->load(), 2);
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(card.toggleOn(), false);
    EXPECT_EQ(card.toggleAlert(), nullptr);
    // The switch was recorded in the history by the engine.
    EXPECT_EQ(fixture.logger->getHistory().size(), 1);
}

TEST_F(TaskCardViewTest, AFailedSwitchChangeRaisesTheAlertAndAnUnreadableToggleKeepsTheSpinner)
{
    auto viewModel = fixture.loadedViewModel();
    // A real top-level window parents the card, which it owns and deletes with itself.
    QWidget window;
    window.resize(700, 200);
    // Readable, but with nothing that can write it: the engine answers "Not a toggle".
    MaintenanceTask task = sampleTask(u"tweak.readonly"_s, TaskCategory::Tweaks, TaskKind::Toggle, u"Show Path"_s);
    // Only a read is given. With no setState, the engine rejects the change with Not a toggle,
    // which the alert shows as its informative text.
    task.readState = [] { return true; };
    auto* card = new TaskCardView(viewModel.get(), task, &window);
    card->setGeometry(0, 0, 640, 100);
    window.show();
    auto* toggle = card->findChild<Switch*>(u"switch"_s);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return toggle->isVisible(); }));
    EXPECT_TRUE(toggle->isChecked());

    QTest::mouseClick(toggle, Qt::LeftButton);
    // The alert appears only after the failed attempt completes, so the test polls for it.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return card->toggleAlert() != nullptr; }));
    QMessageBox* alert = card->toggleAlert();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), u"Could not change Show Path"_s);
    EXPECT_EQ(alert->informativeText(), u"Not a toggle"_s);
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_TRUE(toggle->isChecked()); // the state read back after the attempt
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().at(0)->text(), u"OK"_s);
    // Pressing the single OK button dismisses the alert, and the card then reports no alert.
    QTest::mouseClick(alert->buttons().at(0), Qt::LeftButton);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return card->toggleAlert() == nullptr; }));

    // A toggle whose state cannot be read keeps its spinner; a tap on it still does nothing.
    MaintenanceTask unreadable = sampleTask(u"tweak.unknown"_s, TaskCategory::Tweaks, TaskKind::Toggle);
    // sampleTask sets no read behaviour, so this toggle never learns its state.
    TaskCardView waiting(viewModel.get(), unreadable);
    waiting.resize(640, 100);
    waiting.show();
    // Allows time for a read to land, if one could, before checking that the spinner is still
    // shown.
    QTest::qWait(100);
    EXPECT_EQ(waiting.currentAction(), TaskCardView::Action::Spinner);
    EXPECT_FALSE(waiting.findChild<QWidget*>(u"switch"_s)->isVisible());
    // A tap on the waiting card selects nothing either.
    QTest::mouseClick(&waiting, Qt::LeftButton, {}, QPoint(300, 50));
    EXPECT_EQ(viewModel->selectedTask(), std::nullopt);
}

TEST_F(TaskCardViewTest, ARunningToggleShowsTheProgressRing)
{
    auto viewModel = fixture.loadedViewModel();
    // The last default task is a toggle, as the tap test asserts.
    const MaintenanceTask toggleTask = viewModel->allTasks().last();
    TaskCardView card(viewModel.get(), toggleTask);
    card.resize(640, 100);
    card.show();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return card.currentAction() == TaskCardView::Action::Switch; }));
    TaskStateDriver driver(viewModel->engine());
    // A running state puts the ring at 0.7 in the switch's place; after release the card goes back
    // to the switch.
    driver.running(toggleTask, 0.7);
    EXPECT_EQ(card.currentAction(), TaskCardView::Action::ProgressRing);
    EXPECT_TRUE(card.findChild<QWidget*>(u"progressRing"_s)->isVisible());
    EXPECT_FALSE(card.findChild<QWidget*>(u"switch"_s)->isVisible());
    driver.release();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return card.currentAction() == TaskCardView::Action::Switch; }));
}

} // namespace
