// What the machine's mounts cost the product's two whole jobs: an analysis of every task of the catalogue
// (what --analyze-all runs) against a simulated Mac, and a removal of 300 items, for good and to the Trash;
// each with the machine's own mounts, then with 2,000 more (1,000 tmpfs disks and 1,000 bind mounts, in a
// folder no task looks into), both in one private mount namespace of this process. The two states take
// turns, round after round, each measured a few seconds after the mounts changed, so that both see the same
// machine load; each ratio (with more mounts over without, medians) is the figure to quote. Goal: at most
// 1.2 for each.
// Needs root (or CAP_SYS_ADMIN) for the mounts: without it, it says so and measures nothing.
//
//     build/bench/ManyMountsBench [rounds]

#include <algorithm>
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

#include "catalog/TaskDefinitions.h"
#include "core/cleaner/Cleaner.h"
#include "platform/MountTable.h"
#include "platform/TrashFolders.h"
#include "selftest/AnalyzeAllMode.h"
#include "support/FixtureMac.h"

#include "BenchSupport.h"

using namespace Qt::StringLiterals;

namespace {

using namespace quillar;
using namespace quillar::bench;

constexpr int kItems = 300;
constexpr int kMoreMounts = 2'000;
constexpr int kDefaultRounds = 5;

struct Times {
    std::vector<double> analysis;
    std::vector<double> removal;
    std::vector<double> trashing;
};

// kItems folders, each with a small file, below folder; false when they could not all be made.
bool buildItems(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0700);
    for (int i = 0; i < kItems; ++i) {
        const std::string entry = folder + "/bench-entry" + std::to_string(i);
        if (::mkdir(entry.c_str(), 0700) != 0 || !writeSmallFile(entry + "/data.bin", 100 + i * 13 % 4000))
            return false;
    }
    return true;
}

QList<CleanupItem> itemsIn(const std::string& folder)
{
    return Cleaner::scan(
        {Cleaner::Target{.path = QFile::decodeName(folder.c_str()), .granularity = Cleaner::Granularity::children()}});
}

// Takes what a round moved to the home trash out of it again, so that every round's analysis finds the
// fixture's Trash as it was.
void clearTrashedItems()
{
    const QString root = TrashFolders::freedesktopRoot();
    for (const QString& part : {u"/files"_s, u"/info"_s}) {
        QDir folder(root + part);
        for (const QString& name : folder.entryList({u"bench-entry*"_s}, QDir::AllEntries | QDir::Hidden)) {
            QDir(folder.filePath(name)).removeRecursively();
            QFile::remove(folder.filePath(name));
        }
    }
}

// One round of the three jobs; false when one of them did not do all it should.
bool round(const std::string& scratch, Times& times)
{
    qsizetype lines = 0;
    auto start = Clock::now();
    AnalyzeAllMode::run(TaskDefinitions::all(), [&lines](const QString&) { ++lines; }, {});
    times.analysis.push_back(millisSince(start));

    const std::string removal = scratch + "/removal";
    if (!buildItems(removal))
        return false;
    QList<CleanupItem> items = itemsIn(removal);
    start = Clock::now();
    const Cleaner::Outcome removed = Cleaner::deleteItems(items, DeletionMode::Permanent, {});
    times.removal.push_back(millisSince(start));

    if (!buildItems(removal))
        return false;
    items = itemsIn(removal);
    start = Clock::now();
    const Cleaner::Outcome trashed = Cleaner::deleteItems(items, DeletionMode::Trash, {});
    times.trashing.push_back(millisSince(start));
    clearTrashedItems();

    if (lines < 10 || removed.removed != kItems || trashed.removed != kItems) {
        std::fprintf(stderr, "a round fell short: %lld lines, %lld removed, %lld trashed\n", qlonglong(lines),
                     qlonglong(removed.removed), qlonglong(trashed.removed));
        return false;
    }
    return true;
}

// Makes the more mounts below folder: half tmpfs disks, half bind mounts of one folder. The number made.
int mountMore(const std::string& folder)
{
    const std::string source = folder + "/source";
    ::mkdir(source.c_str(), 0700);
    for (int i = 0; i < kMoreMounts; ++i) {
        const std::string point = folder + "/m" + std::to_string(i);
        ::mkdir(point.c_str(), 0700);
        const bool made = i % 2 == 0 ? ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k") == 0
                                     : ::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!made)
            return i;
    }
    return kMoreMounts;
}

