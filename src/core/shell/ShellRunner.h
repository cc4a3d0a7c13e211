#pragma once

#include <chrono>
#include <optional>

#include <QMap>
#include <QString>
#include <QStringList>

#include "core/shell/ShellResult.h"

// Runs the system's command-line tools as the logged-in user. Every operation blocks its thread
// until the command is over; call it from worker threads (a detached task), any number at once.
// Cancelling the detached task that called it sends SIGTERM to the running command.
namespace quillar::ShellRunner {

using Timeout = std::chrono::duration<double>;

// Where bare command names are looked up, in this order.
inline constexpr QStringView kSearchPath =
    u"/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:/usr/sbin:/sbin";

// How long a command that ignores SIGTERM at its time-out has before it gets SIGKILL.
inline constexpr Timeout kKillGrace{3.0};

// How long the run still reads the output pipes after the command exited while a process it left
// behind keeps them open and silent.
inline constexpr Timeout kDrainSilence{1.0};

// A command ready to start. `executable` is an absolute path as the catalogues write it (for
// example what which() returned); it is looked up through the system root when it starts.
struct Process {
    QString executable;
    QStringList arguments;
    QMap<QString, QString> environment; // the whole environment of the command (as a rule environment())
    QString workingDirectory;           // empty: the application's own
};

// The absolute path of an executable file: `name` itself when it begins with "/", else the first
// folder of the search path that holds an executable of that name. Nothing when there is none.
std::optional<QString> which(const QString& name);

// The environment commands run with: the application's own, with PATH set to the search path,
// English UTF-8 locale, Homebrew's auto-update, analytics and hints off and git never prompting.
QMap<QString, QString> environment();

// Runs `executable` (a bare name or an absolute path) with the runner's environment in the home
// folder. A missing tool starts nothing and yields "<executable> is not installed" with exit
// code -1. At the time-out the command gets SIGTERM, and SIGKILL kKillGrace later if it survives.
ShellResult run(const QString& executable, const QStringList& arguments, Timeout timeout,
                const std::optional<QString>& input = std::nullopt);

// Runs a prepared command, feeding it `input` when given (standard input is empty otherwise), and
// waits for it to end and for its output. The command gets its own process group and only the three
// standard streams. Cancelling the calling task sends the group SIGTERM and marks the result
// cancelled; a task that is already cancelled starts nothing (cancelled, exit code -1). A failure to
// start comes back as exit code -1 with the reason as stderr. Nothing throws.
ShellResult launch(const Process& process, Timeout timeout, const std::optional<QString>& input = std::nullopt);

} // namespace quillar::ShellRunner
