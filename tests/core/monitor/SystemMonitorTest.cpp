/*
 * Tests a system monitor that builds a status strip from host readings, ranks cleaning
 * recommendations from a scan snapshot of folder sizes, and rates each task category. The
 * calculations are static and are tested with tables of inputs. They are tested again through a
 * monitor on a fake host, so its stored state is covered as well: the previous processor counters
 * and the last snapshot. The scan tests run on the test's own home folder, cleared in SetUp, with
 * a fake system root that supplies a scripted tmutil. They check what the snapshot holds, when a
 * stored snapshot is reused, that only one scan runs at a time, and what a cancelled scan keeps.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "core/concurrency/Detached.h"
#include "core/format/SizeFormatter.h"
#include "core/monitor/SystemMonitor.h"
#include "platform/FileWalker.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeHostStatistics.h"
#include "support/FakeTools.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/Latch.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::FakeSystemRoot;
using quillar::test::Latch;
using H = CategoryHealth;
using Snapshot = SystemMonitor::ScanSnapshot;
using Storage = DiskAnalyzer::StorageInfo;

namespace {

// Thresholds fall on multiples of this decimal gigabyte: 2 × 10^9 bytes of caches proposes
// nothing, and one byte more does.
constexpr qint64 kGB = 1'000'000'000;

// A volume of 1,000 GB with the given share in use.
Storage disk(double usedFraction)
{
    const qint64 total = 1000 * kGB;
    // The used share is cut to whole bytes. disk(0.9999) uses 999.9 GB and leaves 0.1 GB free,
    // which the title below reports as 99% full, not 100%.
    const qint64 used = qint64(double(total) * usedFraction);
    return {.totalSpace = total, .freeSpace = total - used, .usedSpace = used, .purgeable = 0};
}

// Keeps only the ids, so order and selection can be compared without the texts.
QStringList idsOf(const QList<Recommendation>& list)
{
    QStringList ids;
    for (const Recommendation& r : list)
        ids.append(r.id);
    return ids;
}

} // namespace

// The status strip

TEST(SystemMonitorStatus, CpuLoadIsMeasuredBetweenReadingsWith32BitWrap)
{
    // The third counter is idle time and the others are busy. In the quarter-busy case the
    // counters move 10 + 10 + 5 busy against 75 idle, 25 of 100. Each difference is taken modulo
    // 2^32, so the wrapped case moves 32, 16, 320 and 0 ticks: 48 busy out of 368. A zero total,
    // as with identical counters, gives 0.
    const struct {
        const char* name;
        CpuTicks previous, current;
        double expected;
    } cases[] = {
        {"identical counters", {100, 50, 1000, 5}, {100, 50, 1000, 5}, 0.0},
        {"a quarter busy", {0, 0, 0, 0}, {10, 10, 75, 5}, 25.0},
        {"idle only", {0, 0, 0, 0}, {0, 0, 80, 0}, 0.0},
        {"every counter wrapped",
         {0xFFFFFFF0u, 0xFFFFFFF8u, 0xFFFFFF00u, 0},
         {0x10, 0x08, 0x40, 0},
         48.0 / 368.0 * 100},
        {"all busy", {1, 1, 1, 1}, {11, 11, 1, 11}, 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(SystemMonitor::cpuUsageBetween(c.previous, c.current), c.expected);
    }

    // Through the monitor: the first reading is 0, each later one covers the time since the one before,
    // and a failed reading leaves the baseline alone.
    auto host = std::make_shared<FakeHostStatistics>();
    // The monitor keeps the last good counters as its baseline. From all 1000s to
    // 1050/1000/1050/1000 is 50 busy of 100. After a missing reading, 1060/1000/1140/1000 is still
    // measured against the 1050 set: 10 busy of 100.
    SystemMonitor monitor(host);
    EXPECT_EQ(monitor.getStatus().cpuUsage, 0.0); // no counters at all: 0, no baseline
    host->update([](auto& v) { v.cpuTicks = CpuTicks{1000, 1000, 1000, 1000}; });
    EXPECT_EQ(monitor.getStatus().cpuUsage, 0.0);
    host->update([](auto& v) { v.cpuTicks = CpuTicks{1050, 1000, 1050, 1000}; });
    EXPECT_DOUBLE_EQ(monitor.getStatus().cpuUsage, 50.0);
    host->update([](auto& v) { v.cpuTicks.reset(); });
    EXPECT_EQ(monitor.getStatus().cpuUsage, 0.0);
    host->update([](auto& v) { v.cpuTicks = CpuTicks{1060, 1000, 1140, 1000}; });
    EXPECT_DOUBLE_EQ(monitor.getStatus().cpuUsage, 10.0);
}

TEST(SystemMonitorStatus, MemoryPressureFromTheKernelLevelElseFromWiredAndCompressedMemory)
{
    using P = SystemStatus::MemoryPressure;
    const qint64 physical = 1000 * 4096;
    const auto vm = [](quint64 wired, quint64 compressed) {
        return VmStatistics{.pageSize = 4096, .activePages = 999, .wiredPages = wired, .compressorPages = compressed};
    };
    // A kernel level decides whenever one is given. 1, 3 and 0 are Normal, 3 even with 900 of
    // 1,000 pages wired. Without a level, the share of wired plus compressor pages in physical
    // memory decides, and active pages do not count. 550 of 1,000 stays Normal, 560 and 750 are
    // Warning, and 760 is Critical. Missing statistics or zero physical memory give Normal.
    const struct {
        const char* name;
        std::optional<int> level;
        std::optional<VmStatistics> vm;
        qint64 physical;
        P expected;
    } cases[] = {
        {"kernel normal", 1, vm(900, 0), physical, P::Normal},
        {"kernel warning", 2, std::nullopt, 0, P::Warning},
        {"kernel critical", 4, std::nullopt, 0, P::Critical},
        {"any other level", 3, vm(900, 0), physical, P::Normal},
        {"level 0", 0, std::nullopt, 0, P::Normal},
        {"no level, 55% held", std::nullopt, vm(500, 50), physical, P::Normal},
        {"no level, 56% held", std::nullopt, vm(500, 60), physical, P::Warning},
        {"no level, 75% held", std::nullopt, vm(700, 50), physical, P::Warning},
        {"no level, 76% held", std::nullopt, vm(700, 60), physical, P::Critical},
        {"no level, no statistics", std::nullopt, std::nullopt, physical, P::Normal},
        {"no level, no physical memory", std::nullopt, vm(900, 0), 0, P::Normal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemMonitor::memoryPressureFrom(c.level, c.vm, c.physical), c.expected);
        // Checks that getStatus gives the same answer from the same three host values.
        auto host = std::make_shared<FakeHostStatistics>();
        host->update([&](auto& v) {
            v.memoryPressureLevel = c.level;
            v.vmStatistics = c.vm;
            v.physicalMemory = c.physical;
        });
        EXPECT_EQ(SystemMonitor(host).getStatus().memoryPressure, c.expected);
    }
}

TEST(SystemMonitorStatus, DiskHealthThresholdsAreExclusive)
{
    using D = SystemStatus::DiskHealth;
    const auto used = [](qint64 total, qint64 used) {
        return Storage{.totalSpace = total, .freeSpace = total - used, .usedSpace = used};
    };
    // Used over total decides, and each boundary stays on the lower side. Exactly 85 of 100 is
    // Healthy, 8,501 of 10,000 is Attention, exactly 95 is Attention and 9,501 is Issue. A zero
    // total or negative use reads as Healthy.
    const struct {
        const char* name;
        Storage storage;
        D expected;
    } cases[] = {
        {"nothing read", {}, D::Healthy},
        {"exactly 85%", used(100, 85), D::Healthy},
        {"just above 85%", used(10000, 8501), D::Attention},
        {"exactly 95%", used(100, 95), D::Attention},
        {"just above 95%", used(10000, 9501), D::Issue},
        {"full", used(100, 100), D::Issue},
        {"negative use", used(100, -5), D::Healthy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemMonitor::diskHealthFrom(c.storage), c.expected);
    }
}

TEST(SystemMonitorStatus, StorageFiguresFromTheVolumeCapacities)
{
    const auto caps = [](std::optional<qint64> total, std::optional<qint64> available,
                         std::optional<qint64> important) {
        return VolumeCapacities{total, available, important};
    };
    // Capacities are total, available and important; results are total, free, used and purgeable.
    // Free is the larger of available and important, with important capped at total, and the
    // excess over available is purgeable. Important 500 against available 300 gives 500 free and
    // 200 purgeable; 5,000 is cut to 1,000 free and 700 purgeable. Used never goes below zero, so
    // available 1,500 over a total of 1,000 gives 0 used while free stays 1,500.
    const struct {
        const char* name;
        std::optional<VolumeCapacities> capacities;
        Storage expected;
    } cases[] = {
        {"unreadable volume", std::nullopt, {0, 0, 0, 0}},
        {"no important figure: available is free", caps(1000, 300, std::nullopt), {1000, 300, 700, 0}},
        {"purgeable space counts as free", caps(1000, 300, 500), {1000, 500, 500, 200}},
        {"important above total is capped", caps(1000, 300, 5000), {1000, 1000, 0, 700}},
        {"important below available", caps(1000, 300, 100), {1000, 300, 700, 0}},
        {"available above total", caps(1000, 1500, std::nullopt), {1000, 1500, 0, 0}},
        {"no figures at all", caps(std::nullopt, std::nullopt, std::nullopt), {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiskAnalyzer::fromCapacities(c.capacities), c.expected);
    }
}

TEST(SystemMonitorStatus, StatusReadsTheStartUpVolumeOfTheMacInView)
{
    auto host = std::make_shared<FakeHostStatistics>();
    // Available 40 of 1,000 leaves 960 used, 96%, above the 95% line, hence Issue.
    host->update([](auto& v) { v.volumeCapacities = VolumeCapacities{1000, 40, std::nullopt}; });
    SystemMonitor monitor(host);
    const QDateTime before = QDateTime::currentDateTime();
    const SystemStatus status = monitor.getStatus();
    EXPECT_EQ(status.diskHealth, SystemStatus::DiskHealth::Issue);
    // lastScan is no older than the call even though no scan has run, as the empty lastScanDate at
    // the end shows.
    EXPECT_GE(status.lastScan, before);
    {
        FakeSystemRoot mac;
        EXPECT_EQ(DiskAnalyzer(host).getStorageInfo().usedSpace, 960);
        // The paths asked of the host are "/" for the status read above, then the fake root's
        // folder for the read made while it is in view.
        EXPECT_EQ(host->volumePaths(), (QStringList{u"/"_s, mac.root()}));
    }
    EXPECT_FALSE(monitor.lastScanDate());
}

TEST(SystemMonitorStatus, RawValues)
{
    // Raw values need not match the enumerator names: Warning is "Pressure" and Neutral is an em
    // dash. Parsing is case-sensitive, and an unknown string gives nullopt.
    EXPECT_EQ(rawValue(SystemStatus::MemoryPressure::Warning), u"Pressure"_s);
    EXPECT_EQ(memoryPressureFromRawValue(u"Critical"_s), SystemStatus::MemoryPressure::Critical);
    EXPECT_EQ(memoryPressureFromRawValue(u"critical"_s), std::nullopt);
    EXPECT_EQ(diskHealthFromRawValue(u"Attention"_s), SystemStatus::DiskHealth::Attention);
    EXPECT_EQ(rawValue(CategoryHealth::Neutral), QString(QChar(0x2014)));
    EXPECT_EQ(categoryHealthFromRawValue(u"OK"_s), CategoryHealth::Ok);
    EXPECT_EQ(categoryHealthFromRawValue(u"-"_s), std::nullopt);
}

// Recommendations, estimate and badges

TEST(SystemMonitorRecommendations, EveryRowWithItsTexts)
{
    using SizeFormatter::file;
    // Builds a snapshot changed by one lambda, so each row sets only the figure it tests.
    const auto single = [](auto change) {
        Snapshot s;
        change(s);
        return s;
    };
    // 12 GB is above every single-row threshold, so each row fires alone. The browser row sets
    // only the Firefox entry and not the caches total, so the caches row stays silent.
    const qint64 big = 12 * kGB;
    const struct {
        Snapshot snapshot;
        Storage storage;
        Recommendation expected;
    } cases[] = {
        {{},
         disk(0.9999),
         {u"rec.disk"_s, u"storage.largeFiles"_s, u"Disk is 99% full"_s,
          u"Find the largest files and decide what to remove"_s, file(disk(0.9999).freeSpace) + u" free"_s,
          u"externaldrive.badge.exclamationmark"_s, 0}},
        {single([&](Snapshot& s) { s.trashSize = big; }),
         disk(0.5),
         {u"rec.trash"_s, u"storage.trash"_s, u"Empty the Trash (%1)"_s.arg(file(big)),
          u"Items in the Trash still occupy disk space"_s, file(big), u"trash"_s, 1}},
        {single([&](Snapshot& s) { s.sizes[u"~/Library/Caches"_s] = big; }),
         disk(0.5),
         {u"rec.caches"_s, u"storage.userCaches"_s, u"Clear %1 of user caches"_s.arg(file(big)),
          u"Only entries older than 7 days are proposed"_s, file(big), u"folder.badge.minus"_s, 1}},
        {single([&](Snapshot& s) { s.sizes[u"~/Library/Developer/Xcode/DerivedData"_s] = big; }),
         disk(0.5),
         {u"rec.xcode"_s, u"storage.xcodeData"_s, u"Xcode DerivedData uses "_s + file(big),
          u"Build products are regenerated on the next build"_s, file(big), u"hammer.fill"_s, 2}},
        {single([&](Snapshot& s) { s.sizes[u"~/Library/Application Support/MobileSync/Backup"_s] = big; }),
         disk(0.5),
         {u"rec.backups"_s, u"storage.iosBackups"_s, u"iOS backups use "_s + file(big),
          u"Review old device backups you no longer need"_s, file(big), u"iphone"_s, 2}},
        {single([&](Snapshot& s) { s.sizes[u"~/Library/Logs"_s] = big; }),
         disk(0.5),
         {u"rec.logs"_s, u"storage.userLogs"_s, u"Clean %1 of application logs"_s.arg(file(big)),
          u"Logs are only useful while troubleshooting"_s, file(big), u"doc.text"_s, 3}},
        {single([&](Snapshot& s) { s.sizes[u"~/Library/Caches/Firefox"_s] = big; }),
         disk(0.5),
         {u"rec.browsers"_s, u"storage.browserCaches"_s, u"Clear %1 of browser caches"_s.arg(file(big)),
          u"Web caches grow without bound"_s, file(big), u"globe"_s, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.id.toStdString());
        EXPECT_EQ(SystemMonitor::recommendations(c.snapshot, c.storage, 7), QList<Recommendation>{c.expected});
    }
    // Nothing before the first scan on a roomy disk.
    EXPECT_TRUE(SystemMonitor::recommendations({}, disk(0.5), 7).isEmpty());
    // A volume never read, with a total of 0, does not count as full.
    EXPECT_TRUE(SystemMonitor::recommendations({}, {}, 7).isEmpty());
}

TEST(SystemMonitorRecommendations, SnapshotsOnlyWithAFullDisk)
{
    Snapshot s;
    s.localSnapshots = 3;
    // 90% is above the 85% line, so the disk row comes first. The snapshot row joins it with its
    // figure fixed as "Purgeable" instead of a size.
    const QList<Recommendation> full = SystemMonitor::recommendations(s, disk(0.9), 7);
    ASSERT_EQ(idsOf(full), (QStringList{u"rec.disk"_s, u"rec.snapshots"_s}));
    EXPECT_EQ(full[0].title, u"Disk is 90% full"_s);
    EXPECT_EQ(full[1], (Recommendation{u"rec.snapshots"_s, u"maint.tmSnapshots"_s, u"3 local Time Machine snapshots"_s,
                                       u"Snapshots hold deleted data until macOS thins them"_s, u"Purgeable"_s,
                                       u"clock.arrow.circlepath"_s, 0}));

    // Thirty snapshots at 80% propose nothing, yet the Maintenance rating is still Recommended:
    // the category rule counts snapshots whatever the disk use.
    s.localSnapshots = 30;
    EXPECT_TRUE(SystemMonitor::recommendations(s, disk(0.8), 7).isEmpty());
    EXPECT_EQ(SystemMonitor::categoryHealth(TaskCategory::Maintenance, s, disk(0.8), false), H::Recommended);
    // Exactly 85% is not full either.
    EXPECT_TRUE(SystemMonitor::recommendations(s, disk(0.85), 7).isEmpty());
}

TEST(SystemMonitorRecommendations, MostUrgentFourInStableOrder)
{
    Snapshot all;
    all.localSnapshots = 2;
    all.trashSize = 2 * kGB;
    all.sizes = {{u"~/Library/Caches"_s, 3 * kGB},
                 {u"~/Library/Developer/Xcode/DerivedData"_s, 6 * kGB},
                 {u"~/Library/Application Support/MobileSync/Backup"_s, 11 * kGB},
                 {u"~/Library/Logs"_s, kGB},
                 {u"~/Library/Caches/Google"_s, 2 * kGB}};
    // Priorities are 0 for disk and snapshots, 1 for trash and caches, 2 for Xcode and backups,
    // and 3 for logs and browsers. The list is sorted by priority and cut to four, so on a 90%
    // disk both 0s and the first two 1s remain.
    EXPECT_EQ(idsOf(SystemMonitor::recommendations(all, disk(0.9), 7)),
              (QStringList{u"rec.disk"_s, u"rec.snapshots"_s, u"rec.trash"_s, u"rec.caches"_s}));
    // Equal priorities keep the table's order.
    EXPECT_EQ(idsOf(SystemMonitor::recommendations(all, disk(0.5), 7)),
              (QStringList{u"rec.trash"_s, u"rec.caches"_s, u"rec.xcode"_s, u"rec.backups"_s}));
    // With trash, the caches total and DerivedData gone, the browser row still fires. It reads the
    // 2 GB Google entry, not the caches total. The two snapshots stay out because the disk is only
    // half used.
    all.trashSize = 0;
    all.sizes.remove(u"~/Library/Caches"_s);
    all.sizes.remove(u"~/Library/Developer/Xcode/DerivedData"_s);
    EXPECT_EQ(idsOf(SystemMonitor::recommendations(all, disk(0.5), 7)),
              (QStringList{u"rec.backups"_s, u"rec.logs"_s, u"rec.browsers"_s}));
}

TEST(SystemMonitorRecommendations, ThresholdsAreExclusiveAndBrowsersCountOnlyTheirSixFolders)
{
    const auto ids = [](QHash<QString, qint64> sizes, qint64 trash = 0) {
        Snapshot s;
        s.sizes = std::move(sizes);
        s.trashSize = trash;
        return idsOf(SystemMonitor::recommendations(s, disk(0.5), 7));
    };
    // Every threshold is strict. Exactly 2 GB of caches, 1 GB of trash, 500 MB of logs, 5 GB of
    // DerivedData or 10 GB of backups proposes nothing.
    EXPECT_EQ(ids({{u"~/Library/Caches"_s, 2 * kGB}}), QStringList{});
    EXPECT_EQ(ids({{u"~/Library/Caches"_s, 2 * kGB + 1}}), QStringList{u"rec.caches"_s});
    EXPECT_EQ(ids({}, kGB), QStringList{});
    EXPECT_EQ(ids({}, kGB + 1), QStringList{u"rec.trash"_s});
    EXPECT_EQ(ids({{u"~/Library/Logs"_s, 500'000'000}}), QStringList{});
    EXPECT_EQ(ids({{u"~/Library/Developer/Xcode/DerivedData"_s, 5 * kGB}}), QStringList{});
    EXPECT_EQ(ids({{u"~/Library/Application Support/MobileSync/Backup"_s, 10 * kGB}}), QStringList{});

    // The six folders add up; other browsers and deeper keys add nothing.
    const QHash<QString, qint64> browsers = {
        {u"~/Library/Caches/com.apple.Safari"_s, 200'000'000},
        {u"~/Library/Caches/Google"_s, 200'000'000},
        {u"~/Library/Caches/Firefox"_s, 200'000'000},
        {u"~/Library/Caches/Microsoft Edge"_s, 200'000'000},
        {u"~/Library/Caches/BraveSoftware"_s, 100'000'000},
        {u"~/Library/Caches/company.thebrowser.Browser"_s, 100'000'000},
        {u"~/Library/Caches/com.operasoftware.Opera"_s, 5 * kGB},
        {u"~/Library/Caches/Google/Chrome"_s, 5 * kGB},
    };
    // The six counted folders hold 4 × 200 MB + 2 × 100 MB, exactly 1 GB, which is not above the
    // line. The Opera cache and the deeper Google/Chrome key, 5 GB each, add nothing.
    EXPECT_EQ(ids(browsers), QStringList{});
    QHash<QString, qint64> more = browsers;
    // One more byte in any of the six lifts the sum over 1 GB.
    more[u"~/Library/Caches/BraveSoftware"_s] += 1;
    EXPECT_EQ(ids(more), QStringList{u"rec.browsers"_s});
}

TEST(SystemMonitorRecommendations, ReclaimableEstimateAndTheBadges)
{
    // The estimate adds only the caches total, logs and trash: 5 + 7 + 11 = 23, leaving out the
    // 1,000 bytes of Downloads.
    EXPECT_EQ(SystemMonitor::reclaimableEstimate(Snapshot{}), 0);
    Snapshot s;
    s.sizes = {{u"~/Library/Caches"_s, 5}, {u"~/Library/Logs"_s, 7}, {u"~/Downloads"_s, 1000}};
    s.trashSize = 11;
    EXPECT_EQ(SystemMonitor::reclaimableEstimate(s), 23);

    const auto with = [](auto change) {
        Snapshot s;
        change(s);
        return s;
    };
    const Snapshot empty;
    const Snapshot bigCaches = with([](Snapshot& s) { s.sizes[u"~/Library/Caches"_s] = 2 * kGB + 1; });
    const Snapshot bigTrash = with([](Snapshot& s) { s.trashSize = kGB + 1; });
    const auto derived = [&](qint64 bytes) {
        return with([&](Snapshot& s) { s.sizes[u"~/Library/Developer/Xcode/DerivedData"_s] = bytes; });
    };
    const auto agents = [&](int n) { return with([&](Snapshot& s) { s.launchAgentCount = n; }); };
    const auto snapshots = [&](int n) { return with([&](Snapshot& s) { s.localSnapshots = n; }); };
    // Storage is Attention above 90% used, even with big caches; otherwise big caches or trash
    // make it Recommended. SystemHealth and Network rate Ok, and Apps, Security and Tweaks
    // Neutral, for the inputs given here. Maintenance needs 5 snapshots. DevEnvironment is
    // Attention above 20 GB of DerivedData, Recommended at 20 GB, Ok at 5 GB with the Xcode flag,
    // and Neutral with no flag and nothing measured. Background is Attention above 20 agents,
    // Recommended from 9, and Ok at 8.
    const struct {
        const char* name;
        TaskCategory category;
        Snapshot snapshot;
        Storage storage;
        bool xcode;
        H expected;
    } cases[] = {
        {"storage 91% used", TaskCategory::Storage, bigCaches, disk(0.91), false, H::Attention},
        {"storage exactly 90%", TaskCategory::Storage, empty, disk(0.9), false, H::Ok},
        {"storage big caches", TaskCategory::Storage, bigCaches, disk(0.5), false, H::Recommended},
        {"storage big trash", TaskCategory::Storage, bigTrash, disk(0.5), false, H::Recommended},
        {"storage unread volume", TaskCategory::Storage, empty, {}, false, H::Ok},
        {"system health", TaskCategory::SystemHealth, bigCaches, disk(0.99), true, H::Ok},
        {"maintenance 4 snapshots", TaskCategory::Maintenance, snapshots(4), disk(0.5), false, H::Ok},
        {"maintenance 5 snapshots", TaskCategory::Maintenance, snapshots(5), disk(0.5), false, H::Recommended},
        {"apps", TaskCategory::Apps, bigCaches, disk(0.99), true, H::Neutral},
        {"network", TaskCategory::Network, empty, {}, false, H::Ok},
        {"security", TaskCategory::Security, empty, {}, true, H::Neutral},
        {"dev over 20 GB", TaskCategory::DevEnvironment, derived(20 * kGB + 1), {}, false, H::Attention},
        {"dev exactly 20 GB", TaskCategory::DevEnvironment, derived(20 * kGB), {}, false, H::Recommended},
        {"dev exactly 5 GB, Xcode folder", TaskCategory::DevEnvironment, derived(5 * kGB), {}, true, H::Ok},
        {"dev no Xcode folder", TaskCategory::DevEnvironment, empty, {}, false, H::Neutral},
        {"background 21 agents", TaskCategory::Background, agents(21), {}, false, H::Attention},
        {"background 20 agents", TaskCategory::Background, agents(20), {}, false, H::Recommended},
        {"background 9 agents", TaskCategory::Background, agents(9), {}, false, H::Recommended},
        {"background 8 agents", TaskCategory::Background, agents(8), {}, false, H::Ok},
        {"tweaks", TaskCategory::Tweaks, empty, {}, false, H::Neutral},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemMonitor::categoryHealth(c.category, c.snapshot, c.storage, c.xcode), c.expected);
    }
}

// The scan, on the test's own home folder with a fake tmutil

class SystemMonitorScan : public ::testing::Test {
protected:
    // Removes the three top folders the scan reads, so each test starts from an empty home.
    // Scripts tmutil to print two snapshot names among other lines and to exit with code 1.
    void SetUp() override
    {
        m_home = PathUtil::home();
        for (const QString& folder : {u"Library"_s, u".Trash"_s, u"Downloads"_s})
            QDir(m_home + u'/' + folder).removeRecursively();
        m_mac.tool(u"/usr/bin/tmutil"_s)
            .prints("Snapshots for volume group containing disk /:\n"
                    "com.apple.TimeMachine.2026-12-01-101010.local\n\n"
                    "com.apple.TimeMachine.2026-12-02-101010.local\n"
                    "something else\n")
            .exitsWith(1);
        // A half-used 1,000 GB volume keeps the disk and storage rules quiet until a test changes
        // it.
        m_host->update([](auto& v) { v.volumeCapacities = VolumeCapacities{1000 * kGB, 500 * kGB, std::nullopt}; });
    }
    // The hook is set through a static setter, so it would outlive the cancellation test unless
    // cleared here.
    void TearDown() override { FileWalker::setBeforeOpenFolderHookForTesting({}); }

    QString path(const QString& relative) const { return m_home + u'/' + relative; }
    // Returns the bytes the file occupies on disk, not its written size, because the scan's
    // figures are compared against allocated space.
    qint64 file(const QString& relative, qint64 size)
    {
        test::writeFile(path(relative), size);
        return test::allocatedBytes(path(relative));
    }

    QString m_home;
    FakeSystemRoot m_mac;
    std::shared_ptr<FakeHostStatistics> m_host = std::make_shared<FakeHostStatistics>();
    SystemMonitor m_monitor{m_host};
};

TEST_F(SystemMonitorScan, MeasuresTheWellKnownFoldersAndCountsAgentsAndSnapshots)
{
    // The snapshot keeps a total for the caches folder and one size per top-level entry in it.
    // Nested files such as sub/deeper/x count toward their entry.
    const qint64 safari = file(u"Library/Caches/com.apple.Safari/Cache.db"_s, 40000) +
                          file(u"Library/Caches/com.apple.Safari/sub/deeper/x"_s, 9000);
    const qint64 editor = file(u"Library/Caches/com.example.Editor"_s, 5000); // a file entry
    test::makeFolder(path(u"Library/Caches/Empty"_s));
    test::makeSymlink(path(u"Downloads"_s), path(u"Library/Caches/link"_s)); // never followed
    const qint64 logs = file(u"Library/Logs/a.log"_s, 3000) + file(u"Library/Logs/Old/b.log"_s, 3000);
    const qint64 derived = file(u"Library/Developer/Xcode/DerivedData/App/Build/o"_s, 70000);
    const qint64 downloads = file(u"Downloads/setup.dmg"_s, 100000);
    const qint64 trash = file(u".Trash/old.zip"_s, 20000);
    for (int i = 0; i < 9; ++i)
        file(u"Library/LaunchAgents/com.example.agent%1.plist"_s.arg(i), 10);
    file(u"Library/LaunchAgents/notes.txt"_s, 10);
    file(u"Library/LaunchAgents/x.plist.bak"_s, 10);

    const QDateTime before = QDateTime::currentDateTime();
    // Forced, with a maximum age of 300 s; a forced scan runs whatever the age of the stored
    // snapshot.
    ASSERT_TRUE(m_monitor.refreshScan(true, 300));

    const Snapshot s = m_monitor.snapshot();
    // Each listed folder is present even when missing, with size 0. The symlink to Downloads adds
    // 0 to the caches, though Downloads itself holds 100,000 bytes.
    const QHash<QString, qint64> expected = {
        {u"~/Library/Caches"_s, safari + editor},
        {u"~/Library/Caches/com.apple.Safari"_s, safari},
        {u"~/Library/Caches/com.example.Editor"_s, editor},
        {u"~/Library/Caches/Empty"_s, 0},
        {u"~/Library/Caches/link"_s, 0},
        {u"~/Library/Logs"_s, logs},
        {u"~/Library/Developer/Xcode/DerivedData"_s, derived},
        {u"~/Library/Developer/Xcode/Archives"_s, 0},
        {u"~/Library/Developer/Xcode/iOS DeviceSupport"_s, 0},
        {u"~/Library/Application Support/MobileSync/Backup"_s, 0},
        {u"~/Library/Containers/com.apple.mail/Data/Library/Mail Downloads"_s, 0},
        {u"~/Downloads"_s, downloads},
    };
    EXPECT_EQ(s.sizes, expected);
    EXPECT_EQ(s.launchAgentCount, 9);
    EXPECT_EQ(s.trashSize, trash);
    EXPECT_EQ(s.localSnapshots, 2); // counted whatever the exit code
    ASSERT_TRUE(m_monitor.lastScanDate());
    EXPECT_GE(*m_monitor.lastScanDate(), before);
    // tmutil runs once per scan with listlocalsnapshots on the root volume.
    const auto calls = m_mac.calls(u"/usr/bin/tmutil"_s);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments, (QStringList{u"listlocalsnapshots"_s, u"/"_s}));

    // The readers work on the stored snapshot and fresh volume figures.
    EXPECT_EQ(m_monitor.reclaimableEstimate(), safari + editor + logs + trash);
    // DerivedData and Downloads stay out of the estimate above. Nine agents rate Background as
    // Recommended, and a small DerivedData rates DevEnvironment Ok.
    EXPECT_EQ(m_monitor.categoryHealth(TaskCategory::Background), H::Recommended);
    EXPECT_EQ(m_monitor.categoryHealth(TaskCategory::DevEnvironment), H::Ok);
    EXPECT_EQ(m_monitor.categoryHealth(TaskCategory::Storage), H::Ok);
    EXPECT_TRUE(m_monitor.getRecommendations().isEmpty());
    // Available 60 GB of 1,000 is 94% used. Above 90% the Storage rating turns to Attention, and
    // above 85% the disk row appears with the two snapshots counted in the scan.
    m_host->update([](auto& v) { v.volumeCapacities = VolumeCapacities{1000 * kGB, 60 * kGB, std::nullopt}; });
    EXPECT_EQ(m_monitor.categoryHealth(TaskCategory::Storage), H::Attention);
    EXPECT_EQ(idsOf(m_monitor.getRecommendations()), (QStringList{u"rec.disk"_s, u"rec.snapshots"_s}));
}

TEST_F(SystemMonitorScan, AnEmptyHomeAndAMissingToolGiveZeros)
{
    // Removing the scripted tool makes its run fail, which gives zero snapshots rather than a
    // failed scan.
    QFile::remove(m_mac.physical(u"/usr/bin/tmutil"_s));
    // Before any scan the readers work from an empty snapshot.
    EXPECT_EQ(m_monitor.reclaimableEstimate(), 0);
    EXPECT_EQ(m_monitor.categoryHealth(TaskCategory::DevEnvironment), H::Neutral);
    ASSERT_TRUE(m_monitor.refreshScan(false, 300)); // nothing stored yet: old enough
    const Snapshot s = m_monitor.snapshot();
    EXPECT_EQ(s.sizes.value(u"~/Library/Caches"_s, -1), 0);
    // With no entries inside Caches, the snapshot holds only the caches total plus one size per
    // scanned path.
    EXPECT_EQ(s.sizes.size(), 1 + SystemMonitor::scannedPaths().size());
    EXPECT_EQ(s.launchAgentCount, 0);
    EXPECT_EQ(s.trashSize, 0);
    EXPECT_EQ(s.localSnapshots, 0);
}

TEST_F(SystemMonitorScan, AFreshSnapshotIsKeptUnlessForced)
{
    ASSERT_TRUE(m_monitor.refreshScan(false, 300));
    const Snapshot first = m_monitor.snapshot();
    // Adds trash after the first scan, so any scan that runs again will show it.
    file(u".Trash/new.zip"_s, 50000);

    // A snapshot younger than 300 s is kept: the call returns false and tmutil does not run again.
    EXPECT_FALSE(m_monitor.refreshScan(false, 300));
    EXPECT_EQ(m_monitor.snapshot(), first);
    EXPECT_EQ(m_mac.calls().size(), 1);

    // A snapshot older than the maximum age is replaced; so is any with force.
    QTest::qWait(20);
    // After 20 ms the snapshot is older than a 0.01 s limit, so it is replaced and now holds the
    // new trash.
    EXPECT_TRUE(m_monitor.refreshScan(false, 0.01));
    EXPECT_GT(m_monitor.snapshot().trashSize, 0);
    EXPECT_TRUE(m_monitor.refreshScan(true, 300));
    // Three tmutil runs in all: the first scan, the aged one and the forced one.
    EXPECT_EQ(m_mac.calls().size(), 3);
}

TEST_F(SystemMonitorScan, OneScanAtATimeAndTheOtherRequestNeitherWaitsNorQueues)
{
    // A one-second tmutil keeps the first scan busy at its last step long enough for the other
    // requests to arrive.
    m_mac.tool(u"/usr/bin/tmutil"_s).sleeps(1.0);
    auto first = detached(TaskPriority::Utility, [this] { return m_monitor.refreshScan(true, 300); });
    ASSERT_TRUE(m_mac.waitForCalls(1)); // the first scan is at its last step

    // Both refusals, from another thread and from this one with force and a zero age, return false
    // at once. Neither runs tmutil, which is called only once.
    auto second = detached(TaskPriority::Utility, [this] { return m_monitor.refreshScan(true, 300); });
    EXPECT_FALSE(second.result());
    EXPECT_FALSE(m_monitor.refreshScan(true, 0));
    EXPECT_FALSE(first.isFinished()); // the refusals did not wait for it
    // The date is set only when the running scan finishes.
    EXPECT_FALSE(m_monitor.lastScanDate());

    EXPECT_TRUE(first.result());
    EXPECT_TRUE(m_monitor.lastScanDate());
    EXPECT_EQ(m_mac.calls().size(), 1);
    // The flag was cleared: the next forced scan runs.
    m_mac.tool(u"/usr/bin/tmutil"_s).sleeps(0);
    EXPECT_TRUE(m_monitor.refreshScan(true, 300));
}

TEST_F(SystemMonitorScan, ACancelledScanStoresWhatItHadAndStillCountsTheRest)
{
    // Two cache entries, a log, an agent and a trash file nested two folders deep leave the scan
    // work both before and after the point of cancelling.
    for (const QString& entry : {u"A"_s, u"B"_s})
        file(u"Library/Caches/"_s + entry + u"/inner/data"_s, 8000);
    file(u"Library/Logs/app.log"_s, 8000);
    file(u"Library/LaunchAgents/one.plist"_s, 10);
    const qint64 trash = file(u".Trash/deep/folder/old.zip"_s, 30000);

    // Cancel the scan while it measures its first cache entry.
    Latch reached, cancelled;
    // The first folder opened blocks until the test has cancelled the scan. Later opens return at
    // once, so the rest of the scan proceeds.
    FileWalker::setBeforeOpenFolderHookForTesting([&](const QString&) {
        if (reached.isOpen())
            return;
        reached.open();
        cancelled.wait();
    });
    auto scan = detached(TaskPriority::Utility, [this] { return m_monitor.refreshScan(true, 300); });
    ASSERT_TRUE(reached.wait());
    // Cancelling before releasing the hook makes the cancel land while the scan is inside its
    // first cache entry.
    scan.cancel();
    cancelled.open();
    // A cancelled scan still reports success and stores its snapshot.
    EXPECT_TRUE(scan.result());

    const Snapshot s = m_monitor.snapshot();
    // One cache entry begun, none after it, no scanned folder; the total is stored all the same.
    EXPECT_EQ(s.sizes.size(), 2);
    EXPECT_TRUE(s.sizes.contains(u"~/Library/Caches"_s));
    EXPECT_FALSE(s.sizes.contains(u"~/Library/Logs"_s));
    // The agent count and the trash size are still measured after the cancel, the trash down to
    // its nested file.
    EXPECT_EQ(s.launchAgentCount, 1);
    EXPECT_EQ(s.trashSize, trash);
    EXPECT_EQ(s.localSnapshots, 0); // tmutil's run is cancelled
    EXPECT_TRUE(m_monitor.lastScanDate());
    // The stored snapshot counts as fresh, so a request without force is refused and a forced one
    // runs.
    EXPECT_FALSE(m_monitor.refreshScan(false, 300));
    EXPECT_TRUE(m_monitor.refreshScan(true, 300));
}
