// The settings page with a long never-touch list, on fakes (settings in memory, fixed machine figures),
// offscreen:
//
//     build-bench/bench/SettingsPageBench
//
// OpenWithNeverTouchList/N: from building the page with N entries to the first paint after every row
// stands in the laid-out list. Counters: rows_ms (every row in place), longest_stall_ms (the longest the event loop went
// without a turn meanwhile, seen by a 1 ms timer started before the page is built). Goal: 20,000
// entries within 1 s, the window answering input all along (no stall of more than a frame or two).
// AddToNeverTouchList/N: the page open on N entries, one more stored: until its row stands in the
// laid-out list.
// TabAmongRows/N: one Tab press from a row's remove button to the next one's, the page scrolled to it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "PaintWatch.h"
#include "core/engine/MaintenanceEngine.h"
#include "core/history/OperationLogger.h"
#include "core/settings/AppSettings.h"
#include "platform/fake/FakeBundle.h"
#include "platform/fake/FakeDefaults.h"
#include "support/FakeMonitorSource.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeWorkspace.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/FocusTracker.h"
#include "ui/settings/NeverTouchRows.h"
#include "ui/settings/SettingsView.h"
#include "ui/theme/Theme.h"
#include "ui/update/UpdateCoordinator.h"
#include "ui/update/UpdatePresenter.h"
#include "ui/update/UpdateSource.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

struct NothingNewer final : UpdateSource {
    QCoro::Task<std::optional<UpdateRelease>> availableUpdate(InstalledVersion) override { co_return std::nullopt; }
    QCoro::Task<QString> download(UpdateRelease, Progress, std::stop_token) override { co_return QString(); }
};

struct NoPresenter final : UpdatePresenter {
    bool isApplicationActive() const override { return true; }
    void requestAttention() override {}
    void present(const UpdateRelease&, Deferral, DownloadAction) override {}
    QCoro::Task<void> alert(AlertStyle, QString, QString) override { co_return; }
};

QStringList neverTouchList(int size)
{
    QStringList entries;
    for (int i = 0; i < size; ++i)
        entries.append(i % 2 == 0 ? u"~/Library/Caches/com.example.k%1"_s.arg(i) : u"/Volumes/Work/p/%1/build"_s.arg(i));
    return entries;
}

// The longest gap between two turns of the event loop, from its start.
class StallWatch {
public:
    StallWatch()
    {
        m_clock.start();
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
        m_ticker.start(1);
    }
    double longestMs()
    {
        tick();
        return double(m_longest) / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// A settings page over fakes.
struct Page {
    std::shared_ptr<FakeDefaults> defaults = std::make_shared<FakeDefaults>();
    AppSettings settings{defaults};
    std::shared_ptr<OperationLogger> logger;
    std::unique_ptr<MaintenanceEngine> engine;
    std::shared_ptr<test::FakeMonitorSource> monitor = std::make_shared<test::FakeMonitorSource>();
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<UpdateCoordinator> updates;
    std::unique_ptr<SettingsView> view;

    explicit Page(const QString& historyFile)
        : logger(std::make_shared<OperationLogger>(historyFile)), engine(std::make_unique<MaintenanceEngine>(logger))
    {
        AppViewModel::Services services;
        services.engine = engine.get();
        services.settings = &settings;
        services.logger = logger;
        services.monitor = monitor;
        services.broker = std::make_shared<FakePrivilegeBroker>();
        services.workspace = std::make_shared<test::FakeWorkspace>();
        services.now = [] { return QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC); };
        services.fullDiskAccess = [] { return true; };
        const int scans = monitor->scansFinished.load();
        viewModel = std::make_unique<AppViewModel>(std::move(services));
        for (int i = 0; i < 500 && (monitor->scansFinished.load() == scans || viewModel->isScanning()); ++i)
            QTest::qWait(10);
        UpdateCoordinator::Environment environment;
        environment.client = std::make_shared<NothingNewer>();
        environment.defaults = defaults;
        environment.presenter = std::make_shared<NoPresenter>();
        environment.workspace = std::make_shared<test::FakeWorkspace>();
        environment.now = [] { return QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC); };
        environment.installed = [] { return InstalledVersion{}; };
        environment.updateHost = u"updates.corvastell.io"_s;
        updates = std::make_unique<UpdateCoordinator>(std::move(environment));
    }
    ~Page() { monitor->release(); }

