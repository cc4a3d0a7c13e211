/*
 * Starts the built executable as a child process with a composed environment, waits for it within
 * a limit and gathers its exit and both outputs as UTF-8. Batches share out their runs among a few
 * threads. The report helpers build on these functions and turn a bad run into a GoogleTest
 * failure.
 */
#include "support/QuillarProcess.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QThread>

#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

QuillarRun runQuillar(const FixtureMac& mac, const QStringList& arguments, const QMap<QString, QString>& extra,
                      int limitMilliseconds)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> variables = mac.environment();
    // Inserting extra after the offscreen platform lets extra override it, and every entry
    // overrides the inherited system value.
    variables.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    variables.insert(extra);
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    return runQuillarIn(environment, mac.home(), arguments, limitMilliseconds);
}

QuillarRun runQuillarIn(const QProcessEnvironment& environment, const QString& workingFolder,
                        const QStringList& arguments, int limitMilliseconds)
{
    QProcess quillar;
    quillar.setProcessEnvironment(environment);
    quillar.setWorkingDirectory(workingFolder);
    quillar.start(qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app/Contents/MacOS/Quillar"_s, arguments);
    QuillarRun run;
    run.finished = quillar.waitForFinished(limitMilliseconds);
    // After a kill, the second wait lets the exit status and the remaining output come from a
    // process that has ended.
    if (!run.finished) {
        quillar.kill();
        quillar.waitForFinished();
    }
    run.exitStatus = quillar.exitStatus();
    run.exitCode = quillar.exitCode();
    run.standardOutput = QString::fromUtf8(quillar.readAllStandardOutput());
    run.standardError = QString::fromUtf8(quillar.readAllStandardError());
    return run;
}

QList<QuillarRun> runQuillarEach(const FixtureMac& mac, const QList<QStringList>& argumentLists,
                                 const QMap<QString, QString>& extra, int limitMilliseconds)
{
    QList<QuillarRun> runs(argumentLists.size());
    std::atomic<qsizetype> next = 0;
    // Each thread claims the next index with an atomic post-increment, so every list runs exactly
    // once. Each result lands at its own slot of the pre-sized list, which keeps the runs in
    // order.
    const auto work = [&] {
        for (qsizetype i = next++; i < argumentLists.size(); i = next++)
            runs[i] = runQuillar(mac, argumentLists[i], extra, limitMilliseconds);
    };
    // The calling thread is one of the workers, so with eight cores it starts three more threads,
    // making four in all.
    const int workers = std::clamp(QThread::idealThreadCount(), 1, 4);
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    return runs;
}

QString reportOf(const FixtureMac& mac, const QString& taskId)
{
    return reportsOf(mac, {taskId}).value(0);
}

QStringList reportsOf(const FixtureMac& mac, const QStringList& taskIds, const QMap<QString, QString>& extra)
{
    // An empty extra brings US English UTF-8 and UTC. A non-empty one replaces all three, so it
    // must name every variable it needs.
    const QMap<QString, QString> locale = !extra.isEmpty() ? extra : QMap<QString, QString>{
        {u"LC_ALL"_s, u"en_US.UTF-8"_s}, {u"LANG"_s, u"en_US.UTF-8"_s}, {u"TZ"_s, u"UTC"_s}};
    QList<QStringList> argumentLists;
    for (const QString& id : taskIds)
        argumentLists.append({u"--report"_s, id});
    const QList<QuillarRun> runs = runQuillarEach(mac, argumentLists, locale, 60'000);
    QStringList outputs;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        // Failures below are labelled with the task id, so a single batch still shows which report
        // went wrong.
        SCOPED_TRACE(taskIds[i].toStdString());
        EXPECT_TRUE(runs[i].finished) << "Quillar did not finish";
        EXPECT_EQ(runs[i].exitCode, 0);
        EXPECT_EQ(runs[i].standardError.toStdString(), std::string());
        outputs.append(runs[i].standardOutput);
    }
    return outputs;
}

} // namespace quillar::test
