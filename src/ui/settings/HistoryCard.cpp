/*
 * Shows the run-history totals and offers Clear History behind a confirmation. The summary is
 * rebuilt whenever the view model reports a new task count or recovered total. Clearing runs ask,
 * confirm, then clearHistory, which empties the logger on a detached task and then reloads the
 * view model's initial data. m_clearConfirmation and m_clearingHistory stop a second confirmation
 * or a second clear from starting while one is under way.
 */
#include "ui/settings/HistoryCard.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/concurrency/Detached.h"
#include "core/format/SizeFormatter.h"
#include "core/history/OperationLogger.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/ConfirmationBox.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

HistoryCard::HistoryCard(AppViewModel* viewModel, QWidget* parent)
    : SettingsSection(tr("History"), 14, parent), m_viewModel(viewModel)
{
    Q_ASSERT(viewModel);
    Card* panel = card();
    auto* line = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(
        plainLabel(tr("Maintenance History"), Theme::font(13, QFont::DemiBold), Theme::primaryText(), panel));
    m_historySummary = plainLabel(QString(), Theme::font(11), Theme::secondaryText(), panel);
    m_historySummary->setObjectName(QStringLiteral("historySummary"));
    texts->addWidget(m_historySummary);
    line->addLayout(texts, 1);
    // Its action destroys something: the label is in the elevated colour.
    m_clearHistory = new TintedButton(tr("Clear History"), TintedButton::Kind::Bordered,
                                      TintedButton::ControlSize::Small, Theme::elevated(), panel);
    m_clearHistory->setObjectName(QStringLiteral("clearHistory"));
    connect(m_clearHistory, &QAbstractButton::clicked, this, &HistoryCard::askToClearHistory);
    line->addWidget(m_clearHistory, 0, Qt::AlignVCenter);
    column()->addLayout(line);

    // The summary uses both totals, so either change rebuilds it.
    connect(m_viewModel, &AppViewModel::totalTasksRunChanged, this, &HistoryCard::showSummary);
    connect(m_viewModel, &AppViewModel::totalRecoveredChanged, this, &HistoryCard::showSummary);
    showSummary();
}

QMessageBox* HistoryCard::clearConfirmation() const
{
    return m_clearConfirmation;
}

void HistoryCard::showSummary()
{
    // A negative recovered total is shown as 0. For example, -5 is formatted as 0 bytes.
    m_historySummary->setText(QString::number(m_viewModel->totalTasksRun()) + tr(" operations, ") +
                              SizeFormatter::file(std::max<qint64>(m_viewModel->totalRecovered(), 0)) +
                              tr(" recovered in total"));
}

void HistoryCard::askToClearHistory()
{
    // Refuses while a confirmation is up or a clear is still running.
    if (m_clearConfirmation || m_clearingHistory)
        return;
    // Nothing brings the history back: the alert defaults to Cancel.
    auto* alert =
        new ConfirmationBox(tr("Clear History"), tr("This removes all history records. It does not affect your files."),
                            tr("Clear"), true, window());
    alert->setObjectName(QStringLiteral("clearConfirmation"));
    alert->confirmButton()->setObjectName(QStringLiteral("clear"));
    // The pointer empties itself when the alert is destroyed, which reopens the guard above.
    m_clearConfirmation = alert;
    // Only a confirmed answer starts the clear; Cancel or Escape does nothing.
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        if (alert->isConfirmed())
            QCoro::connect(clearHistory(), this, [] {});
    });
    // open returns at once; the answer comes back through finished.
    alert->open();
}

QCoro::Task<> HistoryCard::clearHistory()
{
    // The public entry point keeps its own guard, since it can be called without the confirmation.
    if (m_clearingHistory || !m_viewModel)
        co_return;
    QPointer<HistoryCard> self(this);
    setClearingHistory(true);
    // Emptying the store waits for its file to be written.
    auto logger = m_viewModel->logger();
    auto clearing = detached(TaskPriority::UserInitiated, [logger] { logger->clearHistory(); });
    co_await clearing.value();
    // If the card was destroyed during the wait, nothing further is touched.
    if (!self)
        co_return;
    setClearingHistory(false);
    // The reload is tied to the view model, not the card, and is skipped if the view model is
    // gone.
    if (m_viewModel)
        QCoro::connect(m_viewModel->loadInitialData(), m_viewModel.data(), [] {});
}

void HistoryCard::setClearingHistory(bool clearing)
{
    m_clearingHistory = clearing;
    // The button stays disabled for as long as a clear runs.
    m_clearHistory->setEnabled(!clearing);
}

} // namespace quillar
