// Recording one run into a full history: the in-memory insert plus the complete rewrite of the
// 1000-entry file that follows it. Each repetition times exactly one call, so the reported median is
// the median time per call. Goal: under 5 ms.

#include <benchmark/benchmark.h>

#include <memory>

#include <QFile>
#include <QTemporaryDir>

#include "core/history/HistoryCodec.h"
#include "core/history/OperationLogger.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

MaintenanceTask sampleTask()
{
    MaintenanceTask task;
    task.id = u"storage.userCaches"_s;
    task.name = u"User Caches"_s;
    task.category = TaskCategory::Storage;
    task.kind = TaskKind::Cleanup;
    return task;
}

// A typical cleanup result: a summary and a screenful of log lines naming paths.
TaskResult sampleResult(int n)
{
    TaskResult result;
    result.success = n % 7 != 0;
    result.filesProcessed = 120 + n % 50;
    result.spaceRecovered = 1'250'000'000LL + n;
    result.details = u"Removed %1 items, 1.25 GB recovered"_s.arg(result.filesProcessed);
    for (int line = 0; line < 12; ++line)
        result.log.append(u"Removed ~/Library/Caches/com.example.app%1/Cache.db-wal (%2 KB)"_s.arg(line).arg(n));
    return result;
}

// One full store shared by every repetition: a history file of 1000 entries written up front.
struct FullHistory {
    QTemporaryDir dir;
    std::unique_ptr<OperationLogger> logger;
    MaintenanceTask task = sampleTask();
    int runs = 0;

    FullHistory()
    {
        QList<HistoryEntry> entries;
        for (int i = 0; i < OperationLogger::kMaxEntries; ++i)
            entries.append(HistoryEntry(task, sampleResult(i)));
        const QString path = dir.filePath(u"history.json"_s);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(HistoryCodec::encode(entries));
        file.close();
        logger = std::make_unique<OperationLogger>(path);
    }
};

FullHistory& fullHistory()
{
    static FullHistory history;
    return history;
}

void BM_LogIntoFullHistory(benchmark::State& state)
{
    FullHistory& history = fullHistory();
    for (auto _ : state) {
        history.logger->log(history.task, sampleResult(++history.runs));
        history.logger->flush(); // the save belongs to the cost of a call
    }
    state.counters["entries"] = static_cast<double>(history.logger->totalTasksRun());
}

// The share of the encoding alone in the call above.
void BM_EncodeFullHistory(benchmark::State& state)
{
    const QList<HistoryEntry> entries = fullHistory().logger->getHistory();
    for (auto _ : state)
        benchmark::DoNotOptimize(HistoryCodec::encode(entries));
    state.counters["bytes"] = static_cast<double>(HistoryCodec::encode(entries).size());
}

// The fixed cost of a call, for comparison: the same with a history of one entry, so that nearly all
// of it is the hops to the store's queue and the atomic replacement of a tiny file.
void BM_LogIntoEmptyHistory(benchmark::State& state)
{
    static QTemporaryDir dir;
    static OperationLogger logger(dir.filePath(u"history.json"_s));
    const MaintenanceTask task = sampleTask();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        logger.clearHistory();
        state.ResumeTiming();
        logger.log(task, sampleResult(++n));
        logger.flush();
    }
}

BENCHMARK(BM_EncodeFullHistory)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LogIntoEmptyHistory)
    ->Iterations(1)
    ->Repetitions(300)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LogIntoFullHistory)
    ->Iterations(1)
    ->Repetitions(300)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
