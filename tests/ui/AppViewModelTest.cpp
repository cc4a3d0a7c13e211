/*
 * Tests AppViewModel on the ViewModelFixture's fakes: how search narrows results, what a first
 * load publishes before and after its scan, the last-scan date, the refresh timer, runs and the
 * rescans they request, a damaged history, toggles switched from outside, helper installation,
 * destruction during a refresh and the full-disk-access probe. Most tests start from
 * loadedViewModel(); those that must watch a load in progress hold the fake monitor and build the
 * view model themselves. Coroutines are driven with QCoro::waitFor, and event-driven waits go
 * through processEventsUntil, whose results are asserted so that a stalled wait fails the test.
 */
#include <memory>

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/WaitUntil.h"
#include "support/Latch.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "ui/app/AppViewModel.h"
#include "ui/theme/Workspace.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::Latch;
using quillar::test::ViewModelFixture;

namespace {

// Keeps the tasks' order, so the comparisons check order as well as membership.
QStringList ids(const QList<MaintenanceTask>& tasks)
{
    QStringList result;
    for (const MaintenanceTask& task : tasks)
        result.append(task.id);
    return result;
}

class AppViewModelTest : public ::testing::Test {
protected:
    // TEST_F gives each test a new fixture, so fakes, history file and clock start fresh every
    // time.
    ViewModelFixture fixture;
};

TEST_F(AppViewModelTest, SearchNarrowsCategoriesByNameOrSummaryAndTheDashboardByCategoryToo)
{
    auto viewModel = fixture.loadedViewModel();
    struct Case {
        QString search;
        QStringList results;      // searchResults
        QStringList networkTasks; // tasks(Network)
        QStringList storageTasks; // tasks(Storage)
    };
    // For "cache": "User Caches", "Flush DNS Cache" and "Sync Caches" match by name, while "Empty
    // Trash" and its summary do not, so the trash is left out; only net.flushDNS stays in Network,
    // and only storage.userCaches stays in Storage.
    const QList<Case> cases = {
        // Empty: no results, every category whole.
        {u""_s, {}, {u"net.flushDNS"_s, u"net.wifi"_s}, {u"storage.userCaches"_s, u"storage.trash"_s}},
        // A category's title lists all its tasks among the results, but narrows the category itself to
        // the tasks that mention it; case does not matter.
        {u"NETWORK"_s, {u"net.flushDNS"_s, u"net.wifi"_s, u"apps.sync"_s}, {u"net.wifi"_s}, {}},
        {u"cache"_s,
         {u"storage.userCaches"_s, u"net.flushDNS"_s, u"apps.sync"_s},
         {u"net.flushDNS"_s},
         {u"storage.userCaches"_s}},
        // The text is not trimmed: a blank matches every name or summary with a blank.
        {u" "_s,
         {u"storage.userCaches"_s, u"storage.trash"_s, u"net.flushDNS"_s, u"net.wifi"_s, u"apps.sync"_s,
          u"sec.overview"_s, u"tweak.finder.hidden"_s},
         {u"net.flushDNS"_s, u"net.wifi"_s},
         {u"storage.userCaches"_s, u"storage.trash"_s}},
        {u"zzz"_s, {}, {}, {}},
    };
    // Every case runs on the same view model, so each search also has to replace the text before
    // it completely.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        viewModel->setSearchText(c.search);
        EXPECT_EQ(ids(viewModel->searchResults()), c.results);
        EXPECT_EQ(ids(viewModel->tasks(TaskCategory::Network)), c.networkTasks);
        EXPECT_EQ(ids(viewModel->tasks(TaskCategory::Storage)), c.storageTasks);
    }
}

