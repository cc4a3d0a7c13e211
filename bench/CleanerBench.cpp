// The cleaner's hot path against GNU du (and gdu, when installed) on the same tree in the same run:
// a generated tree of 200,000 files in 20,000 folders, inside an otherwise empty home folder.
// Measured: Cleaner::measure() on the walk pool and on one thread (a budget of 1: the single-threaded
// form), scan() of a children target on it (one item per top folder, each measured) and the
// large-file analysis of the home folder. Every iteration runs `du -sB1` and `gdu -n -s -p` right
// after ours, so that all see the same cache and machine load; ratio_to_du is the figure to quote.
// Goals with 8 cores: measure at most 0.25x du, scan 0.3x, large files 0.4x; with 2 cores
// (taskset -c 0,1) measure at most 0.6x; never slower than the one-thread form; peak memory under
// 64 MB. The tree is built once in a fresh private folder and removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "catalog/storage/StorageTasks.h"
#include "core/cleaner/Cleaner.h"
#include "core/settings/AppSettings.h"
#include "platform/WalkPool.h"

#include "BenchSupport.h"

using namespace Qt::StringLiterals;

namespace {

using namespace quillar::bench;

constexpr int kTopFolders = 100;
constexpr int kSubFoldersPerTop = 199; // 100 + 100 x 199 = 20,000 folders
constexpr int kFilesPerFolder = 10;    // 20,000 x 10 = 200,000 files

std::string g_root;

bool fillFolder(const std::string& folder, int seed)
{
    for (int f = 0; f < kFilesPerFolder; ++f) {
        // Sizes from 0 to a few blocks so that allocation matters.
        if (!writeSmallFile(folder + "/f" + std::to_string(f) + ".dat", (seed * 7 + f * 613) % 9000))
            return false;
    }
    return true;
}

bool buildTree(const std::string& root)
{
    for (int t = 0; t < kTopFolders; ++t) {
        const std::string top = root + "/top" + std::to_string(t);
        if (::mkdir(top.c_str(), 0700) != 0 || !fillFolder(top, t))
            return false;
        for (int s = 0; s < kSubFoldersPerTop; ++s) {
            const std::string sub = top + "/sub" + std::to_string(s);
            if (::mkdir(sub.c_str(), 0700) != 0 || !fillFolder(sub, t * 1000 + s))
                return false;
        }
    }
    return true;
}

// du always; gdu when it is installed.
std::vector<Peer> peers()
{
    std::vector<Peer> list = {{"du", {"du", "-sB1", g_root}}};
    if (onPath("gdu"))
        list.push_back({"gdu", {"gdu", "-n", "-s", "-p", g_root}});
    return list;
}

constexpr qint64 kFiles = qint64(kTopFolders) * (kSubFoldersPerTop + 1) * kFilesPerFolder;

void measureTree(benchmark::State& state)
{
    const QString root = QFile::decodeName(g_root.c_str());
    qint64 files = 0;
    againstCommands(state, peers(), [&] { files = quillar::Cleaner::measure(root).files; });
    state.counters["threads"] = quillar::WalkPool::shared().budget();
    if (files != kFiles)
        state.SkipWithError("measure() counted the wrong number of files");
}

// The single-threaded form the pool must never be slower than.
void measureTreeOneThread(benchmark::State& state)
{
    quillar::WalkPool::shared().setBudget(1);
    measureTree(state);
    quillar::WalkPool::shared().setBudget(0);
}

void scanTree(benchmark::State& state)
{
    const quillar::Cleaner::Target target{.path = QFile::decodeName(g_root.c_str()),
                                          .granularity = quillar::Cleaner::Granularity::children()};
    qsizetype items = 0;
    againstCommands(state, peers(), [&] { items = quillar::Cleaner::scan({target}).size(); });
    if (items != kTopFolders)
        state.SkipWithError("scan() proposed the wrong number of items");
}

// The home folder holds the tree and nothing else; no file reaches the default threshold, so the
// walk goes through every folder.
void largeFiles(benchmark::State& state)
{
    const quillar::AppSettings::Snapshot snapshot;
    qint64 files = -1;
    againstCommands(state, peers(), [&] { files = quillar::StorageTasks::analyzeLargeFiles(snapshot).estimatedFiles; });
    if (files != 0)
        state.SkipWithError("the large-file analysis found files above the threshold");
}

double peakMegabytes()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

} // namespace

BENCHMARK(measureTreeOneThread)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(measureTree)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(scanTree)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(largeFiles)->Unit(benchmark::kMillisecond)->Iterations(7);

int main(int argc, char** argv)
{
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        base = tmp;
    base += "/quillar-cleaner-bench-XXXXXX";
    if (!::mkdtemp(base.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // The large-file analysis walks the home folder: make it the one that holds the tree.
    const std::string home = base + "/home";
    g_root = home + "/tree";
    if (::mkdir(home.c_str(), 0700) != 0 || ::mkdir(g_root.c_str(), 0700) != 0) {
        std::perror("mkdir");
        return 1;
    }
    ::setenv("HOME", home.c_str(), 1);

    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("Building %lld files in %d folders below %s; walk pool: %d threads; gdu %s\n", kFiles,
                kTopFolders * (kSubFoldersPerTop + 1), g_root.c_str(), quillar::WalkPool::shared().budget(),
                onPath("gdu") ? "installed" : "not installed: compared with du only");
    std::fflush(stdout);
    const bool built = buildTree(g_root);
    if (built)
        benchmark::RunSpecifiedBenchmarks();
    else
        std::fprintf(stderr, "could not build the tree\n");
    benchmark::Shutdown();
    std::printf("Peak memory of the process: %.1f MB (goal: under 64 MB)\n", peakMegabytes());
    QDir(QFile::decodeName(base.c_str())).removeRecursively();
    return built ? 0 : 1;
}
