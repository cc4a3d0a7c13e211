/*
 * Behaviour tests for the dashboard view, its cards and the live balance panel. DashboardViewTest
 * builds an AppViewModel from ViewModelFixture services, puts a DashboardView on screen and
 * changes the fixture's fake monitor, logger and clock, then reruns the intelligence pass with
 * refresh() and checks what the widgets show. The DashboardCardsTest cases call static helpers
 * such as liveText, cpuItem, gradientColors and usedFraction directly to pin their thresholds and
 * wording. BalancePanelTest feeds a FakeHostStatistics and checks that the panel starts and stops
 * its monitor with its visibility, keeps its samples across a hide, colours its curves and draws
 * them at the expected places.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include "support/WaitUntil.h"
#include "core/format/RelativeDateFormatter.h"
#include "core/format/SizeFormatter.h"
#include "core/monitor/BalanceMonitor.h"
#include "platform/fake/FakeHostStatistics.h"
#include "support/Latch.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "ui/balance/BalanceMetricGraph.h"
#include "ui/balance/LiveLineGraph.h"
#include "ui/balance/PulseDot.h"
#include "ui/balance/SystemBalanceLiveView.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/StatCard.h"
#include "ui/components/Widgets.h"
#include "ui/dashboard/CategoryCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/LastScanIndicator.h"
#include "ui/dashboard/RecommendedActionsCard.h"
#include "ui/dashboard/StorageBar.h"
#include "ui/dashboard/StorageTrendLabel.h"
#include "ui/dashboard/SystemStatusStrip.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ViewModelFixture;

namespace {

// The stat card titles in layout order, for comparing against an expected list.
QStringList titlesOf(const QList<StatCard*>& cards)
{
    QStringList titles;
    for (StatCard* card : cards)
        titles.append(card->title());
    return titles;
}

// The task ids of the result cards, top to bottom.
QStringList idsOf(const QList<QWidget*>& cards)
{
    QStringList ids;
    for (QWidget* card : cards)
        ids.append(card->property(DashboardView::kTaskIdProperty).toString());
    return ids;
}

// Each history entry reuses the first catalogue task under the name "Run i", so order and identity
// can be told apart.
MaintenanceTask historyTask(int i)
{
    MaintenanceTask task = ViewModelFixture::sampleCatalogue().first();
    task.name = u"Run %1"_s.arg(i);
    return task;
}

class DashboardViewTest : public ::testing::Test {
protected:
    // Animations are off for every test in this fixture and are switched back on in TearDown.
    void SetUp() override { Theme::setAnimationsEnabled(false); }
    void TearDown() override
    {
        // The dashboard holds viewModel.get(), so it is destroyed before the view model it points
        // at.
        dashboard.reset();
        viewModel.reset();
        Theme::setAnimationsEnabled(true);
    }

    // A loaded view model with its dashboard on screen.
    void load()
    {
        viewModel = fixture.loadedViewModel();
        showDashboard();
    }
    // A fixed 1000 × 900 window keeps layouts the same on every machine.
    void showDashboard()
    {
        dashboard = std::make_unique<DashboardView>(viewModel.get());
        dashboard->resize(1000, 900);
        dashboard->show();
    }
    void logRuns(int count)
    {
        for (int i = 0; i < count; ++i) {
            TaskResult result;
            result.success = true;
            // Each call appends one successful run named "Run i" through the fixture's logger, so
            // Run 0 is the oldest.
            fixture.logger->log(historyTask(i), result);
        }
    }
    // QCoro::waitFor blocks until the coroutine finishes, so the widgets can be checked right
    // after the call.
    void refresh() { QCoro::waitFor(viewModel->refreshSystemIntelligence(false)); }

    ViewModelFixture fixture;
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<DashboardView> dashboard;
};

TEST_F(DashboardViewTest, BeforeTheFirstLoadAndAfterIt)
{
    // The first load waits on the access probe until the test lets it go, whatever the machine's load.
    auto gate = std::make_shared<test::Latch>();
    // The scope guard opens the latch on every way out of the test, including a failed ASSERT, so
    // the blocked probe is always let go.
    auto release = qScopeGuard([gate] { gate->open(); });
    AppViewModel::Services services = fixture.services();
    // The full-disk-access probe now blocks on the latch, which holds the first load at its start.
    services.fullDiskAccess = [gate] { return gate->wait(); };
    viewModel = std::make_unique<AppViewModel>(services);
    showDashboard();

    // Before the load, the status strip and storage widgets are hidden, only three stat cards
    // exist and the badges are hidden.
    EXPECT_FALSE(dashboard->isShowingSearch());
    EXPECT_TRUE(dashboard->statusStrip()->isHidden());
    EXPECT_EQ(titlesOf(dashboard->statCards()),
              (QStringList{u"Available Tasks"_s, u"Total Recovered"_s, u"Tasks Run"_s}));
    EXPECT_EQ(dashboard->statCards().at(0)->value(), u"7"_s);
    EXPECT_EQ(dashboard->statCards().at(1)->value(), SizeFormatter::file(0));
    EXPECT_EQ(dashboard->statCards().at(2)->value(), u"0"_s);
    EXPECT_TRUE(dashboard->storageDetails()->isHidden());
    EXPECT_TRUE(dashboard->storageUsage()->isHidden());
    ASSERT_EQ(dashboard->categoryCards().size(), 9);
    for (CategoryCard* card : dashboard->categoryCards())
        EXPECT_TRUE(card->badge()->isHidden()) << rawValue(card->category()).toStdString();
    EXPECT_FALSE(dashboard->recentEmptyState()->isHidden());
    EXPECT_TRUE(dashboard->historyRows().isEmpty());
    EXPECT_EQ(dashboard->recentHeader()->actionButton(), nullptr);
    EXPECT_EQ(dashboard->lastScanIndicator()->text(), u"Not yet scanned"_s);
    EXPECT_TRUE(dashboard->recommendationsCard()->rows().isEmpty());
    EXPECT_FALSE(dashboard->recommendationsCard()->allGood()->isHidden());

    // Opening the latch lets the load run; the wait ends once all nine categories have health and
    // the scan has stopped.
    gate->open();
    ASSERT_TRUE(
        quillar::test::processEventsUntil([&] { return viewModel->categoryHealthMap().size() == 9 && !viewModel->isScanning(); }));

    EXPECT_FALSE(dashboard->statusStrip()->isHidden());
    EXPECT_EQ(dashboard->statusStrip()->items().at(0).value, u"12%"_s); // 12.5 rounds to even
    EXPECT_EQ(dashboard->statusStrip()->items().at(1).value, u"Pressure"_s);
    // "Never" because no run has been logged.
    EXPECT_EQ(dashboard->statusStrip()->items().at(3).value, u"Never"_s);
    EXPECT_EQ(titlesOf(dashboard->statCards()),
              (QStringList{u"Available Tasks"_s, u"Total Recovered"_s, u"Tasks Run"_s, u"Free Space"_s}));
    // The fixture's storage is 1000 total, 400 free and 600 used, so the bar reads 600 / 1000 =
    // 0.6.
    EXPECT_EQ(dashboard->statCards().at(3)->value(), SizeFormatter::file(400));
    EXPECT_FALSE(dashboard->storageDetails()->isHidden());
    EXPECT_EQ(dashboard->storageUsage()->text(),
              u"%1 of %2 used"_s.arg(SizeFormatter::file(600), SizeFormatter::file(1000)));
    EXPECT_EQ(dashboard->usedLegend()->text(), u"Used: "_s + SizeFormatter::file(600));
    EXPECT_EQ(dashboard->freeLegend()->text(), u"Free: "_s + SizeFormatter::file(400));
    EXPECT_DOUBLE_EQ(dashboard->storageBar()->usage(), 0.6);
    // 4096 bytes is far below the trend label's threshold.
    EXPECT_TRUE(dashboard->storageTrend()->isHidden());
    for (CategoryCard* card : dashboard->categoryCards()) {
        EXPECT_FALSE(card->badge()->isHidden());
        EXPECT_EQ(card->badge()->health(), CategoryHealth::Ok);
    }
    // The fixture's monitor supplies one recommendation, so the all-good line gives way to its
    // row.
    EXPECT_EQ(dashboard->recommendationsCard()->rows().size(), 1);
    EXPECT_TRUE(dashboard->recommendationsCard()->allGood()->isHidden());
    EXPECT_TRUE(dashboard->lastScanIndicator()->text().startsWith(u"Scanned "_s));
}

TEST_F(DashboardViewTest, TheHeaderShowsScanningWhileTheScanRuns)
{
    // hold keeps the monitor's scan pending, so isScanning stays true until release.
    fixture.monitor->hold();
    viewModel = std::make_unique<AppViewModel>(fixture.services());
    showDashboard();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->isScanning(); }));
    EXPECT_FALSE(dashboard->scanningLabel()->isHidden());
    EXPECT_TRUE(dashboard->scanningLabel()->isVisibleTo(dashboard.get()));
    EXPECT_EQ(dashboard->scanningLabel()->text(), u"Scanning…"_s);
    // The scanning label and the last-scan indicator take turns: only one is visible at a time.
    EXPECT_FALSE(dashboard->lastScanIndicator()->isVisibleTo(dashboard.get()));

    fixture.monitor->release();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !viewModel->isScanning(); }));
    EXPECT_FALSE(dashboard->scanningLabel()->isVisibleTo(dashboard.get()));
    EXPECT_TRUE(dashboard->lastScanIndicator()->isVisibleTo(dashboard.get()));
    // 75 s after the scan ended counts as whole minutes: 75 / 60 = 1 gives "1m ago".
    dashboard->lastScanIndicator()->setClock([this] { return fixture.now.addSecs(75); });
    EXPECT_EQ(dashboard->lastScanIndicator()->text(), u"Scanned 1m ago"_s);
}

TEST_F(DashboardViewTest, FreeSpaceColourAndBarFollowTheUsedFraction)
{
    load();
    struct Case {
        qint64 used, total;
        QColor freeColor;
        double bar;
    };
    // Free space stays accent up to 85 % used and turns elevated at 86 %; a zero total reads as 0
    // % used and 150 of 100 fills the bar to 1.0.
    const Case cases[] = {
        {85, 100, Theme::accent(), 0.85},   {86, 100, Theme::elevated(), 0.86},
        {0, 0, Theme::accent(), 0.0},       {50, 0, Theme::accent(), 0.0}, // no total: 0 % used
        {150, 100, Theme::elevated(), 1.0},                                // more used than there is: a full bar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.used << " of " << c.total);
        // Fields in the order total, free, used, then 0: the 150-of-100 case leaves free at -50.
        fixture.monitor->storage = {c.total, c.total - c.used, c.used, 0};
        refresh();
        // A fourth statistic (free space) appears once storage figures are known.
        ASSERT_EQ(dashboard->statistics().size(), 4);
        EXPECT_EQ(dashboard->statistics().at(3).color, c.freeColor);
        EXPECT_DOUBLE_EQ(dashboard->storageBar()->usage(), c.bar);
    }
    // A negative free figure is written as zero.
    EXPECT_EQ(dashboard->statCards().at(3)->value(), SizeFormatter::file(0));
}

TEST_F(DashboardViewTest, RecentActivityShowsTheNewestFiveRuns)
{
    // Three runs logged in the order Run 0, Run 1, Run 2; newest first puts Run 2 on top.
    logRuns(3);
    load();
    ASSERT_EQ(dashboard->historyRows().size(), 3);
    // One divider between each pair of rows: three rows give two dividers.
    EXPECT_EQ(dashboard->historyDividerCount(), 2);
    EXPECT_TRUE(dashboard->recentEmptyState()->isHidden());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dashboard->historyRows()[i]->property(DashboardView::kEntryIdProperty).toUuid(),
                  viewModel->history()[i].id);
    EXPECT_EQ(viewModel->history().first().taskName, u"Run 2"_s); // newest first

    // 197 more make 200; the view model and dashboard are rebuilt so the new history is loaded,
    // and still only five rows with four dividers appear.
    logRuns(197);
    dashboard.reset();
    viewModel.reset();
    load();
    ASSERT_EQ(viewModel->history().size(), 200);
    ASSERT_EQ(dashboard->historyRows().size(), 5);
    EXPECT_EQ(dashboard->historyDividerCount(), 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dashboard->historyRows()[i]->property(DashboardView::kEntryIdProperty).toUuid(),
                  viewModel->history()[i].id);

    // The "View All" action appears once the history is longer than the rows shown, and it leads
    // to the history destination.
    ASSERT_NE(dashboard->recentHeader()->actionButton(), nullptr);
    EXPECT_EQ(dashboard->recentHeader()->actionButton()->text(), u"View All"_s);
    dashboard->recentHeader()->actionButton()->click();
    EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::history());
}

TEST_F(DashboardViewTest, EveryTimeOnTheDashboardCountsFromTheApplicationsClock)
{
    logRuns(2);
    load();
    // The scan ended at the application's "now"; the clock moves on by 75 s.
    EXPECT_EQ(dashboard->lastScanIndicator()->text(), u"Scanned 0s ago"_s);
    fixture.now = fixture.now.addSecs(75);
    // The indicator updates itself as the fixture's clock moves, so no refresh is needed; the wait
    // covers its next tick.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return dashboard->lastScanIndicator()->text() == u"Scanned 1m ago"_s; }));

    // The runs were logged on the machine's clock, months away from the fixture's: their times are told
    // from the fixture's "now".
    const QDateTime newest = viewModel->history().first().timestamp;
    const QString told = RelativeDateFormatter::string(newest, fixture.now);
    // This guard makes sure the two clocks give different text, so the checks below really show
    // which clock is used.
    ASSERT_NE(told, RelativeDateFormatter::string(newest, QDateTime::currentDateTimeUtc()));
    // Forces the strip to read the last run again rather than waiting for its own update.
    dashboard->statusStrip()->refreshMaintenance();
    EXPECT_EQ(dashboard->statusStrip()->items().at(3).value, told);
    ASSERT_FALSE(dashboard->historyRows().isEmpty());
    EXPECT_EQ(dashboard->historyRows().first()->findChild<QLabel*>(u"time"_s)->text(),
              RelativeDateFormatter::string(newest, fixture.now));
}

TEST_F(DashboardViewTest, ARecommendationOpensItsTaskAndAnUnknownOneDoesNothing)
{
    // Builds a recommendation with the given id and task id; every other field is fixed.
    const auto rec = [](QString id, QString taskId) {
        return Recommendation{std::move(id), std::move(taskId), u"Title"_s, u"Reason"_s, u"1 GB"_s, u"trash"_s, 1};
    };
    // One row per case: a known task, a task id found nowhere in the catalogue, and a row whose
    // own id names one task while its task id names another.
    fixture.monitor->currentRecommendations = {rec(u"rec.dns"_s, u"net.flushDNS"_s),
                                               rec(u"rec.gone"_s, u"storage.nothingLikeThis"_s),
                                               rec(u"storage.trash"_s, u"net.wifi"_s)};
    load();
    RecommendedActionsCard* card = dashboard->recommendationsCard();
    ASSERT_EQ(card->rows().size(), 3);
    // Three rows give two dividers.
    EXPECT_EQ(card->dividerCount(), 2);

    // A row whose task id is unknown selects nothing.
    card->rows()[1]->click();
    EXPECT_FALSE(viewModel->selectedTask().has_value());
    // The row opens its task id, never its own id (which here names another task).
    card->rows()[2]->click();
    ASSERT_TRUE(viewModel->selectedTask().has_value());
    EXPECT_EQ(viewModel->selectedTask()->id, u"net.wifi"_s);
    // The selection is cleared so the next check cannot pass on the earlier selection.
    viewModel->setSelectedTask(std::nullopt);
    // The first row is opened with a real mouse click, the earlier ones through click().
    QTest::mouseClick(card->rows()[0], Qt::LeftButton);
    ASSERT_TRUE(viewModel->selectedTask().has_value());
    EXPECT_EQ(viewModel->selectedTask()->id, u"net.flushDNS"_s);

    // With no recommendations left, the same card drops its rows and shows the all-good line; the
    // card pointer taken earlier is still the dashboard's card.
    fixture.monitor->currentRecommendations.clear();
    refresh();
    EXPECT_TRUE(card->rows().isEmpty());
    EXPECT_FALSE(card->allGood()->isHidden());
}

TEST_F(DashboardViewTest, CategoryCardsCountTasksShowHealthAndOpenTheirCategory)
{
    // Every category reports Attention.
    fixture.monitor->health = CategoryHealth::Attention;
    load();
    const auto& cards = dashboard->categoryCards();
    ASSERT_EQ(cards.size(), 9);
    // Counts follow kAllTaskCategories order and add up to 7 tasks: 2 + 1 + 2 + 1 + 1.
    const int expectedCounts[] = {2, 0, 0, 1, 2, 1, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(cards[i]->category(), kAllTaskCategories[i]);
        EXPECT_EQ(cards[i]->taskCount(), expectedCounts[i]);
        EXPECT_EQ(cards[i]->badge()->health(), CategoryHealth::Attention);
        EXPECT_FALSE(cards[i]->badge()->isHidden());
    }
    EXPECT_EQ(CategoryHealthBadge::label(CategoryHealth::Attention), u"Attention"_s);

    // Neutral health hides the badge.
    fixture.monitor->health = CategoryHealth::Neutral;
    refresh();
    EXPECT_TRUE(cards[0]->badge()->isHidden());

    // The click lands inside the card at (40, 40); index 4 in category order is Network.
    QTest::mouseClick(cards[4], Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::forCategory(TaskCategory::Network));

    // Assistive technologies see a button named by its category, and pressing it opens the category.
    QAccessibleInterface* security = QAccessible::queryAccessibleInterface(cards[5]);
    EXPECT_EQ(security->role(), QAccessible::Button);
    EXPECT_EQ(security->text(QAccessible::Name), u"Security"_s);
    ASSERT_NE(security->actionInterface(), nullptr);
    ASSERT_TRUE(security->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    security->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press action may reach the view model only after events are processed, hence the wait.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] {
        return viewModel->selectedDestination() == SidebarDestination::forCategory(TaskCategory::Security);
    }));
}

TEST_F(DashboardViewTest, SearchShowsResultsInPlaceOfTheOverviewAndKeepsTheirCards)
{
    load();
    // Any search text swaps the overview for the result list.
    viewModel->setSearchText(u"dns"_s);
    EXPECT_TRUE(dashboard->isShowingSearch());
    EXPECT_EQ(dashboard->resultLineLabel()->text(), u"1 result for \"dns\""_s);
    EXPECT_EQ(idsOf(dashboard->resultCards()), QStringList{u"net.flushDNS"_s});
    EXPECT_TRUE(dashboard->noResults()->isHidden());

    viewModel->setSearchText(u"cache"_s);
    // The card pointers are kept so the next search can be checked for reuse, not just for ids.
    const QList<QWidget*> before = dashboard->resultCards();
    EXPECT_EQ(idsOf(before), (QStringList{u"storage.userCaches"_s, u"net.flushDNS"_s, u"apps.sync"_s}));
    // net.flushDNS matches "cache" but not "caches", so its card should go; QPointer turns null
    // once that widget is destroyed.
    QPointer<QWidget> dropped = before[1];
    viewModel->setSearchText(u"caches"_s);
    const QList<QWidget*> after = dashboard->resultCards();
    EXPECT_EQ(idsOf(after), (QStringList{u"storage.userCaches"_s, u"apps.sync"_s}));
    // Tasks that stay among the results keep their cards.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[2]);
    // The dropped card is expected to be gone only after one turn of the event loop, so its
    // deletion is deferred.
    QTest::qWait(0);
    EXPECT_TRUE(dropped.isNull());

    // Markup in the search text is shown as typed, because the label uses plain text.
    viewModel->setSearchText(u"<b>zzz</b>"_s);
    EXPECT_EQ(dashboard->resultLineLabel()->text(), u"0 results for \"<b>zzz</b>\""_s);
    EXPECT_EQ(dashboard->resultLineLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dashboard->resultCards().isEmpty());
    EXPECT_FALSE(dashboard->noResults()->isHidden());

    // A blank is a search too: every task whose name holds one.
    viewModel->setSearchText(u" "_s);
    EXPECT_TRUE(dashboard->isShowingSearch());
    EXPECT_EQ(dashboard->resultCards().size(), 7);
    EXPECT_EQ(dashboard->resultLineLabel()->text(), u"7 results for \" \""_s);

    // An empty QString, unlike a blank, ends the search and brings back the overview with its
    // balance panel.
    viewModel->setSearchText(QString());
    EXPECT_FALSE(dashboard->isShowingSearch());
    EXPECT_TRUE(dashboard->balancePanel()->isVisibleTo(dashboard.get()));
}

TEST(DashboardCardsTest, LiveTextCountsWholeSecondsMinutesAndHours)
{
    const QDateTime since(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);
    // Elapsed time is shown in whole units, cut toward zero: 59,999 ms gives 59s, 7,199,000 ms (1
    // h 59 min 59 s) gives 1h, −3,000 ms gives −3s and −500 ms gives 0s.
    const struct {
        qint64 ms;
        const char16_t* text;
    } cases[] = {
        {59'999, u"Scanned 59s ago"},   {60'000, u"Scanned 1m ago"},    {3'599'000, u"Scanned 59m ago"},
        {3'600'000, u"Scanned 1h ago"}, {7'199'000, u"Scanned 1h ago"}, {-3'000, u"Scanned -3s ago"},
        {-500, u"Scanned 0s ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LastScanIndicator::liveText(since, since.addMSecs(c.ms)), QString::fromUtf16(c.text)) << c.ms;

    // Without a date the indicator shows the not-scanned text.
    LastScanIndicator indicator(std::nullopt);
    EXPECT_EQ(indicator.text(), u"Not yet scanned"_s);
    indicator.setClock([since] { return since.addSecs(5); });
    indicator.setDate(since);
    EXPECT_EQ(indicator.text(), u"Scanned 5s ago"_s);
    // The indicator ticks only while it is shown.
    indicator.show();
    EXPECT_TRUE(indicator.isTicking());
    indicator.hide();
    EXPECT_FALSE(indicator.isTicking());
}

TEST(DashboardCardsTest, StatusItemsWordsAndDots)
{
    const struct {
        double cpu;
        const char16_t* text;
        bool caution;
    } cpu[] = {{37.4, u"37%", false}, {80.0, u"80%", false}, {80.4, u"80%", true}, {99.6, u"100%", true}};
    for (const auto& c : cpu) {
        const auto item = SystemStatusStrip::cpuItem(c.cpu);
        EXPECT_EQ(item.value, QString::fromUtf16(c.text)) << c.cpu;
        EXPECT_EQ(item.dot, c.caution ? Theme::statusDotCaution() : Theme::statusDotOK()) << c.cpu;
    }
    using P = SystemStatus::MemoryPressure;
    using D = SystemStatus::DiskHealth;
    EXPECT_EQ(SystemStatusStrip::memoryItem(P::Normal).value, u"Normal"_s);
    EXPECT_EQ(SystemStatusStrip::memoryItem(P::Warning).value, u"Pressure"_s);
    EXPECT_EQ(SystemStatusStrip::memoryItem(P::Warning).dot, Theme::statusDotCaution());
    EXPECT_EQ(SystemStatusStrip::memoryItem(P::Critical).dot, Theme::statusDotCritical());
    EXPECT_EQ(SystemStatusStrip::diskItem(D::Healthy).value, u"Healthy"_s);
    EXPECT_EQ(SystemStatusStrip::diskItem(D::Attention).dot, Theme::statusDotCaution());
    EXPECT_EQ(SystemStatusStrip::diskItem(D::Issue).value, u"Issue"_s);
    EXPECT_EQ(SystemStatusStrip::diskItem(D::Issue).dot, Theme::statusDotCritical());

    // A missing last run reads "Never" with a caution dot.
    const QDateTime now(QDate(2026, 3, 14), QTime(12, 0));
    const auto never = SystemStatusStrip::maintenanceItem(std::nullopt, now);
    EXPECT_EQ(never.value, u"Never"_s);
    EXPECT_EQ(never.dot, Theme::statusDotCaution());
    const struct {
        QDateTime last;
        bool ok;
    } days[] = {
        {now.addDays(-14), true},  {now.addDays(-15).addSecs(60), true}, // 14 whole days and 23 h 59 min
        {now.addDays(-15), false}, {now.addDays(-40), false},
        {now.addSecs(600), true}, // a clock set back: not overdue
    };
    for (const auto& d : days) {
        const auto item = SystemStatusStrip::maintenanceItem(d.last, now);
        EXPECT_EQ(item.dot, d.ok ? Theme::statusDotOK() : Theme::statusDotCaution()) << d.last.toString().toStdString();
        // Each case must produce some text as well as a dot colour.
        EXPECT_FALSE(item.value.isEmpty());
    }
}

TEST(DashboardCardsTest, StorageBarBandsFillAndTrendThreshold)
{
    // Colour bands: up to 0.75 plain, above 0.75 up to 0.9 warm, above 0.9 full.
    const std::pair<QColor, QColor> plain{Theme::storageFillStart(), Theme::storageFillEnd()};
    const std::pair<QColor, QColor> warm{Theme::caution(), Theme::storageFillStart()};
    const std::pair<QColor, QColor> full{Theme::elevated(), Theme::caution()};
    EXPECT_EQ(StorageBar::gradientColors(0.75), plain);
    EXPECT_EQ(StorageBar::gradientColors(0.7501), warm);
    EXPECT_EQ(StorageBar::gradientColors(0.9), warm);
    EXPECT_EQ(StorageBar::gradientColors(0.9001), full);
    // The fill width is the fraction clamped to [0, 1] times the width: 1.3 gives 200, 0.25 × 200
    // = 50, and −0.2 gives 0.
    EXPECT_DOUBLE_EQ(StorageBar::fillWidth(1.3, 200), 200);
    EXPECT_DOUBLE_EQ(StorageBar::fillWidth(0.25, 200), 50);
    EXPECT_DOUBLE_EQ(StorageBar::fillWidth(-0.2, 200), 0);

    // usedFraction is 0 when the total is 0 and is clamped to [0, 1] otherwise.
    EXPECT_DOUBLE_EQ(DashboardView::usedFraction(0, 0), 0);
    EXPECT_DOUBLE_EQ(DashboardView::usedFraction(5, 0), 0);
    EXPECT_DOUBLE_EQ(DashboardView::usedFraction(150, 100), 1);
    EXPECT_DOUBLE_EQ(DashboardView::usedFraction(-5, 100), 0);

    // The label stays hidden and empty until the estimate is above its 100,000,000 threshold; one
    // byte more shows it.
    StorageTrendLabel trend(100'000'000);
    EXPECT_TRUE(trend.isHidden());
    EXPECT_TRUE(trend.text().isEmpty());
    trend.setEstimatedGrowth(100'000'001);
    EXPECT_FALSE(trend.isHidden());
    EXPECT_EQ(trend.text(), u"~%1 cleanable"_s.arg(SizeFormatter::file(100'000'001)));
}

TEST(DashboardCardsTest, ResultLineCountsAndQuotes)
{
    // Only a count of 1 takes the singular "result"; 0 is plural.
    EXPECT_EQ(DashboardView::resultLine(1, u"dns"_s), u"1 result for \"dns\""_s);
    EXPECT_EQ(DashboardView::resultLine(0, u"dns"_s), u"0 results for \"dns\""_s);
    EXPECT_EQ(DashboardView::resultLine(2, u"a"_s), u"2 results for \"a\""_s);
}

// ---- the live balance panel ----

constexpr quint64 kPage = 4096;
// A machine of 1000 pages of kPage bytes each.
constexpr qint64 kPhysical = 1000 * kPage;

class BalancePanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::setAnimationsEnabled(false);
        host->update([](auto& v) {
            v.physicalMemory = kPhysical;
            v.processorCount = 4;
            v.loadAverages = {1.0, 1.0, 1.0};
            // 900 of kPhysical's 1000 pages make the 0.9 of the machine that the colour test
            // relies on.
            v.vmStatistics = VmStatistics{kPage, 900, 0, 0, 0, 0};
        });
    }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    // Each test gets its own fake host, shared with any monitor it builds.
    std::shared_ptr<FakeHostStatistics> host = std::make_shared<FakeHostStatistics>();
};

TEST_F(BalancePanelTest, MemoryColourByTheMeanOfTheLastEightSamples)
{
    // The colour goes by the mean of the last eight samples (or of all of them, if fewer): below
    // 0.55 calm, from 0.55 below 0.75 warm, from 0.75 hot; no samples count as calm.
    const struct {
        QList<double> samples;
        QColor color;
    } cases[] = {
        {{}, SystemBalanceLiveView::memoryCalm()},
        {QList<double>(60, 0.5499), SystemBalanceLiveView::memoryCalm()},
        {QList<double>(60, 0.55), SystemBalanceLiveView::memoryWarm()},
        {QList<double>(60, 0.7499), SystemBalanceLiveView::memoryWarm()},
        {QList<double>(60, 0.75), SystemBalanceLiveView::memoryHot()},
        {QList<double>(3, 0.9), SystemBalanceLiveView::memoryHot()},
        // Only the last eight count.
        {QList<double>(52, 0.95) + QList<double>(8, 0.1), SystemBalanceLiveView::memoryCalm()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemBalanceLiveView::memoryColor(c.samples), c.color) << c.samples.size();
}

TEST_F(BalancePanelTest, SamplesWhileShownAndKeepsItsCurvesWhileHidden)
{
    // The monitor is not running until the panel is shown.
    auto* monitor = new BalanceMonitor(host);
    SystemBalanceLiveView panel(monitor);
    EXPECT_EQ(panel.monitor(), monitor);
    EXPECT_FALSE(monitor->isRunning());
    const QList<BalanceMetricGraph*> graphs = panel.graphs();
    ASSERT_EQ(graphs.size(), 3);
    EXPECT_EQ(graphs[0]->title(), u"Memory Pressure"_s);
    EXPECT_EQ(graphs[1]->title(), u"Storage Activity"_s);
    EXPECT_EQ(graphs[2]->title(), u"Background Load"_s);
    // A new monitor's seeded series draw at once.
    EXPECT_EQ(graphs[0]->graph()->samples().size(), BalanceMonitor::kSeriesLength);

    // Counts memory sample notifications from here on.
    QSignalSpy samples(monitor, &BalanceMonitor::memorySamplesChanged);
    panel.resize(900, 220);
    panel.show();
    EXPECT_TRUE(monitor->isRunning());
    EXPECT_EQ(samples.count(), 1); // the first sample at once
    EXPECT_EQ(graphs[0]->graph()->samples(), monitor->memorySamples());
    EXPECT_EQ(graphs[2]->state(), monitor->loadState());

    // Hiding the panel stops its monitor but leaves the series in place.
    panel.hide();
    EXPECT_FALSE(monitor->isRunning());
    const QList<double> kept = monitor->memorySamples();

    panel.show();
    QElapsedTimer sinceShown;
    sinceShown.start();
    EXPECT_TRUE(monitor->isRunning());
    EXPECT_EQ(samples.count(), 2);
    // The curve goes on from the samples it kept.
    EXPECT_EQ(monitor->memorySamples().mid(0, 59), kept.mid(1));
    // One timer: at most one more sample a second (a coarse timer may tick up to 5 % early), not two.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return samples.count() >= 3; }));
    QTest::qWait(200);
    // 950 ms per tick allows for a timer firing up to 5 % early; two timers would roughly double
    // the count.
    EXPECT_LE(samples.count() - 2, sinceShown.elapsed() / 950) << "after " << sinceShown.elapsed() << " ms";
}

TEST_F(BalancePanelTest, WordsAndColoursFollowTheMonitor)
{
    auto* monitor = new BalanceMonitor(host);
    SystemBalanceLiveView panel(monitor);
    panel.show();
    // Memory at 0.9 of the machine: after enough samples the curve runs hot.
    for (int i = 0; i < 30; ++i) {
        // Each hide and show takes one more sample at once, so 30 cycles replace most of the
        // series with 0.9 readings.
        panel.hide();
        panel.show();
    }
    const QList<BalanceMetricGraph*> graphs = panel.graphs();
    EXPECT_EQ(graphs[0]->graph()->lineColor(), SystemBalanceLiveView::memoryHot());
    EXPECT_EQ(graphs[0]->state(), monitor->memoryState());
    EXPECT_EQ(graphs[0]->state(), u"Elevated"_s);
    // The storage and load curves keep their fixed gold and mauve colours.
    EXPECT_EQ(graphs[1]->graph()->lineColor(), SystemBalanceLiveView::gold());
    EXPECT_EQ(graphs[2]->graph()->lineColor(), SystemBalanceLiveView::mauve());
    EXPECT_EQ(graphs[2]->state(), monitor->loadState());
}

TEST_F(BalancePanelTest, CurveGeometryOnAGrab)
{
    const QColor red(255, 0, 0);
    const QColor ground = LiveLineGraph::groundColor();
    LiveLineGraph graph({}, red, red);
    graph.resize(120, 64);
    // Each grab draws the graph again with the new samples.
    const auto grab = [&](const QList<double>& samples) {
        graph.setSamples(samples);
        return graph.grab().toImage();
    };
    // The thresholds allow for antialiasing on the line.
    const auto isRed = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };

    // Fewer than two samples: the ground alone.
    for (const QList<double>& few : {QList<double>{}, QList<double>{0.5}}) {
        const QImage image = grab(few);
        for (const QPoint p : {QPoint(60, 5), QPoint(60, 32), QPoint(60, 59), QPoint(10, 40)})
            EXPECT_EQ(image.pixelColor(p).rgb(), ground.rgb()) << few.size();
    }

    // All 0: a line 5 px above the bottom, nothing above it.
    QImage image = grab(QList<double>(60, 0.0));
    EXPECT_TRUE(isRed(image.pixelColor(60, 59)));
    EXPECT_EQ(image.pixelColor(60, 30).rgb(), ground.rgb());
    EXPECT_EQ(image.pixelColor(60, 50).rgb(), ground.rgb());

    // All 1: a line 5 px below the top, a fill under it that fades downwards.
    image = grab(QList<double>(60, 1.0));
    EXPECT_TRUE(isRed(image.pixelColor(60, 5)));
    EXPECT_EQ(image.pixelColor(60, 1).rgb(), ground.rgb());
    const int upper = image.pixelColor(60, 12).red();
    const int lower = image.pixelColor(60, 58).red();
    EXPECT_GT(upper, lower);
    EXPECT_GT(lower, ground.red());
    EXPECT_LT(upper, 255 / 3); // at most a quarter of the colour over the ground

    // x spreads evenly over the width, and y maps 0 to 59 and 1 to 5, i.e. y = 59 − 54·v: 0.5
    // gives 32.
    const QList<QPointF> points = LiveLineGraph::points({0.0, 0.5, 1.0}, QSizeF(120, 64));
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0], QPointF(0, 59));
    EXPECT_EQ(points[1], QPointF(60, 32));
    EXPECT_EQ(points[2], QPointF(120, 5));
}

TEST_F(BalancePanelTest, TheLiveDotBreathesBetweenAThirdAndFull)
{
    // One cycle lasts 3600 ms: 0.35 at 0, full at 1800, back to 0.35 at 3600, and halfway (0.675)
    // at 900 and 2700.
    EXPECT_DOUBLE_EQ(PulseDot::opacityAt(0), 0.35);
    EXPECT_NEAR(PulseDot::opacityAt(900), 0.675, 1e-9);
    EXPECT_DOUBLE_EQ(PulseDot::opacityAt(1800), 1.0);
    EXPECT_NEAR(PulseDot::opacityAt(2700), 0.675, 1e-9);
    EXPECT_DOUBLE_EQ(PulseDot::opacityAt(3600), 0.35);

    // The dot pulses only with animations on, which this fixture turns off in SetUp; TearDown
    // turns them on again anyway.
    Theme::setAnimationsEnabled(true);
    PulseDot dot(6, Theme::safe());
    dot.show();
    EXPECT_TRUE(dot.isPulsing());
    dot.hide();
    EXPECT_FALSE(dot.isPulsing());
}

} // namespace
