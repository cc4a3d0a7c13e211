#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QMessageBox>
#include <QSplitter>
#include <QTest>

#include "support/WaitUntil.h"
#include "catalog/TaskDefinitions.h"
#include "core/engine/MaintenanceEngine.h"
#include "support/FitCheck.h"
#include "support/Latch.h"
#include "support/QtPrinters.h"
#include "support/RunAllFixture.h"
#include "support/SmallWindow.h"
#include "ui/category/CategoryDetailView.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/TintedButton.h"
#include "ui/history/HistoryRows.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/runall/RunAllSheet.h"
#include "ui/runsheet/TaskRunSheet.h"
#include "ui/taskcard/TaskCardView.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::clippedParts;
using quillar::test::Latch;
using quillar::test::RunAllFixture;
using quillar::test::SmallWindow;
using quillar::test::visibleControls;
using HelperStatus = PrivilegeBroker::HelperStatus;

namespace {

// The look the application runs with: its style and palette, one font, no animations.
class FitTest {
protected:
    static void useApplicationLook()
    {
        Theme::setAnimationsEnabled(false);
        Theme::applyToApplication();
        QApplication::setFont(QFont(u"DejaVu Sans"_s));
    }
};

// The window at its smallest size, 900 x 600, with the sidebar at its narrowest, at its first width
// and at its widest: on no screen is a text cut off or a control out of reach.
class MinimumSizeTest : public ::testing::TestWithParam<int>, protected FitTest {
protected:
    void SetUp() override
    {
        useApplicationLook();
        window.open(GetParam());
    }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    // The window keeps its size and the sidebar its width, the screen takes the rest, and nothing in
    // the window is cut off; a screen with `controls` shows some.
    void expectFits(QWidget* screen, const QString& name, bool controls = true)
    {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(window.window->size(), SmallWindow::kSize);
        EXPECT_EQ(window.sidebarWidth(), GetParam());
        const QSplitter* splitter = window.window->mainView()->splitter();
        EXPECT_EQ(screen->width(), SmallWindow::kSize.width() - GetParam() - splitter->handleWidth());
        if (controls) {
            EXPECT_GT(visibleControls(screen), 0);
        }
        EXPECT_EQ(clippedParts(window.window.get()), QStringList());
    }

