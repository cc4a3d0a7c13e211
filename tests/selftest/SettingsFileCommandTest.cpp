/*
 * Runs the built application as a child process against a private home folder and checks what it
 * prints and what it leaves on disk when its settings file cannot be read or holds a damaged
 * never-touch list. runQuillar points every per-user location (HOME, the XDG folders, TMPDIR) into
 * that home, so the child reads and writes only there. It returns the child's exit code and both
 * output streams. The first test works inside quillar::test::runUnprivileged; its callback gets a
 * scratch folder, and the bytes it returns are compared at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;

namespace {

// The outcome of one run; exitCode stays -1 unless the child finished within the wait and exited
// normally.
struct CommandRun {
    int exitCode = -1;
    QString out;
    QString err;
};

CommandRun runQuillar(const QString& home, const QStringList& arguments)
{
    // Starts from the caller's environment so everything else is kept, then moves every per-user
    // location into home, so the child never touches the real user's settings, caches or temporary
    // files.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    env.insert(u"TMPDIR"_s, home + u"/tmp"_s);
    // Removed so the child never inherits this variable from the test's own environment.
    env.remove(u"QUILLAR_SYSTEM_ROOT"_s);
    QProcess process;
    process.setProcessEnvironment(env);
    // If QUILLAR_BUILD_DIR is unset the path starts at "/Quillar.app", the start fails, and the
    // run reports -1 with empty output.
    process.start(qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app/Contents/MacOS/Quillar"_s, arguments);
    CommandRun run;
    // Waits at most 90 seconds; on a time-out or crash exitCode stays -1 and out and err hold only
    // what was already written.
    if (process.waitForFinished(90'000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A settings file its user cannot read (as after a run with sudo): each command says so in one line on
// standard error, reports still run, nothing of the user's is removed, and the file stays as it was.
TEST(SettingsFileCommand, AnUnreadableFileStopsRemovalsButNotReports)
{
    const auto answer = quillar::test::runUnprivileged([](const QString& scratch) {
        const QString home = scratch + u"/home"_s;
        // The cache is 3,000,000 bytes and looks old, so the storage report names it unless the
        // never-touch list covers it.
        const QString big = home + u"/Library/Caches/com.example.Big"_s;
        for (const QString& folder : {home + u"/.config/corvastell"_s, home + u"/tmp"_s, big})
            EXPECT_TRUE(QDir().mkpath(folder));
        QFile blob(big + u"/blob"_s);
        EXPECT_TRUE(blob.open(QIODevice::WriteOnly) && blob.write(QByteArray(3'000'000, 'x')) == 3'000'000);
        blob.close();
        // utimbuf is {access time, modification time}. The folder is set after its file was
        // written because creating the file updated the folder's times.
        const struct utimbuf old {
            0, 1'000'000'000
        }; // long unused: proposed unless protected
        ::utime(QFile::encodeName(big + u"/blob"_s).constData(), &old);
        ::utime(QFile::encodeName(big).constData(), &old);

        const QString settings = home + u"/.config/corvastell/Quillar.conf"_s;
        // The list names the cache with a leading ~, so the application must expand it against
        // HOME to match the folder.
        const QByteArray bytes = "[General]\nexcludedPaths=~/Library/Caches/com.example.Big\n";
        QFile file(settings);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        // Readable, the list protects the cache.
        EXPECT_FALSE(runQuillar(home, {u"--report"_s, u"storage.userCaches"_s}).out.contains(u"com.example.Big"_s));

        ::chmod(QFile::encodeName(settings).constData(), 0);
        // The exact text each command must print; report and engine runs compare their whole
        // standard error to it, so any second line fails them.
        const QString line = u"Quillar cannot read its settings file %1: Permission denied. Until it can, the "
                             u"default settings are shown, no change is saved, and no cleanup removes or moves "
                             u"anything, as the folders you asked never to touch are unknown.\n"_s.arg(settings);
        // With the list unknown, the cache comes back in the report in its usual "name — folder"
        // form.
        const CommandRun report = runQuillar(home, {u"--report"_s, u"storage.userCaches"_s});
        EXPECT_EQ(report.exitCode, 0);
        EXPECT_EQ(report.err, line);
        EXPECT_TRUE(report.out.contains(u"com.example.Big — ~/Library/Caches"_s)) << report.out.toStdString();

        // The engine test works in settings of its own: it passes, and the user's file plays no part.
        const CommandRun engine = runQuillar(home, {u"--test-engine"_s});
        EXPECT_EQ(engine.exitCode, 0) << engine.out.toStdString();
        EXPECT_EQ(engine.err, line);
        EXPECT_TRUE(engine.out.endsWith(u"\nENGINE SELF-TEST PASSED\n"_s)) << engine.out.toStdString();

        // The cache file is still there, and the settings folder holds Quillar.conf alone, hidden
        // entries included.
        EXPECT_TRUE(QFile::exists(big + u"/blob"_s));
        EXPECT_EQ(
            QDir(home + u"/.config/corvastell"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"Quillar.conf"_s});
        ::chmod(QFile::encodeName(settings).constData(), 0600);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
        // Comparing this answer with "done" below shows the callback ran to its end.
        return QByteArray("done");
    });
    EXPECT_EQ(answer, QByteArray("done"));
}

// A damaged line of the never-touch list leaves the list unknown, whatever an earlier line of it reads: each
// command says so on standard error, and the file stays as it was.
TEST(SettingsFileCommand, ADamagedLineOfTheListIsNamedAsTheListUnknown)
{
    // This test runs as the current user in a temporary home that is removed when scratch goes out
    // of scope.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString home = scratch.path();
    ASSERT_TRUE(QDir().mkpath(home + u"/.config/corvastell"_s) && QDir().mkpath(home + u"/tmp"_s));
    const QString settings = home + u"/.config/corvastell/Quillar.conf"_s;
    // The second excludedPaths line opens a quote it never closes. Although the first line reads a
    // clean /old/only, the whole list must count as unknown.
    const QByteArray bytes = "[General]\nexcludedPaths=/old/only\n"
                             "excludedPaths=\"~/Library/Caches/com.example.keep, ~/Documents/My Files\n";
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    const CommandRun report = runQuillar(home, {u"--report"_s, u"storage.userCaches"_s});
    EXPECT_EQ(report.exitCode, 0);
    // Only the start and the end of the message are fixed, so the wording between them may change.
    EXPECT_TRUE(report.err.contains(u"Quillar could not read the folders you asked never to touch from its settings "
                                    u"file "_s +
                                    settings))
        << report.err.toStdString();
    EXPECT_TRUE(report.err.endsWith(u"so nothing is removed or moved until you save that list again in Settings.\n"_s))
        << report.err.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

} // namespace
