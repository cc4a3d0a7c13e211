// The dashboard's maintenance scan against GNU du in the same run: refreshScan(force: true) over a
// home folder holding 100,000 cache files (plus small logs, downloads and Trash), beside `du -sB1`
// over the same folders. Goal: at most 0.5x du's wall time on 8 cores, under 50 MB peak. The home is
// built once in a fresh private folder (HOME points there before anything reads it) and removed at
// the end; the scan runs against an empty simulated Mac, so its tmutil is missing and costs nothing.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "core/monitor/SystemMonitor.h"
#include "platform/fake/FakeHostStatistics.h"

#include "BenchSupport.h"

using namespace Qt::StringLiterals;

namespace {

using namespace quillar::bench;

constexpr int kCacheFolders = 50;   // entries of ~/Library/Caches
constexpr int kSubFolders = 40;     // folders inside each
constexpr int kFilesPerFolder = 50; // 50 x 40 x 50 = 100,000 cache files
constexpr int kCacheFiles = kCacheFolders * kSubFolders * kFilesPerFolder;

std::string g_base; // holds home/ and root/
std::vector<std::string> g_duFolders;

bool makeFolders(const std::string& path)
{
    return QDir().mkpath(QFile::decodeName(path.c_str()));
}

bool fillFolder(const std::string& folder, int files, int seed)
{
    if (!makeFolders(folder))
        return false;
    for (int f = 0; f < files; ++f) {
        if (!writeSmallFile(folder + "/f" + std::to_string(f), (seed * 7 + f * 613) % 9000))
            return false;
    }
    return true;
}

bool buildHome(const std::string& home)
{
    for (int c = 0; c < kCacheFolders; ++c) {
        const std::string entry = home + "/Library/Caches/com.example.app" + std::to_string(c);
        for (int s = 0; s < kSubFolders; ++s) {
            if (!fillFolder(entry + "/sub" + std::to_string(s), kFilesPerFolder, c * 100 + s))
                return false;
        }
    }
    return fillFolder(home + "/Library/Logs/App", 200, 1) && fillFolder(home + "/Downloads", 100, 2) &&
           fillFolder(home + "/.Trash", 100, 3) && fillFolder(home + "/Library/LaunchAgents", 5, 4);
}

void refreshScan(benchmark::State& state)
{
    quillar::SystemMonitor monitor(std::make_shared<quillar::FakeHostStatistics>());
    std::vector<std::string> du = {"du", "-sB1"};
    du.insert(du.end(), g_duFolders.begin(), g_duFolders.end());
    bool scanned = true;
    againstDu(state, du, [&] { scanned = monitor.refreshScan(true, 300) && scanned; });
    if (!scanned) {
        state.SkipWithError("refreshScan refused to scan");
        return;
    }
    const quillar::SystemMonitor::ScanSnapshot snapshot = monitor.snapshot();
    if (snapshot.sizes.size() != 1 + kCacheFolders + quillar::SystemMonitor::scannedPaths().size() ||
        snapshot.sizes.value(u"~/Library/Caches"_s) <= 0 || snapshot.trashSize <= 0) {
        state.SkipWithError("the scan measured the wrong folders");
        return;
    }
    state.counters["cache_files"] = kCacheFiles;

    // The whole process's high-water mark (du's own cannot be told apart: posix_spawn shares our
    // memory until du starts, so the children's figure repeats ours).
    struct rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    state.counters["peak_MB"] = double(self.ru_maxrss) / 1024.0;
}

} // namespace

BENCHMARK(refreshScan)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillar-scan-bench-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_base = templ;
    const std::string home = g_base + "/home";
    const std::string root = g_base + "/root";
    // Before Qt or the product read either.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("QUILLAR_SYSTEM_ROOT", root.c_str(), 1);

    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("Building a home with %d cache files below %s...\n", kCacheFiles, home.c_str());
    std::fflush(stdout);
    const bool built = makeFolders(root) && buildHome(home);
    g_duFolders = {home + "/Library/Caches", home + "/Library/Logs", home + "/Downloads", home + "/.Trash"};
    if (built)
        benchmark::RunSpecifiedBenchmarks();
    else
        std::fprintf(stderr, "could not build the home folder\n");
    benchmark::Shutdown();
    QDir(QFile::decodeName(g_base.c_str())).removeRecursively();
    return built ? 0 : 1;
}