    SmallWindow window;
};

TEST_P(MinimumSizeTest, TheDashboardAndItsSearchResultsFit)
{
    QWidget* dashboard = window.show(SidebarDestination::dashboard());
    expectFits(dashboard, u"dashboard"_s);
    window.viewModel->setSearchText(u"cache"_s);
    window.show(SidebarDestination::dashboard());
    expectFits(dashboard, u"search results"_s);
}

TEST_P(MinimumSizeTest, ASearchThatFindsNothingQuotesItsTextWhateverItsLength)
{
    // The result line and the empty category screen quote the search text as typed.
    window.viewModel->setSearchText(SmallWindow::longText());
    QWidget* dashboard = window.show(SidebarDestination::dashboard());
    expectFits(dashboard, u"dashboard without results"_s, false);
    auto* storage =
        qobject_cast<CategoryDetailView*>(window.show(SidebarDestination::forCategory(TaskCategory::Storage)));
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(storage->emptyMessageLabel()->isVisible());
    expectFits(storage, u"empty category"_s, false);
}

TEST_P(MinimumSizeTest, EveryCategoryScreenFitsWithItsCardsInEveryState)
{
    for (TaskCategory category : kAllTaskCategories) {
        auto* screen = qobject_cast<CategoryDetailView*>(window.show(SidebarDestination::forCategory(category)));
        ASSERT_NE(screen, nullptr);
        expectFits(screen, rawValue(category));
        // Each card shows its action, whatever its status line says.
        for (const TaskCardView* card : screen->cards())
            EXPECT_GT(visibleControls(card), 0) << card->task().id.toStdString();
    }
    // The run-all button is there to be pressed on the Storage screen.
    auto* storage =
        qobject_cast<CategoryDetailView*>(window.show(SidebarDestination::forCategory(TaskCategory::Storage)));
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(storage->cleanSafeItemsButton()->isVisible());
}

TEST_P(MinimumSizeTest, TheHistoryFits)
{
    expectFits(window.show(SidebarDestination::history()), u"history"_s);
}

TEST_P(MinimumSizeTest, SettingsFitsWhateverTheHelperAndDiskAccessShow)
{
    QWidget* settings = window.show(SidebarDestination::settings());
    // The page reads the helper and the disk access when shown; what it read comes first.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return window.viewModel->helperStatus().is<HelperStatus::NotRegistered>(); }));
    const QList<std::pair<HelperStatus, bool>> states = {
        {HelperStatus::notRegistered(), true},
        {HelperStatus::requiresApproval(), false},
        {HelperStatus::enabled(), false},
        {HelperStatus::unavailable(SmallWindow::longText()), false},
    };
    for (const auto& [helper, access] : states) {
        window.viewModel->setHelperStatus(helper);
        window.viewModel->setHasFullDiskAccess(access);
        window.show(SidebarDestination::settings());
        expectFits(settings, helper.label());
    }
}

// How far the layout lets a line's last glyph reach past its advance.
constexpr int kOverhang = 2;

// A name followed in its row by `marks`, `spacing` apart, in a column `column` wide: on one line
// whenever the column leaves room for it, otherwise no wider than its widest line, and the first
// mark right after its text.
void expectWrapsOnlyWhenItMust(const ElidedLabel& name, int column, const QList<const QWidget*>& marks,
                               int spacing = 8)
{
    SCOPED_TRACE(name.text().toStdString());
    int room = column;
    for (const QWidget* mark : marks)
        room -= mark->width() + spacing;
    const QFontMetricsF metrics(name.font());
    const QStringList lines = name.visibleLines(name.width());
    if (room >= std::ceil(metrics.horizontalAdvance(name.text())) + kOverhang) {
        EXPECT_EQ(lines, QStringList{name.text()}) << "room " << room << ", label " << name.width();
    } else {
        qreal widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        EXPECT_GE(name.width(), widest);
        EXPECT_LE(name.width(), std::ceil(widest) + kOverhang) << lines.join(u" / "_s).toStdString();
    }
    if (!marks.isEmpty()) {
        EXPECT_EQ(marks.first()->x(), name.geometry().right() + 1 + spacing);
    }
}

// The title of a task card and the marks after it, checked against the card's text column.
void expectCardTitleWrapsOnlyWhenItMust(const TaskCardView& card)
{
    SCOPED_TRACE(card.task().id.toStdString());
    const auto* title = card.findChild<ElidedLabel*>(u"title"_s);
    const auto* summary = card.findChild<ElidedLabel*>(u"summary"_s);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(summary, nullptr);
    QList<const QWidget*> marks;
    for (const QString& name : {u"riskBadge"_s, u"readOnly"_s, u"adminMark"_s}) {
        if (const auto* mark = card.findChild<QWidget*>(name))
            marks.append(mark);
    }
    expectWrapsOnlyWhenItMust(*title, summary->width(), marks);
}

// Every task name on the cards of every category screen, on a history row and on a recent-activity row
// of the dashboard at the widths this window gives them.
TEST_P(MinimumSizeTest, NamesWrapOnlyWhenTheyDoNotFit)
{
    for (TaskCategory category : kAllTaskCategories) {
        auto* screen = qobject_cast<CategoryDetailView*>(window.show(SidebarDestination::forCategory(category)));
        ASSERT_NE(screen, nullptr);
        for (const TaskCardView* card : screen->cards())
            expectCardTitleWrapsOnlyWhenItMust(*card);
    }

    const auto* historyRow = window.show(SidebarDestination::history())->findChild<HistoryDetailRow*>();
    ASSERT_NE(historyRow, nullptr);
    const int historyWidth = historyRow->width();
    const auto* recentRow = window.show(SidebarDestination::dashboard())->findChild<HistoryRow*>();
    ASSERT_NE(recentRow, nullptr);
    const int recentWidth = recentRow->width();

    for (const MaintenanceTask& task : TaskDefinitions::all()) {
        if (task.kind == TaskKind::Report)
            continue; // a report is never recorded
        TaskResult result;
        result.success = true;
        result.spaceRecovered = 1'073'741'824;
        result.details = u"Done."_s;
        const HistoryEntry entry(task, result);

        HistoryDetailRow detail(entry);
        detail.resize(historyWidth, detail.heightForWidth(historyWidth));
        detail.show();
        const auto* name = detail.findChild<ElidedLabel*>(u"taskName"_s);
        const auto* details = detail.findChild<ElidedLabel*>(u"details"_s);
        const auto* badge = detail.findChild<QWidget*>(u"categoryBadge"_s);
        ASSERT_NE(name, nullptr);
        ASSERT_NE(details, nullptr);
        ASSERT_NE(badge, nullptr);
        expectWrapsOnlyWhenItMust(*name, details->width(), {badge});

        HistoryRow recent(entry, window.now);
        recent.resize(recentWidth, recent.sizeHint().height());
        recent.show();
        const auto* recentName = recent.findChild<ElidedLabel*>(u"taskName"_s);
        ASSERT_NE(recentName, nullptr);
        expectWrapsOnlyWhenItMust(*recentName, recentName->width(), {});
    }
}

INSTANTIATE_TEST_SUITE_P(SidebarWidths, MinimumSizeTest,
                         ::testing::Values(MainView::kSidebarMinWidth, MainView::kSidebarInitialWidth,
                                           MainView::kSidebarMaxWidth));

class CardTitleTest : public ::testing::Test, protected FitTest {
protected:
    void SetUp() override { useApplicationLook(); }
    void TearDown() override { Theme::setAnimationsEnabled(true); }
};

// Every task's card at 560 wide.
TEST_F(CardTitleTest, NamesOnA560WideCardWrapOnlyWhenTheyDoNotFit)
{
    test::ViewModelFixture fixture;
    auto viewModel = fixture.loadedViewModel();
    for (MaintenanceTask task : TaskDefinitions::all()) {
        task.readState = [] { return true; }; // a switch reads no setting of this machine
        TaskCardView card(viewModel.get(), task);
        card.resize(560, card.heightForWidth(560));
        card.show();
        expectCardTitleWrapsOnlyWhenItMust(card);
    }
}

// The two sheets keep their fixed sizes: what they show has to fit them in every phase.
class SheetFitTest : public ::testing::Test, protected FitTest {
protected:
    void SetUp() override { useApplicationLook(); }
    void TearDown() override
    {
        gate->open();
        Theme::setAnimationsEnabled(true);
    }

