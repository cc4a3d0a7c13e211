// The cleaner's hot path against GNU du on the same tree in the same run: measure() of a generated
// tree of 200,000 files in 20,000 folders, and scan() of a children target on it (one item per top
// folder, each measured), both compared with `du -sB1`. Goal: at most 1.2x du's wall time. The tree is
// built once in a fresh private folder and removed at the end; timings alternate with du's so that
// both see the same cache and machine load.

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "BenchSupport.h"
#include "core/cleaner/Cleaner.h"

using namespace Qt::StringLiterals;

namespace {

using namespace quillar::bench;

constexpr int kTopFolders = 100;
constexpr int kSubFoldersPerTop = 199; // 100 + 100 x 199 = 20,000 folders
constexpr int kFilesPerFolder = 10;    // 20,000 x 10 = 200,000 files

std::string g_root;

bool writeSmallFile(const std::string& path, int size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string content(size_t(size), 'b');
    const bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    ::close(fd);
    return ok;
}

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
    std::vector<double> ours;
    std::vector<double> du;
    for (auto _ : state) {
        const auto start = Clock::now();
        work();
        ours.push_back(millisSince(start));

        state.PauseTiming();
        const double duMillis = timeCommand({"du", "-sB1", g_root});
        state.ResumeTiming();
        if (duMillis < 0) {
            state.SkipWithError("du -sB1 failed");
            return;
        }
        du.push_back(duMillis);
    }
    const double oursMedian = median(ours);
    const double duMedian = median(du);
    state.counters["median_ms"] = oursMedian;
    state.counters["du_median_ms"] = duMedian;
    state.counters["ratio_to_du"] = duMedian > 0 ? oursMedian / duMedian : 0;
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
    const std::string description = std::to_string(kTopFolders * (kSubFoldersPerTop + 1) * kFilesPerFolder) +
                                    " files in " + std::to_string(kTopFolders * (kSubFoldersPerTop + 1)) + " folders";
    return quillar::bench::runOnFreshTree(argc, argv, "cleaner", description, buildTree, g_root);
}
