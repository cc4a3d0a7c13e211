// The node_modules search against `find ROOT -name node_modules -prune` on the same tree in the same
// run: 2,000 projects in 20 groups, 50,000 folders in all, each project with a node_modules of four
// packages. Goal: at most 1.0x find's wall time. A second figure adds the measuring of every folder
// found, which find does not do, for scale. The tree is built once in a fresh private folder and
// removed at the end; timings alternate with find's so that both see the same cache and machine load.

#include <algorithm>
#include <chrono>
#include <cstdio>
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

#include "BenchSupport.h"
#include "catalog/dev/NodeModulesScan.h"
#include "platform/StandardFolders.h"

using namespace quillar;

namespace {

constexpr int kGroups = 20;
constexpr int kProjectsPerGroup = 100; // 2,000 projects
// Per project: itself, src with 10 folders, test with 3, node_modules with 4 packages of one folder
// each: 25 folders, 50,000 in all (plus the 20 groups).
constexpr int kSourceFolders = 10;
constexpr int kTestFolders = 3;
constexpr int kPackages = 4;

std::string g_root;

bool makeFolder(const std::string& path)
{
    return ::mkdir(path.c_str(), 0700) == 0;
}

bool writeFile(const std::string& path, int size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string content(size_t(size), 'j');
    const bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    ::close(fd);
    return ok;
}

bool buildProject(const std::string& project)
{
    if (!makeFolder(project) || !writeFile(project + "/package.json", 200))
        return false;
    const auto folders = [](const std::string& parent, const char* prefix, int count) {
        if (!makeFolder(parent))
            return false;
        for (int i = 0; i < count; ++i) {
            const std::string folder = parent + "/" + prefix + std::to_string(i);
            if (!makeFolder(folder) || !writeFile(folder + "/index.js", 1500) || !writeFile(folder + "/util.js", 600))
                return false;
        }
        return true;
    };
    if (!folders(project + "/src", "c", kSourceFolders) || !folders(project + "/test", "t", kTestFolders))
        return false;
    const std::string modules = project + "/node_modules";
    if (!makeFolder(modules))
        return false;
    for (int p = 0; p < kPackages; ++p) {
        const std::string package = modules + "/pkg" + std::to_string(p);
        if (!makeFolder(package) || !writeFile(package + "/package.json", 300) || !makeFolder(package + "/lib") ||
            !writeFile(package + "/lib/index.js", 4000))
            return false;
    }
    return true;
}

bool buildTree(const std::string& root)
{
    for (int g = 0; g < kGroups; ++g) {
        const std::string group = root + "/group" + std::to_string(g);
        if (!makeFolder(group))
            return false;
        for (int p = 0; p < kProjectsPerGroup; ++p) {
            if (!buildProject(group + "/project" + std::to_string(p)))
                return false;
        }
    }
    return true;
}

template <typename Work> void againstFind(benchmark::State& state, Work&& work)
{
    bench::againstCommand(state, "find", {"find", g_root, "-name", "node_modules", "-prune"}, std::forward<Work>(work));
}

void searchNodeModules(benchmark::State& state)
{
    const QString root = QFile::decodeName(g_root.c_str());
    qsizetype found = 0;
    againstFind(state, [&] { found = quillar::DevTasks::findNodeModules(root).size(); });
    state.counters["found"] = double(found);
    if (found != kGroups * kProjectsPerGroup)
        state.SkipWithError("the search found the wrong number of node_modules folders");
}

void scanAndMeasureNodeModules(benchmark::State& state)
{
    const QString root = QFile::decodeName(g_root.c_str());
    qsizetype items = 0;
    againstFind(state, [&] { items = quillar::DevTasks::scanNodeModules({root}).size(); });
    state.counters["items"] = double(items);
    if (items != kGroups * kProjectsPerGroup)
        state.SkipWithError("the scan listed the wrong number of items");
}

} // namespace

BENCHMARK(searchNodeModules)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(scanAndMeasureNodeModules)->Unit(benchmark::kMillisecond)->MinTime(3.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::string templ = QFile::encodeName(quillar::StandardFolders::shared()->temporary()).toStdString() +
                        "/quillar-node-modules-bench-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_root = templ;
    std::printf("Building %d projects with %d folders below %s...\n", kGroups * kProjectsPerGroup,
                kGroups * kProjectsPerGroup * (3 + kSourceFolders + kTestFolders + 1 + 2 * kPackages) + kGroups,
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
