#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "core/settings/AppSettings.h"
#include "platform/fake/FakeBundle.h"
#include "support/AccessibleName.h"
#include "support/FakeWorkspace.h"
#include "support/FocusChecks.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "support/WaitUntil.h"
#include "ui/about/AboutView.h"
#include "ui/app/UpdateCommands.h"
#include "ui/category/CategoryDetailView.h"
#include "ui/components/Switch.h"
#include "ui/components/FocusChain.h"
#include "ui/components/PressableButton.h"
#include "ui/components/SymbolButton.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/dashboard/CategoryCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/RecommendedActionsCard.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuillarApplication.h"
#include "ui/runsheet/RunSheetParts.h"
#include "ui/settings/BehaviourCard.h"
#include "ui/settings/NeverTouchCard.h"
#include "ui/settings/UpdatesCard.h"
#include "ui/sidebar/QuillarLogotype.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/taskcard/TaskCardView.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"
#include "ui/update/UpdateCoordinator.h"
#include "ui/update/UpdateSource.h"
#include "ui/update/UpdateWindowController.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ringPixels;
using quillar::test::ViewModelFixture;

namespace {

// A check that finds nothing newer at once.
struct UpToDate final : UpdateSource {
    QCoro::Task<std::optional<UpdateRelease>> availableUpdate(InstalledVersion) override { co_return std::nullopt; }
    QCoro::Task<QString> download(UpdateRelease, Progress, std::stop_token) override { co_return QString(); }
};

// The window that becomes active instead of `from`, once it does; none if none does.
QWidget* windowOpenedOver(const QWidget* from)
{
    QWidget* opened = nullptr;
    const bool found = quillar::test::processEventsUntil([&] {
        opened = QApplication::activeWindow();
        return opened && opened != from && opened->isVisible();
    });
    return found ? opened : nullptr;
}

// Whether `widget` is a sheet's close symbol, the ×.
bool isCloseSymbol(const QWidget* widget)
{
    return qobject_cast<const SymbolButton*>(widget) && widget->objectName() == u"close"_s;
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::setAnimationsEnabled(false);
        Theme::applyToApplication();
    }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    // Shows `widget` as the active window, as a user at the keyboard has it.
    static void showActive(QWidget& widget, QSize size)
    {
        widget.resize(size);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    }

    ViewModelFixture fixture;
};

TEST_F(Keyboard, ReturnEnterOrSpaceOnAFocusedCategoryCardOpensItsCategory)
{
    auto viewModel = fixture.loadedViewModel();
    DashboardView dashboard(viewModel.get());
    ASSERT_NO_FATAL_FAILURE(showActive(dashboard, QSize(1000, 800)));
    ASSERT_GE(dashboard.categoryCards().size(), 3);
    int i = 0;
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        CategoryCard* card = dashboard.categoryCards().at(i++);
        SCOPED_TRACE(rawValue(card->category()).toStdString());
        viewModel->setSelectedDestination(SidebarDestination::dashboard());
        EXPECT_EQ(card->focusPolicy(), Qt::TabFocus);
        card->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(card->hasFocus());
        QTest::keyClick(card, key);
        EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::forCategory(card->category()));
    }
}

TEST_F(Keyboard, TheSidebarsArrowKeysPassOverItsHeaderAndItsGap)
{
    auto viewModel = fixture.loadedViewModel();
    SidebarView sidebar(viewModel.get());
    ASSERT_NO_FATAL_FAILURE(showActive(sidebar, QSize(260, 700)));
    viewModel->setSelectedDestination(SidebarDestination::dashboard());
    QListWidget* list = sidebar.list();
    list->setFocus(Qt::TabFocusReason);

    const auto current = [&] { return list->currentItem() ? list->currentItem()->text() : u"<none>"_s; };
    const struct {
        Qt::Key key;
        const char* lands;
    } steps[] = {
        {Qt::Key_Down, "Storage"}, // over "CATEGORIES"
        {Qt::Key_Up, "Dashboard"}, {Qt::Key_End, "Settings"},
        {Qt::Key_Up, "History"},   {Qt::Key_Up, "Tweaks"}, // over the gap
        {Qt::Key_Down, "History"}, {Qt::Key_Home, "Dashboard"},
    };
    for (const auto& step : steps) {
        QTest::keyClick(list, step.key);
        EXPECT_EQ(current(), QString::fromUtf8(step.lands)) << QKeySequence(step.key).toString().toStdString();
        // Where the arrows stop, the destination follows: a row is always highlighted.
        ASSERT_TRUE(viewModel->selectedDestination().has_value());
        EXPECT_EQ(sidebar.itemFor(*viewModel->selectedDestination()), list->currentItem());
    }
}

