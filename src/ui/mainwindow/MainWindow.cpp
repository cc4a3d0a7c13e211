#include "ui/mainwindow/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>

#include "ui/app/UpdateCommands.h"
#include "ui/components/FocusTracker.h"
#include "ui/mainwindow/ApplicationShortcuts.h"
#include "ui/mainwindow/MainView.h"
#include "ui/sidebar/SidebarView.h"

namespace quillar {

MainWindow::MainWindow(AppViewModel* viewModel, UpdateCommands* updates, QWidget* parent)
    : QMainWindow(parent), m_view(new MainView(viewModel, this))
{
    setWindowTitle(QStringLiteral("Quillar"));
    setCentralWidget(m_view);
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);

    QMenu* menu = menuBar()->addMenu(QStringLiteral("Quillar"));
    m_about = menu->addAction(tr("About Quillar"));
    connect(m_about, &QAction::triggered, m_view->sidebar(), &SidebarView::showAbout);

    m_checkForUpdates = menu->addAction(tr("Check for Updates…"));
    m_checkForUpdates->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    connect(m_checkForUpdates, &QAction::triggered, this, [updates] { updates->checkManually(); });

    menu->addSeparator();
    // The platform has no standard settings shortcut here: bind Ctrl+, explicitly.
    m_settings = menu->addAction(tr("Settings…"));
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settings->setMenuRole(QAction::PreferencesRole);
    connect(m_settings, &QAction::triggered, this, &MainWindow::settingsRequested);

    menu->addSeparator();
    m_quit = menu->addAction(tr("Quit Quillar"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    // Ctrl+W closes the window in front when it is a secondary one, such as Settings or the update
    // window. This window stays, and a sheet or an alert closes by its own Escape and buttons.
    m_closeWindow = new QAction(tr("Close Window"), this);
    m_closeWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(m_closeWindow, &QAction::triggered, this, [this] {
        QWidget* front = QApplication::activeWindow();
        if (front && front != this && front->windowModality() == Qt::NonModal)
            front->close();
    });

    // The menu shows these keys; they act from every window of the application, not only this one.
    auto* everywhere = new ApplicationShortcuts(this);
    everywhere->add(m_checkForUpdates->shortcut(), m_checkForUpdates);
    everywhere->add(m_settings->shortcut(), m_settings);
    everywhere->add(m_quit->shortcut(), m_quit);
    everywhere->add(m_closeWindow->shortcut(), m_closeWindow);
    // The focus stays in view and comes back from sheets and windows in every window, this one's
    // sheets, the Settings window and the alerts alike.
    new FocusTracker(this);
}

} // namespace quillar
