// The cleaner's hot path against GNU du on the same tree in the same run: measure() of a generated
// tree of 200,000 files in 20,000 folders, and scan() of a children target on it (one item per top
// folder, each measured), both compared with `du -sB1`. Goal: at most 1.2x du's wall time. The tree is
// built once in a fresh private folder and removed at the end; timings alternate with du's so that
// both see the same cache and machine load.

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

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "core/cleaner/Cleaner.h"
#include "platform/StandardFolders.h"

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

template <typename Work> void againstDu(benchmark::State& state, Work&& work)
{
    quillar::bench::againstDu(state, {"du", "-sB1", g_root}, std::forward<Work>(work));
}

void measureTree(benchmark::State& state)
{
    const QString root = QFile::decodeName(g_root.c_str());
    qint64 files = 0;
    againstDu(state, [&] { files = quillar::Cleaner::measure(root).files; });
    state.counters["files"] = double(files);
    if (files != qint64(kTopFolders) * (kSubFoldersPerTop + 1) * kFilesPerFolder)
        state.SkipWithError("measure() counted the wrong number of files");
}

void scanTree(benchmark::State& state)
{
    const quillar::Cleaner::Target target{.path = QFile::decodeName(g_root.c_str()),
                                          .granularity = quillar::Cleaner::Granularity::children()};
    qsizetype items = 0;
    againstDu(state, [&] { items = quillar::Cleaner::scan({target}).size(); });
    state.counters["items"] = double(items);
    if (items != kTopFolders)
        state.SkipWithError("scan() proposed the wrong number of items");
}

} // namespace

BENCHMARK(measureTree)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(scanTree)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::string templ = QFile::encodeName(quillar::StandardFolders::shared()->temporary()).toStdString() +
                        "/quillar-cleaner-bench-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_root = templ;
    std::printf("Building %d files in %d folders below %s...\n",
                kTopFolders * (kSubFoldersPerTop + 1) * kFilesPerFolder, kTopFolders * (kSubFoldersPerTop + 1),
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