TEST_F(AppViewModelTest, TheFirstLoadPublishesStatusAndStorageBeforeTheScanAndTheRestAfterIt)
{
    // Held, the fake's scan does not end, which leaves time to look at the view model halfway
    // through its load; a skipped scan with no stored date leaves nothing for lastScanDate.
    fixture.monitor->hold();
    fixture.monitor->storedDate = std::nullopt;
    fixture.monitor->scanResult = false;
    fixture.fakeBroker->currentStatus = PrivilegeBroker::HelperStatus::requiresApproval();
    fixture.fullDiskAccess = false;
    // Built directly, because loadedViewModel would wait for a scan end that the hold prevents.
    AppViewModel viewModel(fixture.services());
    // Checked before any event has been processed: the view model starts on the dashboard with no
    // status yet.
    EXPECT_EQ(viewModel.selectedDestination(), SidebarDestination::dashboard());
    EXPECT_FALSE(viewModel.systemStatus().has_value());

    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel.isScanning(); }));
    // While the scan runs: status, storage, helper and access are there; the scan's figures are not.
    ASSERT_TRUE(viewModel.systemStatus().has_value());
    // 12.5 is the fake monitor's scripted CPU reading; lastScan comes from the fixture's clock.
    EXPECT_EQ(viewModel.systemStatus()->cpuUsage, 12.5);
    EXPECT_EQ(viewModel.systemStatus()->lastScan, fixture.now);
    EXPECT_EQ(viewModel.storageInfo(), fixture.monitor->storage);
    EXPECT_EQ(viewModel.helperStatus(), PrivilegeBroker::HelperStatus::requiresApproval());
    EXPECT_FALSE(viewModel.hasFullDiskAccess());
    EXPECT_TRUE(viewModel.categoryHealthMap().isEmpty());
    EXPECT_TRUE(viewModel.recommendations().isEmpty());

    fixture.monitor->release();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !viewModel.isScanning(); }));
    EXPECT_EQ(viewModel.categoryHealthMap().size(), 9);
    EXPECT_EQ(viewModel.recommendations(), fixture.monitor->currentRecommendations);
    // 4096 is what the fake monitor's finished scan gives as the reclaimable estimate.
    EXPECT_EQ(viewModel.reclaimableEstimate(), 4096);
    // The first scan was unforced and may reuse a snapshot up to 300 s old.
    ASSERT_EQ(fixture.monitor->scanCalls().size(), 1);
    EXPECT_FALSE(fixture.monitor->scanCalls().first().force);
    EXPECT_EQ(fixture.monitor->scanCalls().first().maxAge, 300);
    // Skipped before any scan ever ran: no date to show.
    EXPECT_FALSE(viewModel.lastScanDate().has_value());
}

TEST_F(AppViewModelTest, LastScanDateFollowsScansAndKeepsItsValueWhenOneIsSkipped)
{
    // Two minutes before the fixture's clock, so the stored date can never be taken for a fresh
    // "now".
    const QDateTime earlier = fixture.now.addSecs(-120);
    fixture.monitor->scanResult = false;
    fixture.monitor->storedDate = earlier;
    auto viewModel = fixture.loadedViewModel();
    EXPECT_EQ(viewModel->lastScanDate(), earlier); // skipped: the stored snapshot's date

    fixture.monitor->scanResult = true;
    // Moving the clock by 60 s makes a newly scanned date differ from both earlier and the first
    // now.
    fixture.now = fixture.now.addSecs(60);
    QCoro::waitFor(viewModel->refreshSystemIntelligence(true));
    EXPECT_EQ(viewModel->lastScanDate(), fixture.now); // scanned: now
    EXPECT_TRUE(fixture.monitor->scanCalls().last().force);

    const QDateTime scanned = fixture.now;
    fixture.monitor->scanResult = false;
    fixture.monitor->storedDate = earlier;
    fixture.now = fixture.now.addSecs(60);
    QCoro::waitFor(viewModel->refreshSystemIntelligence(false));
    EXPECT_EQ(viewModel->lastScanDate(), scanned); // skipped later: the date stays
}

TEST_F(AppViewModelTest, TheRefreshTimerIsArmedFromTheSettingAndReArmedWhenItChanges)
{
    struct Case {
        int minutes;
        int intervalMs;
    };
    // Set before loading, so the timer is armed from the start with the clamped value: 0 minutes
    // becomes 60 000 ms.
    fixture.settings->setRefreshMinutes(0);
    auto viewModel = fixture.loadedViewModel();
    EXPECT_EQ(viewModel->refreshIntervalMs(), 60'000); // below one minute counts as one
    // Takes the first QTimer child found as the refresh timer; the same pointer is checked after
    // each change, which shows the timer is re-armed and not replaced.
    const QTimer* timer = viewModel->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 60'000);
    // 10 minutes gives 10 × 60 000 = 600 000 ms; -5 is clamped to one minute, as 0 was.
    for (const Case c : {Case{10, 600'000}, Case{30, 1'800'000}, Case{-5, 60'000}}) {
        fixture.settings->setRefreshMinutes(c.minutes);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), c.intervalMs) << c.minutes;
    }
}

TEST_F(AppViewModelTest, EachTimerTickRefreshesUnforced)
{
    auto viewModel = fixture.loadedViewModel();
    auto* timer = viewModel->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    const qsizetype before = fixture.monitor->scanCalls().size();
    // The timer is the view model's own; a short interval stands for the minutes between ticks.
    timer->setInterval(5);
    // Any new scan call proves a tick happened; the call before it was the first load's.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return fixture.monitor->scanCalls().size() > before; }));
    EXPECT_FALSE(fixture.monitor->scanCalls().last().force);
}

