#include <gtest/gtest.h>

#include "support/ScreenshotSupport.h"
#include "support/SmallWindow.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ScreenshotFixture;
using quillar::test::SmallWindow;

namespace {

// Pictures of the main window at its smallest size, 900 x 600, crowded with long texts: with the
// sidebar at its first width (minsize-<screen>), at its narrowest (minsize-<screen>-sidebar-240) and at
// its widest, which leaves the screens the least room (minsize-<screen>-sidebar-340).
class MinimumSizeScreenshotTest : public ScreenshotFixture, public ::testing::WithParamInterface<int> {};

TEST_P(MinimumSizeScreenshotTest, TheWindowAtItsSmallestSize)
{
    SmallWindow small;
    MainWindow& window = small.open(GetParam());
    const QString suffix = GetParam() == MainView::kSidebarInitialWidth ? QString() : u"-sidebar-%1"_s.arg(GetParam());
    const std::pair<SidebarDestination, QString> screens[] = {
        {SidebarDestination::dashboard(), u"minsize-dashboard"_s},
        {SidebarDestination::forCategory(TaskCategory::Storage), u"minsize-category"_s},
        {SidebarDestination::history(), u"minsize-history"_s},
        {SidebarDestination::settings(), u"minsize-settings"_s},
    };
    for (const auto& [destination, name] : screens) {
        small.show(destination);
        const QImage picture = save(window, name + suffix);
        EXPECT_EQ(picture.deviceIndependentSize().toSize(), SmallWindow::kSize) << name.toStdString();
        EXPECT_EQ(small.sidebarWidth(), GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(SidebarWidths, MinimumSizeScreenshotTest,
                         ::testing::Values(MainView::kSidebarInitialWidth, MainView::kSidebarMinWidth,
                                           MainView::kSidebarMaxWidth));

} // namespace
