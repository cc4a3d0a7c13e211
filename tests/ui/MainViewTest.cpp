/*
 * Tests how MainView follows a loaded AppViewModel: which screen each sidebar destination shows,
 * how the sidebar splitter clamps drags, and how task and run-all sheets open from the view
 * model's state and clear it when closed. The fixture shows a 1100×720 MainView with animations
 * off, and turns them back on after the view is destroyed. Tests change the view only through view
 * model setters or mouse events sent to the splitter handle, and check the result through
 * MainView's accessors.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QSplitter>
#include <QTest>

#include "support/WaitUntil.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "ui/category/CategoryDetailView.h"
#include "ui/history/HistoryView.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/Screens.h"
#include "ui/settings/SettingsView.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ViewModelFixture;

namespace {

class MainViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::setAnimationsEnabled(false);
        viewModel = fixture.loadedViewModel();
        view = std::make_unique<MainView>(viewModel.get());
        view->resize(1100, 720);
        view->show();
        // ASSERT here ends the test early if the window is never exposed, since the handle
        // geometry used by the drag test depends on a shown, laid-out window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        // The view goes first, before animations are turned back on and before the view model it
        // was built on is destroyed.
        view.reset();
        Theme::setAnimationsEnabled(true);
    }

    QString screenTitle() const
    {
        // Any screen that is not a category detail, such as history or the dashboard, yields an
        // empty string.
        if (auto* category = qobject_cast<CategoryDetailView*>(view->currentScreen()))
            return category->title();
        return QString();
    }
    // Uses at(), so the index must be in range; these tests use 0 and 2, so the fixture must
    // supply at least three tasks.
    MaintenanceTask task(int index) const { return viewModel->allTasks().at(index); }

    ViewModelFixture fixture;
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<MainView> view;
};

TEST_F(MainViewTest, TheDetailFollowsTheDestinationAndTheDashboardIsKept)
{
    QWidget* dashboard = view->currentScreen();
    EXPECT_EQ(dashboard, view->dashboard());

    viewModel->setSelectedDestination(SidebarDestination::forCategory(TaskCategory::Network));
    EXPECT_EQ(screenTitle(), u"Network"_s);
    // QPointer turns null once the widget is deleted, which is how the discard below is observed.
    QPointer<QWidget> network = view->currentScreen();
    viewModel->setSelectedDestination(SidebarDestination::history());
    EXPECT_NE(qobject_cast<HistoryView*>(view->currentScreen()), nullptr);
    // Lets queued events run, so a deferred deletion of the screen that was left can happen before
    // the check.
    QTest::qWait(0);
    EXPECT_TRUE(network.isNull()); // a screen that is left is discarded
    viewModel->setSelectedDestination(SidebarDestination::settings());
    EXPECT_NE(qobject_cast<SettingsView*>(view->currentScreen()), nullptr);

    // None and Dashboard both show the one dashboard, the same widget each time.
    viewModel->setSelectedDestination(std::nullopt);
    EXPECT_EQ(view->currentScreen(), dashboard);
    viewModel->setSelectedDestination(SidebarDestination::history());
    viewModel->setSelectedDestination(SidebarDestination::dashboard());
    EXPECT_EQ(view->currentScreen(), dashboard);
}

TEST_F(MainViewTest, TheSidebarStartsAt270AndDraggingKeepsItBetween240And340)
{
    QSplitter* splitter = view->splitter();
    EXPECT_EQ(view->sidebar()->width(), MainView::kSidebarInitialWidth);
    // The splitter's own drag rule, at a handle position far to each side.
    struct Case {
        int position;
        int width;
    };
    // Index 1 is the handle between the sidebar and the detail; a QSplitter never shows the handle
    // before its first widget.
    QSplitterHandle* handle = splitter->handle(1);
    const auto send = [&](QEvent::Type type, const QPoint& inSplitter, Qt::MouseButton button,
                          Qt::MouseButtons buttons) {
        const QPoint global = splitter->mapToGlobal(inSplitter);
        // The target point is given in splitter coordinates and passed through global coordinates,
        // because the handle reads positions relative to itself.
        QMouseEvent event(type, QPointF(handle->mapFromGlobal(global)), QPointF(global), button, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    // 20 lies left of the minimum and is clamped up, 900 lies past the maximum and is clamped
    // down, and 300 lies within the range and is kept.
    for (const Case c : {Case{20, MainView::kSidebarMinWidth}, Case{300, 300}, Case{900, MainView::kSidebarMaxWidth}}) {
        const QPoint start(handle->geometry().center());
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, QPoint(c.position, start.y()), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, QPoint(c.position, start.y()), Qt::LeftButton, Qt::NoButton);
        // The press is at the handle's centre, not its left edge, so the resulting width can
        // differ from 300 by a few pixels.
        if (c.width == 300)
            EXPECT_NEAR(view->sidebar()->width(), c.width, 3); // the grip point within the handle
        else
            EXPECT_EQ(view->sidebar()->width(), c.width) << c.position;
    }
}

TEST_F(MainViewTest, SheetsOpenFromTheNavigationStateAndClearItWhenClosed)
{
    viewModel->setSelectedDestination(SidebarDestination::forCategory(TaskCategory::Storage));
    viewModel->setSelectedTask(task(0));
    QPointer<QDialog> sheet = view->openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->windowTitle(), task(0).name);
    EXPECT_EQ(screenTitle(), u"Storage"_s); // over the current detail

    // One sheet at a time: a run-all request waits for the open sheet.
    viewModel->setRunAllCategory(TaskCategory::Storage);
    EXPECT_EQ(view->openSheet(), sheet);

    // Rejecting clears the selected task, and the run-all request that was waiting then opens its
    // own sheet.
    sheet->reject();
    EXPECT_EQ(viewModel->selectedTask(), std::nullopt);
    ASSERT_NE(view->openSheet(), nullptr);
    EXPECT_NE(view->openSheet(), sheet.data());
    EXPECT_EQ(view->openSheet()->windowTitle(), u"Clean Safe Items — Storage"_s);
    view->openSheet()->reject();
    EXPECT_EQ(viewModel->runAllCategory(), std::nullopt);
    EXPECT_EQ(view->openSheet(), nullptr);

    // Cleared, the same task opens again.
    viewModel->setSelectedTask(task(0));
    ASSERT_NE(view->openSheet(), nullptr);
    EXPECT_EQ(view->openSheet()->windowTitle(), task(0).name);

    // Another task replaces the open sheet; withdrawing the request closes it.
    viewModel->setSelectedTask(task(2));
    EXPECT_EQ(view->openSheet()->windowTitle(), task(2).name);
    QPointer<QDialog> last = view->openSheet();
    viewModel->setSelectedTask(std::nullopt);
    EXPECT_EQ(view->openSheet(), nullptr);
    QTest::qWait(0);
    // The replaced sheet may be either deleted or merely hidden; both count as closed.
    EXPECT_TRUE(last.isNull() || !last->isVisible());
}

} // namespace
