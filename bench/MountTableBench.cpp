// What the machine's mounts cost a scan: the User Caches scan of a folder of 2,000 entries (each probed
// for its age, then measured) with the machine's own mount table, then with 1,000 more mounts made
// elsewhere (tmpfs disks in a folder the scan never enters), both in one private mount namespace of this
// process, in the same run. ratio_with_more_mounts is the figure to quote; the goal is at most 1.2.
// Needs root (or CAP_SYS_ADMIN) for the mounts: without it, it says so and measures nothing.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "core/cleaner/Cleaner.h"
#include "platform/MountTable.h"

#include "BenchSupport.h"

using namespace Qt::StringLiterals;

namespace {

using namespace quillar;
using namespace quillar::bench;

constexpr int kEntries = 2'000;
constexpr int kMoreMounts = 1'000;
constexpr int kRounds = 7;

bool buildEntries(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0)
        return false;
    for (int i = 0; i < kEntries; ++i) {
        const std::string entry = folder + "/entry" + std::to_string(i);
        if (::mkdir(entry.c_str(), 0700) != 0 || !writeSmallFile(entry + "/data.bin", 100 + i % 4000))
            return false;
    }
    return true;
}

// The median wall time of a scan of the caches folder, in milliseconds.
double scanMillis(const QString& caches)
{
    Cleaner::Target target{.path = caches, .granularity = Cleaner::Granularity::children()};
    target.olderThanDays = -1; // every entry is probed for its age, then measured, as User Caches does
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        const QList<CleanupItem> items = Cleaner::scan({target});
        times.push_back(millisSince(start));
        if (items.size() != kEntries)
            std::fprintf(stderr, "the scan proposed %lld items, not %d\n", qlonglong(items.size()), kEntries);
    }
    return median(times);
}

qsizetype mountCount()
{
    return QFile(u"/proc/self/mountinfo"_s).open(QIODevice::ReadOnly)
               ? qsizetype(Mounts::Table::read()->pointsBelow("/").size() + 1)
               : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A namespace of its own before any thread starts: a process with threads cannot leave its mounts.
    if (::unshare(CLONE_NEWNS) != 0) {
        std::printf("skipped: no private mount namespace (%s); run as root\n", strerrorname_np(errno));
        return 0;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::printf("skipped: the mounts cannot be made private (%s)\n", strerrorname_np(errno));
        return 0;
    }
    std::string base = "/tmp/quillar-mounts-bench-XXXXXX";
    if (!::mkdtemp(base.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // A home of its own, so the scan's settings are the defaults.
    const std::string home = base + "/home";
    const std::string caches = home + "/Caches";
    const std::string mounts = base + "/mounts";
    if (::mkdir(home.c_str(), 0700) != 0 || ::mkdir(mounts.c_str(), 0700) != 0 || !buildEntries(caches)) {
        std::perror("building the entries");
        return 1;
    }
    ::setenv("HOME", home.c_str(), 1);
    QCoreApplication app(argc, argv);
    const QString cachesPath = QFile::decodeName(caches.c_str());

    scanMillis(cachesPath); // warm the caches of the kernel and of the walk pool
    const qsizetype machineMounts = mountCount();
    const double machine = scanMillis(cachesPath);

    int made = 0;
    for (; made < kMoreMounts; ++made) {
        const std::string point = mounts + "/m" + std::to_string(made);
        if (::mkdir(point.c_str(), 0700) != 0 || ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k") != 0)
            break;
    }
    if (made < kMoreMounts) {
        std::printf("skipped: only %d of %d more mounts could be made (%s)\n", made, kMoreMounts,
                    strerrorname_np(errno));
        QDir(QFile::decodeName(base.c_str())).removeRecursively();
        return 0;
    }
    const qsizetype moreMounts = mountCount();
    const double withMore = scanMillis(cachesPath);

    std::printf("scan of %d entries, median of %d: %.1f ms with the machine's %lld mounts, %.1f ms with %lld\n",
                kEntries, kRounds, machine, qlonglong(machineMounts), withMore, qlonglong(moreMounts));
    std::printf("ratio_with_more_mounts: %.2f (goal: at most 1.2)\n", withMore / machine);

    for (int i = 0; i < made; ++i)
        ::umount2((mounts + "/m" + std::to_string(i)).c_str(), MNT_DETACH);
    QDir(QFile::decodeName(base.c_str())).removeRecursively();
    return 0;
}