TEST_F(AppViewModelTest, ARunReloadsTheFiguresAndForcesARescanOnlyWhenItFreedSpace)
{
    auto viewModel = fixture.loadedViewModel();
    // Index 1 is "storage.trash" because of the sample catalogue's order.
    const MaintenanceTask trash = viewModel->allTasks().at(1);
    ASSERT_EQ(trash.id, u"storage.trash"_s);

    // 0 bytes first and then 1, so the run that frees nothing goes first and cannot be hidden by
    // the rescan a later run requests.
    for (const qint64 freed : {qint64(0), qint64(1)}) {
        SCOPED_TRACE(freed);
        *fixture.trashFrees = freed;
        const qsizetype scansBefore = fixture.monitor->scanCalls().size();
        const qint64 runsBefore = viewModel->totalTasksRun();
        const TaskResult result = QCoro::waitFor(viewModel->runTask(trash, TaskAnalysis{}, std::nullopt));
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.spaceRecovered, freed);
        EXPECT_EQ(viewModel->totalTasksRun(), runsBefore + 1);
        EXPECT_EQ(viewModel->history().first().taskId, trash.id);
        // Gives a rescan that should not happen time to be requested before its absence is
        // checked.
        QTest::qWait(50);
        if (freed == 0) {
            EXPECT_EQ(fixture.monitor->scanCalls().size(), scansBefore);
        } else {
            ASSERT_TRUE(quillar::test::processEventsUntil([&] { return fixture.monitor->scanCalls().size() > scansBefore; }));
            EXPECT_TRUE(fixture.monitor->scanCalls().last().force);
        }
    }
    // 0 + 1 bytes over the two runs.
    EXPECT_EQ(viewModel->totalRecovered(), 1);
}

// A history damaged by hand is set aside when the window starts, and the window is told once, naming the copy;
// a later run starts the new history, and the notice does not come again.
TEST_F(AppViewModelTest, ADamagedHistoryIsSetAsideAtTheStartAndTheCopyNamed)
{
    const QString history = fixture.logger->logFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(history).absolutePath()));
    {
        QFile file(history);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Truncated JSON, so the history cannot be parsed.
        file.write("[{\"id\":\"cut short");
    }
    AppViewModel viewModel(fixture.services());
    // Attached only after construction, but before any event is processed, so it still catches the
    // notice published once the load begins.
    QSignalSpy told(&viewModel, &AppViewModel::historySetAsideNoticeChanged);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel.historySetAsideNotice().has_value(); }));
    const QStringList aside = QFileInfo(history).absoluteDir().entryList({u"history.json.corrupt-*"_s}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    const QString copy = QFileInfo(history).absoluteDir().filePath(aside.first());
    EXPECT_EQ(viewModel.historySetAsideNotice(), AppViewModel::historySetAsideText(copy));
    EXPECT_EQ(*viewModel.historySetAsideNotice(),
              u"The history file was damaged and did not read back. It was set aside as %1, and a new history "
              u"begins."_s.arg(copy));
    // The damaged file is moved, not copied: only the set-aside copy remains.
    EXPECT_FALSE(QFileInfo::exists(history));
    EXPECT_EQ(viewModel.historyNotice(), std::nullopt);

    const TaskResult result =
        QCoro::waitFor(viewModel.runTask(viewModel.allTasks().at(1), TaskAnalysis{}, std::nullopt));
    EXPECT_TRUE(result.success);
    // Still one after the run: writing the new history does not publish the notice again.
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(viewModel.history().size(), 1);
}

TEST_F(AppViewModelTest, AToggleSwitchedOutsideRunTaskShowsInTheHistoryAtOnce)
{
    auto viewModel = fixture.loadedViewModel();
    QSignalSpy historySpy(viewModel.get(), &AppViewModel::historyChanged);
    const MaintenanceTask toggle = viewModel->allTasks().last();
    ASSERT_EQ(toggle.kind, TaskKind::Toggle);
    // Goes straight to the engine, bypassing runTask; the view model must still learn of it
    // through the history.
    QCoro::waitFor(fixture.engine->setToggle(toggle, true));
    // At least one, since more than one change signal may be emitted for a single entry.
    EXPECT_GE(historySpy.count(), 1);
    ASSERT_EQ(viewModel->history().size(), 1);
    EXPECT_EQ(viewModel->history().first().taskId, toggle.id);
    EXPECT_EQ(viewModel->totalTasksRun(), 1);
}

// A broker whose registration waits, like an administrator prompt, until the latch opens.
struct PromptingBroker final : PrivilegeBroker {
    Latch prompt;
    HelperStatus currentStatus = HelperStatus::notRegistered();
    std::atomic<int> registerCalls{0};

    // Always notRegistered, so the status after installing can only have come from
    // registerHelper's answer.
    HelperStatus status() override { return HelperStatus::notRegistered(); }
    HelperStatus registerHelper() override
    {
        ++registerCalls;
        prompt.wait();
        return currentStatus;
    }
    void unregisterHelper() override {}
    QList<ShellResult> runBatch(const QList<Command>&, double) override { return {}; }
    RemovalResult remove(const QStringList&) override { return {}; }
};