    void open()
    {
        SettingsView::Services services;
        services.broker = std::make_shared<FakePrivilegeBroker>();
        services.fullDiskAccess = [] { return true; };
        services.bundle = std::make_shared<FakeBundle>(std::nullopt, QVariantMap{});
        services.systemFacts = [] { return SystemFacts{u"Debian"_s, u"bench"_s, u"CPU"_s, 1 << 30}; };
        services.now = [] { return QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC); };
        services.home = u"/home/bench"_s;
        view = std::make_unique<SettingsView>(viewModel.get(), updates.get(), services);
        view->resize(900, 700);
        view->show();
    }

    // Opens the page on `size` entries and waits until every row shows; false when they did not.
    bool openWith(int size);

    NeverTouchRows* rows() const { return view ? view->findChild<NeverTouchRows*>() : nullptr; }
    // Whether the list on the page holds `size` rows ending in `last`, laid out at its height.
    bool rowsInPlace(qsizetype size, const QString& last = QString()) const
    {
        const NeverTouchRows* list = rows();
        return list && list->isVisible() && list->entries().size() == size &&
               (last.isEmpty() || list->entries().constLast() == last) &&
               list->height() == list->heightForWidth(list->width()) && list->width() > 0;
    }
};

QString historyFile()
{
    static QTemporaryDir dir;
    return dir.filePath(u"history.json"_s);
}

// Runs the event loop until `done`, at most `limitMs`; false when it was not.
bool runUntil(const std::function<bool()>& done, int limitMs = 600'000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool Page::openWith(int size)
{
    settings.setExcludedPaths(neverTouchList(size));
    open();
    return runUntil([&] { return rowsInPlace(size); });
}

// The sizes of list measured, each timed by hand.
void listSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1'000)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseManualTime();
}

void OpenWithNeverTouchList(benchmark::State& state)
{
    const int size = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Page page(historyFile());
        page.settings.setExcludedPaths(neverTouchList(size));
        QTest::qWait(20);
        state.ResumeTiming();

        StallWatch stalls;
        QElapsedTimer clock;
        clock.start();
        page.open();
        if (!runUntil([&] { return page.rowsInPlace(size); })) {
            state.SkipWithError("the rows did not all show");
            break;
        }
        const double rowsMs = double(clock.nsecsElapsed()) / 1e6;
        bench::PaintWatch paints(page.view.get());
        page.view->update();
        runUntil([&] { return paints.painted; });
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        state.counters["rows_ms"] = rowsMs;
        state.counters["longest_stall_ms"] = stalls.longestMs();

        state.PauseTiming();
        page.view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(OpenWithNeverTouchList)->Apply(listSizes)->Iterations(3);

void AddToNeverTouchList(benchmark::State& state)
{
    Page page(historyFile());
    if (!page.openWith(int(state.range(0)))) {
        state.SkipWithError("the rows did not all show");
        return;
    }
    int added = 0;
    for (auto _ : state) {
        const QString entry = u"/Volumes/Added/%1"_s.arg(++added);
        StallWatch stalls;
        QElapsedTimer clock;
        clock.start();
        const QStringList longer = page.settings.excludedPaths() + QStringList{entry};
        page.settings.setExcludedPaths(longer);
        if (!runUntil([&] { return page.rowsInPlace(longer.size(), entry); })) {
            state.SkipWithError("the new row did not show");
            break;
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["longest_stall_ms"] = stalls.longestMs();
    }
}
BENCHMARK(AddToNeverTouchList)->Apply(listSizes)->Iterations(3);

void TabAmongRows(benchmark::State& state)
{
    Page page(historyFile());
    if (!page.openWith(int(state.range(0)))) {
        state.SkipWithError("the rows did not all show");
        return;
    }
    page.view->activateWindow();
    if (!QTest::qWaitForWindowActive(page.view.get())) {
        state.SkipWithError("the page did not become the active window");
        return;
    }
    NeverTouchRows* rows = page.rows();
    rows->setFocus(Qt::TabFocusReason);
    rows->setCurrentRow(rows->entries().size() / 2);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        const qsizetype from = rows->currentRow();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(rows, Qt::Key_Tab);
        QCoreApplication::processEvents();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (QApplication::focusWidget() != rows || rows->currentRow() != from + 1) {
            state.SkipWithError("Tab did not go on to the next row");
            break;
        }
    }
}
BENCHMARK(TabAmongRows)->Apply(listSizes)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Theme::setAnimationsEnabled(false);
    // As the main window has it: where the focus goes, in every window.
    FocusTracker tracker;
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
