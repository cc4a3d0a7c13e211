#pragma once

// What the benchmarks share: the median of a run's samples, elapsed milliseconds, the wall time of a
// peer command (du, find, rm) run on the same data in the same run, and a main for benchmarks over a
// generated tree.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "platform/StandardFolders.h"

extern char** environ;

namespace quillar::bench {

using Clock = std::chrono::steady_clock;

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

inline double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wall time in milliseconds of a command looked up on PATH, its standard output thrown away; negative
// when it could not start or did not exit with status 0.
inline double timeCommand(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return millisSince(start);
}

// Builds a tree in a fresh private folder named after `name`, runs the registered benchmarks on it
// and removes it: the whole of a tree benchmark's main. `build` gets the folder and says whether it
// could fill it.
inline int runOnFreshTree(int argc, char** argv, const std::string& name, const std::string& description,
                          const std::function<bool(const std::string& root)>& build, std::string& root)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::string templ =
        QFile::encodeName(StandardFolders::shared()->temporary()).toStdString() + "/quillar-" + name + "-bench-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    root = templ;
    std::printf("Building %s below %s...\n", description.c_str(), root.c_str());
    std::fflush(stdout);
    const bool built = build(root);
    if (built)
        benchmark::RunSpecifiedBenchmarks();
    else
        std::fprintf(stderr, "could not build the tree\n");
    benchmark::Shutdown();
    QDir(QFile::decodeName(root.c_str())).removeRecursively();
    return built ? 0 : 1;
}

} // namespace quillar::bench
