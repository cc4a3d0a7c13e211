#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quillar {

// Runs one executable as a child process with an exact environment and a time limit, capturing its
// standard output and error. The child starts in a process group of its own, with standard input
// from /dev/null and no descriptor of the daemon but the two pipes.
namespace CommandRunner {

struct Result {
    bool launched = false;
    bool notFound = false; // nothing was launched: there is no program at the path
    QString launchError;   // the system's description when the launch failed
    int exitCode = -1;     // the status the child exited with; -1 when a signal ended it
    int signal = 0;        // the signal that ended the child; 0 when it exited
    QByteArray standardOutput;
    QByteArray standardError;
};

struct Limits {
    std::chrono::milliseconds timeout{5000};
    // SIGTERM at the time-out, SIGKILL this long afterwards.
    std::chrono::milliseconds killDelay{3000};
    // Each stream keeps at most this much; the rest is read and dropped so the child never blocks.
    qsizetype maxCapturedBytes = 2 * 1024 * 1024;
};

// onTimeout runs once, just before SIGTERM is sent to a child still running at the time-out.
Result run(const QString& executable, const QStringList& arguments, const QStringList& environment,
           const Limits& limits, const std::function<void()>& onTimeout = {});

} // namespace CommandRunner
} // namespace quillar
