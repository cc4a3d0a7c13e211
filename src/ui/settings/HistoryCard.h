#pragma once

#include <QPointer>

#include <QCoroTask>

#include "ui/settings/SettingsSection.h"

class QLabel;
class QMessageBox;

namespace quillar {

class AppViewModel;
class TintedButton;

// The settings page's History card: how many operations the run history holds and what they
// recovered, and "Clear History" behind a confirmation.
class HistoryCard : public SettingsSection {
    Q_OBJECT

public:
    explicit HistoryCard(AppViewModel* viewModel, QWidget* parent = nullptr);

    // The confirmation of "Clear History" while it is up.
    QMessageBox* clearConfirmation() const;
    bool isClearingHistory() const { return m_clearingHistory; }

    // Empties the run history off the main thread, then reloads the view model.
    QCoro::Task<> clearHistory();

private:
    void showSummary();
    void askToClearHistory();
    void setClearingHistory(bool clearing);

    QPointer<AppViewModel> m_viewModel;
    bool m_clearingHistory = false;

    QLabel* m_historySummary = nullptr;
    TintedButton* m_clearHistory = nullptr;
    QPointer<QMessageBox> m_clearConfirmation;
};

} // namespace quillar