TEST_F(Keyboard, QuitAndSettingsKeysWorkFromEveryWindowOfTheApplication)
{
    auto updates = std::make_shared<NoUpdateCommands>();
    QuillarApplication application(fixture.services(), updates);
    ASSERT_TRUE(application.launch(u"keyboard-test-%1"_s.arg(QCoreApplication::applicationPid())));
    MainWindow* window = application.mainWindow();
    // The test counts the quit; the process goes on.
    QObject::disconnect(window->quitAction(), &QAction::triggered, qApp, nullptr);
    QSignalSpy quits(window->quitAction(), &QAction::triggered);
    int settingsAsked = 0;
    QObject::connect(window, &MainWindow::settingsRequested, [&] { ++settingsAsked; });

    // Each window in turn has the focus: the Settings window, a sheet over the main window, the main
    // window itself.
    const auto press = [&](QWidget* active, QKeyCombination keys) {
        active->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(active));
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : active;
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
    };

    application.showSettings();
    QWidget* settings = application.settingsWindow();
    ASSERT_NE(settings, nullptr);
    press(settings, Qt::ControlModifier | Qt::Key_Q);
    EXPECT_EQ(quits.count(), 1);
    press(settings, Qt::ControlModifier | Qt::Key_Comma);
    EXPECT_EQ(settingsAsked, 1);

    window->aboutAction()->trigger();
    QDialog* about = window->mainView()->sidebar()->aboutSheet();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    press(about, Qt::ControlModifier | Qt::Key_Q);
    EXPECT_EQ(quits.count(), 2);
    press(about, Qt::ControlModifier | Qt::Key_Comma);
    EXPECT_EQ(settingsAsked, 2);
    about->reject();
    ASSERT_TRUE(
        quillar::test::processEventsUntil([&] { return window->mainView()->sidebar()->aboutSheet() == nullptr; }));

    // The main window: once per press, though its menu carries the same keys.
    press(window, Qt::ControlModifier | Qt::Key_Q);
    EXPECT_EQ(quits.count(), 3);
    press(window, Qt::ControlModifier | Qt::Key_Comma);
    EXPECT_EQ(settingsAsked, 3);
}

TEST_F(Keyboard, ReturnAndEnterPressEveryFocusedButtonAsSpaceDoesAndNotTheSheetsDefault)
{
    const struct {
        const char* name;
        std::function<QAbstractButton*(QWidget*)> make;
    } buttons[] = {
        {"tinted",
         [](QWidget* p) {
             return new TintedButton(u"Cancel"_s, TintedButton::Kind::Bordered, TintedButton::ControlSize::Regular,
                                     QColor(), p);
         }},
        {"text (All, View All)",
         [](QWidget* p) { return new TextButton(u"All"_s, Theme::font(11), Theme::accent(), p); }},
        {"symbol (a tick box)",
         [](QWidget* p) { return new SymbolButton(u"square"_s, 16, Theme::tertiaryText(), QString(), p); }},
        {"switch", [](QWidget* p) { return new Switch(p); }},
        {"logotype", [](QWidget* p) { return new QuillarLogotype(17, true, Qt::red, Qt::darkRed, p); }},
        {"segment (History's filter)",
         [](QWidget* p) {
             auto* segment = new PressablePushButton(u"Failed"_s, p);
             segment->setCheckable(true);
             segment->setAutoDefault(false); // as on the History screen, outside any dialog
             return segment;
         }},
        {"item row",
         [](QWidget* p) {
             return new ItemRow(CleanupItem{u"/a"_s, u"First"_s, {}, u"/a"_s, 2048, 1, {}, false}, true, true, p);
         }},
    };
    for (const auto& entry : buttons) {
        SCOPED_TRACE(entry.name);
        // A sheet whose default button would take a Return that the focused button let through.
        QDialog sheet;
        auto* column = new QVBoxLayout(&sheet);
        QAbstractButton* button = entry.make(&sheet);
        column->addWidget(button);
        auto* fallback = new QPushButton(u"Default"_s, &sheet);
        fallback->setDefault(true);
        column->addWidget(fallback);
        QSignalSpy presses(button, &QAbstractButton::clicked);
        QSignalSpy defaults(fallback, &QAbstractButton::clicked);
        ASSERT_NO_FATAL_FAILURE(showActive(sheet, QSize(300, 200)));
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());

        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(presses.count(), 3);
        // A held Return presses once; Ctrl+Return is no press.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, u"\r"_s, true);
        QApplication::sendEvent(button, &repeat);
        QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(presses.count(), 3);
        EXPECT_EQ(defaults.count(), 0);
    }
}

