#pragma once

#include <functional>
#include <memory>

#include <QPointer>

#include <QCoroTask>

#include "ui/settings/SettingsSection.h"

class QLabel;

namespace quillar {

class AppViewModel;
class PrivilegeBroker;
class StatusDot;
class TintedButton;

// The settings page's Permissions card: the privileged helper's status with its install, approval and
// removal buttons, and whether Full Disk Access is granted.
class PermissionsCard : public SettingsSection {
    Q_OBJECT

public:
    PermissionsCard(AppViewModel* viewModel, std::shared_ptr<PrivilegeBroker> broker,
                    std::function<bool()> fullDiskAccess, QWidget* parent = nullptr);

    bool isRemovingHelper() const { return m_removingHelper; }

    // Reads the helper's status and the Full Disk Access probe off the main thread and publishes
    // them in the view model; a reading overtaken by a later one, or by an install or removal, is
    // dropped.
    QCoro::Task<> refresh();
    void startRefresh();
    // Unregisters the helper off the main thread, then shows the status the service manager reports.
    QCoro::Task<> removeHelper();

private:
    void showHelperStatus();
    void showFullDiskAccess();
    void setRemovingHelper(bool removing);

    QPointer<AppViewModel> m_viewModel;
    std::shared_ptr<PrivilegeBroker> m_broker;
    std::function<bool()> m_fullDiskAccess;

    // Whether a removal runs, and the generation that drops status readings a later one has overtaken.
    bool m_removingHelper = false;
    quint64 m_statusGeneration = 0;

    StatusDot* m_helperDot = nullptr;
    QLabel* m_helperLabel = nullptr;
    TintedButton* m_installHelper = nullptr;
    TintedButton* m_openLoginItems = nullptr;
    TintedButton* m_removeHelper = nullptr;
    StatusDot* m_accessDot = nullptr;
    QLabel* m_accessText = nullptr;
    TintedButton* m_openPrivacy = nullptr;
};

} // namespace quillar
