#pragma once

// Small helpers shared by the benchmark programs: timing, medians, generated files and timing a
// peer command (du, rm) in the same run.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A file of `size` bytes of one letter; false when it could not be written whole.
inline bool writeSmallFile(const std::string& path, int size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string content(size_t(size), 'b');
    const bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    ::close(fd);
    return ok;
}

// Wall time in milliseconds of a command found on PATH, its output thrown away; negative when it
// could not start or did not exit with 0.
inline double timeCommand(std::vector<std::string> arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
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

// A command timed beside our own work: its name in the counters and its argument list.
struct Peer {
    std::string name;
    std::vector<std::string> command;
};

// Times `work` in every iteration and, with timing paused, each peer command after it, so that all
// see the same cache and machine load. Sets the counters median_ms and, per peer, <peer>_median_ms
// and ratio_to_<peer> (our median over the peer's); a peer that fails skips the benchmark with an
// error.
template <typename Work> void againstCommands(benchmark::State& state, const std::vector<Peer>& peers, Work&& work)
{
    std::vector<double> ours;
    std::vector<std::vector<double>> theirs(peers.size());
    for (auto _ : state) {
        const auto start = Clock::now();
        work();
        ours.push_back(millisSince(start));

        state.PauseTiming();
        for (size_t i = 0; i < peers.size(); ++i) {
            const double peerMillis = timeCommand(peers[i].command);
            if (peerMillis < 0) {
                state.ResumeTiming();
                state.SkipWithError((peers[i].name + " failed").c_str());
                return;
            }
            theirs[i].push_back(peerMillis);
        }
        state.ResumeTiming();
    }
    const double oursMedian = median(ours);
    state.counters["median_ms"] = oursMedian;
    for (size_t i = 0; i < peers.size(); ++i) {
        const double peerMedian = median(theirs[i]);
        state.counters[peers[i].name + "_median_ms"] = peerMedian;
        state.counters["ratio_to_" + peers[i].name] = peerMedian > 0 ? oursMedian / peerMedian : 0;
    }
}

// againstCommands with one peer.
template <typename Work>
void againstCommand(benchmark::State& state, const std::string& peer, const std::vector<std::string>& command,
                    Work&& work)
{
    againstCommands(state, {Peer{peer, command}}, std::forward<Work>(work));
}

// Whether a program of this name is on PATH.
inline bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    }
    return false;
}

// againstCommand with du as the peer.
template <typename Work>
void againstDu(benchmark::State& state, const std::vector<std::string>& duArguments, Work&& work)
{
    againstCommand(state, "du", duArguments, std::forward<Work>(work));
}

} // namespace quillar::bench