// Rows and cards made after the page was built still come in its reading order: the dashboard's
// recommendations that arrive with a scan, and a list of cards whose order changes.
TEST_F(Keyboard, ControlsMadeAfterThePageTakeTheirPlaceInItsTabOrder)
{
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    const auto button = [&](const QString& name, QWidget* parent) {
        auto* made = new QPushButton(name, parent);
        made->setObjectName(name);
        return made;
    };
    column->addWidget(button(u"before"_s, &page));
    auto* recommendations = new RecommendedActionsCard({}, {}, &page);
    column->addWidget(recommendations);
    auto* cards = new QWidget(&page);
    auto* cardColumn = new QVBoxLayout(cards);
    column->addWidget(cards);
    // A card holds its controls, as a task card does.
    const auto card = [&](const QString& name) {
        auto* made = new QWidget(cards);
        (new QVBoxLayout(made))->addWidget(button(name, made));
        return made;
    };
    QWidget* second = card(u"second card"_s);
    cardColumn->addWidget(second);
    column->addWidget(button(u"after"_s, &page));
    ASSERT_NO_FATAL_FAILURE(showActive(page, QSize(500, 700)));

    const auto rec = [](const QString& id) {
        return Recommendation{id, u"storage.trash"_s, id, u"Reason"_s, u"1 GB"_s, u"trash"_s, 1};
    };
    recommendations->setRecommendations({rec(u"first"_s), rec(u"next"_s)});
    ASSERT_EQ(recommendations->rows().size(), 2);
    recommendations->rows()[0]->setObjectName(u"first"_s);
    recommendations->rows()[1]->setObjectName(u"next"_s);
    // A card made now that stands first in the list.
    QWidget* first = card(u"first card"_s);
    cardColumn->insertWidget(0, first);
    FocusChain::restore({first, second});
    QCoreApplication::processEvents();

    page.findChild<QWidget*>(u"before"_s)->setFocus(Qt::TabFocusReason);
    QStringList order;
    for (int press = 0; press < 6; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(order.join(u", "_s).toStdString(), "first, next, first card, second card, after, before");
}

TEST_F(Keyboard, NeverTouchRemoveButtonsComeBeforeTheFieldAndPassTheFocusOnAfterARemoval)
{
    auto viewModel = fixture.loadedViewModel();
    AppSettings* settings = viewModel->settings();
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* above =
        new TintedButton(u"Above"_s, TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor());
    above->setObjectName(u"above"_s);
    column->addWidget(above);
    column->addWidget(new NeverTouchCard(viewModel.get(), u"/home/user"_s));
    ASSERT_NO_FATAL_FAILURE(showActive(page, QSize(600, 500)));
    // Rows made after the field, as when the rules change while the page is open.
    settings->setExcludedPaths({u"/a"_s, u"~/b"_s, u"/c"_s});
    QCoreApplication::processEvents();

    const auto focused = [] {
        QWidget* widget = QApplication::focusWidget();
        if (!widget)
            return u"<none>"_s;
        const QString name = quillar::test::accessibleName(widget);
        return name.isEmpty() ? widget->objectName() : name;
    };
    above->setFocus(Qt::TabFocusReason);
    QStringList order;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(focused());
    }
    EXPECT_EQ(order, (QStringList{u"Remove /a"_s, u"Remove ~/b"_s, u"Remove /c"_s, u"Folder to never touch"_s,
                                  u"Add the folder to never touch"_s, u"Choose folders to never touch"_s}));

    // Space on "~/b": the focus, with its ring, goes to the button of the entry below.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(focused(), u"Remove ~/b"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(settings->excludedPaths(), (QStringList{u"/a"_s, u"/c"_s}));
    EXPECT_EQ(focused(), u"Remove /c"_s);
    EXPECT_TRUE(FocusRing::isShown(QApplication::focusWidget()));
    // The last entry: on to "Choose…" below the list.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(settings->excludedPaths(), QStringList{u"/a"_s});
    EXPECT_EQ(focused(), u"Choose folders to never touch"_s);
    // The last one left: "Choose…" too; the Tab order still runs from above the card into it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(focused(), u"Remove /a"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(settings->excludedPaths().isEmpty());
    EXPECT_EQ(focused(), u"Choose folders to never touch"_s);
}

