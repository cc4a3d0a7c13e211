#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include "ui/app/AppViewModel.h"

namespace quillar {

class MainWindow;
class SingleInstance;
class UpdateCommands;

// The windowed application: one view model for the whole process, the main window, the Settings
// window (made when first asked for), the update checks and the answer to a second launch. The
// process keeps running when its last window closes; a second launch shows the main window again.
// Every quit (Quit Quillar, Ctrl+Q, the platform's own request) first tries once more to save the runs the
// history has not taken; when that fails, an alert says how many and why, and the user quits anyway or stays.
// A quit nobody can answer (a logout or shutdown, told by a signal) tries the save once more too, and ends
// without asking.
class QuillarApplication : public QObject {
    Q_OBJECT

public:
    QuillarApplication(AppViewModel::Services services, std::shared_ptr<UpdateCommands> updates,
                       QObject* parent = nullptr);
    ~QuillarApplication() override;

    // Becomes the user's one instance and shows the main window. False when an instance already runs:
    // it was asked to show its window and this process should end.
    bool launch(const QString& instanceName);

    AppViewModel* viewModel() const { return m_viewModel.get(); }
    MainWindow* mainWindow() const { return m_mainWindow.get(); }
    QWidget* settingsWindow() const { return m_settingsWindow.get(); }
    // The alert that asks before runs not in the history are lost, while it is up (for tests).
    QWidget* unsavedRunsAlert() const { return m_unsavedAlert; }
    // What ends the process once quitting is decided; QCoreApplication::exit(0) unless replaced (tests).
    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }
    // The texts of the alert that asks before `runs` runs not in the history are lost, for `reason`.
    static QString unsavedRunsText(qsizetype runs);
    static QString unsavedRunsDetails(const QString& reason);

public slots:
    // Shows and raises the main window, and the Settings window too when it is open.
    void reopen();
    void showSettings();
    // Quits once the runs the history has not taken are saved, or the user chose to lose them.
    void requestQuit();
    // Quits as requestQuit() does when nobody is there to answer (a logout or shutdown): the save is tried
    // once more, and the process ends whatever it left unsaved, without a question; one already up goes. A
    // request while that save is under way changes nothing: the process ends once the save returns.
    void quitUnattended();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setApplicationIcon();
    // Tells the user, over the main window, that the settings file could not be read or was set aside.
    void showSettingsNotice();
    // A window-modal warning over the main window, named `name`, with `notice` as its plain-text details.
    void showNotice(const QString& name, const QString& title, const QString& text, const QString& notice);
    QCoro::Task<> quitWhenSaved();
    void askBeforeLosingRuns(qsizetype runs, const QString& reason);

    AppViewModel::Services m_services;
    std::shared_ptr<UpdateCommands> m_updates;
    SingleInstance* m_instance = nullptr;
    std::unique_ptr<AppViewModel> m_viewModel;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<QWidget> m_settingsWindow;
    std::function<void()> m_quit;
    bool m_quitting = false;   // a quit is being decided: the save is tried, or the alert is up
    bool m_unattended = false; // nobody can answer: the quit under way ends without asking
    QPointer<QWidget> m_unsavedAlert;
};

} // namespace quillar
