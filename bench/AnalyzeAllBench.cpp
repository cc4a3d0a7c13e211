// The headless analyse-all run over a simulated Mac whose caches, logs and home folder hold about
// 100,000 files. Goals: under 5 s of wall time per run and under 100 MB peak memory.
//
//     build/bench/AnalyzeAllBench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "catalog/TaskDefinitions.h"
#include "selftest/AnalyzeAllMode.h"
#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

constexpr int kFiles = 100'000;

double peakMegabytes()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void AnalyzeAll(benchmark::State& state)
{
    const QList<MaintenanceTask>& tasks = TaskDefinitions::all();
    qsizetype lines = 0;
    for (auto _ : state) {
        AnalyzeAllMode::run(
            tasks, [&lines](const QString&) { ++lines; }, steadySeconds);
    }
    state.counters["tasks"] = double(tasks.size());
    state.counters["peak_MB"] = peakMegabytes();
    benchmark::DoNotOptimize(lines);
}
BENCHMARK(AnalyzeAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The whole process runs against the fixture: its home folder, settings and system root.
    QTemporaryDir base;
    if (!base.isValid())
        return 2;
    test::FixtureMac mac(base.path());
    mac.grow(kFiles);
    const QMap<QString, QString> environment = mac.environment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        ::setenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit().constData(), 1);

    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    std::printf("Peak memory of the process: %.1f MB (goal: under 100 MB); wall time per run above (goal: under "
                "5000 ms)\n",
                peakMegabytes());
    return 0;
}
