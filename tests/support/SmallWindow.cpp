/*
 * Prepares a crowded main window for fit checks. The constructor fills the real catalogue with
 * instant analyses, alternating switches, a busy system monitor, long-worded history and long
 * excluded paths. open() swaps in a fake broker, builds the view model and driver, forces task
 * states and sizes the splitter. show() moves to a screen and waits for its switches. The
 * destructor tears these down in reverse and restores the broker.
 */
#include "support/WaitUntil.h"
#include "support/SmallWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSplitter>
#include <QTest>

#include "catalog/TaskDefinitions.h"
#include "core/settings/AppSettings.h"
#include "support/FitCheck.h"
#include "ui/category/CategoryDetailView.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/taskcard/TaskCardView.h"

namespace quillar::test {

QString SmallWindow::longText()
{
    return QStringLiteral("Could not remove ~/Library/Containers/com.example.PhotoLibraryAssistant/Data/Library/"
                          "Caches/Thumbnails: the folder is in use by another process");
}

SmallWindow::SmallWindow()
{
    // The real catalogue: its names, summaries and symbols are what the screens have to fit.
    catalogue = TaskDefinitions::all();
    int toggles = 0;
    for (MaintenanceTask& task : catalogue) {
        // Every analysis returns an empty result at once, so no card scans anything real.
        task.analyze = [] { return TaskAnalysis{}; };
        if (task.kind == TaskKind::Toggle) {
            // Switches alternate in catalogue order, starting on: first on, second off, third on.
            const bool on = toggles++ % 2 == 0;
            task.readState = [on] { return on; };
            // Turning any switch fails, so cards keep their read state and show the error message.
            task.setState = [](bool) { return TaskResult::failure(QStringLiteral("Not available here")); };
        }
    }

    monitor->currentStatus = {100, SystemStatus::MemoryPressure::Critical, SystemStatus::DiskHealth::Attention, {}};
    monitor->storage = {994'662'584'320, 12'884'901'888, 981'777'682'432, 0};
    monitor->reclaimable = 48'318'382'080;
    monitor->health = CategoryHealth::Recommended;
    monitor->currentRecommendations = {
        {QStringLiteral("rec.caches"), QStringLiteral("storage.userCaches"),
         QStringLiteral("Clear user caches that applications rebuild on their own"),
         QStringLiteral("Caches of 214 applications have grown past 38.4 GB since the last cleanup"),
         QStringLiteral("38.4 GB"), QStringLiteral("archivebox"), 1},
        {QStringLiteral("rec.snapshots"), QStringLiteral("maint.tmSnapshots"),
         QStringLiteral("Thin local Time Machine snapshots"),
         QStringLiteral("Eleven local snapshots hold space the disk needs"), QStringLiteral("112.9 GB"),
         QStringLiteral("clock.arrow.circlepath"), 2},
    };

    // Entries are dated back from the fixture's clock: 90 seconds, 3 hours, then 2, 16, 40 and 400
    // days.
    const QDateTime now = this->now;
    useHistory({
        entry(QStringLiteral("Remove Xcode Derived Data and Module Caches"), QStringLiteral("Dev Environment"), true,
              112'900'000'000, longText(), now.addSecs(-90)),
        entry(QStringLiteral("Rebuild the Launch Services Database"), QStringLiteral("System Health"), false, 0,
              longText(), now.addSecs(-3 * 3600)),
        entry(QStringLiteral("Empty the Trash"), QStringLiteral("Storage"), true, 1'073'741'824'000,
              QStringLiteral("Removed 12,480 items."), now.addDays(-2)),
        entry(QStringLiteral("Flush the DNS cache"), QStringLiteral("Network"), true, 0, QString(), now.addDays(-16)),
        entry(QStringLiteral("Old task of a category that is gone"), QStringLiteral("Retired Category"), true, 2'048,
              QString(), now.addDays(-40)),
        entry(QStringLiteral("User Logs"), QStringLiteral("Storage"), true, 734'003'200, QStringLiteral("Done."),
              now.addDays(-400)),
    });
    settings->setExcludedPaths({QStringLiteral("~/Documents/Clients/Northwind Traders/Quarterly Reports/2025/"
                                               "Scanned Invoices and Receipts/Originals"),
                                QStringLiteral("/Volumes/Archive")});
}

SmallWindow::~SmallWindow()
{
    // The driver was built on the view model's engine and the window on the view model, so both go
    // before the other members are destroyed.
    m_driver.reset();
    window.reset();
    // The broker is only put back when open() saved one; a fixture that never opened leaves the
    // shared broker alone.
    if (m_sharedBroker)
        PrivilegeBroker::setShared(m_sharedBroker);
}

MainWindow& SmallWindow::open(int sidebarWidth)
{
    // The Settings screen of the main window reads the shared broker: the helper waits to be installed.
    m_sharedBroker = PrivilegeBroker::shared();
    fakeBroker->currentStatus = PrivilegeBroker::HelperStatus::notRegistered();
    PrivilegeBroker::setShared(fakeBroker);

    viewModel = RunAllFixture::viewModel();
    // The driver forces states through the view model's own engine, so the cards see them as real
    // progress.
    m_driver = std::make_unique<TaskStateDriver>(viewModel->engine());
    crowdTaskStates();

    window = std::make_unique<MainWindow>(viewModel.get(), &m_updates);
    window->resize(kSize);
    window->show();
    QSplitter* splitter = window->mainView()->splitter();
    // The second size is the full window width; the splitter fits both into the window it has.
    splitter->setSizes({sidebarWidth, kSize.width()});
    settleLayouts();
    return *window;
}

int SmallWindow::sidebarWidth() const
{
    return window->mainView()->sidebar()->width();
}

QWidget* SmallWindow::show(SidebarDestination destination)
{
    viewModel->setSelectedDestination(destination);
    settleLayouts();
    QWidget* screen = window->mainView()->currentScreen();
    if (auto* category = qobject_cast<CategoryDetailView*>(screen)) {
        // A switch shows once its card has read the setting.
        const bool read = quillar::test::processEventsUntil([&] {
            const QList<TaskCardView*> cards = category->cards();
            return std::all_of(cards.cbegin(), cards.cend(), [](const TaskCardView* card) {
                return card->task().kind != TaskKind::Toggle || card->toggleOn().has_value();
            });
        });
        // The failure is recorded, but the screen is still returned so the remaining checks run.
        if (!read)
            ADD_FAILURE() << "A switch of the " << rawValue(category->category()).toStdString()
                          << " screen never read its setting";
    }
    // Settling again lets switch cards that just read their value lay out at their final size.
    settleLayouts();
    return screen;
}

void SmallWindow::crowdTaskStates()
{
    // In every category: a cleanup that found a lot, a run that recovered nothing and says why at length,
    // and a failure with a long message; the rest stay idle.
    // The cards count the items found, so a six-figure count takes that many items: made once and shared,
    // as building them for every category of every window is most of what opening a window costs.
    static const QList<CleanupItem> manyItems(123'456);
    for (TaskCategory category : kAllTaskCategories) {
        int shown = 0;
        // Switches are skipped without counting, so the three states go to the first three other
        // tasks.
        for (const MaintenanceTask& task : viewModel->tasks(category)) {
            if (task.kind == TaskKind::Toggle)
                continue;
            // If a category's first non-switch task is not a cleanup, shown is still 0 and the
            // final else breaks, so that category keeps every card idle.
            if (shown == 0 && task.kind == TaskKind::Cleanup) {
                TaskAnalysis found;
                found.estimatedSize = 1'099'511'627'776;
                found.items = manyItems;
                m_driver->analyzed(task, found);
            } else if (shown == 1) {
                TaskResult result;
                result.success = true;
                result.filesProcessed = 3;
                // Three files processed but two failures, a success that still reports trouble,
                // alongside the long text.
                result.failures = 2;
                result.details = longText();
                m_driver->completed(task, result);
            } else if (shown == 2) {
                m_driver->failed(task, longText());
            } else {
                break;
            }
            ++shown;
        }
    }
}

} // namespace quillar::test
