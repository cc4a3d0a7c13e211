#pragma once

#include <QMainWindow>

class QAction;

namespace quillar {

class AppViewModel;
class MainView;
class UpdateCommands;

// The main window: MainView with the application menu (About, Check for Updates…, Settings…, Quit).
// Check for Updates… (Ctrl+Shift+U), Settings… (Ctrl+,) and Quit (Ctrl+Q) answer their keys in every
// window of the application, and so does Ctrl+W, which closes a secondary window.
// Minimum 900 × 600; 1100 × 720 when first shown.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize kMinimumSize{900, 600};
    static constexpr QSize kDefaultSize{1100, 720};

    MainWindow(AppViewModel* viewModel, UpdateCommands* updates, QWidget* parent = nullptr);

    MainView* mainView() const { return m_view; }
    QAction* aboutAction() const { return m_about; }
    QAction* checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }

signals:
    // The user asked for the Settings window.
    void settingsRequested();

private:
    MainView* m_view;
    QAction* m_about;
    QAction* m_checkForUpdates;
    QAction* m_settings;
    QAction* m_quit;
    QAction* m_closeWindow;
};

} // namespace quillar
