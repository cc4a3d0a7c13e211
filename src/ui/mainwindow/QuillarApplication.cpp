#include "ui/mainwindow/QuillarApplication.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTimer>

#include "core/concurrency/Detached.h"
#include "core/engine/MaintenanceEngine.h"
#include "core/history/OperationLogger.h"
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

// A window-modal warning over `parent`, named `name`, gone once closed; the caller adds its buttons and opens it.
// A file's own words (its path, the system's reason) are data: shown as plain text.
QMessageBox* warning(QWidget* parent, const QString& name, const QString& title, const QString& text,
                     const QString& details)
{
    auto* alert = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    alert->setObjectName(name);
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(details);
    if (auto* body = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        body->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    return alert;
}

// A question before the quit goes on, named `name`, over `parent`: the destructive `quitTitle` goes on, `stayTitle`
// (the default, and Escape) stays. The buttons are named `quitName` and `stayName`.
struct QuitQuestion {
    QMessageBox* alert = nullptr;
    QPushButton* quit = nullptr;
};
QuitQuestion quitQuestion(QWidget* parent, const QString& name, const QString& text, const QString& details,
                          const QString& quitTitle, const QString& quitName, const QString& stayTitle,
                          const QString& stayName)
{
    QMessageBox* alert = warning(parent, name, QCoreApplication::translate("QuillarApplication", "Quit Quillar"), text,
                                 details);
    QPushButton* quit = alert->addButton(quitTitle, QMessageBox::DestructiveRole);
    quit->setObjectName(quitName);
    QPushButton* stay = alert->addButton(stayTitle, QMessageBox::RejectRole);
    stay->setObjectName(stayName);
    alert->setDefaultButton(stay);
    alert->setEscapeButton(stay);
    return {alert, quit};
}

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
    : QObject(parent), m_services(std::move(services)), m_updates(std::move(updates)),
      m_quit([] { QCoreApplication::exit(0); })
{}

QuillarApplication::~QuillarApplication()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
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
    // Runs the history did not take, or a history that cannot be read, are told once each time the reason
    // first shows, whichever screen ran them.
    connect(m_viewModel.get(), &AppViewModel::historyNoticeChanged, this, [this] {
        if (const auto& notice = m_viewModel->historyNotice())
            showNotice(QStringLiteral("historyNotice"), tr("History"), tr("Quillar cannot save its history"),
                       *notice);
    });
    connect(m_viewModel.get(), &AppViewModel::historySetAsideNoticeChanged, this, [this] {
        if (const auto& notice = m_viewModel->historySetAsideNotice())
            showNotice(QStringLiteral("historySetAsideNotice"), tr("History"), tr("Quillar started a new history"),
                       *notice);
    });
    // Every quit the platform or the Quit command asks for comes to the application as one event.
    qApp->installEventFilter(this);
    return true;
}

bool QuillarApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::Quit) {
        requestQuit();
        return true; // the process ends through m_quit, once it is decided
    }
    return QObject::eventFilter(watched, event);
}

void QuillarApplication::requestQuit()
{
    // A second request while a question is up or the quit is under way changes nothing.
    if (m_quitting || m_stopRunsAlert)
        return;
    if (m_services.engine && m_services.engine->hasExecutions()) {
        askBeforeStoppingRuns();
        return;
    }
    QCoro::connect(quitWhenSaved(), this, [] {});
}

void QuillarApplication::quitUnattended()
{
    if (m_unattended)
        return;
    m_unattended = true;
    // A question nobody will answer goes; the runs are stopped and the save is tried once more below, then the
    // process ends.
    if (m_stopRunsAlert)
        m_stopRunsAlert->close();
    if (m_unsavedAlert)
        m_unsavedAlert->close();
    // A quit already under way (a Quit that had not asked yet) sees that nobody can answer when it gets there.
    QCoro::connect(quitWhenSaved(), this, [] {});
}

QCoro::Task<> QuillarApplication::quitWhenSaved()
{
    // A second request while the quit is under way or the alert is up changes nothing.
    if (m_quitting)
        co_return;
    m_quitting = true;
    QPointer<QuillarApplication> self(this);
    const QList<HistoryEntry> unfinished = co_await stopRuns();
    if (!self)
        co_return;
    if (auto logger = m_services.logger) {
        struct Left {
            qsizetype runs = 0;
            QString reason;
        };
        // Off the main thread: a save waits for another process's lock and syncs the disk.
        auto saving = detached(TaskPriority::UserInitiated, [logger, unfinished] {
            for (const HistoryEntry& entry : unfinished)
                logger->record(entry);
            logger->flush();
            return Left{logger->unsavedRuns(), logger->unsavedReason().value_or(QString())};
        });
        const Left left = co_await saving.value();
        if (!self)
            co_return;
        if (left.runs > 0 && !m_unattended) {
            askBeforeLosingRuns(left.runs, left.reason);
            co_return;
        }
    }
    m_quitting = false;
    m_quit();
}

