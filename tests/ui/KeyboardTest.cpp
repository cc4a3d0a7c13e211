#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "support/WaitUntil.h"
#include "ui/app/UpdateCommands.h"
#include "ui/dashboard/CategoryCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuillarApplication.h"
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

} // namespace
