#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "support/WaitUntil.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "core/cleaner/Cleaner.h"
#include "core/history/OperationLogger.h"
#include "platform/Defaults.h"
#include "support/Latch.h"
#include "ui/app/TerminationSignals.h"
#include "ui/app/UpdateCommands.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuillarApplication.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::Latch;
using quillar::test::ViewModelFixture;

namespace {

struct RecordingUpdates final : UpdateCommands {
    int automatic = 0;
    int due = 0;
    int manual = 0;
    void startAutomaticChecks() override { ++automatic; }
    void checkIfDue() override { ++due; }
    void checkManually() override { ++manual; }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { Theme::setAnimationsEnabled(false); }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    ViewModelFixture fixture;
    std::shared_ptr<RecordingUpdates> updates = std::make_shared<RecordingUpdates>();
};

TEST_F(MainWindowTest, TheApplicationMenuHoldsItsCommandsInOrderWithTheirShortcuts)
{
    auto viewModel = fixture.loadedViewModel();
    MainWindow window(viewModel.get(), updates.get());
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    EXPECT_EQ(window.size(), QSize(1100, 720));

    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    QStringList entries;
    for (const QAction* action : menus.first()->menu()->actions())
        entries.append(action->isSeparator() ? u"-"_s : action->text() + u' ' + action->shortcut().toString());
    EXPECT_EQ(entries, (QStringList{u"About Quillar "_s, u"Check for Updates… Ctrl+Shift+U"_s, u"-"_s,
                                    u"Settings… Ctrl+,"_s, u"-"_s, u"Quit Quillar Ctrl+Q"_s}));

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The shortcut and the menu item both start a manual check; it is never disabled.
    QTest::keyClick(&window, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    window.checkForUpdatesAction()->trigger();
    EXPECT_EQ(updates->manual, 2);
    EXPECT_TRUE(window.checkForUpdatesAction()->isEnabled());

    int settings = 0;
    QObject::connect(&window, &MainWindow::settingsRequested, [&] { ++settings; });
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings, 1);

    window.aboutAction()->trigger();
    ASSERT_NE(window.mainView()->sidebar()->aboutSheet(), nullptr);
    window.mainView()->sidebar()->aboutSheet()->reject();
}

TEST_F(MainWindowTest, ReopeningShowsTheMainWindowAndOnlyAnOpenSettingsWindow)
{
    QuillarApplication application(fixture.services(), updates);
    ASSERT_TRUE(application.launch(u"window-test-%1"_s.arg(QCoreApplication::applicationPid())));
    EXPECT_EQ(updates->automatic, 1);
    MainWindow* window = application.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

    // Closing the window keeps the application and its state; reopening brings the same window back.
    application.viewModel()->setSearchText(u"dns"_s);
    window->close();
    EXPECT_FALSE(window->isVisible());
    application.reopen();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(application.viewModel()->searchText(), u"dns"_s);
    EXPECT_EQ(application.settingsWindow(), nullptr); // never opened: not made, not shown

    // A hidden dialog stays hidden; the Settings window comes back only while it is open.
    QDialog hiddenDialog(window);
    window->settingsAction()->trigger();
    ASSERT_NE(application.settingsWindow(), nullptr);
    EXPECT_TRUE(application.settingsWindow()->isVisible());
    application.settingsWindow()->close();
    window->close();
    application.reopen();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(application.settingsWindow()->isVisible());
    EXPECT_FALSE(hiddenDialog.isVisible());

    application.showSettings();
    application.reopen();
    EXPECT_TRUE(application.settingsWindow()->isVisible());
}

TEST_F(MainWindowTest, ASecondLaunchInTheSameProcessSessionAsksTheFirstToReopen)
{
    const QString name = u"window-second-%1"_s.arg(QCoreApplication::applicationPid());
    QuillarApplication first(fixture.services(), updates);
    ASSERT_TRUE(first.launch(name));
    first.mainWindow()->close();

    ViewModelFixture other;
    QuillarApplication second(other.services(), std::make_shared<NoUpdateCommands>());
    EXPECT_FALSE(second.launch(name));
    EXPECT_EQ(second.mainWindow(), nullptr); // it made no window and no view model
    EXPECT_EQ(second.viewModel(), nullptr);
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return first.mainWindow()->isVisible(); }));
}

} // namespace