    // The catalogue's task of `kind` with the longest name (an administrator task when `admin`).
    static MaintenanceTask longestNamed(TaskKind kind, std::optional<bool> admin = std::nullopt)
    {
        MaintenanceTask longest;
        for (const MaintenanceTask& task : TaskDefinitions::all()) {
            if (task.kind != kind || (admin && task.requiresAdmin != *admin))
                continue;
            if (task.name.size() > longest.name.size())
                longest = task;
        }
        return longest;
    }

    static void expectFits(const QWidget& sheet, const QString& name)
    {
        SCOPED_TRACE(name.toStdString());
        EXPECT_GT(visibleControls(&sheet), 0);
        EXPECT_EQ(clippedParts(&sheet), QStringList());
    }

    static void press(const QWidget& sheet, const QString& name)
    {
        auto* button = sheet.findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }

    // Runs the sheet's task through the confirmation (every run asks for one), and checks the sheet
    // while the run holds on the gate and once it has ended in `end`.
    void runAndExpectFits(TaskRunSheet& sheet, const AppViewModel& viewModel, const QString& taskId,
                          TaskRunSheet::Phase end)
    {
        fixture.settings->setConfirmSafeTasks(true);
        press(sheet, u"run"_s);
        auto* confirmation = sheet.findChild<QMessageBox*>(u"confirmation"_s);
        ASSERT_NE(confirmation, nullptr);
        press(*confirmation, u"confirm"_s);
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel.engine()->state(taskId).is<TaskRunState::Running>(); }));
        expectFits(sheet, u"running "_s + taskId);
        gate->open();
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == end; }));
        expectFits(sheet, u"after the run of "_s + taskId);
    }

    test::ViewModelFixture fixture;
    std::shared_ptr<Latch> gate = std::make_shared<Latch>();
};

