#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QTest>

#include "support/AccessibilityEvents.h"
#include "support/RunAllFixture.h"
#include "support/WaitUntil.h"
#include "ui/app/SidebarDestination.h"
#include "ui/app/UpdateCommands.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/Widgets.h"
#include "ui/dashboard/CategoryCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/RecommendedActionsCard.h"
#include "ui/history/HistoryView.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuillarApplication.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/runall/RunAllSheet.h"
#include "ui/runsheet/RunSheetParts.h"
#include "ui/runsheet/TaskRunSheet.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::AccessibilityEvents;
using quillar::test::processEventsUntil;
using quillar::test::RunAllFixture;

namespace {

// What an assistive technology reads of a widget: its role and name.
struct Told {
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    bool operator==(const Told&) const = default;
};

void PrintTo(const Told& told, std::ostream* os)
{
    *os << "role 0x" << std::hex << int(told.role) << std::dec << " \"" << told.name.toStdString() << '"';
}

Told toldAbout(QObject* object)
{
    QAccessibleInterface* interface = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return interface ? Told{interface->role(), interface->text(QAccessible::Name)} : Told{};
}

// The objects under `root` (itself included) that a screen reader looking for the focus finds focused.
QList<QObject*> focusedUnder(QAccessibleInterface* root)
{
    QList<QObject*> focused;
    if (root->state().focused)
        focused.append(root->object());
    for (int i = 0; i < root->childCount(); ++i)
        focused += focusedUnder(root->child(i));
    return focused;
}

QString description(QObject* object)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(object);
    return interface ? interface->text(QAccessible::Description) : QString();
}

// The one of the widgets of that name under `root` that shows.
template <typename T = QWidget> T* shownChild(const QWidget* root, const QString& name)
{
    for (T* widget : root->findChildren<T*>(name)) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The focus events a screen reader was given for the controls of `sheet`, the sheet itself aside
// (it holds the focus while a phase may still end at once).
QList<AccessibilityEvents::Event> controlsFocused(const AccessibilityEvents& told, const QWidget* sheet)
{
    QList<AccessibilityEvents::Event> focused;
    for (const AccessibilityEvents::Event& event : told.ofType(QAccessible::Focus)) {
        if (event.object != sheet)
            focused.append(event);
    }
    return focused;
}

QString describe(const QList<AccessibilityEvents::Event>& events)
{
    QStringList lines;
    for (const AccessibilityEvents::Event& event : events) {
        lines.append((event.object ? event.object->objectName() : u"<gone>"_s) + u" \""_s + event.name + u"\""_s +
                     (event.state.invisible ? u" (not showing)"_s : QString()));
    }
    return lines.join(u"; "_s);
}

// Stretches how long `sheet` waits before an analysis or a run under way may take the focus, so that
// one the test lets end counts as ending at once however slow the machine.
void neverSettles(QWidget* sheet)
{
    auto* settle = sheet->findChild<QTimer*>(u"focusSettle"_s);
    ASSERT_NE(settle, nullptr);
    settle->setInterval(std::chrono::hours(1));
}

class ScreenReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::setAnimationsEnabled(false);
        Theme::applyToApplication();
    }
    void TearDown() override
    {
        for (const auto& script : std::as_const(fixture.scripts))
            script->released = true;
        window.reset();
        if (viewModel) {
            EXPECT_TRUE(processEventsUntil([&] { return viewModel->engine()->runningTasks().isEmpty(); }));
        }
        viewModel.reset();
        Theme::setAnimationsEnabled(true);
    }

    // The assembled main window over the fixture's catalogue, active as a user at the keyboard has it.
    void showWindow()
    {
        viewModel = fixture.viewModel();
        window = std::make_unique<MainWindow>(viewModel.get(), &noUpdates);
        window->resize(MainWindow::kDefaultSize);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Makes `opened` the active window, as it is for a user who works in it.
    [[nodiscard]] static bool activate(QWidget* opened)
    {
        return processEventsUntil([opened] {
            if (QApplication::activeWindow() != opened)
                opened->activateWindow();
            return QApplication::activeWindow() == opened;
        });
    }
    // The run sheet of a task, opened as its card opens it, active once its analysis is shown.
    TaskRunSheet* openRunSheet(const QString& taskId)
    {
        viewModel->setSelectedTask(fixture.task(taskId));
        auto* sheet = qobject_cast<TaskRunSheet*>(window->mainView()->openSheet());
        EXPECT_NE(sheet, nullptr);
        if (!sheet)
            return nullptr;
        EXPECT_TRUE(processEventsUntil([&] { return sheet->phase() == TaskRunSheet::Phase::Analyzed; }));
        EXPECT_TRUE(activate(sheet));
        return sheet;
    }
    // Presses the sheet's run button and answers the confirmation with its confirming button.
    static QMessageBox* askToRun(TaskRunSheet* sheet)
    {
        auto* run = shownChild<QAbstractButton>(sheet, u"run"_s);
        EXPECT_NE(run, nullptr);
        if (!run)
            return nullptr;
        run->click();
        const bool shown =
            processEventsUntil([&] { return sheet->confirmation() && sheet->confirmation()->isVisible(); });
        return shown ? sheet->confirmation() : nullptr;
    }

    RunAllFixture fixture;
    NoUpdateCommands noUpdates;
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<MainWindow> window;
};

