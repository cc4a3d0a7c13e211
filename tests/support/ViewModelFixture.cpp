/*
 * Builds the fake-backed services an AppViewModel runs on, and hands out view models whose first
 * load has finished. The constructor puts settings over the fake defaults and an engine over a
 * logger writing history.json in the fixture's temporary folder. services() copies the sample
 * catalogue and rewires the trash cleanup and the toggle to read shared atomics, so a test can
 * change their answers after the view model exists. The clock and the full-disk-access answer are
 * lambdas over the fixture's own fields, read at each call. loadedViewModel counts finished scans
 * before it builds the view model, then turns the event loop until one more has ended.
 */
#include "support/WaitUntil.h"
#include "support/ViewModelFixture.h"

#include <gtest/gtest.h>

#include <QTest>

namespace quillar::test {

// Relies on declaration order in the class: dir and defaults are declared before settings and
// logger, so they already exist here, and engine is declared after logger, so it gets the logger
// that was just made.
ViewModelFixture::ViewModelFixture()
    : settings(std::make_unique<AppSettings>(defaults)),
      logger(std::make_shared<OperationLogger>(dir.filePath(QStringLiteral("history.json")))),
      engine(std::make_unique<MaintenanceEngine>(logger))
{}

ViewModelFixture::~ViewModelFixture()
{
    // A test may leave the monitor held with hold(); releasing it here lets a scan still waiting
    // on it go on while the fixture is torn down.
    monitor->release();
}

QList<MaintenanceTask> ViewModelFixture::sampleCatalogue()
{
    // Every sample task is reversible, shows the "trash" icon, analyses to an empty TaskAnalysis
    // and succeeds with "Done."; services() replaces the run of "storage.trash" and the state
    // calls of the toggle.
    const auto task = [](QString id, QString name, TaskCategory category, QString summary, TaskKind kind) {
        MaintenanceTask t;
        t.id = std::move(id);
        t.name = std::move(name);
        t.category = category;
        t.icon = QStringLiteral("trash");
        t.summary = std::move(summary);
        t.kind = kind;
        t.reversible = true;
        t.analyze = [] { return TaskAnalysis{}; };
        t.execute = [](const ExecutionContext&) {
            TaskResult r;
            r.success = true;
            r.details = QStringLiteral("Done.");
            return r;
        };
        return t;
    };
    // Tests depend on this order: allTasks().at(1) is "storage.trash" and last() is the Tweaks
    // toggle.
    return {
        task(QStringLiteral("storage.userCaches"), QStringLiteral("User Caches"), TaskCategory::Storage,
             QStringLiteral("Remove cached files that apps rebuild"), TaskKind::Cleanup),
        task(QStringLiteral("storage.trash"), QStringLiteral("Empty Trash"), TaskCategory::Storage,
             QStringLiteral("Permanently delete what is in the Trash"), TaskKind::Cleanup),
        task(QStringLiteral("net.flushDNS"), QStringLiteral("Flush DNS Cache"), TaskCategory::Network,
             QStringLiteral("Reset the resolver cache"), TaskKind::Action),
        task(QStringLiteral("net.wifi"), QStringLiteral("Wi-Fi Report"), TaskCategory::Network,
             QStringLiteral("Show the current network and signal"), TaskKind::Report),
        task(QStringLiteral("apps.sync"), QStringLiteral("Sync Caches"), TaskCategory::Apps,
             QStringLiteral("Caches of apps that use the Network"), TaskKind::Cleanup),
        task(QStringLiteral("sec.overview"), QStringLiteral("Security Overview"), TaskCategory::Security,
             QStringLiteral("FileVault, Gatekeeper and SIP"), TaskKind::Report),
        task(QStringLiteral("tweak.finder.hidden"), QStringLiteral("Show Hidden Files"), TaskCategory::Tweaks,
             QStringLiteral("Show dot files in Finder"), TaskKind::Toggle),
    };
}

AppViewModel::Services ViewModelFixture::services()
{
    AppViewModel::Services s;
    s.engine = engine.get();
    s.settings = settings.get();
    s.logger = logger;
    s.monitor = monitor;
    s.broker = broker;
    s.workspace = workspace;
    s.allTasks = sampleCatalogue();
    for (MaintenanceTask& t : s.allTasks) {
        if (t.id == QLatin1String("storage.trash")) {
            // The lambda holds its own copy of the shared pointer, so it sees values stored later:
            // after *trashFrees = 1, the next run reports 1 byte recovered.
            t.execute = [frees = trashFrees](const ExecutionContext&) {
                TaskResult r;
                r.success = true;
                r.spaceRecovered = frees->load();
                r.details = QStringLiteral("Emptied.");
                return r;
            };
        } else if (t.kind == TaskKind::Toggle) {
            // readState and setState share one atomic, so after setState(true) the next readState
            // returns true.
            t.readState = [state = toggleState] { return state->load(); };
            t.setState = [state = toggleState](bool on) {
                state->store(on);
                TaskResult r;
                r.success = true;
                r.details = QStringLiteral("Switched.");
                return r;
            };
        }
    }
    // Captures this, so the view model's clock is whatever fixture.now holds at the moment of the
    // call, and a test moves it by assigning fixture.now; calling either lambda after the fixture
    // is destroyed is undefined.
    s.now = [this] { return now; };
    s.fullDiskAccess = [this] { return fullDiskAccess; };
    return s;
}

std::unique_ptr<AppViewModel> ViewModelFixture::loadedViewModel()
{
    return loadedViewModel(services());
}

std::unique_ptr<AppViewModel> ViewModelFixture::loadedViewModel(AppViewModel::Services services)
{
    // Counted before the view model exists, which is what starts the scan waited for.
    const int before = monitor->scansFinished.load();
    auto viewModel = std::make_unique<AppViewModel>(std::move(services));
    // Both halves are needed: a higher count alone could come before the view model has finished
    // publishing, and !isScanning alone holds before the scan has even started.
    if (!quillar::test::processEventsUntil(
            [&] { return monitor->scansFinished.load() > before && !viewModel->isScanning(); })) {
        ADD_FAILURE() << "The view model's first load did not finish: no scan of the fixture's monitor ended";
        // ADD_FAILURE does not stop the test, so the half-loaded view model is still returned and
        // the caller goes on to report its own failures.
        return viewModel;
    }
    // The scan's end and the category health are published in one step.
    if (viewModel->categoryHealthMap().size() != 9)
        ADD_FAILURE() << "The first load ended without the health of all nine categories";
    // Nine is the number of categories whose health is published, more than the five that the
    // sample catalogue uses.
    return viewModel;
}

} // namespace quillar::test