TEST_F(SheetFitTest, TheRunSheetFitsInEveryPhase)
{
    auto viewModel = fixture.loadedViewModel();

    // A cleanup of hundreds of long-named items, with long warnings, run to a partial failure.
    MaintenanceTask cleanup = longestNamed(TaskKind::Cleanup);
    cleanup.requiresAdmin = false;
    cleanup.analyze = [] {
        TaskAnalysis analysis;
        for (int i = 0; i < 350; ++i) {
            CleanupItem item;
            item.id = u"/item/"_s + QString::number(i);
            item.label = SmallWindow::longText();
            item.detail = SmallWindow::longText();
            item.size = 1'099'511'627'776;
            item.requiresAdmin = i % 2 == 0;
            analysis.items.append(item);
            analysis.estimatedSize += item.size;
        }
        analysis.warnings = {SmallWindow::longText()};
        return analysis;
    };
    cleanup.execute = [gate = gate](const ExecutionContext& context) {
        context.progress(0.5, SmallWindow::longText());
        gate->wait();
        TaskResult result;
        result.filesProcessed = 2;
        result.failures = 348;
        result.spaceRecovered = 2'199'023'255'552;
        result.details = SmallWindow::longText();
        result.log = QStringList(40, SmallWindow::longText());
        return result;
    };
    TaskRunSheet sheet(viewModel.get(), cleanup);
    sheet.show();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == TaskRunSheet::Phase::Analyzed; }));
    press(sheet, u"selectAll"_s);
    expectFits(sheet, u"analysed cleanup"_s);
    runAndExpectFits(sheet, *viewModel, cleanup.id, TaskRunSheet::Phase::Completed);
}

TEST_F(SheetFitTest, TheRunSheetOfAnAdministratorActionAndOfAReportFit)
{
    auto viewModel = fixture.loadedViewModel();

    // An administrator action: "Check" and "Run…" before it runs, the note beside "Cancel" while it runs.
    MaintenanceTask action = longestNamed(TaskKind::Action, true);
    action.execute = [gate = gate](const ExecutionContext& context) {
        context.progress(0.25, SmallWindow::longText());
        gate->wait();
        TaskResult result;
        result.details = SmallWindow::longText();
        result.log = {SmallWindow::longText()};
        return result;
    };
    TaskRunSheet actionSheet(viewModel.get(), action);
    actionSheet.show();
    QCoreApplication::processEvents();
    expectFits(actionSheet, u"action before it runs"_s);
    runAndExpectFits(actionSheet, *viewModel, action.id, TaskRunSheet::Phase::Failed);

    // A report whose lines are far longer than the sheet: they scroll sideways inside the report.
    MaintenanceTask report = longestNamed(TaskKind::Report, false);
    report.analyze = [] {
        TaskAnalysis analysis;
        analysis.report = QStringList(30, SmallWindow::longText() + SmallWindow::longText()).join(u'\n');
        return analysis;
    };
    TaskRunSheet reportSheet(viewModel.get(), report);
    reportSheet.show();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return reportSheet.phase() == TaskRunSheet::Phase::Analyzed; }));
    expectFits(reportSheet, u"report"_s);

    MaintenanceTask toggle = longestNamed(TaskKind::Toggle);
    toggle.readState = [] { return true; };
    TaskRunSheet toggleSheet(viewModel.get(), toggle);
    toggleSheet.show();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return toggleSheet.findChild<QAbstractButton*>(u"toggle"_s) != nullptr; }));
    expectFits(toggleSheet, u"switch"_s);
}

TEST_F(SheetFitTest, TheRunAllSheetFitsInReviewAndAfterItsRun)
{
    RunAllFixture runAll;
    // The longest category title in the header, long task names, a long blocker and a long failure.
    const TaskCategory category = TaskCategory::SystemHealth;
    int index = 0;
    for (const MaintenanceTask& task : TaskDefinitions::all()) {
        if (task.kind != TaskKind::Cleanup)
            continue;
        const QString id = u"health.cleanup"_s + QString::number(index);
        runAll.addCleanup(id, task.name + u" and everything that belongs to it"_s, {1'099'511'627'776, 4'096},
                          category);
        if (++index == 4)
            break;
    }
    runAll.scripts.value(u"health.cleanup1"_s)->blockers = {SmallWindow::longText()};
    runAll.task(u"health.cleanup2"_s).execute = [](const ExecutionContext&) {
        TaskResult result;
        result.details = SmallWindow::longText();
        return result;
    };
    auto viewModel = runAll.viewModel();
    RunAllSheet sheet(viewModel.get(), category);
    sheet.show();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == RunAllSheet::Phase::Review; }));
    expectFits(sheet, u"review"_s);
    sheet.removeButton()->click();
    ASSERT_NE(sheet.confirmation(), nullptr);
    press(*sheet.confirmation(), u"remove"_s);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == RunAllSheet::Phase::Done; }));
    expectFits(sheet, u"done"_s);
}

} // namespace