TEST_F(ScreenReader, EachButtonOfAConfirmationIsToldAsANamedPushButtonWhenTheFocusReachesIt)
{
    fixture.addCleanup(u"storage.userCaches"_s, u"User Caches"_s, {629'100'000});
    ASSERT_NO_FATAL_FAILURE(showWindow());
    AccessibilityEvents told;
    TaskRunSheet* sheet = openRunSheet(u"storage.userCaches"_s);
    ASSERT_NE(sheet, nullptr);
    QMessageBox* box = askToRun(sheet);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(activate(box));
    ASSERT_EQ(box->informativeText(), u"1 item(s), 629.1 MB. This cannot be undone."_s);
    const qsizetype opened = told.events().size();

    // Untouched the focus is on Cancel; Tab and Shift+Tab go round the two buttons.
    const QList<std::pair<Qt::Key, QString>> steps{{Qt::Key_unknown, u"Cancel"_s},
                                                   {Qt::Key_Tab, u"Remove 1"_s},
                                                   {Qt::Key_Tab, u"Cancel"_s},
                                                   {Qt::Key_Backtab, u"Remove 1"_s}};
    for (const auto& [key, name] : steps) {
        SCOPED_TRACE(name.toStdString());
        if (key != Qt::Key_unknown)
            QTest::keyClick(QApplication::focusWidget(), key);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(box->isAncestorOf(focused));
        const Told expected{QAccessible::Button, name};
        EXPECT_EQ(toldAbout(focused), expected);
        // It alone is focused in the box: no container (the unnamed row of buttons) claims its focus.
        EXPECT_EQ(focusedUnder(QAccessible::queryAccessibleInterface(box)), QList<QObject*>{focused});
        // What the bridge hands a screen reader: the focus event of that very button.
        const QList<AccessibilityEvents::Event> focusEvents = told.ofType(QAccessible::Focus);
        ASSERT_FALSE(focusEvents.isEmpty());
        EXPECT_EQ(focusEvents.last().object, focused);
        EXPECT_EQ((Told{focusEvents.last().role, focusEvents.last().name}), expected);
    }
    // Nothing unnamed, nothing but a push button, took the focus on the way.
    for (const AccessibilityEvents::Event& event : told.events().mid(opened)) {
        if (event.type == QAccessible::Focus) {
            EXPECT_EQ(event.role, QAccessible::Button);
            EXPECT_FALSE(event.name.isEmpty());
        }
    }
}

