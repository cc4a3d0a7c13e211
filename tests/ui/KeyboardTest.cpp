#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "core/settings/AppSettings.h"
#include "platform/fake/FakeBundle.h"
#include "support/AccessibleName.h"
#include "support/FakeWorkspace.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "support/WaitUntil.h"
#include "ui/about/AboutView.h"
#include "ui/app/UpdateCommands.h"
#include "ui/components/Switch.h"
#include "ui/components/SymbolButton.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/dashboard/CategoryCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuillarApplication.h"
#include "ui/runsheet/RunSheetParts.h"
#include "ui/settings/NeverTouchCard.h"
#include "ui/sidebar/QuillarLogotype.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ViewModelFixture;

namespace {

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
    EXPECT_EQ(order, (QStringList{u"Remove /a"_s, u"Remove ~/b"_s, u"Remove /c"_s, u"Folder to never touch"_s, u"Add"_s,
                                  u"Choose…"_s}));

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
    EXPECT_EQ(focused(), u"Choose…"_s);
    // The last one left: "Choose…" too; the Tab order still runs from above the card into it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(focused(), u"Remove /a"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(settings->excludedPaths().isEmpty());
    EXPECT_EQ(focused(), u"Choose…"_s);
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
    // The main window stays: Ctrl+W closes only a secondary window, Escape none.
    ASSERT_NO_FATAL_FAILURE(press(window, Qt::ControlModifier | Qt::Key_W));
    ASSERT_NO_FATAL_FAILURE(press(window, QKeyCombination(Qt::Key_Escape)));
    EXPECT_TRUE(window->isVisible());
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

} // namespace
