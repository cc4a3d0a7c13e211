#pragma once

#include <memory>

#include <QObject>
#include <QPointer>

#include "ui/app/AppViewModel.h"

class QWidget;

namespace quillar {

class MainWindow;
class SingleInstance;
class UpdateCommands;

// The windowed application: one view model for the whole process, the main window, the Settings
// window (made when first asked for), the update checks and the answer to a second launch. The
// process keeps running when its last window closes; a second launch shows the main window again.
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

public slots:
    // Shows and raises the main window, and the Settings window too when it is open.
    void reopen();
    void showSettings();

private:
    void setApplicationIcon();
    // Tells the user, over the main window, that the settings file could not be read or was set aside.
    void showSettingsNotice();
    // A window-modal warning over the main window, named `name`, with `notice` as its plain-text details.
    void showNotice(const QString& name, const QString& title, const QString& text, const QString& notice);

    AppViewModel::Services m_services;
    std::shared_ptr<UpdateCommands> m_updates;
    SingleInstance* m_instance = nullptr;
    std::unique_ptr<AppViewModel> m_viewModel;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<QWidget> m_settingsWindow;
};

} // namespace quillar