void unmountMore(const std::string& folder, int made)
{
    for (int i = 0; i < made; ++i)
        ::umount2((folder + "/m" + std::to_string(i)).c_str(), MNT_DETACH);
}

// The cost of the table itself with the more mounts made: reading /proc/self/mountinfo (the kernel's
// share), parsing it, and the look-ups a walk makes, medians in microseconds.
void tableFigures()
{
    std::vector<double> reads, parses, lookups;
    qsizetype lines = 0;
    for (int i = 0; i < 50; ++i) {
        auto start = Clock::now();
        QFile file(u"/proc/self/mountinfo"_s);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray text = file.readAll();
        reads.push_back(millisSince(start) * 1000);
        lines = text.count('\n');
        start = Clock::now();
        const Mounts::Table table(text);
        parses.push_back(millisSince(start) * 1000);
        start = Clock::now();
        qsizetype found = 0;
        for (int j = 0; j < 1000; ++j)
            found += table.farDiskOf("/home/someone/Library/Caches/com.example.app/data/entry").has_value() ? 1 : 0;
        lookups.push_back(millisSince(start));
        if (found != 0)
            std::fprintf(stderr, "a path on the root disk was taken for a far one\n");
    }
    std::printf("table of %lld lines: read %.0f us, parsed in %.0f us, a look-up of a path %.2f us\n", qlonglong(lines),
                median(reads), median(parses), median(lookups));
}

// Making or taking away thousands of mounts leaves the kernel work for the next moments that slows
// whatever runs then: each state is measured once it is done.
void settle()
{
    ::sleep(3);
}

qsizetype mountCount()
{
    return Mounts::Table::current()->pointsBelow("/").size() + 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    // A namespace of its own before any thread starts: a process with threads cannot leave its mounts.
    if (::unshare(CLONE_NEWNS) != 0) {
        std::printf("skipped: no private mount namespace (%s); run as root\n", strerrorname_np(errno));
        return 0;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::printf("skipped: the mounts cannot be made private (%s)\n", strerrorname_np(errno));
        return 0;
    }
    std::string base = "/tmp/quillar-many-mounts-bench-XXXXXX";
    if (!::mkdtemp(base.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string macFolder = base + "/mac";
    const std::string scratch = base + "/scratch";
    const std::string mounts = base + "/mounts";
    if (::mkdir(macFolder.c_str(), 0700) != 0 || ::mkdir(scratch.c_str(), 0700) != 0 ||
        ::mkdir(mounts.c_str(), 0700) != 0) {
        std::perror("mkdir");
        return 1;
    }
    // The whole process runs against the fixture: its home folder, settings and system root.
    const test::FixtureMac mac(QFile::decodeName(macFolder.c_str()));
    const QMap<QString, QString> environment = mac.environment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        ::setenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);

    const auto cleanUp = [&] { QDir(QFile::decodeName(base.c_str())).removeRecursively(); };
    Times without;
    Times with;
    // A round to warm the kernel's caches, the walk pool and the catalogue.
    if (!round(scratch, without)) {
        cleanUp();
        return 1;
    }
    without = {};
    const qsizetype machineMounts = mountCount();
    qsizetype moreMounts = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!round(scratch, without)) {
            cleanUp();
            return 1;
        }
        const int made = mountMore(mounts);
        if (made < kMoreMounts) {
            std::printf("skipped: only %d of %d more mounts could be made (%s)\n", made, kMoreMounts,
                        strerrorname_np(errno));
            unmountMore(mounts, made);
            cleanUp();
            return 0;
        }
        moreMounts = mountCount();
        settle();
        if (i == 0)
            tableFigures();
        const bool done = round(scratch, with);
        unmountMore(mounts, made);
        settle();
        if (!done) {
            cleanUp();
            return 1;
        }
    }

    std::printf("%d rounds, medians; %lld mounts on the machine, then %lld\n", rounds, qlonglong(machineMounts),
                qlonglong(moreMounts));
    const auto line = [](const char* job, const std::vector<double>& a, const std::vector<double>& b) {
        std::printf("%-34s %8.1f ms  %8.1f ms  ratio_with_more_mounts: %.2f (goal: at most 1.2)\n", job, median(a),
                    median(b), median(b) / median(a));
    };
    line("analysis of every task", without.analysis, with.analysis);
    line("removal of 300 items for good", without.removal, with.removal);
    line("removal of 300 items to the Trash", without.trashing, with.trashing);
    cleanUp();
    return 0;
}