TEST_F(ScreenReader, AButtonsNameSaysWhatItActsOnAndARowsDescriptionWhatItShowsBesidesItsLabel)
{
    fixture.addCleanup(u"storage.caches"_s, u"User Caches"_s, {629'100'000, 2000});
    MaintenanceTask report;
    report.id = u"sec.overview"_s;
    report.name = u"Security Overview"_s;
    report.category = TaskCategory::Security;
    report.icon = u"lock.shield"_s;
    report.kind = TaskKind::Report;
    report.analyze = [] {
        TaskAnalysis analysis;
        analysis.report = u"FileVault: On"_s;
        return analysis;
    };
    fixture.catalogue.append(report);
    fixture.useHistory({RunAllFixture::entry(u"User Caches"_s, u"Storage"_s, true, 2000, u"Removed."_s,
                                             QDateTime::currentDateTimeUtc())});
    AppViewModel::Services services = fixture.services();
    services.allTasks = fixture.catalogue;
    services.logger = fixture.historyStore;
    QuillarApplication application(services, std::make_shared<NoUpdateCommands>());
    ASSERT_TRUE(application.launch(u"screen-reader-names-%1"_s.arg(QCoreApplication::applicationPid())));
    application.showSettings();
    QWidget* settings = application.settingsWindow();
    ASSERT_NE(settings, nullptr);
    MainWindow* main = application.mainWindow();
    auto* dashboard = main->findChild<DashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    ASSERT_TRUE(
        processEventsUntil([&] { return dashboard->recentHeader() && dashboard->recentHeader()->actionButton(); }));
    ASSERT_TRUE(processEventsUntil([&] { return !dashboard->recommendationsCard()->rows().isEmpty(); }));

    // The sheets' buttons, as each sheet shows them.
    const auto fromSheet = [&](const QString& taskId, const QString& name) -> QAbstractButton* {
        application.viewModel()->setSelectedTask(std::nullopt);
        for (const MaintenanceTask& task : application.viewModel()->allTasks()) {
            if (task.id == taskId)
                application.viewModel()->setSelectedTask(task);
        }
        auto* sheet = qobject_cast<TaskRunSheet*>(main->mainView()->openSheet());
        if (!sheet || !processEventsUntil([&] { return sheet->phase() == TaskRunSheet::Phase::Analyzed; }))
            return nullptr;
        return shownChild<QAbstractButton>(sheet, name);
    };
    const struct {
        std::function<QAbstractButton*()> find;
        QString shows;
        QString name;
    } cases[] = {
        {[&] { return settings->findChild<QAbstractButton*>(u"installHelper"_s); }, u"Install"_s,
         u"Install the helper"_s},
        {[&] { return settings->findChild<QAbstractButton*>(u"removeHelper"_s); }, u"Remove"_s, u"Remove the helper"_s},
        {[&] { return settings->findChild<QAbstractButton*>(u"checkNow"_s); }, u"Check Now"_s,
         u"Check for updates now"_s},
        {[&] { return settings->findChild<QAbstractButton*>(u"addExclusion"_s); }, u"Add"_s,
         u"Add the folder to never touch"_s},
        {[&] { return settings->findChild<QAbstractButton*>(u"chooseExclusion"_s); }, u"Choose…"_s,
         u"Choose folders to never touch"_s},
        {[&] { return dashboard->recentHeader()->actionButton(); }, u"View All"_s, u"View all history"_s},
        {[&] { return fromSheet(u"storage.caches"_s, u"selectAll"_s); }, u"All"_s, u"Select all items"_s},
        {[&] { return fromSheet(u"storage.caches"_s, u"selectNone"_s); }, u"None"_s, u"Deselect all items"_s},
        {[&] { return fromSheet(u"sec.overview"_s, u"copy"_s); }, u"Copy"_s, u"Copy the result"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QAbstractButton* button = c.find();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.shows);
        EXPECT_EQ(toldAbout(button), (Told{QAccessible::Button, c.name}));
    }

    // A row is named by its label and described by the rest of what it shows.
    RecommendationRow* recommendation = dashboard->recommendationsCard()->rows().first();
    EXPECT_EQ(toldAbout(recommendation), (Told{QAccessible::Button, u"Empty the Trash"_s}));
    EXPECT_EQ(description(recommendation), u"reason, 1 GB"_s);
    ASSERT_NE(fromSheet(u"storage.caches"_s, u"selectAll"_s), nullptr);
    const QList<ItemRow*> items = main->mainView()->openSheet()->findChildren<ItemRow*>();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(toldAbout(items.at(0)), (Told{QAccessible::CheckBox, u"item0"_s}));
    EXPECT_EQ(description(items.at(0)), u"629.1 MB"_s);
    EXPECT_EQ(description(items.at(1)), u"2 KB"_s);
}

TEST_F(ScreenReader, TheSettingsWindowIsAWindowNamedSettingsAmongTheApplicationsWindows)
{
    QuillarApplication application(fixture.services(), std::make_shared<NoUpdateCommands>());
    ASSERT_TRUE(application.launch(u"screen-reader-settings-%1"_s.arg(QCoreApplication::applicationPid())));
    application.showSettings();
    QWidget* settings = application.settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_EQ(toldAbout(settings), (Told{QAccessible::Window, u"Settings"_s}));
    EXPECT_EQ(toldAbout(application.mainWindow()), (Told{QAccessible::Window, u"Quillar"_s}));

    // The windows a screen reader lists: the application's children.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(app, nullptr);
    QList<Told> windows;
    for (int i = 0; i < app->childCount(); ++i)
        windows.append(toldAbout(app->child(i)->object()));
    EXPECT_TRUE(windows.contains((Told{QAccessible::Window, u"Settings"_s})));
}

