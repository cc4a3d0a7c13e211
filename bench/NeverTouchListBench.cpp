// A cleanup run with a never-touch list of one folder against the same run with 50,000: the settings
// file as the product keeps it, read by the store the product uses, and a run's own steps inside one
// memory of its readings (the engine's check before it starts, the scan of a folder of 200 entries, the
// removal of each). The list's folders are half siblings in one folder of caches and half in folders of
// their own, none of them the run's. Goal: the run with 50,000 folders takes at most a second longer.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "core/cleaner/Cleaner.h"
#include "core/settings/AppSettings.h"
#include "core/settings/RunReadings.h"
#include "platform/linux/DefaultsIniFile.h"

#include "BenchSupport.h"

using namespace Qt::StringLiterals;

namespace {

using namespace quillar;

constexpr int kItems = 200;

QString g_base;

QStringList neverTouchList(int size)
{
    QStringList entries;
    for (int i = 0; i < size; ++i)
        entries.append(i % 2 == 0 ? u"~/Library/Caches/k%1"_s.arg(i) : u"~/p/%1/b"_s.arg(i));
    return entries;
}

bool makeItems(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < kItems; ++i) {
        QFile file(folder + u"/item"_s + QString::number(i));
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return false;
    }
    return true;
}

void run(benchmark::State& state)
{
    const int size = int(state.range(0));
    const QString settingsFile = g_base + u"/config/Quillar.conf"_s;
    QFile::remove(settingsFile);
    auto defaults = std::make_shared<DefaultsIniFile>(settingsFile);
    AppSettings::registerDefaults(*defaults);
    if (!defaults->setValue(u"excludedPaths"_s, neverTouchList(size))) {
        state.SkipWithError("the list could not be stored");
        return;
    }
    Defaults::setShared(defaults);
    const QString folder = QDir::homePath() + u"/Library/Caches/com.example.run"_s;
    const Cleaner::Target target{.path = folder, .granularity = Cleaner::Granularity::children()};
    ExecutionContext context;
    context.progress = [](double, const std::optional<QString>&) {};
    context.isCancelled = [] { return false; };

    qint64 removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!makeItems(folder)) {
            state.SkipWithError("the items could not be made");
            break;
        }
        state.ResumeTiming();
        RunReadings readings;
        const RunReadings::Scope scope(&readings);
        if (AppSettings::removalBlocker()) {
            state.SkipWithError("the run was blocked");
            break;
        }
        const QList<CleanupItem> items = Cleaner::scan({target});
        removed = Cleaner::deleteItems(items, DeletionMode::Permanent, context).removed;
    }
    Defaults::setShared(nullptr);
    if (removed != kItems)
        state.SkipWithError("the run did not remove every item");
}

} // namespace

BENCHMARK(run)->Arg(1)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp)
        base = tmp;
    base += "/quillar-never-touch-bench-XXXXXX";
    if (!::mkdtemp(base.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string home = base + "/home";
    if (::mkdir(home.c_str(), 0700) != 0) {
        std::perror("mkdir");
        return 1;
    }
    ::setenv("HOME", home.c_str(), 1);
    g_base = QFile::decodeName(base.c_str());

    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("A run removing %d files; the list read from %s/config/Quillar.conf\n", kItems, base.c_str());
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(g_base).removeRecursively();
    return 0;
}
