#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/linux/DefaultsIniFile.h"

using namespace Qt::StringLiterals;

namespace {

const QString kKey = u"excludedPaths"_s;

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

TEST_F(EngineSelfTestRun, PassesAndLeavesTheNeverTouchListAsItWas)
{
    const QList<QStringList> lists = {
        {u"/Users/me/Projects"_s, u"~/Music"_s},
        {u"/Users/me/Only"_s},
        {},
    };
    for (const QStringList& list : lists) {
        SCOPED_TRACE(list.join(u',').toStdString());
        QFile::remove(settingsFile);
        if (!list.isEmpty())
            quillar::DefaultsIniFile(settingsFile).setValue(kKey, list);

        const Run run = runTestEngine();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(countStartingWith(run.lines, u"PASS "_s), 24) << run.lines.join(u'\n').toStdString();
        EXPECT_EQ(countStartingWith(run.lines, u"FAIL "_s), 0);
        // 24 check lines, an empty line, the verdict (and the final line feed).
        EXPECT_EQ(run.lines.mid(24), (QStringList{QString(), u"ENGINE SELF-TEST PASSED"_s, QString()}));

        EXPECT_EQ(asList(quillar::DefaultsIniFile(settingsFile).value(kKey)), list);
        EXPECT_TRUE(QDir(temporary).isEmpty()) << "the tree was not removed";
    }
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

    // Two runs at once: each keeps its own tree and its own turn with the never-touch list.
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

// Killed outright at points through its run, the engine test cannot put the user's list back itself:
// the list kept aside beside the settings is written back at the next start, whatever its mode.
TEST_F(EngineSelfTestRun, AListLeftByAKilledRunIsBackAtTheNextStart)
{
    const QStringList list = {u"/Users/me/Projects"_s, u"~/Music"_s};
    const QString kept = settingsFile + u".never-touch-kept"_s;
    const QList<QStringList> nextStarts = {{u"--report"_s, u"none"_s}, {u"--test-engine"_s}};
    // Microseconds after the kept list appears; the last case is killed as it starts, before it.
    const int delays[] = {0, 500, 1'000, 2'000, 4'000, 8'000, -1};
    int n = 0;
    for (const int delay : delays) {
        SCOPED_TRACE(delay);
        quillar::DefaultsIniFile(settingsFile).setValue(kKey, list);
        QProcess process;
        start(process);
        bool sawKept = false;
        if (delay >= 0) {
            while (!(sawKept = QFileInfo::exists(kept)) && !process.waitForFinished(0))
                ::usleep(100);
            ::usleep(useconds_t(delay));
        }
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
        if (delay == 0) {
            EXPECT_TRUE(sawKept) << "the run ended before it kept the list aside";
        }

        const QStringList& next = nextStarts[n++ % nextStarts.size()];
        QProcess again;
        start(again, next);
        EXPECT_TRUE(again.waitForFinished(90'000));
        EXPECT_EQ(asList(quillar::DefaultsIniFile(settingsFile).value(kKey)), list) << next.join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(kept));
    }
}

} // namespace