TEST_F(ScreenReader, HistorysFiltersAreToldAsOneChoiceAmongSeveral)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    viewModel->setSelectedDestination(SidebarDestination::history());
    auto* history = qobject_cast<HistoryView*>(window->mainView()->currentScreen());
    ASSERT_NE(history, nullptr);
    using Filter = HistoryView::HistoryFilter;
    const QList<Filter> filters{Filter::All, Filter::Succeeded, Filter::Failed};
    const auto checkedState = [&] {
        QList<bool> checked;
        for (Filter filter : filters) {
            QAbstractButton* segment = history->filterButton(filter);
            EXPECT_EQ(toldAbout(segment).role, QAccessible::RadioButton);
            const QAccessible::State state = QAccessible::queryAccessibleInterface(segment)->state();
            EXPECT_TRUE(state.checkable);
            checked.append(state.checked);
        }
        return checked;
    };
    EXPECT_EQ(checkedState(), (QList<bool>{true, false, false}));

    AccessibilityEvents told;
    history->filterButton(Filter::Failed)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(history->filterButton(Filter::Failed), Qt::Key_Space);
    EXPECT_EQ(checkedState(), (QList<bool>{false, false, true}));
    // The change is told, of the radio button that is now the choice.
    bool toldChecked = false;
    for (const AccessibilityEvents::Event& event : told.ofType(QAccessible::StateChanged)) {
        if (event.object == history->filterButton(Filter::Failed) && event.role == QAccessible::RadioButton &&
            event.state.checked)
            toldChecked = true;
    }
    EXPECT_TRUE(toldChecked);
}

// A screen opened from a card follows in the sidebar, whose list a screen reader must not hear as
// focused on its way: the one focus it is told of is the screen's first control.
TEST_F(ScreenReader, AScreenOpenedFromACardIsToldOnlyByItsFirstControl)
{
    fixture.addCleanup(u"storage.userCaches"_s, u"User Caches"_s, {629'100'000});
    ASSERT_NO_FATAL_FAILURE(showWindow());
    auto* dashboard = qobject_cast<DashboardView*>(window->mainView()->dashboard());
    ASSERT_NE(dashboard, nullptr);
    CategoryCard* storage = dashboard->categoryCards().first();
    ASSERT_EQ(storage->category(), TaskCategory::Storage);
    storage->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return storage->hasFocus(); }));

    AccessibilityEvents told;
    QTest::keyClick(storage, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && focused != storage && window->mainView()->currentScreen()->isAncestorOf(focused);
    }));
    QApplication::processEvents();
    QList<Told> focused;
    for (const AccessibilityEvents::Event& event : told.ofType(QAccessible::Focus))
        focused.append({event.role, event.name});
    EXPECT_EQ(focused, QList<Told>{toldAbout(QApplication::focusWidget())});
    // The sidebar shows where the user is all the same: its row is selected.
    const QList<QListWidgetItem*> selected = window->mainView()->sidebar()->list()->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first()->text(), u"Storage"_s);
}

