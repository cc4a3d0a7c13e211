#include "selftest/SelfTest.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QMetaObject>
#include <QRegularExpression>

#include "catalog/TaskDefinitions.h"
#include "core/concurrency/Detached.h"
#include "selftest/AnalyzeAllMode.h"
#include "selftest/EngineSelfTest.h"
#include "selftest/ReportMode.h"

using namespace Qt::StringLiterals;

namespace quillar::SelfTest {

namespace {

// An optional sign and one or more ASCII digits, nothing else, within a signed 64-bit integer.
std::optional<qint64> parseBuildNumber(const QString& text)
{
    static const QRegularExpression pattern(u"\\A[+-]?[0-9]+\\z"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

void printToStandardOutput(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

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
            request.asBuild = parseBuildNumber(arguments[checkUpdate + 1]);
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
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

namespace {

int runModeUnguarded(const Request& request, const Printer& print, const Catalogue& catalogue)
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
        // The update check needs the updater, which this build does not include yet.
        print(u"Quillar: %1 is not available in this build."_s.arg(switchName(request.mode)));
        return 0;
    }
    return 0;
}

} // namespace

int runMode(const Request& request, const Printer& print, const Catalogue& catalogue)
{
    try {
        return runModeUnguarded(request, print, catalogue);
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

void startMode(const Request& request, const Printer& print, const Catalogue& catalogue)
{
    // Nothing awaits the mode: it ends the process itself, and runMode never throws past it.
    static_cast<void>(detached(TaskPriority::Default,
                               [request, print, catalogue] { endProcess(runMode(request, print, catalogue)); }));
}

bool runIfRequested()
{
    return runIfRequested(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList());
}

bool runIfRequested(const QStringList& arguments)
{
    // Every launch: each printed line reaches a pipe or a file at once.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    const std::optional<Request> request = parseArguments(arguments);
    if (!request)
        return false;
    startMode(*request, printToStandardOutput);
    return true;
}

} // namespace quillar::SelfTest
