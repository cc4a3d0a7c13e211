/*
 * Checks how a balance monitor turns host readings into three smoothed series of memory, storage
 * and load figures held between 0 and 1, and which word it shows for each. A fake host supplies
 * the readings. A probe class reaches into the monitor to take one sample at a time or to fill
 * every series with one value, so only the last test needs the timer. Each sample blends 0.4 of
 * the new input with 0.6 of the series' last value. The storage input compares paging counters
 * with the previous sample, so a baseline carries over from one sample to the next.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "core/monitor/BalanceMonitor.h"
#include "platform/fake/FakeHostStatistics.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

using namespace Qt::StringLiterals;

namespace quillar {

// Drives the monitor's sampling by hand, as its timer would.
class BalanceMonitorProbe {
public:
    // Calls the private sampling step once. Each call adds one smoothed value at the end of every
    // series and keeps its length, as the first sample test checks.
    static void takeSample(BalanceMonitor& monitor) { monitor.takeSample(); }
    // Fills the three series with one value each, as a long steady run would.
    static void fill(BalanceMonitor& monitor, double memory, double storage, double load)
    {
        // Writing straight into the series skips the 0.4/0.6 blend, so the recent average equals
        // the given value exactly and a state word can be checked right at its threshold.
        monitor.m_memorySamples.fill(memory);
        monitor.m_storageSamples.fill(storage);
        monitor.m_loadSamples.fill(load);
    }
};

} // namespace quillar

using namespace quillar;

namespace {

// With 4096-byte pages the host's memory is exactly 1,000 pages, so page counts read as
// thousandths: 500 held pages give a memory input of 0.5.
constexpr quint64 kPage = 4096;
constexpr qint64 kPhysical = 1000 * kPage;

class BalanceMonitorTest : public ::testing::Test {
protected:
    // Every test starts with 500 of 1,000 pages held and a first load average of 1.0 on four
    // processors. The 9.0 figures never appear in any expected value. Paging counters of 10,000
    // and 5,000 are the baseline that later steps are measured from.
    void SetUp() override
    {
        m_host->update([](auto& v) {
            v.physicalMemory = kPhysical;
            v.processorCount = 4;
            v.loadAverages = {1.0, 9.0, 9.0};
            v.vmStatistics = VmStatistics{.pageSize = kPage,
                                          .activePages = 300,
                                          .wiredPages = 150,
                                          .compressorPages = 50,
                                          .pageIns = 10000,
                                          .pageOuts = 5000};
        });
    }
    // Changes only the two paging counters. The storage input comes from how far their sum moved
    // since the previous sample.
    void setPaging(quint64 ins, quint64 outs)
    {
        m_host->update([&](auto& v) {
            v.vmStatistics->pageIns = ins;
            v.vmStatistics->pageOuts = outs;
        });
    }
    void sample() { BalanceMonitorProbe::takeSample(m_monitor); }

    // The monitor shares this host, so a change made through m_host after construction shows in
    // the next sample. m_host must be declared first because m_monitor is initialised from it.
    std::shared_ptr<FakeHostStatistics> m_host = std::make_shared<FakeHostStatistics>();
    BalanceMonitor m_monitor{m_host};
};

} // namespace

// Before any sample every series holds seeds: 0.35 for memory and, from the expectations below,
// 0.05 for storage and 0.15 for load.
TEST_F(BalanceMonitorTest, StartsFromTheSeedsWithTheirStateWords)
{
    for (const auto* series : {&m_monitor.memorySamples(), &m_monitor.storageSamples(), &m_monitor.loadSamples()})
        EXPECT_EQ(series->size(), BalanceMonitor::kSeriesLength);
    EXPECT_EQ(m_monitor.memorySamples().front(), 0.35);
    EXPECT_EQ(m_monitor.memoryState(), u"Relaxed"_s);
    EXPECT_EQ(m_monitor.storageState(), u"Quiet"_s);
    EXPECT_EQ(m_monitor.loadState(), u"Light"_s);
    EXPECT_FALSE(m_monitor.isRunning());
}

TEST_F(BalanceMonitorTest, EachSampleSmoothsTheThreeFiguresIntoTheirSeries)
{
    QSignalSpy memory(&m_monitor, &BalanceMonitor::memorySamplesChanged);
    QSignalSpy storage(&m_monitor, &BalanceMonitor::storageSamplesChanged);
    QSignalSpy load(&m_monitor, &BalanceMonitor::loadSamplesChanged);
    sample();
    // Memory: (300 + 150 + 50) pages of 1000; storage: the first reading stands for 0.03; load: 1.0 / 4.
    EXPECT_DOUBLE_EQ(m_monitor.memorySamples().back(), 0.4 * 0.5 + 0.6 * 0.35);
    // 0.042 is 0.4 × 0.03 plus 0.6 × the storage seed of 0.05.
    EXPECT_DOUBLE_EQ(m_monitor.storageSamples().back(), 0.042);
    EXPECT_DOUBLE_EQ(m_monitor.loadSamples().back(), 0.4 * 0.25 + 0.6 * 0.15);
    EXPECT_EQ(m_monitor.memorySamples().size(), BalanceMonitor::kSeriesLength);
    EXPECT_EQ(memory.count(), 1);
    EXPECT_EQ(storage.count(), 1);
    EXPECT_EQ(load.count(), 1);

    // Storage: 400 pages moved since the last sample is full scale; 100 is a quarter; a counter that
    // went backwards moves nothing.
    const struct {
        quint64 ins, outs;
        double input;
    } steps[] = {{10300, 5100, 1.0}, {10300, 5200, 0.25}, {10300, 5200, 0.0}, {10, 5, 0.0}, {410, 5, 1.0}};
    for (const auto& step : steps) {
        const double previous = m_monitor.storageSamples().back();
        setPaging(step.ins, step.outs);
        sample();
        EXPECT_DOUBLE_EQ(m_monitor.storageSamples().back(), 0.4 * step.input + 0.6 * previous) << step.ins;
    }
}

TEST_F(BalanceMonitorTest, MissingFiguresSampleAsZeroAndInputsAreCapped)
{
    const struct {
        const char* name;
        std::function<void(FakeHostStatistics::Values&)> change;
        double memory, load;
    } cases[] = {
        {"no physical memory, no processors",
         [](auto& v) {
             v.physicalMemory = 0;
             v.processorCount = 0;
         },
         0, 0},
        {"no statistics", [](auto& v) { v.vmStatistics.reset(); }, 0, 0.25},
        {"over-full memory and load",
         [](auto& v) {
             v.vmStatistics->activePages = 5000;
             v.loadAverages[0] = 40;
         },
         1, 1},
    };
    // Each case builds its own monitor on a copy of the fixture's values, so the change applies to
    // a first sample. Zero memory or processors gives zero inputs. Missing statistics zero the
    // memory input but leave the load at 1.0 / 4. 5,200 held pages or a load of 40 are cut to 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = std::make_shared<FakeHostStatistics>(m_host->values());
        host->update(c.change);
        BalanceMonitor monitor(host);
        BalanceMonitorProbe::takeSample(monitor);
        EXPECT_DOUBLE_EQ(monitor.memorySamples().back(), 0.4 * c.memory + 0.6 * 0.35);
        EXPECT_DOUBLE_EQ(monitor.loadSamples().back(), 0.4 * c.load + 0.6 * 0.15);
    }
    // A statistics failure stores no paging baseline: the next good reading is the first again.
    m_host->update([](auto& v) { v.vmStatistics.reset(); });
    sample();
    // With no statistics the storage input is 0, leaving only 0.6 × 0.05.
    EXPECT_DOUBLE_EQ(m_monitor.storageSamples().back(), 0.6 * 0.05);
    SetUp();
    sample();
    // The input is 0.4 × 0.03 for a first reading, plus 0.6 of the previous value, which was 0.6 ×
    // 0.05.
    EXPECT_DOUBLE_EQ(m_monitor.storageSamples().back(), 0.4 * 0.03 + 0.6 * 0.6 * 0.05);
}

TEST(BalanceMonitorSeries, SmoothingApproachesTheInputAndKeepsSixtyValues)
{
    // Starts from a full series of zeros, so each added value must push one out to keep 60.
    QList<double> series(60, 0.0);
    for (int i = 1; i <= 30; ++i) {
        BalanceMonitor::smooth(1.0, series);
        ASSERT_EQ(series.size(), 60);
        // Each step keeps 0.6 of the remaining distance.
        EXPECT_NEAR(1.0 - series.back(), std::pow(0.6, i), 1e-12) << i;
    }
    // 0.4 × 7 plus 0.6 × nearly 1 is about 3.4, yet the stored value is exactly 1.0. -7 likewise
    // lands on exactly 0.0, so the stored result stays within 0 to 1.
    BalanceMonitor::smooth(7.0, series);
    EXPECT_EQ(series.back(), 1.0);
    BalanceMonitor::smooth(-7.0, series);
    EXPECT_EQ(series.back(), 0.0);

    // An empty series has no previous value, so the input itself is stored rather than 0.4 of it.
    QList<double> empty;
    BalanceMonitor::smooth(0.5, empty);
    EXPECT_EQ(empty, QList<double>{0.5});
    QList<double> shortSeries{0.2};
    BalanceMonitor::smooth(0.7, shortSeries); // under 60 values nothing is dropped
    EXPECT_EQ(shortSeries.size(), 2);

    // Gives 0 for an empty list and otherwise averages at most the last eight values. In the last
    // case seven 1s and a 3 make 10 / 8 = 1.25.
    EXPECT_EQ(BalanceMonitor::recentAverage({}), 0.0);
    EXPECT_DOUBLE_EQ(BalanceMonitor::recentAverage({0.2, 0.4}), 0.3);
    EXPECT_DOUBLE_EQ(BalanceMonitor::recentAverage({9, 9, 1, 1, 1, 1, 1, 1, 1, 3}), 1.25); // the last eight
}

TEST_F(BalanceMonitorTest, StateWordsAtTheirThresholds)
{
    // Each row sits just below or exactly on a boundary. 0.45, 0.08 and 0.25 already take the
    // second word, and 0.8, 0.55 and 0.75 the top word, so each of these lower bounds is
    // inclusive.
    const struct {
        double memory, storage, load;
        const char *memoryWord, *storageWord, *loadWord;
    } cases[] = {
        {0.4499, 0.0799, 0.2499, "Relaxed", "Quiet", "Light"}, {0.45, 0.08, 0.25, "Stable", "Low", "Moderate"},
        {0.65, 0.25, 0.55, "Moderate", "Moderate", "Busy"},    {0.7999, 0.5499, 0.7499, "Moderate", "Moderate", "Busy"},
        {0.8, 0.55, 0.75, "Elevated", "Active", "Heavy"},      {1.0, 1.0, 1.0, "Elevated", "Active", "Heavy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memory);
        BalanceMonitorProbe::fill(m_monitor, c.memory, c.storage, c.load);
        EXPECT_EQ(m_monitor.memoryState(), QString::fromLatin1(c.memoryWord));
        EXPECT_EQ(m_monitor.storageState(), QString::fromLatin1(c.storageWord));
        EXPECT_EQ(m_monitor.loadState(), QString::fromLatin1(c.loadWord));
    }
    // Only the last eight samples count.
    BalanceMonitorProbe::fill(m_monitor, 0.9, 0.9, 0.9);
    // Fifty-two values of 0.9 followed by eight of 0.1 average to 0.1, because the older values
    // fall outside the window.
    QList<double> series(52, 0.9);
    series.append(QList<double>(8, 0.1));
    EXPECT_DOUBLE_EQ(BalanceMonitor::recentAverage(series), 0.1);
}

TEST_F(BalanceMonitorTest, StartSamplesAtOnceThenEverySecondWithOneTimer)
{
    QSignalSpy samples(&m_monitor, &BalanceMonitor::memorySamplesChanged);
    // start samples at once, before the first tick.
    m_monitor.start();
    EXPECT_EQ(samples.count(), 1);
    EXPECT_TRUE(m_monitor.isRunning());
    m_monitor.start(); // replaces the timer, never adds one
    EXPECT_EQ(samples.count(), 2);
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Waits for the first tick and then 300 ms more, giving a second timer running alongside time
    // to add extra samples.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return samples.count() >= 3; }));
    QTest::qWait(300);
    // One timer ticks at most once a second (a coarse one up to 5 % early); two would tick twice as
    // often. A slow machine may let a tick come late, never early.
    const qsizetype ticks = samples.count() - 2;
    EXPECT_LE(ticks, sinceStart.elapsed() / 950) << "after " << sinceStart.elapsed() << " ms";

    // After stop, a wait longer than one period changes neither the signal count nor the memory
    // series.
    m_monitor.stop();
    EXPECT_FALSE(m_monitor.isRunning());
    const QList<double> kept = m_monitor.memorySamples();
    const qsizetype stopped = samples.count();
    QTest::qWait(1100);
    EXPECT_EQ(samples.count(), stopped);
    EXPECT_EQ(m_monitor.memorySamples(), kept);
}
