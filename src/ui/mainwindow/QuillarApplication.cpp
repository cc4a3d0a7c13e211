#include "ui/mainwindow/QuillarApplication.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "core/settings/AppSettings.h"
#include "platform/Bundle.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/UpdateCommands.h"
#include "ui/components/Accessibility.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/Screens.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// The Settings window. Escape closes it, as it does a sheet, once the focused control has let the key
// go: a picker's open list or a field takes it first (Ctrl+W closes it from the main window's keys).
// Assistive technologies see a window named "Settings".
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    SettingsWindow() { Accessibility::install(); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->keyCombination() == QKeyCombination(Qt::Key_Escape)) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

} // namespace

QuillarApplication::QuillarApplication(AppViewModel::Services services, std::shared_ptr<UpdateCommands> updates,
                                       QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_updates(std::move(updates))
{}

QuillarApplication::~QuillarApplication()
{
    // Windows go before the view model they show.
    m_settingsWindow.reset();
    m_mainWindow.reset();
    m_viewModel.reset();
}

bool QuillarApplication::launch(const QString& instanceName)
{
    m_instance = new SingleInstance(instanceName, this);
    if (!m_instance->claim())
        return false;
    connect(m_instance, &SingleInstance::reopenRequested, this, &QuillarApplication::reopen);

    QApplication::setQuitOnLastWindowClosed(false);
    Theme::applyToApplication();
    m_viewModel = std::make_unique<AppViewModel>(m_services);
    m_mainWindow = std::make_unique<MainWindow>(m_viewModel.get(), m_updates.get());
    connect(m_mainWindow.get(), &MainWindow::settingsRequested, this, &QuillarApplication::showSettings);

    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
    m_updates->startAutomaticChecks();
    // Every activation asks whether an automatic check is due, the first one included.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_updates->checkIfDue();
    });
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        m_updates->checkIfDue();
    setApplicationIcon();
    showSettingsNotice();
    // Runs the history did not take are told once each time the reason first shows, whichever screen ran them.
    connect(m_viewModel.get(), &AppViewModel::historyNoticeChanged, this, [this] {
        if (const auto& notice = m_viewModel->historyNotice())
            showNotice(QStringLiteral("historyNotice"), tr("History"), tr("Quillar could not save its history"),
                       *notice);
    });
    return true;
}

void QuillarApplication::showSettingsNotice()
{
    const std::optional<QString> notice = m_services.settings ? m_services.settings->fileNotice() : std::nullopt;
    if (notice)
        showNotice(QStringLiteral("settingsNotice"), tr("Settings"),
                   tr("There is a problem with Quillar's settings file"), *notice);
}

void QuillarApplication::showNotice(const QString& name, const QString& title, const QString& text,
                                    const QString& notice)
{
    // A file's own words (its path, the system's reason) are data: shown as plain text.
    auto* alert = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, m_mainWindow.get());
    alert->setObjectName(name);
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(notice);
    if (auto* body = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        body->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

void QuillarApplication::setApplicationIcon()
{
    // A missing or unreadable image leaves the default icon, silently.
    const auto path = Bundle::shared()->resourcePath(QStringLiteral("quillar.png"));
    if (!path)
        return;
    QImageReader reader(*path);
    const QImage image = reader.read();
    if (!image.isNull())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

void QuillarApplication::reopen()
{
    if (!m_mainWindow)
        return;
    if (m_mainWindow->isMinimized())
        m_mainWindow->showNormal();
    else
        m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
    if (m_settingsWindow && m_settingsWindow->isVisible()) {
        m_settingsWindow->raise();
    }
}

void QuillarApplication::showSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<SettingsWindow>();
        m_settingsWindow->setWindowTitle(tr("Settings"));
        m_settingsWindow->setMinimumSize(560, 480);
        m_settingsWindow->resize(640, 720);
        auto* layout = new QVBoxLayout(m_settingsWindow.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(Screens::settings(m_viewModel.get(), m_settingsWindow.get()));
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

} // namespace quillar

#include "QuillarApplication.moc"
