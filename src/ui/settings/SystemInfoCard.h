#pragma once

#include <functional>
#include <memory>

#include <QPointer>

#include "ui/settings/SettingsSection.h"
#include "ui/settings/SystemFacts.h"

namespace quillar {

class AppViewModel;
class Bundle;

// The settings page's "System Information" card: the product's version, the operating system, host
// name, processor, memory and, once measured, the storage in use.
class SystemInfoCard : public SettingsSection {
    Q_OBJECT

public:
    SystemInfoCard(AppViewModel* viewModel, std::shared_ptr<Bundle> bundle, std::function<SystemFacts()> systemFacts,
                   QWidget* parent = nullptr);

    // Reads the facts again and shows them.
    void showFacts();

private:
    QPointer<AppViewModel> m_viewModel;
    std::shared_ptr<Bundle> m_bundle;
    std::function<SystemFacts()> m_systemFacts;
};

} // namespace quillar
