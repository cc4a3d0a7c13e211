/*
 * Assembles the settings page: a scroll area whose content column holds a header, a label for
 * problems with the settings file and six cards, each given the view model and the services it
 * reads. Services::shared() gathers the process-wide broker, bundle, probes and clock. The page
 * reads its state again on two triggers. When it is shown by the application, it refreshes
 * permissions, the update state and the system facts. When the application becomes active while
 * the page is visible, it refreshes permissions and reloads the settings store. The remaining
 * public methods only forward to the cards.
 */
#include "ui/settings/SettingsView.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/privilege/PrivilegeBroker.h"
#include "core/settings/AppSettings.h"
#include "platform/Bundle.h"
#include "platform/PathUtil.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/PageScrollArea.h"
#include "ui/components/Widgets.h"
#include "ui/settings/BehaviourCard.h"
#include "ui/settings/HistoryCard.h"
#include "ui/settings/NeverTouchCard.h"
#include "ui/settings/PermissionsCard.h"
#include "ui/settings/SystemInfoCard.h"
#include "ui/settings/UpdatesCard.h"
#include "ui/theme/Theme.h"

namespace quillar {

// The function members call their source on each use, so each call gets a fresh value; the home
// path is read once, here.
SettingsView::Services SettingsView::Services::shared()
{
    Services services;
    services.broker = PrivilegeBroker::shared();
    services.fullDiskAccess = [] { return AppViewModel::probeFullDiskAccess(); };
    services.bundle = Bundle::shared();
    services.systemFacts = [] { return SystemFacts::current(); };
    services.now = [] { return QDateTime::currentDateTime(); };
    services.home = PathUtil::home();
    return services;
}

SettingsView::SettingsView(AppViewModel* viewModel, UpdateCoordinator* updates, Services services, QWidget* parent)
    : QWidget(parent)
{
    Q_ASSERT(viewModel && updates);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The content widget has no parent until setWidget() below hands it to the scroll area.
    QScrollArea* scroll = pageScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    // Both the content and the viewport fill with the window background, so no other colour shows
    // when the content is shorter than the viewport.
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Theme::windowBackground());
    content->setPalette(palette);
    scroll->viewport()->setPalette(palette);
    scroll->viewport()->setAutoFillBackground(true);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(24);
    column->addWidget(buildHeader());
    // What is wrong with the settings file stays in view here while it holds, and no longer. A change that
    // could not be saved is said in the card of the control that made it.
    m_fileProblem = plainLabel(QString(), Theme::font(12, QFont::Medium), Theme::caution(), content);
    m_fileProblem->setObjectName(QStringLiteral("settingsFileProblem"));
    m_fileProblem->setWordWrap(true);
    m_fileProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without a settings store the label keeps an empty text and stays hidden.
    if (AppSettings* settings = viewModel->settings()) {
        m_fileProblem->setText(settings->readingNotice().value_or(QString()));
        connect(settings, &AppSettings::noticeChanged, m_fileProblem, [this, settings] {
            const QString notice = settings->readingNotice().value_or(QString());
            m_fileProblem->setText(notice);
            m_fileProblem->setHidden(notice.isEmpty());
        });
    }
    // Hidden whenever its text is empty; the handler above applies the same rule on each change.
    m_fileProblem->setHidden(m_fileProblem->text().isEmpty());
    column->addWidget(m_fileProblem);
    // The cards are added in the order they appear on the page.
    m_updates = new UpdatesCard(updates, services.bundle, services.now, content);
    column->addWidget(m_updates);
    m_permissions = new PermissionsCard(viewModel, services.broker, services.fullDiskAccess, content);
    column->addWidget(m_permissions);
    column->addWidget(new BehaviourCard(viewModel, content));
    m_neverTouch = new NeverTouchCard(viewModel, services.home, content);
    column->addWidget(m_neverTouch);
    m_history = new HistoryCard(viewModel, content);
    column->addWidget(m_history);
    m_info = new SystemInfoCard(viewModel, services.bundle, services.systemFacts, content);
    column->addWidget(m_info);
    // Spare height goes below the last card instead of spreading the cards apart.
    column->addStretch(1);
    scroll->setWidget(content);

    // The states the user can change elsewhere (System Settings, another window, an editor) are read again
    // whenever the application comes back to the front while the page is on screen.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this, settings = QPointer<AppSettings>(viewModel->settings())](Qt::ApplicationState state) {
                // A page that is hidden, for instance in a closed window, reads nothing; it
                // catches up through showEvent() when shown.
                if (state != Qt::ApplicationActive || !isVisible())
                    return;
                m_permissions->startRefresh();
                // The store is held by a QPointer, so a store destroyed before the page is
                // skipped.
                if (settings)
                    settings->reload();
            });
}

// Defined here, where the card types are complete.
SettingsView::~SettingsView() = default;

QMessageBox* SettingsView::clearConfirmation() const
{
    return m_history->clearConfirmation();
}

FolderChooser* SettingsView::folderPanel() const
{
    return m_neverTouch->folderPanel();
}

bool SettingsView::isClearingHistory() const
{
    return m_history->isClearingHistory();
}

void SettingsView::paintEvent(QPaintEvent*)
{
    // Fills the whole page, including any strip the scroll area does not cover.
    QPainter(this).fillRect(rect(), Theme::windowBackground());
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shows sent by the window system are spontaneous and skipped; return to the front is handled
    // by the applicationStateChanged connection instead.
    if (!event->spontaneous()) {
        m_permissions->startRefresh();
        m_updates->showState(); // the relative date of the last check moves on while the page is hidden
        m_info->showFacts();
    }
}

QWidget* SettingsView::buildHeader()
{
    // Parentless until the caller adds it to the column, which then owns it.
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    QLabel* title = plainLabel(tr("Settings"), Theme::font(24, QFont::Bold), Theme::primaryText(), header);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addWidget(
        plainLabel(tr("Permissions, safety rules and behaviour"), Theme::font(13), Theme::secondaryText(), header));
    return header;
}

} // namespace quillar
