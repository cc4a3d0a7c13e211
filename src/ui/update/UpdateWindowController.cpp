#include "ui/update/UpdateWindowController.h"

#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QFuture>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPromise>
#include <QWindow>
#include <QVBoxLayout>

#include <QCoroFuture>

#include "ui/components/Accessibility.h"
#include "ui/components/TintedButton.h"
#include "ui/theme/Theme.h"
#include "ui/update/UpdateView.h"

namespace quillar {

UpdatePanel::UpdatePanel(UpdateWindowController* controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_controller(controller)
{
    Accessibility::install(); // a window to assistive technologies, not a filler
    setObjectName(QStringLiteral("UpdatePanel"));
    setFixedSize(UpdateView::kSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void UpdatePanel::keyPressEvent(QKeyEvent* event)
{
    // The frameless window has no title bar to close it with: the close shortcut asks to close.
    if (event->matches(QKeySequence::Close) || event->keyCombination() == QKeyCombination(Qt::CTRL, Qt::Key_W)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void UpdatePanel::mousePressEvent(QMouseEvent* event)
{
    // Without a title bar, the window moves by dragging its background.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void UpdatePanel::closeEvent(QCloseEvent* event)
{
    if (!m_controller->windowShouldClose()) {
        event->ignore();
        return;
    }
    m_controller->windowWillClose();
    event->accept();
}

UpdateWindowController::UpdateWindowController(QObject* parent) : QObject(parent), m_panel(new UpdatePanel(this))
{
    m_panel->setWindowTitle(tr("Software Update"));
}

UpdateWindowController::~UpdateWindowController()
{
    delete m_panel.data();
}

UpdateWindowController& UpdateWindowController::shared()
{
    // The panel lives for the whole process and is reused for every offer.
    static UpdateWindowController* const instance = new UpdateWindowController();
    return *instance;
}

void UpdateWindowController::show(const UpdateRelease& release, UpdatePresenter::Deferral deferral,
                                  UpdatePresenter::DownloadAction downloadAction)
{
    if (!m_panel)
        return;
    m_isMandatory = release.mandatory;
    m_isCompleting = false;

    // The window was closed while it downloaded this release: the download went on, and the offer
    // brings it back as it stands. The download stays with the offer it was started from, as its
    // "Later" does: every close over it is then one offer's, and should it fail, taking them back
    // restores what stood before the first.
    if (m_view && m_view->isDownloading() && m_view->release() == release) {
        m_deferAction = m_offerDeferral.record;
        bringToFront();
        return;
    }
    m_offerDeferral = std::move(deferral);
    m_deferAction = m_offerDeferral.record;

    std::function<void()> later;
    if (m_deferAction) {
        later = [self = QPointer<UpdateWindowController>(this), defer = m_deferAction] {
            defer();
            if (self)
                self->complete();
        };
    }
    auto finished = [self = QPointer<UpdateWindowController>(this)] {
        if (self)
            self->complete();
    };

    // Any other offer starts fresh: the earlier view, and with it any download it was running, goes.
    m_withdrawIfDownloadFails = nullptr;
    delete m_view.data();
    m_view = new UpdateView(release, std::move(later), std::move(downloadAction), std::move(finished), m_panel);
    connect(m_view, &UpdateView::downloadEnded, this, &UpdateWindowController::downloadEnded);
    m_panel->layout()->addWidget(m_view);
    bringToFront();
}

void UpdateWindowController::downloadEnded(bool succeeded)
{
    const auto withdraw = std::exchange(m_withdrawIfDownloadFails, nullptr);
    if (succeeded || !m_panel || !m_view)
        return;
    // The user closed the window over a download they wanted: that was no "Later" for the release.
    if (withdraw)
        withdraw();
    if (!m_panel->isVisible()) {
        // The offer as it was before the close, so that closing it again counts as "Later" again.
        m_deferAction = m_offerDeferral.record;
        m_isMandatory = m_view->release().mandatory;
        m_isCompleting = false;
        bringToFront();
    }
}

void UpdateWindowController::bringToFront()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = m_panel->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_panel->move(frame.topLeft());
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void UpdateWindowController::complete()
{
    if (!m_panel)
        return;
    m_isCompleting = true;
    m_panel->close();
}

bool UpdateWindowController::windowShouldClose()
{
    if (m_isCompleting)
        return true;
    // A mandatory release cannot be put off.
    if (m_isMandatory) {
        QApplication::beep();
        return false;
    }
    // Closing counts as "Later"; a running download goes on behind the hidden window, and takes the
    // deferral back should it fail.
    if (m_deferAction) {
        m_deferAction();
        if (m_view && m_view->isDownloading())
            m_withdrawIfDownloadFails = m_offerDeferral.withdraw;
    }
    return true;
}

void UpdateWindowController::windowWillClose()
{
    m_deferAction = nullptr;
    m_isMandatory = false;
    m_isCompleting = false;
}

bool WindowUpdatePresenter::isApplicationActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void WindowUpdatePresenter::requestAttention()
{
    // Once, briefly: the window that appears next is the rest of the message.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->isVisible()) {
            QApplication::alert(window, 1000);
            return;
        }
    }
}

void WindowUpdatePresenter::present(const UpdateRelease& release, Deferral deferral, DownloadAction downloadAction)
{
    UpdateWindowController::shared().show(release, std::move(deferral), std::move(downloadAction));
}

QCoro::Task<void> WindowUpdatePresenter::alert(AlertStyle style, QString message, QString informativeText)
{
    QPointer<QMessageBox> box =
        new QMessageBox(style == AlertStyle::Warning ? QMessageBox::Warning : QMessageBox::Information,
                        QStringLiteral("Quillar"), message, QMessageBox::NoButton);
    auto* ok = new TintedButton(QObject::tr("OK"), TintedButton::Kind::Prominent, TintedButton::ControlSize::Regular,
                                Theme::accent(), box);
    ok->setObjectName(QStringLiteral("ok"));
    box->addButton(ok, QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informativeText);
    // Error texts come from the network: never let them be read as rich text.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    // Dismissed, or gone without an answer (the application quitting): either way the alert is over.
    auto dismissal = std::make_shared<QPromise<void>>();
    dismissal->start();
    const auto settle = [dismissal] {
        if (!dismissal->future().isFinished())
            dismissal->finish();
    };
    QObject::connect(box.data(), &QDialog::finished, box.data(), settle);
    QObject::connect(box.data(), &QObject::destroyed, settle);
    box->open();
    const QFuture<void> dismissed = dismissal->future();
    co_await dismissed;
}

} // namespace quillar
