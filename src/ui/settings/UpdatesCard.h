#pragma once

#include <functional>
#include <memory>

#include <QDateTime>
#include <QPointer>

#include "ui/settings/SettingsSection.h"

class QLabel;

namespace quillar {

class Bundle;
class Switch;
class TintedButton;
class UpdateCoordinator;

// The settings page's Updates card: the automatic-check switch, the installed version, the result of
// the last check and "Check Now", all following the update coordinator.
class UpdatesCard : public SettingsSection {
    Q_OBJECT

public:
    UpdatesCard(UpdateCoordinator* updates, std::shared_ptr<Bundle> bundle, std::function<QDateTime()> now,
                QWidget* parent = nullptr);

    // Shows the coordinator's state; the relative date of the last check moves on while it is hidden.
    void showState();

private:
    QPointer<UpdateCoordinator> m_updates;
    std::shared_ptr<Bundle> m_bundle;
    std::function<QDateTime()> m_now;

    Switch* m_automaticChecks = nullptr;
    QLabel* m_installedVersion = nullptr;
    QLabel* m_updateStatus = nullptr;
    TintedButton* m_checkNow = nullptr;
};

} // namespace quillar
