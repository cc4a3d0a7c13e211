/*
 * Screenshot tests that render the dashboard before its first load, fully loaded and while
 * searching, plus the live balance panel after a run of synthetic samples, and hand each image to
 * the fixture's save and write helpers. saveWhole resizes the view to its scroll content so the
 * whole page ends up in one image. logRuns builds a dated run history on the fixture. seededPanel
 * drives a fake host through repeated start/stop cycles so the panel's series are full of varied
 * data before it is drawn.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>

#include "support/WaitUntil.h"
#include "core/monitor/BalanceMonitor.h"
#include "platform/fake/FakeHostStatistics.h"
#include "support/RunAllFixture.h"
#include "support/ScreenshotSupport.h"
#include "support/ViewModelFixture.h"
#include "ui/balance/SystemBalanceLiveView.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/LastScanIndicator.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::RunAllFixture;
using quillar::test::ScreenshotFixture;
using quillar::test::ViewModelFixture;

namespace {

// Pictures of the dashboard and its live balance panel.
class DashboardScreenshotTest : public ScreenshotFixture {
protected:
    // The whole dashboard, however tall its content, so every section is in the picture.
    QImage saveWhole(DashboardView& dashboard, const QString& name)
    {
        // A first layout pass at a fixed size, with events processed, so the content widget's size
        // hint is settled before it is read.
        dashboard.resize(1000, 700);
        dashboard.show();
        QCoreApplication::processEvents();
        const int content = dashboard.scrollArea()->widget()->sizeHint().height();
        // The height follows the scroll content, never below 400, so short pages still give a
        // usable picture and tall ones are not cut off.
        dashboard.resize(1000, std::max(content, 400));
        return save(dashboard, name);
    }

    // A history of `count` runs, the newest an hour before the fixture's clock and each earlier one a
    // day older.
    static void logRuns(RunAllFixture& fixture, int count)
    {
        // Names cycle through the catalogue, the flag passed is false for every third run (i % 3
        // == 2), and the figure grows 150,000,000 per run: i = 0 gives 150,000,000 and i = 2 gives
        // 450,000,000 on a run with the false flag.
        const QList<MaintenanceTask> tasks = ViewModelFixture::sampleCatalogue();
        QList<HistoryEntry> entries;
        for (int i = 0; i < count; ++i) {
            const MaintenanceTask& task = tasks[i % tasks.size()];
            entries.append(RunAllFixture::entry(task.name, rawValue(task.category), i % 3 != 2, (i + 1) * 150'000'000,
                                                u"Done."_s, fixture.now.addSecs(-3600).addDays(-i)));
        }
        fixture.useHistory(entries);
    }

    // A panel whose monitor has sampled a changing machine for a while.
    static SystemBalanceLiveView* seededPanel()
    {
        auto host = std::make_shared<FakeHostStatistics>();
        auto* monitor = new BalanceMonitor(host);
        auto* panel = new SystemBalanceLiveView(monitor);
        quint64 pages = 0;
        // One step per slot, so every sample in the series comes from this loop.
        for (int i = 0; i < BalanceMonitor::kSeriesLength; ++i) {
            host->update([&](auto& v) {
                v.physicalMemory = 1000 * 4096;
                v.processorCount = 8;
                // sin² lies in [0, 1], so the first load average swings between 2.0 and 6.0.
                v.loadAverages = {2.0 + 4.0 * std::sin(i / 6.0) * std::sin(i / 6.0), 0, 0};
                // The page counter grows by 250 in the first three of every ten steps and by 10
                // otherwise, giving bursts of storage activity.
                pages += i % 10 < 3 ? 250 : 10;
                // The second figure ramps within each 20 steps using integer division: i = 1 gives
                // 535 and i = 19 gives 805, then it drops back to 520.
                v.vmStatistics = VmStatistics{4096, quint64(520 + 300 * (i % 20) / 20), 60, 20, pages, 0};
            });
            // Each start takes one sample at once.
            monitor->start();
            // Stopping at once keeps timer-driven samples out, so the series holds only what the
            // loop fed in.
            monitor->stop();
        }
        return panel;
    }
};

TEST_F(DashboardScreenshotTest, Empty)
{
    ViewModelFixture fixture;
    // Before the first load: nothing of the load has run yet.
    AppViewModel viewModel(fixture.services());
    DashboardView dashboard(&viewModel);
    // Sized and shown without running the event loop, which would let the load finish.
    dashboard.resize(1000, dashboard.scrollArea()->widget()->sizeHint().height());
    dashboard.show();
    // The view is grabbed directly rather than through saveWhole, whose processEvents would let
    // the load run.
    write(dashboard.grab().toImage(), u"dashboard-empty"_s);
    // Confirms the picture really shows the state before any history arrived.
    EXPECT_TRUE(viewModel.history().isEmpty());
}

TEST_F(DashboardScreenshotTest, Loaded)
{
    RunAllFixture fixture;
    fixture.catalogue = ViewModelFixture::sampleCatalogue();
    logRuns(fixture, 7);
    // The same field order as the storage cases in the dashboard tests (total, free, used, then
    // 0): 582 + 412 = 994.
    fixture.monitor->storage = {994'000'000'000, 582'000'000'000, 412'000'000'000, 0};
    fixture.monitor->reclaimable = 3'400'000'000;
    fixture.monitor->currentStatus = {
        37.4, SystemStatus::MemoryPressure::Normal, SystemStatus::DiskHealth::Healthy, {}};
    fixture.monitor->currentRecommendations = {
        {u"rec.trash"_s, u"storage.trash"_s, u"Empty the Trash"_s, u"The Trash holds 1.2 GB"_s, u"1.2 GB"_s, u"trash"_s,
         1},
        {u"rec.caches"_s, u"storage.userCaches"_s, u"Clear user caches"_s, u"Caches have grown past 2 GB"_s,
         u"2.2 GB"_s, u"archivebox"_s, 2},
        {u"rec.dns"_s, u"net.flushDNS"_s, u"Flush the DNS cache"_s, u"Names resolve slowly"_s, u"Quick"_s, u"network"_s,
         3},
    };
    auto viewModel = fixture.viewModel();
    // The view is only built once all nine categories have a health entry, so the picture shows a
    // finished load.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->categoryHealthMap().size() == 9; }));
    DashboardView dashboard(viewModel.get());
    // The last-scan text is pinned to 42 s after the fixture's clock, so the image does not depend
    // on when the test runs.
    dashboard.lastScanIndicator()->setClock([&] { return fixture.now.addSecs(42); });
    const QImage image = saveWhole(dashboard, u"dashboard-loaded"_s);
    // Only a page grown well past the initial 700 px passes, proving saveWhole followed the
    // content.
    EXPECT_GT(image.height(), 1200);
    // Seven runs are logged, but recent activity lists five.
    EXPECT_EQ(dashboard.historyRows().size(), 5);
}

TEST_F(DashboardScreenshotTest, Searching)
{
    ViewModelFixture fixture;
    auto viewModel = fixture.loadedViewModel();
    DashboardView dashboard(viewModel.get());
    viewModel->setSearchText(u"cache"_s);
    saveWhole(dashboard, u"dashboard-searching"_s);
    // "cache" matches three tasks in the sample catalogue.
    EXPECT_EQ(dashboard.resultCards().size(), 3);

    viewModel->setSearchText(u"zzz"_s);
    // A term that matches nothing shows the empty-results state.
    saveWhole(dashboard, u"dashboard-searching-none"_s);
    EXPECT_TRUE(dashboard.resultCards().isEmpty());
}

TEST_F(DashboardScreenshotTest, BalanceSeeded)
{
    SystemBalanceLiveView* panel = seededPanel();
    // The panel is drawn on a background at 900 × 240.
    const QImage image = saveOnBackground(panel, u"balance-seeded"_s, QSize(900, 240));
    EXPECT_FALSE(image.isNull());
}

} // namespace