TEST_F(Keyboard, EscapeAndCtrlWCloseTheSettingsWindowButNotTheMainWindow)
{
    auto updates = std::make_shared<NoUpdateCommands>();
    QuillarApplication application(fixture.services(), updates);
    ASSERT_TRUE(application.launch(u"keyboard-close-test-%1"_s.arg(QCoreApplication::applicationPid())));
    MainWindow* window = application.mainWindow();
    const auto press = [](QWidget* active, QKeyCombination keys) {
        active->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(active));
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : active;
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
    };
    for (QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), Qt::ControlModifier | Qt::Key_W}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        application.showSettings();
        QWidget* settings = application.settingsWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_NO_FATAL_FAILURE(press(settings, keys));
        EXPECT_FALSE(settings->isVisible());
    }
    // A control that uses Escape takes it first: it closes a picker's open list, not the window.
    application.showSettings();
    QWidget* settings = application.settingsWindow();
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    const auto pickers = settings->findChildren<QComboBox*>();
    ASSERT_FALSE(pickers.isEmpty());
    QComboBox* picker = pickers.first();
    picker->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picker, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return picker->view()->isVisible(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return !picker->view()->isVisible(); }));
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), picker);
    // Then Escape, left to the window, closes it.
    ASSERT_NO_FATAL_FAILURE(press(settings, QKeyCombination(Qt::Key_Escape)));
    EXPECT_FALSE(settings->isVisible());

    // The main window stays: Ctrl+W closes only a secondary window, Escape none.
    ASSERT_NO_FATAL_FAILURE(press(window, Qt::ControlModifier | Qt::Key_W));
    ASSERT_NO_FATAL_FAILURE(press(window, QKeyCombination(Qt::Key_Escape)));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(Keyboard, AControlTheLayoutMovesStaysInViewForTheKeyboardButNotAfterScrollingOrAClick)
{
    auto updates = std::make_shared<NoUpdateCommands>();
    QuillarApplication application(fixture.services(), updates);
    ASSERT_TRUE(application.launch(u"keyboard-layout-test-%1"_s.arg(QCoreApplication::applicationPid())));
    application.showSettings();
    QWidget* settings = application.settingsWindow();
    settings->resize(settings->minimumSize());
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    // Enough turns of the event loop for the layouts, which settle a level a turn.
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    const auto focused = [settings] { return QApplication::focusWidget() ? QApplication::focusWidget() : settings; };

    // Tab to the field, type a folder, Tab to "Add" and press it: the new row above pushes it down.
    for (int i = 0; i < 60 && quillar::test::accessibleName(focused()) != u"Folder to never touch"_s; ++i)
        QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(quillar::test::accessibleName(focused()), u"Folder to never touch"_s);
    QTest::keyClicks(focused(), u"~/Pictures"_s);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QWidget* add = focused();
    ASSERT_EQ(quillar::test::accessibleName(add), u"Add the folder to never touch"_s);
    QTest::keyClick(add, Qt::Key_Return);
    ASSERT_EQ(application.viewModel()->settings()->excludedPaths().size(), 1);
    settle();
    EXPECT_EQ(quillar::test::whatHides(add), QString());
    EXPECT_EQ(focused(), add);

    // After a click the layout moves it without scrolling; after the user scrolls the page, too.
    QScrollBar* bar = nullptr;
    for (QWidget* above = add->parentWidget(); above && !bar; above = above->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(above))
            bar = area->verticalScrollBar();
    }
    ASSERT_NE(bar, nullptr);
    const auto addRules = [&](const QStringList& paths) {
        const QPoint before = add->mapTo(settings, QPoint(0, 0));
        application.viewModel()->settings()->setExcludedPaths(paths);
        settle();
        ASSERT_NE(add->mapTo(settings, QPoint(0, 0)), before);
    };
    FocusRing::noteInput(FocusRing::Input::Pointer);
    int shown = bar->value();
    ASSERT_NO_FATAL_FAILURE(addRules({u"~/Pictures"_s, u"/a"_s, u"/b"_s}));
    EXPECT_EQ(bar->value(), shown);
    EXPECT_FALSE(quillar::test::whatHides(add).isEmpty());

    FocusRing::noteInput(FocusRing::Input::Keyboard);
    bar->setValue(0);
    settle();
    EXPECT_EQ(bar->value(), 0);
    ASSERT_NO_FATAL_FAILURE(addRules({u"~/Pictures"_s, u"/a"_s, u"/b"_s, u"/c"_s}));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(focused(), add);
}