// Only the control that holds the focus is focused on the bus: the sidebar's row that shows where the
// user is says so only while the list has the focus, in what the list tells as it follows the screen
// and when it is asked.
TEST_F(ScreenReader, TheSidebarsRowIsToldFocusedOnlyWhileTheListHoldsTheFocus)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    QListWidget* list = window->mainView()->sidebar()->list();
    QAccessibleInterface* listTold = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(listTold, nullptr);
    // The names of the rows focused on the bus now, and of those told focused in `told`.
    const auto focusedNow = [&] {
        QStringList names;
        for (int i = 0; i < listTold->childCount(); ++i) {
            if (listTold->child(i)->state().focused)
                names.append(listTold->child(i)->text(QAccessible::Name));
        }
        return names;
    };
    const auto toldFocused = [&](const AccessibilityEvents& told) {
        QStringList names;
        for (const AccessibilityEvents::Event& event : told.events()) {
            if (event.object == list && event.role == QAccessible::ListItem && event.state.focused &&
                !names.contains(event.name))
                names.append(event.name);
        }
        return names;
    };
    CategoryCard* storage = qobject_cast<DashboardView*>(window->mainView()->dashboard())->categoryCards().first();
    storage->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return storage->hasFocus(); }));
    EXPECT_EQ(focusedNow(), QStringList());

    // A screen opened from a card: the sidebar's selection follows, its rows are not focused.
    {
        AccessibilityEvents told;
        QTest::keyClick(storage, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil(
            [&] { return !list->selectedItems().isEmpty() && list->selectedItems().first()->text() == u"Storage"_s; }));
        QApplication::processEvents();
        EXPECT_EQ(toldFocused(told), QStringList());
        EXPECT_EQ(focusedNow(), QStringList());
    }
    // The list takes the focus: its row is focused, and the arrows go on from it.
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(focusedNow(), QStringList{u"Storage"_s});
    {
        AccessibilityEvents told;
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(toldFocused(told), QStringList{u"System Health"_s});
        EXPECT_EQ(focusedNow(), QStringList{u"System Health"_s});
    }
    // And gives it up: the row stays selected and is no longer focused.
    window->mainView()->sidebar()->searchField()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focusedNow(), QStringList());
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().first()->text(), u"System Health"_s);
}

TEST_F(ScreenReader, TheOutcomeOfARunIsToldAsItEndsWhereverTheFocusIs)
{
    fixture.addCleanup(u"storage.userCaches"_s, u"User Caches"_s, {629'100'000});
    fixture.addCleanup(u"storage.logs"_s, u"Old Logs"_s, {2000})->fails = true;
    ASSERT_NO_FATAL_FAILURE(showWindow());
    // The notifications a screen reader was given while the sheet ran: shown, or changed while shown.
    const auto notifications = [](const AccessibilityEvents& told) {
        QStringList names;
        for (const AccessibilityEvents::Event& event : told.events()) {
            if (event.role == QAccessible::Notification && !event.state.invisible &&
                (event.type == QAccessible::ObjectShow || event.type == QAccessible::NameChanged))
                names.append(event.name);
        }
        return names;
    };

    const struct {
        QString taskId;
        TaskRunSheet::Phase ends;
        QString outcome;
    } runs[] = {
        {u"storage.userCaches"_s, TaskRunSheet::Phase::Completed, u"Completed. Space recovered: 629.1 MB"_s},
        {u"storage.logs"_s, TaskRunSheet::Phase::Failed, u"Task Failed. Could not remove 1 items."_s},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.taskId.toStdString());
        TaskRunSheet* sheet = openRunSheet(run.taskId);
        ASSERT_NE(sheet, nullptr);
        QMessageBox* box = askToRun(sheet);
        ASSERT_NE(box, nullptr);
        AccessibilityEvents told;
        box->findChild<QAbstractButton*>(u"confirm"_s)->click();
        ASSERT_TRUE(processEventsUntil([&] { return sheet->phase() == run.ends; }));
        EXPECT_EQ(notifications(told), QStringList{run.outcome});
        // Told by the heading that shows it.
        auto* heading = shownChild<QLabel>(sheet, u"resultTitle"_s);
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(toldAbout(heading), (Told{QAccessible::Notification, run.outcome}));
        sheet->reject();
        ASSERT_TRUE(processEventsUntil([&] { return !window->mainView()->openSheet(); }));
    }

    // Cleaning the safe items of a category together: the whole run's outcome, once.
    fixture.scripts.value(u"storage.logs"_s)->fails = false;
    viewModel->setRunAllCategory(TaskCategory::Storage);
    auto* runAll = qobject_cast<RunAllSheet*>(window->mainView()->openSheet());
    ASSERT_NE(runAll, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return runAll->phase() == RunAllSheet::Phase::Review; }));
    runAll->removeButton()->click();
    ASSERT_NE(runAll->confirmation(), nullptr);
    AccessibilityEvents told;
    runAll->confirmation()->findChild<QAbstractButton*>(u"remove"_s)->click();
    ASSERT_TRUE(processEventsUntil([&] { return runAll->phase() == RunAllSheet::Phase::Done; }));
    EXPECT_EQ(notifications(told), QStringList{u"Completed. Recovered 629.1 MB"_s});
}