TEST(AppViewModelHelper, InstallingWaitsOffTheMainThreadAndOpensLoginItemsOnlyForApproval)
{
    struct Case {
        PrivilegeBroker::HelperStatus answer;
        bool opensLoginItems;
    };
    const QList<Case> cases = {
        {PrivilegeBroker::HelperStatus::requiresApproval(), true},
        {PrivilegeBroker::HelperStatus::enabled(), false},
        {PrivilegeBroker::HelperStatus::unavailable(u"No systemd"_s), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.label().toStdString());
        // A fresh fixture for each case, so nothing opened in the workspace is carried over from
        // the case before.
        ViewModelFixture fixture;
        auto broker = std::make_shared<PromptingBroker>();
        broker->currentStatus = c.answer;
        // Must be set before loadedViewModel, because services() copies broker when it is called.
        fixture.broker = broker;
        auto viewModel = fixture.loadedViewModel();

        // Not awaited yet: the registration stays blocked on the latch while the checks below run.
        auto install = viewModel->installHelper();
        EXPECT_TRUE(viewModel->isInstallingHelper());
        // A second click while the first waits does nothing.
        QCoro::waitFor(viewModel->installHelper());
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        // A zero-delay timer firing proves that events are processed while registration is
        // blocked.
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return ticked; })); // the main loop turns meanwhile
        EXPECT_TRUE(viewModel->isInstallingHelper());

        broker->prompt.open();
        QCoro::waitFor(std::move(install));
        EXPECT_FALSE(viewModel->isInstallingHelper());
        EXPECT_EQ(viewModel->helperStatus(), c.answer);
        EXPECT_EQ(broker->registerCalls, 1);
        if (c.opensLoginItems)
            EXPECT_EQ(fixture.workspace->opened, QList<QUrl>{Workspace::loginItemsSettings()});
        else
            EXPECT_TRUE(fixture.workspace->opened.isEmpty());
    }
}

TEST_F(AppViewModelTest, AViewModelDestroyedDuringARefreshIsNeverResumedInto)
{
    fixture.monitor->hold();
    auto viewModel = std::make_unique<AppViewModel>(fixture.services());
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->isScanning(); }));
    // Reads of the monitor's derived figures made so far; any further read would mean the finished
    // scan resumed into the destroyed view model.
    const int readsBefore = fixture.monitor->derivedReads.load();
    viewModel.reset();
    fixture.monitor->release();
    // The count is 1 because the held first scan is the only one started.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return fixture.monitor->scansFinished.load() == 1; }));
    // Leaves time for any delayed continuation to run before the read count is compared.
    QTest::qWait(50);
    // The scan ended, but nothing read its figures for the view model that is gone.
    EXPECT_EQ(fixture.monitor->derivedReads.load(), readsBefore);
}

TEST(AppViewModelProbe, FullDiskAccessIsDecidedByTheFirstProtectedFolderThatExists)
{
    struct Case {
        const char* name;
        QStringList folders; // created as folders
        QStringList files;   // created as plain files (they exist but cannot be listed)
        bool granted;
    };
    // Safari is checked before Mail: with Library/Safari listable, Mail being a plain file does
    // not matter, but with Safari missing, the unlistable Mail decides false; a home with none of
    // the folders counts as granted.
    const QList<Case> cases = {
        {"none exists", {}, {}, true},
        {"Safari listable", {u"Library/Safari"_s}, {u"Library/Mail"_s}, true},
        {"Safari missing, Mail cannot be listed", {u"Library"_s}, {u"Library/Mail"_s}, false},
        {"only the backups, listable", {u"Library/Application Support/MobileSync/Backup"_s}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        for (const QString& folder : c.folders)
            ASSERT_TRUE(QDir(home.path()).mkpath(folder));
        for (const QString& file : c.files) {
            // The parent folder is made first, or the file could not be opened for writing.
            QDir(home.path()).mkpath(QFileInfo(home.filePath(file)).path());
            QFile f(home.filePath(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(AppViewModel::probeFullDiskAccess(home.path()), c.granted);
    }
}

TEST_F(AppViewModelTest, FullDiskAccessSettingsOpenThroughTheWorkspace)
{
    auto viewModel = fixture.loadedViewModel();
    viewModel->openFullDiskAccessSettings();
    ASSERT_EQ(fixture.workspace->opened.size(), 1);
    // The settings pane is opened through the workspace fake, so the test sees the exact URL
    // without leaving the process.
    EXPECT_EQ(fixture.workspace->opened.first().toString(),
              u"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"_s);
}

} // namespace