TEST_F(Keyboard, AboutsTextScrollsWithTheArrowAndPageKeysWhileItsButtonKeepsTheFocus)
{
    AboutView::Services services;
    services.tasks = {};
    services.bundle = std::make_shared<FakeBundle>(std::nullopt, QVariantMap{});
    services.workspace = std::make_shared<test::FakeWorkspace>();
    AboutView about(services);
    ASSERT_NO_FATAL_FAILURE(showActive(about, about.size()));
    auto* close = about.findChild<QAbstractButton*>(u"close"_s);
    QScrollBar* bar = about.findChild<QScrollArea*>(u"aboutScroll"_s)->verticalScrollBar();
    ASSERT_NE(close, nullptr);
    ASSERT_GT(bar->maximum(), bar->singleStep()); // there is text below the fold
    close->setFocus(Qt::TabFocusReason);

    const struct {
        Qt::Key key;
        std::function<int()> lands;
    } steps[] = {
        {Qt::Key_Down, [&] { return bar->singleStep(); }},
        {Qt::Key_Up, [] { return 0; }},
        {Qt::Key_PageDown, [&] { return std::min(bar->pageStep(), bar->maximum()); }},
        {Qt::Key_End, [&] { return bar->maximum(); }},
        {Qt::Key_PageUp, [&] { return std::max(bar->maximum() - bar->pageStep(), 0); }},
        {Qt::Key_Home, [] { return 0; }},
    };
    for (const auto& step : steps) {
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(bar->value(), step.lands()) << QKeySequence(step.key).toString().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), close);
    }
}

TEST_F(Keyboard, AScreenOpenedFromACardTakesTheFocusOnItsFirstControl)
{
    auto viewModel = fixture.loadedViewModel();
    NoUpdateCommands noUpdates;
    MainWindow window(viewModel.get(), &noUpdates);
    ASSERT_NO_FATAL_FAILURE(showActive(window, MainWindow::kDefaultSize));
    viewModel->setSelectedDestination(SidebarDestination::dashboard());
    auto* dashboard = qobject_cast<DashboardView*>(window.mainView()->dashboard());
    ASSERT_NE(dashboard, nullptr);
    CategoryCard* tweaks = nullptr;
    for (CategoryCard* card : dashboard->categoryCards()) {
        if (card->category() == TaskCategory::Tweaks)
            tweaks = card;
    }
    ASSERT_NE(tweaks, nullptr);
    tweaks->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tweaks, Qt::Key_Return);

    // The screen's first control is the switch of its only card, once the card has read it.
    auto* screen = qobject_cast<CategoryDetailView*>(window.mainView()->currentScreen());
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->cards().size(), 1);
    QWidget* first = screen->cards().first()->findChild<QWidget*>(u"switch"_s);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return first->hasFocus(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_TRUE(FocusRing::isShown(first));
}

