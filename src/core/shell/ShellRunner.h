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

// How long the run still waits for a command to go once it sent SIGKILL. A command waiting in the kernel
// on a disk that does not answer outlives even SIGKILL until the disk answers: the run does not wait for
// it, and the process is reaped in the background whenever it ends.
inline constexpr Timeout kKillSettle{0.5};

// How long the run still reads the output pipes after the command exited while a process it left
// behind keeps them open and silent.
inline constexpr Timeout kDrainSilence{1.0};

// A command ready to start. `executable` is an absolute path as the catalogues write it (for
// example what lookUp() found); it is looked up through the system root when it starts.
struct Process {
    QString executable;
    QStringList arguments;
    QMap<QString, QString> environment; // the whole environment of the command (as a rule environment())
    QString workingDirectory;           // empty: the application's own
};

// Where a tool was looked for. Each folder of the search path, and the tool itself, is found in the mount
// table before it is looked at: one on a network, FUSE or automounted disk is skipped, never waited on, and
// named (to the analysis's LeftOutDisks as well). Only a place seen absent (ENOENT, ENOTDIR) holds no tool; a
// file the account may not run, or a folder, is not the tool. Any other place whose way stops (a folder the
// account may not enter, a loop of links, a status that cannot be read) is left out too when the tool is
// found nowhere: the account could not run it from there, so it counts only then.
struct Lookup {
    std::optional<QString> path; // the executable found
    // "/opt/homebrew/bin lies on a network or FUSE disk (…), which may not answer",
    // "/opt/homebrew/bin cannot be opened (Permission denied)"
    QStringList leftOut;

    // Why a tool that was not found did not run: "<name> is not installed" when every place was searched,
    // else "<name> was not checked: " and the places left out, for the tool may well be there.
    QString missingText(const QString& name) const;
};

// `name` itself when it begins with "/", else the first folder of the search path that holds an
// executable of that name, with the places left out on the way.
Lookup lookUp(const QString& name);

// The files and folders a tool will read for one question, each found in the mount table before the tool is
// asked: its links are followed one name at a time, and a folder's own mounts below it are looked up as well.
// The "<place> — not searched: <why>" lines of those on, or leading onto, a disk that may not answer, each
// also named to the analysis's LeftOutDisks; empty when the tool may be asked. Paths are logical and absolute.
QStringList farPlaces(const QStringList& paths);

// The environment commands run with: the application's own, with PATH set to the search path,
// English UTF-8 locale, Homebrew's auto-update, analytics and hints off and git never prompting.
QMap<QString, QString> environment();

// Runs `executable` (a bare name or an absolute path) with the runner's environment in the home
// folder. A missing tool starts nothing and yields Lookup::missingText ("<executable> is not installed",
// or "… was not checked: …" when part of the search path was left out) with exit code -1. At the time-out the command
// gets SIGTERM, and SIGKILL kKillGrace later if it survives; the call returns kKillSettle after that at the latest,
// timed out, whether the command has ended or not.
ShellResult run(const QString& executable, const QStringList& arguments, Timeout timeout,
                const std::optional<QString>& input = std::nullopt);

// Runs a prepared command, feeding it `input` when given (standard input is empty otherwise), and
// waits for it to end and for its output. The command gets its own process group and only the three
// standard streams. Cancelling the calling task sends the group SIGTERM and marks the result
// cancelled; a task that is already cancelled starts nothing (cancelled, exit code -1). A failure to
// start comes back as exit code -1 with the reason as stderr. A command that has not ended kKillSettle after its
// SIGKILL is left to a reaper thread: the result is timed out with exit code -1. Nothing throws.
ShellResult launch(const Process& process, Timeout timeout, const std::optional<QString>& input = std::nullopt);

} // namespace quillar::ShellRunner
