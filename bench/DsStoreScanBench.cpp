// The .DS_Store walk against `find ROOT -name .DS_Store -type f` on the same tree in the same run: a
// generated home of 200,000 files in 20,000 folders, one folder in 40 holding a .DS_Store, plus heavy
// folders the walk skips (node_modules, .git). Goal: at most 1.2x find's wall time. Timings alternate
// with find's so that both see the same cache and machine load.
//
//     build/bench/DsStoreScanBench

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "BenchSupport.h"
#include "catalog/maintenance/DsStoreScan.h"
#include "platform/StandardFolders.h"

namespace {

using namespace quillar::bench;

constexpr int kTopFolders = 100;
constexpr int kSubFoldersPerTop = 199; // 100 + 100 x 199 = 20,000 folders
constexpr int kFilesPerFolder = 10;    // 200,000 files
constexpr int kDsStoreEvery = 40;      // folders per .DS_Store: 500 of them

std::string g_root;
int g_offered = 0; // .DS_Store files outside the skipped folders

bool touch(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "b", 1) == 1;
    ::close(fd);
    return ok;
}

bool fillFolder(const std::string& folder, int index, bool skipped)
{
    for (int f = 0; f < kFilesPerFolder; ++f) {
        if (!touch(folder + "/f" + std::to_string(f) + ".dat"))
            return false;
    }
    if (index % kDsStoreEvery == 0) {
        g_offered += skipped ? 0 : 1;
        return touch(folder + "/.DS_Store");
    }
    return true;
}

bool buildTree(const std::string& root)
{
    int index = 0;
    for (int t = 0; t < kTopFolders; ++t) {
        // Every tenth top folder is a repository or a package folder: find enters it, the walk does not.
        const std::string name = t % 10 == 1 ? "node_modules" : t % 10 == 2 ? ".git" : "top";
        const std::string top = root + "/p" + std::to_string(t);
        const std::string heavy = top + "/" + name;
        const bool skipped = name != "top";
        if (::mkdir(top.c_str(), 0700) != 0 || ::mkdir(heavy.c_str(), 0700) != 0 ||
            !fillFolder(heavy, index++, skipped))
            return false;
        for (int s = 0; s < kSubFoldersPerTop; ++s) {
            const std::string sub = heavy + "/s" + std::to_string(s);
            if (::mkdir(sub.c_str(), 0700) != 0 || !fillFolder(sub, index++, skipped))
                return false;
        }
    }
    return true;
}

void scanForDsStore(benchmark::State& state)
{
    const QString root = QFile::decodeName(g_root.c_str());
    std::vector<double> ours;
    std::vector<double> find;
    qsizetype items = 0;
    // One untimed pass first, so that neither side pays for a cold cache.
    quillar::MaintenanceTasks::scanDsStore(root);
    for (auto _ : state) {
        const auto start = Clock::now();
        items = quillar::MaintenanceTasks::scanDsStore(root).size();
        ours.push_back(millisSince(start));

        state.PauseTiming();
        const double findMillis = timeCommand({"find", g_root, "-name", ".DS_Store", "-type", "f"});
        state.ResumeTiming();
        if (findMillis < 0) {
            state.SkipWithError("find failed");
            return;
        }
        find.push_back(findMillis);
    }
    state.counters["items"] = double(items);
    state.counters["median_ms"] = median(ours);
    state.counters["find_median_ms"] = median(find);
    state.counters["ratio_to_find"] = median(find) > 0 ? median(ours) / median(find) : 0;
    if (items != g_offered)
        state.SkipWithError("the walk offered other files than the skip rules allow");
}

} // namespace

BENCHMARK(scanForDsStore)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::string templ = QFile::encodeName(quillar::StandardFolders::shared()->temporary()).toStdString() +
                        "/quillar-dsstore-bench-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_root = templ;
    std::printf("Building %d files below %s...\n", kTopFolders * (kSubFoldersPerTop + 1) * kFilesPerFolder,
                g_root.c_str());
    std::fflush(stdout);
    const bool built = buildTree(g_root);
    if (built)
        benchmark::RunSpecifiedBenchmarks();
    else
        std::fprintf(stderr, "could not build the tree\n");
    benchmark::Shutdown();
    QDir(QFile::decodeName(g_root.c_str())).removeRecursively();
    return built ? 0 : 1;
}
