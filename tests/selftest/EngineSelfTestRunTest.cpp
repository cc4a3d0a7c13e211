#include <gtest/gtest.h>

#include <csignal>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/linux/DefaultsIniFile.h"

using namespace Qt::StringLiterals;

namespace {

const QString kKey = u"excludedPaths"_s;

// What tells one state of a file from another: its bytes, and the inode, times, owner and mode that a
// replacement or a rewrite would change.
struct FileState {
    QByteArray bytes;
    ino_t inode = 0;
    qint64 modifiedNs = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> stateOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return FileState{file.readAll(), status.st_ino,
                     qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec, status.st_uid,
                     status.st_mode};
}

// A stored list as the application reads it: an INI file keeps a one-element list as a plain string.
QStringList asList(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString().isEmpty() ? QStringList() : QStringList{value.toString()};
    return value.toStringList();
}

// Runs the built application's "--test-engine" with a home, XDG folders and temporary folder of its own.
class EngineSelfTestRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString root = m_dir.path();
        home = root + u"/home"_s;
        temporary = root + u"/tmp"_s;
        for (const QString& folder : {home + u"/.config"_s, home + u"/.local/share"_s, temporary})
            ASSERT_TRUE(QDir().mkpath(folder));
        settingsFile = home + u"/.config/corvastell/Quillar.conf"_s;
        executable = qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app/Contents/MacOS/Quillar"_s;
        ASSERT_TRUE(QFile::exists(executable)) << executable.toStdString();
    }

    struct Run {
        int exitCode = -1;
        QStringList lines;
    };

    Run runTestEngine() const
    {
        QProcess process;
        start(process);
        return finish(process);
    }

    void start(QProcess& process, const QStringList& arguments = {u"--test-engine"_s}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
        env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
        env.insert(u"TMPDIR"_s, temporary);
        env.remove(u"QUILLAR_SYSTEM_ROOT"_s);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(executable, arguments);
    }

    static Run finish(QProcess& process)
    {
        Run run;
        if (!process.waitForFinished(90'000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
        return run;
    }

    static qsizetype countStartingWith(const QStringList& lines, const QString& prefix)
    {
        return std::count_if(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.startsWith(prefix); });
    }

    QString root() const { return m_dir.path(); }

    QString home;
    QString temporary;
    QString settingsFile;
    QString executable;

private:
    QTemporaryDir m_dir;
};

// The test reads its never-touch list from settings of its own: the user's file is never written nor
// replaced, even by root with another user's home, and a home that never held settings gets none.
TEST_F(EngineSelfTestRun, PassesAndNeverTouchesTheUsersSettings)
{
    const QList<QStringList> lists = {
        {u"/Users/me/Projects"_s, u"~/Music"_s},
        {u"/Users/me/Only"_s},
        {},
    };
    for (const QStringList& list : lists) {
        SCOPED_TRACE(list.join(u',').toStdString());
        QDir(home + u"/.config/corvastell"_s).removeRecursively();
        if (!list.isEmpty()) {
            quillar::DefaultsIniFile(settingsFile).setValue(kKey, list);
            // Root running the test with this user's home: the file stays the user's own.
            if (::geteuid() == 0) {
                ASSERT_EQ(::chown(QFile::encodeName(settingsFile).constData(), 65534, 65534), 0);
            }
            ASSERT_EQ(::chmod(QFile::encodeName(settingsFile).constData(), 0640), 0);
        }
        const std::optional<FileState> before = stateOf(settingsFile);

        const Run run = runTestEngine();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(countStartingWith(run.lines, u"PASS "_s), 24) << run.lines.join(u'\n').toStdString();
        EXPECT_EQ(countStartingWith(run.lines, u"FAIL "_s), 0);
        // 24 check lines, an empty line, the verdict (and the final line feed).
        EXPECT_EQ(run.lines.mid(24), (QStringList{QString(), u"ENGINE SELF-TEST PASSED"_s, QString()}));

        EXPECT_EQ(stateOf(settingsFile), before);
        EXPECT_EQ(QFileInfo::exists(home + u"/.config/corvastell"_s), !list.isEmpty());
        EXPECT_TRUE(QDir(temporary).isEmpty()) << "the tree was not removed";
    }
}