// Runs the history has not taken are never lost in silence: a quit tries once more to save them; when that
// fails, an alert says how many and why, and the user stays (nothing ends) or quits anyway. Once they can be
// saved, a quit saves them and ends without a question.
TEST_F(MainWindowTest, QuittingWithRunsTheHistoryHasNotTakenAsksFirst)
{
    const QString history = fixture.logger->logFilePath();
    const QString lockPath = history + u".lock"_s;
    ASSERT_TRUE(QDir().mkpath(lockPath)); // a folder where the history's lock file belongs: no save can be made
    MaintenanceTask task = ViewModelFixture::sampleCatalogue().first();
    TaskResult result;
    result.success = true;
    result.details = u"Done."_s;
    fixture.logger->log(task, result);
    fixture.logger->log(task, result);
    fixture.logger->flush();
    ASSERT_EQ(fixture.logger->unsavedRuns(), 2);
    const QString reason = history + u" cannot be written: its lock file "_s + lockPath + u" is a folder, not a file"_s;

    QuillarApplication application(fixture.services(), updates);
    ASSERT_TRUE(application.launch(u"quit-test-%1"_s.arg(QCoreApplication::applicationPid())));
    int quits = 0;
    application.setQuitAction([&quits] { ++quits; });
    const auto askToQuit = [&] {
        QEvent quit(QEvent::Quit); // what Quit Quillar, Ctrl+Q and the platform's own request send
        QCoreApplication::sendEvent(qApp, &quit);
    };
    const auto alert = [&] { return qobject_cast<QMessageBox*>(application.unsavedRunsAlert()); };

    for (const char* answer : {"stay", "quitAnyway"}) {
        SCOPED_TRACE(answer);
        askToQuit();
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return alert() != nullptr; }));
        QMessageBox* asked = alert();
        EXPECT_EQ(asked->text(), u"2 runs are not in the history"_s);
        EXPECT_EQ(asked->informativeText(),
                  reason + u". If Quillar quits now, they are lost. Stay to keep them until the history can take them."_s);
        EXPECT_EQ(asked->windowModality(), Qt::WindowModal);
        EXPECT_EQ(asked->defaultButton(), asked->findChild<QPushButton*>(u"stay"_s));
        askToQuit(); // a second request while it asks changes nothing
        QCoreApplication::processEvents();
        EXPECT_EQ(alert(), asked);
        EXPECT_EQ(quits, 0);
        QPushButton* button = asked->findChild<QPushButton*>(QString::fromLatin1(answer));
        ASSERT_NE(button, nullptr);
        button->click();
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return alert() == nullptr; }));
        EXPECT_EQ(quits, answer == std::string_view("stay") ? 0 : 1);
        EXPECT_EQ(fixture.logger->unsavedRuns(), 2); // kept while the process lives
    }

    // The history can take them again: the quit saves them and asks nothing.
    ASSERT_TRUE(QDir(lockPath).removeRecursively());
    askToQuit();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return quits == 2; }));
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(fixture.logger->unsavedRuns(), 0);
    EXPECT_EQ(OperationLogger(history).totalTasksRun(), 2);
    EXPECT_EQ(QuillarApplication::unsavedRunsText(1), u"1 run is not in the history"_s);
}

// A logout or a shutdown ends the window with a signal (SIGTERM; SIGHUP when its session goes, SIGINT from its
// terminal): it quits as Quit does, with one last save, but asks nothing, since nobody is there to answer. Runs
// the history can take again are saved; runs it still cannot take are left, and the process ends all the same.
// A question a Quit had already put goes. A second signal while the quit saves changes nothing.
TEST_F(MainWindowTest, ASignalQuitsAfterOneLastSaveWithoutAsking)
{
    ASSERT_TRUE(TerminationSignals::install());
    const struct Restore {
        ~Restore() { TerminationSignals::restore(); }
    } restore;
    const QString history = fixture.logger->logFilePath();
    const QString lockPath = history + u".lock"_s;
    const MaintenanceTask task = ViewModelFixture::sampleCatalogue().first();
    TaskResult result;
    result.success = true;
    result.details = u"Done."_s;

    const struct {
        const char* name;
        int signal;
        bool writableAgain;
        bool askedFirst; // a Quit put its question before the signal came
    } cases[] = {
        {"SIGTERM, the history writable again", SIGTERM, true, false},
        {"SIGHUP, the history still not writable", SIGHUP, false, false},
        {"SIGINT over the question a Quit put", SIGINT, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lockPath); // the lock file an earlier save left
        ASSERT_TRUE(QDir().mkpath(lockPath)); // a folder where the history's lock file belongs: no save can be made
        fixture.logger->log(task, result);
        fixture.logger->flush();
        const qsizetype unsaved = fixture.logger->unsavedRuns();
        ASSERT_GE(unsaved, 1);
        const qint64 onDisk = OperationLogger(history).totalTasksRun();

        QuillarApplication application(fixture.services(), updates);
        ASSERT_TRUE(application.launch(u"signal-test-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(n++)));
        int quits = 0;
        application.setQuitAction([&quits] { ++quits; });
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::received, &application,
                         &QuillarApplication::quitUnattended);
        if (c.askedFirst) {
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(qApp, &quit);
            ASSERT_TRUE(quillar::test::processEventsUntil([&] { return application.unsavedRunsAlert() != nullptr; }));
        }
        if (c.writableAgain) {
            ASSERT_TRUE(QDir(lockPath).removeRecursively());
        }

        ASSERT_EQ(::raise(c.signal), 0);
        ASSERT_EQ(::raise(c.signal), 0); // read with the first: it comes while the quit saves
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return quits == 1; }));
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return application.unsavedRunsAlert() == nullptr; }));
        QTest::qWait(200);
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(application.unsavedRunsAlert(), nullptr); // nothing asked
        EXPECT_EQ(fixture.logger->unsavedRuns(), c.writableAgain ? 0 : unsaved);
        EXPECT_EQ(OperationLogger(history).totalTasksRun(), onDisk + (c.writableAgain ? unsaved : 0));
    }
}

