#pragma once

#include <functional>
#include <memory>

#include <QDateTime>
#include <QString>
#include <QWidget>

#include "ui/settings/SystemFacts.h"

class QLabel;
class QMessageBox;

namespace quillar {

class AppViewModel;
class Bundle;
class FolderChooser;
class HistoryCard;
class NeverTouchCard;
class PermissionsCard;
class PrivilegeBroker;
class SystemInfoCard;
class UpdateCoordinator;
class UpdatesCard;

// The settings page: one scrolling column of six cards (updates, permissions, safety and behaviour,
// the never-touch list, history, system information). The main window's Settings detail and the
// Settings window each show one over the same view model, settings store and update coordinator, so
// both always show the same state. Each time the page is shown, and each time the application becomes
// active while it is, it reads the helper's status and the Full Disk Access probe again, so an
// approval given elsewhere shows up at once.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    // What the page reads besides the view model; the application passes the shared ones.
    struct Services {
        std::shared_ptr<PrivilegeBroker> broker; // the helper's status and its removal
        std::function<bool()> fullDiskAccess;    // the Full Disk Access probe
        std::shared_ptr<Bundle> bundle;          // version and build
        std::function<SystemFacts()> systemFacts;
        std::function<QDateTime()> now; // the clock of the "Last check" line
        QString home;                   // chosen folders inside it are stored in the "~" form

        static Services shared();
    };

    SettingsView(AppViewModel* viewModel, UpdateCoordinator* updates, Services services, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The confirmation of "Clear History" while it is up, and the folder panel of "Choose…" while it
    // is open (for tests).
    QMessageBox* clearConfirmation() const;
    FolderChooser* folderPanel() const;
    bool isClearingHistory() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();

    UpdatesCard* m_updates = nullptr;
    PermissionsCard* m_permissions = nullptr;
    NeverTouchCard* m_neverTouch = nullptr;
    HistoryCard* m_history = nullptr;
    SystemInfoCard* m_info = nullptr;
    QLabel* m_fileProblem = nullptr;
};

} // namespace quillar
