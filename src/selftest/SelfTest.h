#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QString>
#include <QList>
#include <QStringList>

#include "core/model/MaintenanceTask.h"
#include "selftest/CheckUpdateMode.h"

namespace quillar::SelfTest {

// The application doubles as a headless test harness: started with one of four switches it runs one
// self-test mode instead of its windows, prints its findings and ends the process with exit().

enum class Mode {
    AnalyzeAll,  // "--analyze-all": analyse every task, execute nothing
    CheckUpdate, // "--check-update [build]" with "--download"
    TestEngine,  // "--test-engine": the deletion engine and the helper policy on a throw-away tree
    Report,      // "--report <task id>": one task's report or item list
};

struct Request {
    Mode mode = Mode::TestEngine;
    std::optional<qint64> asBuild; // CheckUpdate: the build number to pretend
    bool download = false;         // CheckUpdate: fetch the disk image too
    QString taskId;                // Report: exactly as written on the command line
    bool operator==(const Request&) const = default;
};

// The mode the process arguments (program path first) ask for, or nothing. Switches match whole
// arguments exactly and are looked for in a fixed order, whatever their order on the command line.
std::optional<Request> parseArguments(const QStringList& arguments);

// Called once at launch, on the main thread, before anything else: makes standard output
// line-buffered (always), then starts the requested mode in a detached task and returns true at once;
// the mode ends the process with its exit status. False when no mode was asked for.
bool runIfRequested();
bool runIfRequested(const QStringList& arguments);
// The same with the update check pointed elsewhere: for test programs only, never the application.
bool runIfRequested(const QStringList& arguments, const CheckUpdateMode::Setup& updateSetup);

// Prints one line (a line feed is added).
using Printer = std::function<void(const QString& line)>;

// The text of whatever a task behaviour or a mode threw: what() of a standard exception, else
// "unknown error".
QString describe(std::exception_ptr thrown);

// The tasks the analyse-all and report modes work on: the whole registry unless a test gives its own.
using Catalogue = std::function<QList<MaintenanceTask>()>;

// Runs a mode to its end, blocking, and returns the process exit status it calls for. Call it on a
// worker thread: the update check runs on the main thread's event loop meanwhile. Never throws: a
// mode stopped by an exception prints one line saying so and returns its status all the same (1 for
// the engine test, 0 for the others, whose output carries the findings).
int runMode(const Request& request, const Printer& print, const Catalogue& catalogue = {},
            const CheckUpdateMode::Setup& updateSetup = CheckUpdateMode::Setup::production());

// Runs the mode in a detached task that ends the process with the mode's status once the mode is over,
// however it ended. Returns at once.
void startMode(const Request& request, const Printer& print, const Catalogue& catalogue = {},
               const CheckUpdateMode::Setup& updateSetup = CheckUpdateMode::Setup::production());

// What a self-test does with a signal that asks it to end (SIGTERM, SIGINT, SIGHUP), on the main thread: the
// tools the mode started end with it, their whole process groups (ShellRunner::endAll), and then the signal's own
// action ends the process, as it would have without being caught. Never returns.
[[noreturn]] void endBySignal(int signalNumber);

} // namespace quillar::SelfTest