namespace {

// A run that removes eight folders through the cleaner and, when it is about to look at its fourth, waits there until
// the test lets it go: by then three are gone, whatever the quit decides meanwhile.
struct HeldRemoval {
    QString root;
    QStringList folders;
    Latch paused;
    Latch resume;
    std::atomic<int> looks = 0;
    std::mutex mutex;
    std::function<bool()> stopAsked; // the run's own cancellation query, once it has one

    bool asked()
    {
        std::lock_guard lock(mutex);
        return stopAsked && stopAsked();
    }
    qsizetype gone() const
    {
        return std::count_if(folders.cbegin(), folders.cend(), [](const QString& f) { return !QFileInfo::exists(f); });
    }
};

MaintenanceTask heldRemovalTask(const std::shared_ptr<HeldRemoval>& held)
{
    MaintenanceTask task;
    task.id = u"storage.userCaches"_s;
    task.name = u"User Caches"_s;
    task.category = TaskCategory::Storage;
    task.kind = TaskKind::Cleanup;
    task.deletion = DeletionMode::Permanent;
    task.analyze = [held] {
        TaskAnalysis analysis;
        analysis.items =
            Cleaner::scan({Cleaner::Target{.path = held->root, .granularity = Cleaner::Granularity::children()}});
        return analysis;
    };
    task.execute = [held](const ExecutionContext& context) {
        {
            std::lock_guard lock(held->mutex);
            held->stopAsked = context.isCancelled;
        }
        ExecutionContext watched = context;
        watched.isCancelled = [held, asked = context.isCancelled] {
            if (++held->looks == 4) {
                held->paused.open();
                held->resume.wait();
            }
            return asked();
        };
        return Cleaner::result(Cleaner::deleteItems(watched.selectedItems(), DeletionMode::Permanent, watched),
                               DeletionMode::Permanent, u"items"_s, watched);
    };
    return task;
}

} // namespace

