#include "selftest/SelfTest.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>
#include <QThread>

#include "catalog/TaskDefinitions.h"
#include "core/concurrency/Detached.h"
#include "core/shell/LiveCommands.h"
#include "platform/VisibleText.h"
#include "selftest/AnalyzeAllMode.h"
#include "selftest/CheckUpdateMode.h"
#include "selftest/ConsoleOutput.h"
#include "selftest/EngineSelfTest.h"
#include "selftest/ReportMode.h"
#include "updater/UpdateManifest.h"

using namespace Qt::StringLiterals;

namespace quillar::SelfTest {

namespace {

QCoro::Task<void> checkUpdateOnMainThread(Request request, CheckUpdateMode::Setup setup, Printer print,
                                          std::shared_ptr<QPromise<void>> done)
{
    try {
        co_await CheckUpdateMode::run(request.asBuild, request.download, std::move(setup), print);
    } catch (...) {
        // The mode prints its own failures; whatever else happened, the caller still gets its end.
    }
    done->finish();
}

// The update client resumes its caller through an event loop, so the check runs as a coroutine on
// the main thread while this worker waits for its end.
void checkUpdate(const Request& request, const Printer& print, const CheckUpdateMode::Setup& setup)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        print(u"FAILED: the update check needs the main thread's event loop."_s);
        return;
    }
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> finished = done->future();
    QMetaObject::invokeMethod(
        app, [request, setup, print, done] { checkUpdateOnMainThread(request, setup, print, done); },
        Qt::QueuedConnection);
    finished.waitForFinished();
}

// The command-line switch that asked for a mode, as messages name it.
QString switchName(Mode mode)
{
    switch (mode) {
    case Mode::AnalyzeAll:
        return u"--analyze-all"_s;
    case Mode::CheckUpdate:
        return u"--check-update"_s;
    case Mode::TestEngine:
        return u"--test-engine"_s;
    case Mode::Report:
        return u"--report"_s;
    }
    return {};
}

// Ends the process with the status the mode called for. exit() runs on the main thread, so the event
// loop is not torn down under it while it is being used; without an application object it runs here.
void endProcess(int status)
{
    std::fflush(stdout);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [status] { std::exit(status); }, Qt::QueuedConnection);
        return;
    }
    std::exit(status);
}

} // namespace

std::optional<Request> parseArguments(const QStringList& arguments)
{
    if (arguments.contains(u"--analyze-all"_s))
        return Request{.mode = Mode::AnalyzeAll};

    const qsizetype checkUpdate = arguments.indexOf(u"--check-update"_s);
    if (checkUpdate >= 0) {
        Request request{.mode = Mode::CheckUpdate};
        if (checkUpdate + 1 < arguments.size())
            request.asBuild = InstalledVersion::parseBuild(arguments[checkUpdate + 1]);
        request.download = arguments.contains(u"--download"_s);
        return request;
    }

    if (arguments.contains(u"--test-engine"_s))
        return Request{.mode = Mode::TestEngine};

    const qsizetype report = arguments.indexOf(u"--report"_s);
    if (report >= 0 && report + 1 < arguments.size())
        return Request{.mode = Mode::Report, .taskId = arguments[report + 1]};

    return std::nullopt;
}

QString describe(std::exception_ptr thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        // An error's text may quote what it met (a name, a line of a file): it is printed as text.
        return VisibleText::of(QString::fromUtf8(e.what()));
    } catch (...) {
        return u"unknown error"_s;
    }
}

namespace {

int runModeUnguarded(const Request& request, const Printer& print, const Catalogue& catalogue,
                     const CheckUpdateMode::Setup& updateSetup)
{
    const auto tasks = [&catalogue] { return catalogue ? catalogue() : TaskDefinitions::all(); };
    switch (request.mode) {
    case Mode::TestEngine:
        return testEngine(print) ? 0 : 1;
    case Mode::AnalyzeAll:
        AnalyzeAllMode::run(tasks(), print);
        return 0;
    case Mode::Report:
        ReportMode::run(tasks(), request.taskId, print);
        return 0;
    case Mode::CheckUpdate:
        checkUpdate(request, print, updateSetup);
        return 0;
    }
    return 0;
}

} // namespace

int runMode(const Request& request, const Printer& print, const Catalogue& catalogue,
            const CheckUpdateMode::Setup& updateSetup)
{
    try {
        return runModeUnguarded(request, print, catalogue, updateSetup);
    } catch (...) {
        const int status = request.mode == Mode::TestEngine ? 1 : 0;
        try {
            print(u"Quillar: %1 stopped: %2"_s.arg(switchName(request.mode), describe(std::current_exception())));
        } catch (...) {
            // Nothing can be said any more; the status still reaches the caller.
        }
        return status;
    }
}

void startMode(const Request& request, const Printer& print, const Catalogue& catalogue,
               const CheckUpdateMode::Setup& updateSetup)
{
    // Nothing awaits the mode: it ends the process itself, and runMode never throws past it.
    static_cast<void>(detached(TaskPriority::Default, [request, print, catalogue, updateSetup] {
        endProcess(runMode(request, print, catalogue, updateSetup));
    }));
}

void endBySignal(int signalNumber)
{
    ShellRunner::endAll();
    std::fflush(stdout);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signalNumber, &byDefault, nullptr);
    ::raise(signalNumber);
    // Only a signal whose own action does not end the process comes back here.
    std::_Exit(128 + signalNumber);
}

bool runIfRequested()
{
    return runIfRequested(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList());
}

bool runIfRequested(const QStringList& arguments)
{
    return runIfRequested(arguments, CheckUpdateMode::Setup::production());
}

bool runIfRequested(const QStringList& arguments, const CheckUpdateMode::Setup& updateSetup)
{
    // Every launch: each printed line reaches a pipe or a file at once.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    const std::optional<Request> request = parseArguments(arguments);
    if (!request)
        return false;
    startMode(*request, ConsoleOutput::printLine, {}, updateSetup);
    return true;
}

} // namespace quillar::SelfTest
