// End-to-end cost of one command through the shell runner (look-up, environment, spawn, pipes, wait)
// against a bare posix_spawn + waitpid of the same program. The runner's overhead is the difference
// of the two medians; the goal is an end-to-end median under 2 ms where the bare spawn allows it.

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "BenchSupport.h"
#include "core/shell/ShellRunner.h"

#include "BenchSupport.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using namespace quillar::bench;

bool bareSpawnTrue()
{
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Alternates runner runs (timed) with bare spawns (timing paused), so both see the same machine load.
void runTrue(benchmark::State& state)
{
    std::vector<double> runner;
    std::vector<double> bare;
    for (auto _ : state) {
        const auto start = Clock::now();
        const quillar::ShellResult r = quillar::ShellRunner::run(u"/bin/true"_s, {}, 10s);
        runner.push_back(millisSince(start));
        if (r.exitCode != 0 || r.timedOut) {
            state.SkipWithError("/bin/true did not succeed through the runner");
            return;
        }

        state.PauseTiming();
        const auto bareStart = Clock::now();
        const bool ok = bareSpawnTrue();
        bare.push_back(millisSince(bareStart));
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("bare /bin/true did not succeed");
            return;
        }
    }
    const double runnerMedian = median(runner);
    const double bareMedian = median(bare);
    state.counters["median_ms"] = runnerMedian;
    state.counters["bare_spawn_median_ms"] = bareMedian;
    state.counters["overhead_ms"] = runnerMedian - bareMedian;
}

} // namespace

BENCHMARK(runTrue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
