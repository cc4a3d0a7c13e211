#pragma once

#include <functional>
#include <memory>

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include "ui/settings/SystemFacts.h"

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QVBoxLayout;

namespace quillar {

class AppViewModel;
class Bundle;
class PrivilegeBroker;
class TintedButton;
class StatusDot;
class Switch;
class UpdateCoordinator;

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

    // The choices of a picker: the text shown and the value stored.
    struct Choice {
        QString title;
        int value;
    };
    static const QList<Choice>& cacheAgeChoices();
    static const QList<Choice>& largeFileChoices();
    static const QList<Choice>& oldDownloadsChoices();
    static const QList<Choice>& refreshChoices();

    SettingsView(AppViewModel* viewModel, UpdateCoordinator* updates, Services services, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The confirmation of "Clear History" while it is up, and the folder panel of "Choose…" while it
    // is open (for tests).
    QMessageBox* clearConfirmation() const;
    QFileDialog* folderPanel() const;
    bool isRemovingHelper() const { return m_removingHelper; }
    bool isClearingHistory() const { return m_clearingHistory; }

    // Reads the helper's status and the Full Disk Access probe off the main thread and publishes
    // them in the view model; a reading overtaken by a later one, or by an install or removal, is
    // dropped.
    QCoro::Task<> refreshPermissions();
    // Unregisters the helper off the main thread, then shows the status the service manager reports.
    QCoro::Task<> removeHelper();
    // Empties the run history off the main thread, then reloads the view model.
    QCoro::Task<> clearHistory();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildUpdates();
    QWidget* buildPermissions();
    QWidget* buildBehaviour();
    QWidget* buildExclusions();
    QWidget* buildHistory();
    QWidget* buildInfo();

    void showUpdates();
    void showHelperStatus();
    void showFullDiskAccess();
    void showBehaviour();
    void showExclusions();
    void showHistory();
    void showInfo();

    void addExclusion();
    void chooseExclusions();
    void askToClearHistory();
    void startRefresh();
    void setRemovingHelper(bool removing);
    void setClearingHistory(bool clearing);

    QPointer<AppViewModel> m_viewModel;
    QPointer<UpdateCoordinator> m_updates;
    Services m_services;

    // Whether a removal or a clearing runs, and the generation that drops status readings a later
    // one has overtaken. The clear alert is up while m_clearConfirmation is set.
    bool m_removingHelper = false;
    bool m_clearingHistory = false;
    quint64 m_statusGeneration = 0;

    // Updates.
    Switch* m_automaticChecks = nullptr;
    QLabel* m_installedVersion = nullptr;
    QLabel* m_updateStatus = nullptr;
    TintedButton* m_checkNow = nullptr;
    // Permissions.
    StatusDot* m_helperDot = nullptr;
    QLabel* m_helperLabel = nullptr;
    TintedButton* m_installHelper = nullptr;
    TintedButton* m_openLoginItems = nullptr;
    TintedButton* m_removeHelper = nullptr;
    StatusDot* m_accessDot = nullptr;
    QLabel* m_accessText = nullptr;
    TintedButton* m_openPrivacy = nullptr;
    // Safety & behaviour.
    Switch* m_trash = nullptr;
    Switch* m_confirmSafe = nullptr;
    QComboBox* m_cacheAge = nullptr;
    QComboBox* m_largeFile = nullptr;
    QComboBox* m_oldDownloads = nullptr;
    QComboBox* m_refresh = nullptr;
    // Never touch.
    QVBoxLayout* m_exclusionRows = nullptr;
    QLineEdit* m_newExclusion = nullptr;
    QLabel* m_exclusionReason = nullptr;
    QPointer<QFileDialog> m_folderPanel;
    // History.
    QLabel* m_historySummary = nullptr;
    TintedButton* m_clearHistory = nullptr;
    QPointer<QMessageBox> m_clearConfirmation;
    // System information.
    QVBoxLayout* m_infoRows = nullptr;
};

} // namespace quillar
