// The window's start-up and its responsiveness during a refresh, on a simulated Mac with every
// registered task and about 20,000 files in its caches, logs and home folder.
//
//     build/bench/WindowBench
//
// StartToFirstPaint: from building the application (view model, main window) to the main window's
// first paint; its peer is a bare QMainWindow with one label painted the same way in the same run.
// Goal: under 400 ms cold (the first iteration). LongestStallDuringRefresh: the longest gap between
// the ticks of a 1 ms timer on the main thread while a forced refresh scans; its peer is the same
// measurement with the loop idle. Goal: no stall over 16 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include "PaintWatch.h"
#include "support/FixtureMac.h"
#include "ui/app/UpdateCommands.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuillarApplication.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

constexpr int kFiles = 20'000;

double msToFirstPaint(const std::function<QWidget*()>& build)
{
    QElapsedTimer clock;
    clock.start();
    QWidget* window = build();
    bench::PaintWatch watcher(window);
    while (!watcher.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(clock.nsecsElapsed()) / 1e6;
}

int g_instance = 0;

void StartToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<QuillarApplication> application;
        const double ms = msToFirstPaint([&]() -> QWidget* {
            application = std::make_unique<QuillarApplication>(AppViewModel::Services::shared(),
                                                               std::make_shared<NoUpdateCommands>());
            application->launch(u"bench-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(++g_instance));
            return application->mainWindow();
        });
        state.SetIterationTime(ms / 1000.0);
        if (state.iterations() == 0)
            state.counters["cold_ms"] = ms;
    }
}
BENCHMARK(StartToFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BareWindowToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<QMainWindow> window;
        const double ms = msToFirstPaint([&]() -> QWidget* {
            window = std::make_unique<QMainWindow>();
            window->setCentralWidget(new QLabel(u"Quillar"_s));
            window->resize(1100, 720);
            window->show();
            return window.get();
        });
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BareWindowToFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The longest gap between ticks of a 1 ms timer while `work` runs (or for `idleMs` with no work).
double longestStall(const std::function<QCoro::Task<>()>& work, int idleMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(1);
    if (work)
        QCoro::waitFor(work());
    else
        QTest::qWait(idleMs);
    return double(longest) / 1e6;
}

void LongestStallDuringRefresh(benchmark::State& state)
{
    AppViewModel viewModel(AppViewModel::Services::shared());
    QTest::qWait(200);
    for (auto _ : state) {
        QElapsedTimer refresh;
        refresh.start();
        const double stall = longestStall([&] { return viewModel.refreshSystemIntelligence(true); }, 0);
        const double refreshMs = double(refresh.nsecsElapsed()) / 1e6;
        const double idle = longestStall(nullptr, int(refreshMs));
        state.SetIterationTime(stall / 1000.0);
        state.counters["refresh_ms"] = refreshMs;
        state.counters["idle_stall_ms"] = idle;
        state.counters["stall_vs_idle"] = idle > 0 ? stall / idle : 0;
    }
}
BENCHMARK(LongestStallDuringRefresh)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir base;
    if (!base.isValid())
        return 2;
    test::FixtureMac mac(base.path());
    mac.grow(kFiles);
    const QMap<QString, QString> environment = mac.environment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        ::setenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", base.path().toLocal8Bit().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
