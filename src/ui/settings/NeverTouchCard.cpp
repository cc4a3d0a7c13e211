#include "ui/settings/NeverTouchCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/settings/AppSettings.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/settings/FolderChooser.h"
#include "ui/settings/NeverTouchList.h"
#include "ui/settings/NeverTouchRows.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

NeverTouchCard::NeverTouchCard(AppViewModel* viewModel, QString home, QWidget* parent)
    : SettingsSection(tr("Never touch"), 10, parent), m_viewModel(viewModel), m_home(std::move(home))
{
    Q_ASSERT(viewModel);
    Card* panel = card();
    column()->addWidget(
        wrappingLabel(tr("Folders listed here are skipped by every cleanup task, including their contents."),
                      Theme::font(11), Theme::secondaryText(), panel));
    // Made before the field: its buttons come before it in the Tab order, as the rows stand above it.
    m_rows = new NeverTouchRows(panel);
    m_rows->setObjectName(QStringLiteral("exclusionRows"));
    m_rows->setAccessibleName(tr("Folders never touched"));
    AppSettings* settings = m_viewModel->settings();
    connect(m_rows, &NeverTouchRows::removeRequested, settings, [settings](const QString& entry) {
        settings->editExcludedPaths(
            [&entry](const QStringList& stored) { return NeverTouchList::remove(stored, entry); });
    });
    column()->addWidget(m_rows);

    auto* input = new QHBoxLayout;
    m_newExclusion = new QLineEdit(panel);
    m_newExclusion->setObjectName(QStringLiteral("newExclusion"));
    m_newExclusion->setPlaceholderText(QStringLiteral("~/Documents/Important"));
    m_newExclusion->setAccessibleName(tr("Folder to never touch"));
    m_newExclusion->setFont(Theme::font(12));
    // Return adds nothing; only "Add" does.
    auto* add =
        new TintedButton(tr("Add"), TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor(), panel);
    add->setObjectName(QStringLiteral("addExclusion"));
    add->setAccessibleName(tr("Add the folder to never touch"));
    connect(add, &QAbstractButton::clicked, this, &NeverTouchCard::addExclusion);
    m_choose = new TintedButton(tr("Choose…"), TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor(),
                                panel);
    m_choose->setObjectName(QStringLiteral("chooseExclusion"));
    m_choose->setAccessibleName(tr("Choose folders to never touch"));
    connect(m_choose, &QAbstractButton::clicked, this, &NeverTouchCard::chooseExclusions);
    input->addWidget(m_newExclusion, 1);
    input->addWidget(add);
    input->addWidget(m_choose);
    column()->addLayout(input);

    m_exclusionReason = plainLabel(QString(), Theme::font(11), Theme::caution(), panel);
    m_exclusionReason->setObjectName(QStringLiteral("exclusionReason"));
    m_exclusionReason->hide();
    column()->addWidget(m_exclusionReason);
    // The reason belongs to the text it was given for.
    connect(m_newExclusion, &QLineEdit::textEdited, m_exclusionReason, &QWidget::hide);
    addSaveFailureNotice(m_viewModel->settings(), QStringLiteral("excludedPaths"));

    connect(m_viewModel->settings(), &AppSettings::excludedPathsChanged, this, &NeverTouchCard::showExclusions);
    showExclusions();
}

FolderChooser* NeverTouchCard::folderPanel() const
{
    return m_folderPanel;
}

void NeverTouchCard::showEvent(QShowEvent* event)
{
    SettingsSection::showEvent(event);
    // The list may have been changed in the file meanwhile (by hand, or by another Quillar process).
    if (!event->spontaneous() && m_viewModel)
        m_viewModel->settings()->reload();
}

void NeverTouchCard::showExclusions()
{
    const QStringList paths = m_viewModel->settings()->excludedPaths();
    m_rows->setEntries(paths);
    // The focus on a row that went stays with the row in its place; with none there, it goes on to
    // "Choose…" below the list. The window's focus widget counts, active or not.
    if (window()->focusWidget() == m_rows && m_rows->currentRow() >= paths.size())
        m_choose->setFocus(Qt::TabFocusReason);
    // No rows, no room taken and no stop.
    m_rows->setVisible(!paths.isEmpty());
}

void NeverTouchCard::addExclusion()
{
    AppSettings* settings = m_viewModel->settings();
    const NeverTouchList::Addition addition = NeverTouchList::add(settings->excludedPaths(), m_newExclusion->text());
    if (addition.outcome == NeverTouchList::Addition::Outcome::Refused) {
        m_exclusionReason->setText(addition.reason);
        m_exclusionReason->show();
        return;
    }
    m_exclusionReason->hide();
    const QString typed = m_newExclusion->text();
    m_newExclusion->clear();
    if (addition.outcome == NeverTouchList::Addition::Outcome::Ignored && typed.trimmed().isEmpty())
        return;
    // Added to the list as the file holds it now: an entry stored meanwhile stays.
    settings->editExcludedPaths(
        [&typed](const QStringList& stored) { return NeverTouchList::add(stored, typed).paths; });
}

void NeverTouchCard::chooseExclusions()
{
    if (m_folderPanel)
        return;
    // Our own panel: it lists each folder off the main thread and never looks at a disk that may not answer,
    // where a panel that reads and watches every entry of the home would hold the whole window.
    auto* panel = new FolderChooser(tr("Choose folders to never touch"), m_home, m_home, window());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    m_folderPanel = panel;
    connect(panel, &FolderChooser::foldersChosen, this, [this](const QStringList& folders) {
        if (!m_viewModel)
            return;
        AppSettings* settings = m_viewModel->settings();
        // Each new folder is stored as it is added, to the list as the file holds it then.
        const QString home = m_home;
        for (const QString& folder : folders) {
            settings->editExcludedPaths(
                [&](const QStringList& stored) { return NeverTouchList::addChosen(stored, {folder}, home); });
        }
    });
    // The focus goes back to the button that opened the panel.
    connect(panel, &QDialog::finished, m_choose, [choose = QPointer<QAbstractButton>(m_choose)] {
        if (choose)
            choose->setFocus(Qt::OtherFocusReason);
    });
    panel->open();
}

} // namespace quillar