TEST_F(ScreenReader, AnAnalysisAndARunThatEndAtOnceNeverTakeTheFocusItGoesOnceToWhatFollows)
{
    // Each phase is held until the sheet is active, as a screen reader finds it, then ends at once.
    const auto script = fixture.addCleanup(u"storage.userCaches"_s, u"User Caches"_s, {629'100'000});
    script->holdAnalysis = true;
    ASSERT_NO_FATAL_FAILURE(showWindow());
    AccessibilityEvents told;
    viewModel->setSelectedTask(fixture.task(u"storage.userCaches"_s));
    auto* sheet = qobject_cast<TaskRunSheet*>(window->mainView()->openSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_NO_FATAL_FAILURE(neverSettles(sheet));
    ASSERT_TRUE(activate(sheet));
    ASSERT_TRUE(processEventsUntil([&] { return script->analysing.load(); }));
    script->released = true;
    ASSERT_TRUE(processEventsUntil([&] { return sheet->phase() == TaskRunSheet::Phase::Analyzed; }));
    auto* selectAll = shownChild(sheet, u"selectAll"_s);
    ASSERT_NE(selectAll, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return selectAll->hasFocus(); }));
    // From the opening to the review, one control: the review's first stop, never the analysis's Cancel.
    QList<AccessibilityEvents::Event> focused = controlsFocused(told, sheet);
    ASSERT_EQ(focused.size(), 1) << describe(focused).toStdString();
    EXPECT_EQ(focused.first().object, selectAll);
    EXPECT_EQ((Told{focused.first().role, focused.first().name}), (Told{QAccessible::Button, u"Select all items"_s}));
    EXPECT_FALSE(focused.first().state.invisible);

    // Confirmed, the run ends at once: the focus goes from the alert straight to the result.
    script->released = false;
    script->holdRun = true;
    QMessageBox* box = askToRun(sheet);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(activate(box));
    told.clear();
    box->findChild<QAbstractButton*>(u"confirm"_s)->click();
    ASSERT_TRUE(activate(sheet));
    ASSERT_TRUE(processEventsUntil([&] { return script->running.load(); }));
    script->released = true;
    ASSERT_TRUE(processEventsUntil([&] { return sheet->phase() == TaskRunSheet::Phase::Completed; }));
    // The result holds no control here: its first stop is Done.
    auto* done = shownChild(sheet, u"done"_s);
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return done->hasFocus(); }));
    focused = controlsFocused(told, sheet);
    ASSERT_EQ(focused.size(), 1) << describe(focused).toStdString();
    EXPECT_EQ(focused.first().object, done);
    EXPECT_FALSE(focused.first().state.invisible);
}

TEST_F(ScreenReader, AnAnalysisThatLastsTakesTheFocusOnItsCancelThenHandsItToTheReview)
{
    const auto held = fixture.addCleanup(u"storage.userCaches"_s, u"User Caches"_s, {629'100'000});
    held->holdAnalysis = true;
    ASSERT_NO_FATAL_FAILURE(showWindow());
    AccessibilityEvents told;
    viewModel->setSelectedTask(fixture.task(u"storage.userCaches"_s));
    auto* sheet = qobject_cast<TaskRunSheet*>(window->mainView()->openSheet());
    ASSERT_NE(sheet, nullptr);
    // At first the sheet holds the focus itself: the analysis may yet end at once.
    EXPECT_EQ(sheet->focusWidget(), sheet);
    ASSERT_TRUE(activate(sheet));
    ASSERT_TRUE(processEventsUntil([&] { return held->analysing.load(); }));
    // Once the analysis has lasted a while, its Cancel is a stop: one move, from the sheet to it.
    auto* cancel = shownChild(sheet, u"cancelAnalysis"_s);
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return cancel->hasFocus(); }));
    QList<AccessibilityEvents::Event> focused = controlsFocused(told, sheet);
    ASSERT_EQ(focused.size(), 1) << describe(focused).toStdString();
    EXPECT_EQ((Told{focused.first().role, focused.first().name}), (Told{QAccessible::Button, u"Cancel"_s}));
    EXPECT_FALSE(focused.first().state.invisible);

    told.clear();
    held->released = true;
    ASSERT_TRUE(processEventsUntil([&] { return sheet->phase() == TaskRunSheet::Phase::Analyzed; }));
    focused = controlsFocused(told, sheet);
    ASSERT_EQ(focused.size(), 1) << describe(focused).toStdString();
    EXPECT_EQ(focused.first().object, shownChild(sheet, u"selectAll"_s));
    EXPECT_FALSE(focused.first().state.invisible);
}

