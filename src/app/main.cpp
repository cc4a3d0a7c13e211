// Entry point of the Quillar application.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include "core/concurrency/DetachedWork.h"
#include "core/settings/AppSettings.h"
#include "core/shell/LiveCommands.h"
#include "platform/Defaults.h"
#include "selftest/KeptNeverTouchList.h"
#include "selftest/SelfTest.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/TerminationSignals.h"
#include "ui/mainwindow/QuillarApplication.h"
#include "ui/update/UpdateCoordinator.h"

namespace {

QStringList arguments(int argc, char** argv)
{
    QStringList result;
    for (int i = 0; i < argc; ++i)
        result.append(QString::fromLocal8Bit(argv[i]));
    return result;
}

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("corvastell"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillar"));
}

// Before anything reads the settings: a never-touch list that a killed engine test left aside goes back, or
// is set aside when a list was saved since, and a settings file that cannot be read, or was set aside, is
// named on standard error.
void openSettings()
{
    const std::shared_ptr<quillar::Defaults> defaults = quillar::Defaults::shared();
    // Registered first, so that the restore and the notice know which keys a damaged file must not lose.
    quillar::AppSettings::registerDefaults(*defaults);
    if (const auto setAside = quillar::KeptNeverTouchList::restore(*defaults))
        std::fprintf(stderr, "%s\n", setAside->toUtf8().constData());
    if (const auto notice = quillar::AppSettings::fileNotice(*defaults))
        std::fprintf(stderr, "%s\n", notice->toUtf8().constData());
}

// Whether Qt can open a window here. Without a display its platform plugin ends the process with an abort, so
// the window is not tried: a platform named on the command line or in QT_QPA_PLATFORM that needs no display
// (offscreen, vnc, eglfs, …) is taken as it is; X11 needs DISPLAY, Wayland WAYLAND_DISPLAY.
bool canOpenWindow(const QStringList& arguments)
{
    for (const QLatin1String option : {QLatin1String("-platform"), QLatin1String("--platform"),
                                       QLatin1String("-display"), QLatin1String("--display")}) {
        if (arguments.contains(option))
            return true;
    }
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platforms.isEmpty())
        return x11 || wayland;
    // A list of platforms to try in turn ("wayland;xcb"), each with its options after a colon.
    for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0);
        if (name == QLatin1String("xcb")) {
            if (x11)
                return true;
        } else if (name.startsWith(QLatin1String("wayland"))) {
            if (wayland)
                return true;
        } else {
            return true;
        }
    }
    return false;
}

// The window, from the first launch to its quit; its status.
int runWindow(int& argc, char** argv)
{
    // Standard output is line-buffered at every launch, as the self-test path makes it.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    nameApplication();
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLAR_BUNDLE_ID));
    // The coordinator lives for the whole process; the shell only borrows it.
    std::shared_ptr<quillar::UpdateCommands> updates(&quillar::UpdateCoordinator::shared(),
                                                     [](quillar::UpdateCommands*) {});
    quillar::QuillarApplication shell(quillar::AppViewModel::Services::shared(), std::move(updates));
    if (!shell.launch(quillar::SingleInstance::defaultName()))
        return 0;
    quillar::TerminationSignals termination;
    QObject::connect(&termination, &quillar::TerminationSignals::received, &shell,
                     &quillar::QuillarApplication::quitUnattended);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // A logout, a shutdown or Ctrl+C in the terminal ends the window through its quit, and a self-test once it
    // ended the tools it started. Caught from the first thing on; one that comes before the event loop waits for
    // it. The window keeps them caught to the process's very end: a second signal during its quit, its teardown,
    // the last save or the exit handlers comes to nothing, and the quit ends the process with its one status.
    quillar::TerminationSignals::install();
    openSettings();
    // The self-test switches are decided before any application object exists: a self-test runs on a
    // core application and needs no display.
    if (quillar::SelfTest::parseArguments(arguments(argc, argv))) {
        QCoreApplication app(argc, argv);
        nameApplication();
        quillar::TerminationSignals termination;
        QObject::connect(&termination, &quillar::TerminationSignals::received, &app, &quillar::SelfTest::endBySignal);
        // The mode runs off the main thread and ends the process itself.
        if (quillar::SelfTest::runIfRequested())
            return app.exec();
        return 0;
    }

    if (!canOpenWindow(arguments(argc, argv))) {
        std::fputs("Quillar needs a display to open its window, and none was found (DISPLAY or WAYLAND_DISPLAY).\n"
                   "Without one, run a self-test: --analyze-all, --report <task id>, --test-engine or "
                   "--check-update.\n",
                   stderr);
        return 1;
    }
    const int status = runWindow(argc, argv);
    // The tools still running (a report's, the dashboard scan's, a run's that did not stop in time) end with the
    // window, their whole process groups, and none starts any more.
    quillar::ShellRunner::endAll();
    // The quit saved what is to be kept. Work the window started off the main thread (the dashboard's scan,
    // a task's analysis) may still be running on data the exit handlers would free under it: then the
    // process ends without them.
    if (quillar::DetachedWork::stillRunningAtExit()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