// A quit while a run removes: Quit and Ctrl+Q ask first whether to stop it (Keep Running changes nothing); a signal
// stops it without asking. The run stops before its next item, records what it did with "stopped by quit", the
// history is saved, and only then does the process end; nothing is removed once the quit is decided, no run starts
// any more, and a second signal changes nothing. A run that does not stop within the quit's bound is recorded by the
// quit, and records nothing itself when it ends after all.
TEST_F(MainWindowTest, AQuitWhileARunRemovesStopsItAtTheNextItemAndRecordsWhatItDid)
{
    ASSERT_TRUE(TerminationSignals::install());
    const struct Restore {
        ~Restore()
        {
            TerminationSignals::restore();
            Defaults::setShared(nullptr);
        }
    } restore;
    Defaults::setShared(fixture.defaults);
    const QString history = fixture.logger->logFilePath();

    enum class Quit { Menu, Signal };
    const struct {
        const char* name;
        Quit quit;
        const char* answer;      // the button of the question, for a quit from the menu
        bool stopsInTime;        // the run is let go before the quit's bound is over
    } cases[] = {
        {"Ctrl+Q, Stop and Quit", Quit::Menu, "stopAndQuit", true},
        {"Ctrl+Q, Keep Running", Quit::Menu, "keepRunning", true},
        {"SIGTERM twice", Quit::Signal, nullptr, true},
        {"SIGINT, the run still on its item at the bound", Quit::Signal, nullptr, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool keepsRunning = c.answer && std::string_view(c.answer) == "keepRunning";
        auto held = std::make_shared<HeldRemoval>();
        held->root = fixture.dir.filePath(u"Caches%1"_s.arg(n));
        for (int i = 0; i < 8; ++i) {
            held->folders.append(held->root + u"/com.example.app%1"_s.arg(i));
            QDir().mkpath(held->folders.last());
            QFile file(held->folders.last() + u"/cache.db"_s);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'c'));
        }
        const MaintenanceTask task = heldRemovalTask(held);
        AppViewModel::Services services = fixture.services();
        services.allTasks = {task};
        fixture.engine->endQuit(); // the quit of the case before ended its process in all but name

        QuillarApplication application(services, updates);
        ASSERT_TRUE(application.launch(u"run-quit-test-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(n++)));
        application.setRunStopBound(c.stopsInTime ? std::chrono::milliseconds(30'000) : std::chrono::milliseconds(300));
        const qsizetype recordsBefore = OperationLogger(history).totalTasksRun();
        int quits = 0;
        std::optional<QList<HistoryEntry>> savedAtQuit;
        qsizetype goneAtQuit = -1;
        application.setQuitAction([&] {
            ++quits;
            savedAtQuit = OperationLogger(history).getHistory();
            goneAtQuit = held->gone();
        });
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::received, &application,
                         &QuillarApplication::quitUnattended);

        std::optional<TaskResult> result;
        QCoro::connect(fixture.engine->executeTask(task), &application, [&](const TaskResult& r) { result = r; });
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return held->paused.isOpen(); }));
        ASSERT_EQ(held->gone(), 3);

        if (c.quit == Quit::Menu) {
            QEvent quit(QEvent::Quit); // what Quit Quillar and Ctrl+Q send
            QCoreApplication::sendEvent(qApp, &quit);
            auto* asked = qobject_cast<QMessageBox*>(application.stopRunsAlert());
            ASSERT_NE(asked, nullptr);
            EXPECT_EQ(asked->text(), u"User Caches is still running"_s);
            EXPECT_EQ(asked->defaultButton(), asked->findChild<QPushButton*>(u"keepRunning"_s));
            QCoreApplication::sendEvent(qApp, &quit); // a second request while it asks changes nothing
            EXPECT_EQ(application.stopRunsAlert(), asked);
            EXPECT_FALSE(held->asked());
            asked->findChild<QPushButton*>(QString::fromLatin1(c.answer))->click();
        } else {
            const int signal = c.stopsInTime ? SIGTERM : SIGINT;
            ASSERT_EQ(::raise(signal), 0);
            ASSERT_EQ(::raise(signal), 0);
        }
        if (keepsRunning) {
            held->resume.open();
            ASSERT_TRUE(quillar::test::processEventsUntil([&] { return result.has_value(); }));
            EXPECT_EQ(quits, 0);
            EXPECT_EQ(held->gone(), 8);
            EXPECT_EQ(result->filesProcessed, 8);
            EXPECT_FALSE(result->details.contains(u"stopped by quit"_s)) << result->details.toStdString();
            continue;
        }
        // The quit has decided: the run is asked to stop before its next item.
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return held->asked(); }));
        if (c.stopsInTime)
            held->resume.open();
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return quits == 1; }, 40'000));

        // Saved before the process ends, with what the run did.
        ASSERT_TRUE(savedAtQuit.has_value());
        ASSERT_EQ(savedAtQuit->size(), recordsBefore + 1);
        const HistoryEntry& entry = savedAtQuit->first();
        EXPECT_TRUE(entry.details.contains(u"stopped by quit"_s)) << entry.details.toStdString();
        EXPECT_EQ(goneAtQuit, 3);
        if (c.stopsInTime) {
            EXPECT_TRUE(entry.details.startsWith(u"Removed 3 items ("_s)) << entry.details.toStdString();
            EXPECT_TRUE(entry.details.endsWith(u"). Run stopped by quit."_s)) << entry.details.toStdString();
            EXPECT_EQ(entry.filesProcessed, 3);
            EXPECT_TRUE(entry.success);
            ASSERT_TRUE(result.has_value());
        } else {
            EXPECT_EQ(entry.details, u"Run stopped by quit before it could say what it had done."_s);
            EXPECT_FALSE(entry.success);
            EXPECT_FALSE(entry.placesLeftOut.has_value()) << "what it could not reach is unknown, not none";
            EXPECT_FALSE(result.has_value()); // still on its item
            held->resume.open();
            ASSERT_TRUE(quillar::test::processEventsUntil([&] { return result.has_value(); }));
        }
        // Nothing went after the quit decided, and the run's own end added no second record.
        EXPECT_EQ(result->filesProcessed, 3);
        EXPECT_EQ(held->gone(), 3);
        EXPECT_EQ(OperationLogger(history).totalTasksRun(), recordsBefore + 1);

        // No run starts once the quit is decided (a run-all would go on to its next task).
        const TaskResult refused = QCoro::waitFor(fixture.engine->executeTask(task));
        EXPECT_TRUE(refused.cancelled);
        EXPECT_EQ(held->gone(), 3);
        QTest::qWait(100);
        EXPECT_EQ(quits, 1); // one quit, whatever else came meanwhile
    }
}
