#pragma once

#include <QString>
#include <QStringList>

namespace quillar {

// What one external command did: its two output streams, how it ended and whether it was stopped.
// Every command result in the application has this shape, whether it ran here, in the helper or
// through the administrator prompt.
struct ShellResult {
    QString stdout;         // standard output, decoded as UTF-8 (invalid bytes replaced)
    QString stderr;         // standard error; for a command that never started, the reason
    qint32 exitCode = -1;   // the status the command exited with; -1 when it never ran or a signal ended it
    bool cancelled = false; // the calling task was cancelled while the command was pending
    bool timedOut = false;  // the time-out fired while the process was still running
    qint32 signal = 0;      // the signal that ended the command; 0 when it exited, or never ran

    // The longest list logLines() returns.
    static constexpr qsizetype kLogLineLimit = 400;

    // Whether the command ended on its own with exit code `code`: it exited with that status, no signal ended it,
    // and it was neither cancelled nor stopped at its time-out. Only such a run is the tool's answer; every verdict
    // drawn from a tool's exit code asks this.
    bool endedWith(qint32 code) const
    {
        return code >= 0 && exitCode == code && signal == 0 && !cancelled && !timedOut;
    }

    // Whether the command ended on its own with a status of its own: it exited, was neither cancelled nor stopped,
    // and its status is not 126 or 127, which a shell, the helper or a launcher gives for a program it could not run.
    bool endedOnItsOwn() const { return exitCode >= 0 && exitCode != 126 && exitCode != 127 && endedWith(exitCode); }

    // endedWith(0): the tool ended on its own and said it succeeded.
    bool succeeded() const { return endedWith(0); }

    // "SIGSEGV" for 11, as the system names its signals; "signal 77" for a number it has no name for.
    static QString signalName(qint32 number);

    // Trimmed stdout and trimmed stderr joined by a line feed, each only when it is not empty.
    QString output() const;

    // The non-empty lines of output(), the first 400 at most. A CR LF pair does not break a line.
    QStringList logLines() const;

    // The one-line text shown for a command that failed: stopped at its time-out, cancelled, ended by a signal
    // ("The command was ended by SIGSEGV."), its error text, or its exit code when it printed nothing (126 and 127
    // are named as a command that could not be run). It does not ask whether the command succeeded, so callers ask
    // for it only once they have judged the result a failure.
    QString failureDescription() const;

    bool operator==(const ShellResult&) const = default;
};

} // namespace quillar
