#pragma once

#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quillar::test {

class FixtureMac;

// What one run of the built Quillar executable did.
struct QuillarRun {
    bool finished = false; // false: it was still running at the limit and was killed
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

// Runs the built Quillar with the arguments in exactly this environment and working folder and waits for it; a
// run still going at the limit is killed.
QuillarRun runQuillarIn(const QProcessEnvironment& environment, const QString& workingFolder,
                        const QStringList& arguments, int limitMilliseconds = 90'000);

// Runs the built Quillar with the arguments against a simulated Mac (its home as working folder, its
// environment on top of this process's, the offscreen platform, plus `extra`) and waits for it.
QuillarRun runQuillar(const FixtureMac& mac, const QStringList& arguments, const QMap<QString, QString>& extra = {},
                      int limitMilliseconds = 90'000);

// The same once per argument list, the runs in that order. Most of a run's time is the start and end of
// a sanitized process, so several run at once: as many as the cores this process may use, at most four.
QList<QuillarRun> runQuillarEach(const FixtureMac& mac, const QList<QStringList>& argumentLists,
                                 const QMap<QString, QString>& extra = {}, int limitMilliseconds = 90'000);

// What `Quillar --report ID` prints against the simulated Mac, with English dates in UTC whatever the
// machine's settings. A run that does not finish, fails or writes to standard error is a test failure.
QString reportOf(const FixtureMac& mac, const QString& taskId);
// The same for each task, in that order; `extra` replaces the locale and time zone when given.
QStringList reportsOf(const FixtureMac& mac, const QStringList& taskIds, const QMap<QString, QString>& extra = {});

} // namespace quillar::test