// A home that has never held anything, as a new user's: the test passes and leaves no settings.
TEST_F(EngineSelfTestRun, PassesOnANewHome)
{
    home = root() + u"/new-home"_s;
    ASSERT_TRUE(QDir().mkpath(home));
    const Run run = runTestEngine();
    EXPECT_EQ(run.exitCode, 0) << run.lines.join(u'\n').toStdString();
    EXPECT_EQ(countStartingWith(run.lines, u"PASS "_s), 24);
    EXPECT_TRUE(run.lines.contains(u"ENGINE SELF-TEST PASSED"_s));
    EXPECT_FALSE(QFileInfo::exists(home + u"/.config"_s));
    EXPECT_TRUE(QDir(temporary).isEmpty());
}

TEST_F(EngineSelfTestRun, FailedChecksTurnIntoTheFailureVerdictAndStatusOne)
{
    // A user who protected the whole temporary folder: the scans find nothing there.
    const QStringList list = {temporary, u"/Users/me/Projects"_s};
    quillar::DefaultsIniFile(settingsFile).setValue(kKey, list);

    const Run run = runTestEngine();
    EXPECT_EQ(run.exitCode, 1);
    const qsizetype failed = countStartingWith(run.lines, u"FAIL "_s);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(failed + countStartingWith(run.lines, u"PASS "_s), 24);
    EXPECT_TRUE(run.lines.contains(u"ENGINE SELF-TEST FAILED: %1"_s.arg(failed)))
        << run.lines.join(u'\n').toStdString();
    EXPECT_EQ(asList(quillar::DefaultsIniFile(settingsFile).value(kKey)), list);
    EXPECT_TRUE(QDir(temporary).isEmpty());
}

TEST_F(EngineSelfTestRun, RemovesLeftoverTreesButNeverOneInUse)
{
    const QStringList list = {u"/Users/me/Projects"_s};
    quillar::DefaultsIniFile(settingsFile).setValue(kKey, list);

    // A run killed midway left its folder behind; nothing holds its lock any more.
    const QString leftover = temporary + u"/quillar-selftest-dead01"_s;
    ASSERT_TRUE(QDir().mkpath(leftover + u"/quillar-selftest/kept"_s));
    QFile(leftover + u"/quillar-selftest/kept/d.bin"_s).open(QIODevice::WriteOnly);
    // A run still going holds the lock on its own folder.
    const QString live = temporary + u"/quillar-selftest-live01"_s;
    ASSERT_TRUE(QDir().mkpath(live + u"/quillar-selftest/new"_s));
    QFile(live + u"/quillar-selftest/new/c.bin"_s).open(QIODevice::WriteOnly);
    const int liveLock = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(liveLock, 0);
    ASSERT_EQ(::flock(liveLock, LOCK_EX | LOCK_NB), 0);
    // Entries that only look alike: a link to a folder elsewhere, and a plain file.
    const QString outside = root() + u"/outside"_s;
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile(outside + u"/precious"_s).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(outside, temporary + u"/quillar-selftest-link01"_s));
    QFile(temporary + u"/quillar-selftest-file01"_s).open(QIODevice::WriteOnly);

    // Two runs at once: each keeps its own tree and its own never-touch list.
    QProcess first;
    QProcess second;
    start(first);
    start(second);
    for (QProcess* process : {&first, &second}) {
        const Run run = finish(*process);
        EXPECT_EQ(run.exitCode, 0) << run.lines.join(u'\n').toStdString();
        EXPECT_EQ(countStartingWith(run.lines, u"PASS "_s), 24) << run.lines.join(u'\n').toStdString();
    }
    EXPECT_EQ(asList(quillar::DefaultsIniFile(settingsFile).value(kKey)), list);

    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(live + u"/quillar-selftest/new/c.bin"_s));
    EXPECT_TRUE(QFileInfo::exists(outside + u"/precious"_s));
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{u"quillar-selftest-file01"_s, u"quillar-selftest-link01"_s, u"quillar-selftest-live01"_s}));

    // Once that run is over, its folder is a leftover like any other.
    ::close(liveLock);
    EXPECT_EQ(runTestEngine().exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(live));
}

} // namespace

