#pragma once

#include <memory>

#include <QSize>

#include "support/RunAllFixture.h"
#include "support/TaskStateDriver.h"
#include "ui/app/SidebarDestination.h"
#include "ui/app/UpdateCommands.h"

namespace quillar {
class MainWindow;
}

namespace quillar::test {

// The main window at its smallest size over the real catalogue, crowded with what widens a screen:
// figures in every card, recommendations and runs with long texts, and on every category screen task
// cards whose status lines are long (found, completed with failures, failed). Switches read a setting
// of the test's own; the clock is the fixture's.
class SmallWindow : public RunAllFixture {
public:
    static constexpr QSize kSize{900, 600};

    SmallWindow();
    ~SmallWindow();

    // Opens the window at kSize with the sidebar `sidebarWidth` wide, its first load finished.
    MainWindow& open(int sidebarWidth);
    // Shows `destination` in the open window and waits until its screen has settled; returns the screen.
    QWidget* show(SidebarDestination destination);
    int sidebarWidth() const;

    // A long text of the kind the screens meet in paths and tool output.
    static QString longText();

    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<MainWindow> window;

private:
    void crowdTaskStates();

    NoUpdateCommands m_updates;
    std::unique_ptr<TaskStateDriver> m_driver;
    std::shared_ptr<PrivilegeBroker> m_sharedBroker;
};

} // namespace quillar::test