TEST_F(Keyboard, ClosingASheetOrAnAlertAnyWayGivesTheFocusBackToTheControlThatOpenedIt)
{
    // Both Storage cleanups delete for good, so the screen offers to clean them together.
    AppViewModel::Services services = fixture.services();
    for (MaintenanceTask& task : services.allTasks) {
        if (task.category == TaskCategory::Storage)
            task.deletion = DeletionMode::Permanent;
    }
    auto viewModel = fixture.loadedViewModel(std::move(services));
    NoUpdateCommands noUpdates;
    MainWindow window(viewModel.get(), &noUpdates); // its focus tracker serves every window
    ASSERT_NO_FATAL_FAILURE(showActive(window, MainWindow::kDefaultSize));

    // The updates card in a window of its own, over a check that answers with an alert.
    UpdateCoordinator::Environment environment;
    environment.client = std::make_shared<UpToDate>();
    environment.defaults = fixture.defaults;
    environment.presenter = std::make_shared<WindowUpdatePresenter>();
    environment.workspace = fixture.workspace;
    environment.now = [this] { return fixture.now; };
    environment.installed = [] { return InstalledVersion{u"1.4.2"_s, 57}; };
    environment.updateHost = u"updates.example"_s;
    UpdateCoordinator coordinator(std::move(environment));
    QWidget updatesWindow;
    auto* updatesLayout = new QVBoxLayout(&updatesWindow);
    updatesLayout->addWidget(
        new UpdatesCard(&coordinator, std::make_shared<FakeBundle>(std::nullopt, QVariantMap{}),
                        [this] { return fixture.now; }, &updatesWindow));

    // A control of the main window, on the screen of `destination`.
    const auto inMain = [&](SidebarDestination destination, std::function<QWidget*()> find) {
        return [&window, &viewModel, destination, find]() -> QWidget* {
            window.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
            viewModel->setSelectedDestination(destination);
            return find();
        };
    };
    // A card's control, once it shows (a switch's details button waits for the switch's reading).
    const auto onCard = [&](const char* taskId, const char* control) {
        return [&window, taskId, control]() -> QWidget* {
            QWidget* found = nullptr;
            (void)quillar::test::processEventsUntil([&] {
                const auto* screen = qobject_cast<CategoryDetailView*>(window.mainView()->currentScreen());
                for (TaskCardView* card : screen ? screen->cards() : QList<TaskCardView*>()) {
                    if (card->task().id == QLatin1String(taskId))
                        found = card->findChild<QWidget*>(QLatin1String(control));
                }
                return found && found->isVisible();
            });
            return found;
        };
    };
    const auto onScreen = [&](const char* name) {
        return [&window, name]() -> QWidget* {
            return window.mainView()->currentScreen()->findChild<QWidget*>(QLatin1String(name));
        };
    };
    const auto press = [](Qt::Key key) {
        return [key](QWidget& opened) {
            QTest::keyClick(opened.focusWidget() ? opened.focusWidget() : &opened, key);
        };
    };
    // Clicks the first of `names` that shows, once one does and can be pressed.
    const auto click = [](QStringList names) {
        return [names](QWidget& opened) {
            QAbstractButton* button = nullptr;
            (void)quillar::test::processEventsUntil([&] {
                for (const QString& name : names) {
                    for (QAbstractButton* b : opened.findChildren<QAbstractButton*>(name)) {
                        if (b->isVisible() && b->isEnabled())
                            button = b;
                    }
                }
                return button != nullptr;
            });
            ASSERT_NE(button, nullptr) << names.join(u", "_s).toStdString();
            QTest::mouseClick(button, Qt::LeftButton);
        };
    };
    const SidebarDestination storage = SidebarDestination::forCategory(TaskCategory::Storage);
    const SidebarDestination tweaks = SidebarDestination::forCategory(TaskCategory::Tweaks);
    const struct {
        const char* name;
        std::function<QWidget*()> opener;
        Qt::Key key; // pressed on the opener
        std::function<void(QWidget& opened)> close;
        bool closedByKey;
    } cases[] = {
        // The first of two cards: while it analyses, its Review gives way to a spinner.
        {"run sheet, Escape", inMain(storage, onCard("storage.userCaches", "open")), Qt::Key_Return,
         press(Qt::Key_Escape), true},
        {"run sheet, its footer", inMain(storage, onCard("storage.userCaches", "open")), Qt::Key_Space,
         click({u"closeSheet"_s, u"done"_s}), false},
        {"run sheet, ×", inMain(storage, onCard("storage.userCaches", "open")), Qt::Key_Return, click({u"close"_s}),
         false},
        {"run-all sheet, Escape", inMain(storage, onScreen("cleanSafeItems")), Qt::Key_Return, press(Qt::Key_Escape),
         true},
        {"run-all sheet, Cancel", inMain(storage, onScreen("cleanSafeItems")), Qt::Key_Space, click({u"cancel"_s}),
         false},
        {"switch's details, ×", inMain(tweaks, onCard("tweak.finder.hidden", "details")), Qt::Key_Space,
         click({u"close"_s}), false},
        {"About, Escape", inMain(SidebarDestination::dashboard(), [&] { return window.mainView()->sidebar()->logotype(); }),
         Qt::Key_Space, press(Qt::Key_Escape), true},
        {"About, Close", inMain(SidebarDestination::dashboard(), [&] { return window.mainView()->sidebar()->logotype(); }),
         Qt::Key_Space, click({u"close"_s}), false},
        // The button goes disabled while it checks, and is enabled again only after the alert.
        {"alert of Check Now, Return",
         [&]() -> QWidget* {
             updatesWindow.show();
             updatesWindow.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&updatesWindow));
             return updatesWindow.findChild<QWidget*>(u"checkNow"_s);
         },
         Qt::Key_Space, press(Qt::Key_Return), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* opener = c.opener();
        ASSERT_NE(opener, nullptr);
        ASSERT_TRUE(opener->isVisible());
        opener->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(opener->hasFocus());
        QTest::keyClick(opener, c.key);
        const QPointer<QWidget> opened = windowOpenedOver(opener->window());
        ASSERT_NE(opened, nullptr);

        // Opened by a key, it shows its ring at once, on its first control once it has one, never on
        // its ×.
        const bool settled = quillar::test::processEventsUntil([&] {
            QWidget* focused = QApplication::focusWidget();
            return focused && focused != opened && opened->isAncestorOf(focused);
        });
        QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(settled) << (focused ? focused->metaObject()->className() : "nothing") << " has the focus";
        if (settled) {
            EXPECT_FALSE(isCloseSymbol(focused));
            EXPECT_TRUE(FocusRing::isShown(focused)) << focused->metaObject()->className();
        }

        c.close(*opened);
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !opened || !opened->isVisible(); }));
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return opener->hasFocus(); }))
            << "the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
        EXPECT_EQ(FocusRing::isShown(opener), c.closedByKey);
        EXPECT_EQ(quillar::test::whatHides(opener), QString());
    }
}

