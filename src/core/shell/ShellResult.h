#pragma once

#include <QString>
#include <QStringList>

namespace quillar {

// What one external command did: its two output streams, its status and whether it was stopped.
// Every command result in the application has this shape, whether it ran here, in the helper or
// through the administrator prompt.
struct ShellResult {
    QString stdout;         // standard output, decoded as UTF-8 (invalid bytes replaced)
    QString stderr;         // standard error; for a command that never started, the reason
    qint32 exitCode = -1;   // exit status, the signal number for a process ended by a signal, -1 when it never ran
    bool cancelled = false; // the calling task was cancelled while the command was pending
    bool timedOut = false;  // the time-out fired while the process was still running

    // The longest list logLines() returns.
    static constexpr qsizetype kLogLineLimit = 400;

    // Trimmed stdout and trimmed stderr joined by a line feed, each only when it is not empty.
    QString output() const;

    // The non-empty lines of output(), the first 400 at most. A CR LF pair does not break a line.
    QStringList logLines() const;

    // The one-line text shown for a command that failed. It does not look at the exit code, so
    // callers ask for it only once they have judged the result a failure.
    QString failureDescription() const;

    bool operator==(const ShellResult&) const = default;
};

} // namespace quillar