namespace {

// While a test is stopped (Ctrl-Z) with its own never-touch list in place for its deletion, another
// process reads the user's list: a report leaves out the protected cache. Killed there, the test leaves
// the user's file as it was and its tree for the next test to remove.
TEST_F(EngineSelfTestRun, AStoppedOrKilledTestLendsItsListToNobody)
{
    const QString caches = home + u"/Library/Caches"_s;
    for (const QString& name : {u"com.example.Protected"_s, u"com.example.Open"_s}) {
        ASSERT_TRUE(QDir().mkpath(caches + u'/' + name));
        QFile blob(caches + u'/' + name + u"/blob"_s);
        ASSERT_TRUE(blob.open(QIODevice::WriteOnly) && blob.write(QByteArray(3'000'000, 'x')) == 3'000'000);
        blob.close();
        const struct utimbuf old {
            0, 1'000'000'000
        }; // long unused: proposed unless protected
        ::utime(QFile::encodeName(caches + u'/' + name + u"/blob"_s).constData(), &old);
        ::utime(QFile::encodeName(caches + u'/' + name).constData(), &old);
    }
    const QStringList list = {u"~/Library/Caches/com.example.Protected"_s};
    quillar::DefaultsIniFile(settingsFile).setValue(kKey, list);
    const std::optional<FileState> before = stateOf(settingsFile);

    QProcess test;
    start(test);
    // Its own settings appear in its workspace as its deletion begins.
    // Looked for until the test ends: waiting on the process is what lets it be seen to end.
    QString ownSettings;
    QDeadlineTimer deadline(120'000);
    while (ownSettings.isEmpty() && !deadline.hasExpired() && !test.waitForFinished(1)) {
        for (const QString& name : QDir(temporary).entryList({u"quillar-selftest-*"_s}, QDir::Dirs)) {
            if (QFileInfo::exists(temporary + u'/' + name + u"/Quillar.conf"_s))
                ownSettings = temporary + u'/' + name + u"/Quillar.conf"_s;
        }
    }
    ::kill(pid_t(test.processId()), SIGSTOP);
    ASSERT_FALSE(ownSettings.isEmpty()) << "the test ended before its deletion was seen";
    EXPECT_TRUE(QFileInfo::exists(ownSettings)); // stopped with its list in place

    QProcess report;
    start(report, {u"--report"_s, u"storage.userCaches"_s});
    const Run reported = finish(report);
    const QString text = reported.lines.join(u'\n');
    EXPECT_EQ(reported.exitCode, 0);
    EXPECT_TRUE(text.contains(u"com.example.Open"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"com.example.Protected"_s)) << text.toStdString();

    ::kill(pid_t(test.processId()), SIGKILL);
    test.waitForFinished();
    EXPECT_EQ(stateOf(settingsFile), before);
    // Nothing beside the user's file but the lock its own writes keep.
    EXPECT_EQ(QDir(home + u"/.config/corvastell"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{u"Quillar.conf"_s, u"Quillar.conf.lock"_s}));

    const Run next = runTestEngine();
    EXPECT_EQ(next.exitCode, 0) << next.lines.join(u'\n').toStdString();
    EXPECT_TRUE(QDir(temporary).isEmpty()) << "the killed test's tree was not removed";
    EXPECT_EQ(stateOf(settingsFile), before);
    EXPECT_TRUE(QFileInfo::exists(caches + u"/com.example.Protected/blob"_s));
}

} // namespace
