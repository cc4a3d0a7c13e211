// The dashboard's maintenance scan against GNU du in the same run: refreshScan(force: true) over a
// home folder holding 100,000 cache files (plus small logs, downloads and Trash), beside `du -sB1`
// over the same folders. Goal: at most 0.5x du's wall time on 8 cores, under 50 MB peak. The home is
// built once in a fresh private folder (HOME points there before anything reads it) and removed at
// the end; the scan runs against an empty simulated Mac, so its tmutil is missing and costs nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "core/monitor/SystemMonitor.h"
#include "platform/fake/FakeHostStatistics.h"

using namespace Qt::StringLiterals;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCacheFolders = 50;   // entries of ~/Library/Caches
constexpr int kSubFolders = 40;     // folders inside each
constexpr int kFilesPerFolder = 50; // 50 x 40 x 50 = 100,000 cache files
constexpr int kCacheFiles = kCacheFolders * kSubFolders * kFilesPerFolder;

std::string g_base; // holds home/ and root/
std::vector<std::string> g_duFolders;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool makeFolders(const std::string& path)
{
    return QDir().mkpath(QFile::decodeName(path.c_str()));
}

bool writeSmallFile(const std::string& path, int size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string content(size_t(size), 'c');
    const bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    ::close(fd);
    return ok;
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

// Wall time of `du -sB1` over the scanned folders with its output thrown away; negative when du failed.
double timeDu()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"du", "-sB1"};
    args.insert(args.end(), g_duFolders.begin(), g_duFolders.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "du", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return millisSince(start);
}

void refreshScan(benchmark::State& state)
{
    quillar::SystemMonitor monitor(std::make_shared<quillar::FakeHostStatistics>());
    std::vector<double> ours;
    std::vector<double> du;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool scanned = monitor.refreshScan(true, 300);
        ours.push_back(millisSince(start));
        if (!scanned) {
            state.SkipWithError("refreshScan refused to scan");
            return;
        }

        state.PauseTiming();
        const double duMillis = timeDu();
        state.ResumeTiming();
        if (duMillis < 0) {
            state.SkipWithError("du -sB1 failed");
            return;
        }
        du.push_back(duMillis);
    }
    const quillar::SystemMonitor::ScanSnapshot snapshot = monitor.snapshot();
    if (snapshot.sizes.size() != 1 + kCacheFolders + quillar::SystemMonitor::scannedPaths().size() ||
        snapshot.sizes.value(u"~/Library/Caches"_s) <= 0 || snapshot.trashSize <= 0) {
        state.SkipWithError("the scan measured the wrong folders");
        return;
    }
    const double oursMedian = median(ours);
    const double duMedian = median(du);
    state.counters["median_ms"] = oursMedian;
    state.counters["du_median_ms"] = duMedian;
    state.counters["ratio_to_du"] = duMedian > 0 ? oursMedian / duMedian : 0;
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