QCoro::Task<QList<HistoryEntry>> QuillarApplication::stopRuns()
{
    MaintenanceEngine* const engine = m_services.engine;
    if (!engine)
        co_return QList<HistoryEntry>{};
    QPointer<QuillarApplication> self(this);
    // Each run stops before its next item; none starts any more. The engine records each with what it did.
    engine->beginQuit();
    const QDeadlineTimer deadline(m_runStopBound);
    while (engine->hasExecutions() && !deadline.hasExpired()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (!self)
            co_return QList<HistoryEntry>{};
    }
    // A run still working on one item is left to end with the process; its record says the quit stopped it.
    co_return engine->giveUpForQuit();
}

QWidget* QuillarApplication::frontWindow() const
{
    // The window in front (a sheet, the Settings window), where the user is looking.
    QWidget* front = QApplication::activeWindow();
    return front ? front : m_mainWindow.get();
}

QString QuillarApplication::stopRunsText(const QStringList& tasks)
{
    if (tasks.size() == 1)
        return tr("%1 is still running").arg(tasks.first());
    return tr("%1 tasks are still running").arg(tasks.size());
}

QString QuillarApplication::stopRunsDetails()
{
    return tr("Quitting stops each run after the item it is working on and records in the history what it did.");
}

void QuillarApplication::askBeforeStoppingRuns()
{
    const QList<QString> executing = m_services.engine->executingTasks();
    QStringList names;
    for (const MaintenanceTask& task : m_services.allTasks) {
        if (executing.contains(task.id))
            names.append(task.name);
    }
    // A task outside the catalogue (none in the application) is counted all the same.
    for (qsizetype unnamed = executing.size() - names.size(); unnamed > 0; --unnamed)
        names.append(tr("A task"));
    const QuitQuestion question =
        quitQuestion(frontWindow(), QStringLiteral("stopRunsAlert"), stopRunsText(names), stopRunsDetails(),
                     tr("Stop and Quit"), QStringLiteral("stopAndQuit"), tr("Keep Running"), QStringLiteral("keepRunning"));
    QMessageBox* const alert = question.alert;
    QPushButton* const stop = question.quit;
    connect(alert, &QMessageBox::finished, this, [this, alert, stop] {
        m_stopRunsAlert.clear();
        // Closed for a quit nobody answers, which goes on by itself.
        if (!m_unattended && alert->clickedButton() == stop)
            QCoro::connect(quitWhenSaved(), this, [] {});
    });
    m_stopRunsAlert = alert;
    alert->open();
}

QString QuillarApplication::unsavedRunsText(qsizetype runs)
{
    return runs == 1 ? tr("1 run is not in the history") : tr("%1 runs are not in the history").arg(runs);
}

QString QuillarApplication::unsavedRunsDetails(const QString& reason)
{
    return tr("%1. If Quillar quits now, they are lost. Stay to keep them until the history can take them.")
        .arg(reason);
}

void QuillarApplication::askBeforeLosingRuns(qsizetype runs, const QString& reason)
{
    const QuitQuestion question =
        quitQuestion(frontWindow(), QStringLiteral("unsavedRunsAlert"), unsavedRunsText(runs),
                     unsavedRunsDetails(reason), tr("Quit Anyway"), QStringLiteral("quitAnyway"), tr("Stay"),
                     QStringLiteral("stay"));
    QMessageBox* const alert = question.alert;
    QPushButton* const quit = question.quit;
    connect(alert, &QMessageBox::finished, this, [this, alert, quit] {
        // Closed for a quit nobody answers, which goes on by itself.
        m_quitting = false;
        if (!m_unattended && alert->clickedButton() == quit) {
            m_quit();
            return;
        }
        // Staying: runs may start again.
        if (!m_unattended && m_services.engine)
            m_services.engine->endQuit();
    });
    m_unsavedAlert = alert;
    alert->open();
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
    QMessageBox* alert = warning(m_mainWindow.get(), name, title, text, notice);
    alert->setStandardButtons(QMessageBox::Ok);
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
