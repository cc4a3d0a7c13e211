#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include "core/model/HistoryEntry.h"
#include "ui/app/AppViewModel.h"

namespace quillar {

class MainWindow;
class SingleInstance;
class UpdateCommands;

// The windowed application: one view model for the whole process, the main window, the Settings
// window (made when first asked for), the update checks and the answer to a second launch. The
// process keeps running when its last window closes; a second launch shows the main window again.
// Every quit (Quit Quillar, Ctrl+Q, the platform's own request) first asks, while a task runs, whether to stop it;
// then it stops the runs (each after the item it is working on), waits for them at most kRunStopBound, and tries
// once more to save the runs the history has not taken; when that fails, an alert says how many and why, and the
// user quits anyway or stays. A quit nobody can answer (a logout or shutdown, told by a signal) does the same
// without asking. (The tools still running end with the process: main() ends them once the event loop is over.)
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
    // The alert that asks before a quit stops the runs under way, while it is up (for tests).
    QWidget* stopRunsAlert() const { return m_stopRunsAlert; }
    // What ends the process once quitting is decided; QCoreApplication::exit(0) unless replaced (tests).
    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }
    // How long a quit waits for the runs it stopped to end: a run stops after the item it is working on, and one
    // working on an item that takes longer is left to end with the process, its record saying it was stopped.
    static constexpr std::chrono::milliseconds kRunStopBound{5000};
    // Replaces kRunStopBound (tests).
    void setRunStopBound(std::chrono::milliseconds bound) { m_runStopBound = bound; }
    // The texts of the alert that asks before a quit stops the runs of `tasks` (their names).
    static QString stopRunsText(const QStringList& tasks);
    static QString stopRunsDetails();
    // The texts of the alert that asks before `runs` runs not in the history are lost, for `reason`.
    static QString unsavedRunsText(qsizetype runs);
    static QString unsavedRunsDetails(const QString& reason);

public slots:
    // Shows and raises the main window, and the Settings window too when it is open.
    void reopen();
    void showSettings();
    // Quits once the user agreed to stop the runs under way, they stopped or the wait for them is over, and the runs
    // the history has not taken are saved, or the user chose to lose them.
    void requestQuit();
    // Quits as requestQuit() does when nobody is there to answer (a logout or shutdown): the runs are stopped
    // without a question, the save is tried once more, and the process ends whatever it left unsaved; a question
    // already up goes. A request while that quit is under way changes nothing: the process ends once, when it is
    // done.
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
    // Stops the engine's runs and waits for them, bounded; the records of those that did not end in time.
    QCoro::Task<QList<HistoryEntry>> stopRuns();
    QWidget* frontWindow() const;
    void askBeforeStoppingRuns();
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
    QPointer<QWidget> m_stopRunsAlert;
    std::chrono::milliseconds m_runStopBound = kRunStopBound;
};

} // namespace quillar
