/*
 * Tests the Linux host statistics parsers on hand-written /proc and sysfs text, then on the live
 * machine. The parsers are static functions that take text, so each result can be checked exactly;
 * an empty optional means the input was unusable. The thermal test builds a fake tree of
 * thermal-zone folders, and the last test reads the real files through a default-constructed
 * instance.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/linux/HostStatisticsLinux.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"

using namespace Qt::StringLiterals;
using namespace quillar;

// Traced from the first case: system 45 is 40 plus irq 3 plus softirq 2, idle 1007 is 1000 plus
// iowait 7, and the guest fields are not added to user. 4294967306 is 2^32 + 10, so only 10
// survives. Fewer than four numbers, a non-number or no aggregate "cpu" line gives nothing.
TEST(HostStatisticsLinux, CpuLineFoldsIowaitIrqAndStealAndKeepsThe32BitWrap)
{
    const struct {
        const char* name;
        QByteArray stat;
        std::optional<CpuTicks> expected;
    } cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"all fields", "cpu  100 5 40 1000 7 3 2 50 9 1\ncpu0 1 1 1 1 1 1 1 1 1 1\n",
         CpuTicks{.user = 100, .system = 45, .idle = 1007, .nice = 5}},
        {"four fields only", "intr 1\ncpu 10 20 30 40\n", CpuTicks{.user = 10, .system = 30, .idle = 40, .nice = 20}},
        {"counter past 2^32 keeps its low bits", "cpu 4294967306 0 0 0 0 0 0 0 0 0\n",
         CpuTicks{.user = 10, .system = 0, .idle = 0, .nice = 0}},
        {"no aggregate line", "cpu0 1 2 3 4\n", std::nullopt},
        {"too few fields", "cpu 1 2 3\n", std::nullopt},
        {"not a number", "cpu 1 x 3 4\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HostStatisticsLinux::parseCpuTicks(c.stat), c.expected);
    }
}

// From the cases: a some avg10 of 10.00 or more gives 2, a full avg10 of 5.00 or more gives 4, and
// anything lower gives 1. A missing full line is accepted, but a missing some line gives nothing.
TEST(HostStatisticsLinux, PressureLevelsFromTheTenSecondStallAverages)
{
    // Builds a two-line pressure text; only the avg10 values vary between cases.
    const auto psi = [](const char* some, const char* full) {
        return "some avg10="_ba + some + " avg60=0.00 avg300=0.00 total=1\nfull avg10="_ba + full +
               " avg60=0.00 avg300=0.00 total=1\n"_ba;
    };
    const struct {
        const char* name;
        QByteArray text;
        std::optional<int> expected;
    } cases[] = {
        {"idle", psi("0.00", "0.00"), 1},
        {"some just below the warning", psi("9.99", "4.99"), 1},
        {"some at the warning", psi("10.00", "0.00"), 2},
        {"full at the critical mark", psi("10.00", "5.00"), 4},
        {"full alone is enough", psi("0.00", "5.00"), 4},
        {"no full line (older kernels)", "some avg10=12.50 avg60=0.00 avg300=0.00 total=1\n", 2},
        {"no some line", "full avg10=50.00 avg60=0.00 avg300=0.00 total=1\n", std::nullopt},
        {"garbage", "nothing here\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HostStatisticsLinux::parseMemoryPressure(c.text), c.expected);
    }
}

// Kilobytes become pages by dividing by the 4 kB page size: Active 800000 kB gives 200000 pages,
// and Zswap 40000 kB gives 10000. The vmstat pgpgin 4000 and pgpgout 8000 become 1000 and 2000
// pages; pswpin is not used.
TEST(HostStatisticsLinux, MemoryAndPagingFiguresBecomePages)
{
    const QByteArray meminfo = "MemTotal:       16000000 kB\n"
                               "Active:           800000 kB\n"
                               "Unevictable:        4000 kB\n"
                               "Mlocked:            4000 kB\n"
                               "SUnreclaim:        20000 kB\n"
                               "KernelStack:        8000 kB\n"
                               "PageTables:         8000 kB\n"
                               "Zswap:             40000 kB\n";
    const QByteArray vmstat = "nr_free_pages 1\npgpgin 4000\npgpgout 8000\npswpin 3\n";
    const auto stats = HostStatisticsLinux::parseVmStatistics(meminfo, vmstat, 4096);
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, (VmStatistics{.pageSize = 4096,
                                    .activePages = 200000,
                                    .wiredPages = 10000, // 4000 + 20000 + 8000 + 8000 KiB, Mlocked not twice
                                    .compressorPages = 10000,
                                    .pageIns = 1000,
                                    .pageOuts = 2000}));

    // Without zswap there is no compressed pool; without the paging counters there are no statistics.
    EXPECT_EQ(HostStatisticsLinux::parseVmStatistics("Active: 4 kB\n", vmstat, 4096)->compressorPages, 0u);
    EXPECT_FALSE(HostStatisticsLinux::parseVmStatistics(meminfo, "pgpgin 1\n", 4096));
    EXPECT_FALSE(HostStatisticsLinux::parseVmStatistics("", vmstat, 4096));
    // A page size of 0 gives no statistics, as do empty meminfo and vmstat without pgpgout.
    EXPECT_FALSE(HostStatisticsLinux::parseVmStatistics(meminfo, vmstat, 0));
}

// A zone's state comes from the most severe trip its temperature has reached; reaching a trip
// exactly counts. From the cases: active gives Fair, passive gives Serious, and hot or critical
// gives Critical. The hottest zone decides, and a missing folder gives Nominal.
TEST(HostStatisticsLinux, ThermalStateIsTheMostSevereTripPassed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // Each zone is a folder with a temp file and numbered trip_point_N_temp and trip_point_N_type
    // files, one line each; calling it again rewrites an existing zone.
    const auto zone = [&](const QString& name, const QByteArray& temp, QList<std::pair<QByteArray, QByteArray>> trips) {
        const QString folder = root + u'/' + name;
        test::makeFolder(folder);
        test::writeContent(folder + u"/temp"_s, temp + '\n');
        for (int i = 0; i < trips.size(); ++i) {
            test::writeContent(folder + u"/trip_point_%1_temp"_s.arg(i), trips[i].first + '\n');
            test::writeContent(folder + u"/trip_point_%1_type"_s.arg(i), trips[i].second + '\n');
        }
    };
    EXPECT_EQ(HostStatisticsLinux::thermalStateOfZones(root + u"/missing"_s), ThermalState::Nominal);

    zone(u"thermal_zone0"_s, "45000", {{"50000", "active"}, {"90000", "passive"}, {"105000", "critical"}});
    // A trip at 0 is unset on many drivers and never counts as passed.
    zone(u"thermal_zone1"_s, "30000", {{"0", "hot"}, {"-1", "critical"}});
    // zone0 at 45000 is below all its trips, and zone1's trips at 0 and -1 do not count, so the
    // state is Nominal.
    EXPECT_EQ(HostStatisticsLinux::thermalStateOfZones(root), ThermalState::Nominal);

    zone(u"thermal_zone0"_s, "50000", {{"50000", "active"}, {"90000", "passive"}, {"105000", "critical"}});
    EXPECT_EQ(HostStatisticsLinux::thermalStateOfZones(root), ThermalState::Fair);

    // A second, hotter zone decides; an unreadable temperature leaves its zone out.
    zone(u"thermal_zone2"_s, "95000", {{"60000", "active"}, {"92000", "passive"}});
    // With its critical trip at 1000, zone3 would decide if its temperature were read; Serious
    // shows the zone was left out.
    zone(u"thermal_zone3"_s, "n/a", {{"1000", "critical"}});
    EXPECT_EQ(HostStatisticsLinux::thermalStateOfZones(root), ThermalState::Serious);

    zone(u"thermal_zone4"_s, "110000", {{"100000", "hot"}});
    EXPECT_EQ(HostStatisticsLinux::thermalStateOfZones(root), ThermalState::Critical);
    // The constructor's second argument is the thermal root, so the instance reaches the same
    // answer as the static function.
    EXPECT_EQ(HostStatisticsLinux(u"/proc"_s, root).thermalState(), ThermalState::Critical);
}

// The real files of this machine: every reading the monitors rely on is there and sane.
TEST(HostStatisticsLinux, ReadsThisMachine)
{
    // Checks only loose limits that hold on any working Linux machine, since the real values vary.
    HostStatisticsLinux host;
    const auto first = host.cpuTicks();
    ASSERT_TRUE(first);
    EXPECT_GT(quint64(first->user) + first->system + first->idle + first->nice, 0u);
    const auto vm = host.vmStatistics();
    ASSERT_TRUE(vm);
    EXPECT_GT(vm->activePages, 0u);
    // Total physical memory must exceed the bytes in active pages, which shows both figures use
    // the same units.
    EXPECT_GT(host.physicalMemory(), qint64(vm->activePages * vm->pageSize));
    EXPECT_GE(host.processorCount(), 1);
    const auto volume = host.volumeCapacities(u"/"_s);
    ASSERT_TRUE(volume);
    EXPECT_GT(volume->total.value_or(0), 0);
    EXPECT_LE(volume->available.value_or(-1), *volume->total);
    EXPECT_FALSE(volume->availableForImportantUsage);
    EXPECT_FALSE(host.volumeCapacities(u"/no/such/folder"_s));
    // A kernel without pressure information gives nothing, never a made-up level.
    if (const auto level = host.memoryPressureLevel()) {
        EXPECT_TRUE(*level == 1 || *level == 2 || *level == 4);
    }
    // A missing proc root gives no ticks rather than zeros.
    EXPECT_FALSE(HostStatisticsLinux(u"/no/such/proc"_s).cpuTicks());
}