TEST_F(Keyboard, TheRingFollowsTheLastInputAKeyShowsItAndAClickDoesNot)
{
    auto viewModel = fixture.loadedViewModel();
    viewModel->setSelectedDestination(SidebarDestination::history());
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* sidebar = new SidebarView(viewModel.get(), &window);
    auto* behaviour = new BehaviourCard(viewModel.get(), &window);
    auto* button = new TintedButton(u"Go"_s, TintedButton::Kind::Prominent, TintedButton::ControlSize::Regular,
                                    Theme::accent(), &window);
    column->addWidget(sidebar, 1);
    column->addWidget(behaviour);
    column->addWidget(button);
    ASSERT_NO_FATAL_FAILURE(showActive(window, QSize(700, 1000)));
    QComboBox* picker = behaviour->findChild<QComboBox*>();
    ASSERT_NE(picker, nullptr);
    QListWidget* list = sidebar->list();

    const struct {
        const char* name;
        QWidget* control;
        QWidget* drawn; // where the control draws its ring
        QPoint clickAt;
        std::function<void()> afterClick; // what the click leaves open
    } cases[] = {
        {"sidebar row", list, list->viewport(), list->visualItemRect(sidebar->itemFor(SidebarDestination::history())).center(),
         [] {}},
        {"picker", picker, picker, picker->rect().center(),
         [&] {
             // The picker's list closes; the window has the keyboard again.
             picker->hidePopup();
             window.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
         }},
        {"button", button, button, button->rect().center(), [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ring = [&] {
            QCoreApplication::processEvents();
            return ringPixels(c.drawn->grab().toImage());
        };
        // Without the focus, the ring-coloured pixels the control has of its own.
        (c.control == button ? static_cast<QWidget*>(picker) : button)->setFocus(Qt::OtherFocusReason);
        const int unfocused = ring();

        c.control->setFocus(Qt::OtherFocusReason);
        QTest::mouseClick(c.control == list ? list->viewport() : c.control, Qt::LeftButton, {}, c.clickAt);
        c.afterClick();
        ASSERT_TRUE(c.control->hasFocus());
        EXPECT_EQ(ring(), unfocused) << "a ring after a click";

        QTest::keyClick(c.control, Qt::Key_Escape);
        EXPECT_GE(ring() - unfocused, std::min(c.drawn->width(), c.drawn->height())) << "no ring after a key";

        QTest::mouseClick(c.control == list ? list->viewport() : c.control, Qt::LeftButton, {}, c.clickAt);
        c.afterClick();
        EXPECT_EQ(ring(), unfocused) << "the ring stays after a click";
    }
}

} // namespace