TEST_F(ScreenReader, TheRunAllSheetsAnalysisAndRunThatEndAtOnceNeverTakeTheFocus)
{
    // The analysis and the run are held until the sheet is active, as a screen reader finds it, then end
    // at once.
    const auto script = fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {1000});
    script->holdAnalysis = true;
    fixture.addCleanup(u"storage.b"_s, u"Bravo"_s, {2000});
    ASSERT_NO_FATAL_FAILURE(showWindow());
    AccessibilityEvents told;
    viewModel->setRunAllCategory(TaskCategory::Storage);
    auto* sheet = qobject_cast<RunAllSheet*>(window->mainView()->openSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_NO_FATAL_FAILURE(neverSettles(sheet));
    ASSERT_TRUE(activate(sheet));
    ASSERT_TRUE(processEventsUntil([&] { return script->analysing.load(); }));
    script->released = true;
    ASSERT_TRUE(processEventsUntil([&] { return sheet->phase() == RunAllSheet::Phase::Review; }));
    QAbstractButton* first = sheet->tickBox(u"storage.a"_s);
    ASSERT_TRUE(processEventsUntil([&] { return first->hasFocus(); }));
    QList<AccessibilityEvents::Event> focused = controlsFocused(told, sheet);
    ASSERT_EQ(focused.size(), 1) << describe(focused).toStdString();
    EXPECT_EQ(focused.first().object, first);
    EXPECT_FALSE(focused.first().state.invisible);

    script->released = false;
    script->holdRun = true;
    sheet->removeButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet->removeButton(), Qt::Key_Space);
    ASSERT_NE(sheet->confirmation(), nullptr);
    ASSERT_TRUE(activate(sheet->confirmation()));
    told.clear();
    sheet->confirmation()->findChild<QAbstractButton*>(u"remove"_s)->click();
    ASSERT_TRUE(activate(sheet));
    ASSERT_TRUE(processEventsUntil([&] { return script->running.load(); }));
    script->released = true;
    ASSERT_TRUE(processEventsUntil([&] { return sheet->phase() == RunAllSheet::Phase::Done; }));
    ASSERT_TRUE(processEventsUntil([&] { return sheet->doneButton()->hasFocus(); }));
    focused = controlsFocused(told, sheet);
    ASSERT_EQ(focused.size(), 1) << describe(focused).toStdString();
    EXPECT_EQ(focused.first().object, sheet->doneButton());
    EXPECT_FALSE(focused.first().state.invisible);
}

TEST_F(ScreenReader, TheRunAllSheetStartsItsReviewOnItsFirstTickOnceTheAnalysisEnds)
{
    fixture.addCleanup(u"storage.a"_s, u"Alpha"_s, {});
    fixture.addCleanup(u"storage.b"_s, u"Bravo"_s, {2000, 3000});
    fixture.addCleanup(u"storage.c"_s, u"Charlie"_s, {1000});
    const auto held = fixture.scripts.value(u"storage.c"_s);
    held->holdAnalysis = true;
    ASSERT_NO_FATAL_FAILURE(showWindow());
    viewModel->setRunAllCategory(TaskCategory::Storage);
    auto* sheet = qobject_cast<RunAllSheet*>(window->mainView()->openSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(activate(sheet));
    // While the tasks are analysed no tick can be changed: once the analysis has lasted a while, the
    // focus waits on Cancel.
    ASSERT_TRUE(processEventsUntil([&] { return held->analysing.load(); }));
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() != sheet; }));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(toldAbout(QApplication::focusWidget()), (Told{QAccessible::Button, u"Cancel"_s}));

    AccessibilityEvents told;
    held->released = true;
    ASSERT_TRUE(processEventsUntil([&] { return sheet->phase() == RunAllSheet::Phase::Review; }));
    // The first tick that can be changed: Alpha found nothing, Bravo is the first.
    QAbstractButton* first = sheet->tickBox(u"storage.b"_s);
    EXPECT_EQ(QApplication::focusWidget(), first);
    // One move, straight there, told with what the row shows.
    const QList<AccessibilityEvents::Event> moves = told.ofType(QAccessible::Focus);
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves.first().object, first);
    EXPECT_EQ((Told{moves.first().role, moves.first().name}), (Told{QAccessible::CheckBox, u"Bravo"_s}));
    EXPECT_TRUE(moves.first().state.checked);
    EXPECT_EQ(moves.first().description, u"2 items, 5 KB"_s);
}

} // namespace
