#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/linux/DefaultsQSettings.h"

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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
        env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
        env.insert(u"TMPDIR"_s, temporary);
        env.remove(u"QUILLAR_SYSTEM_ROOT"_s);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(executable, {u"--test-engine"_s});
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
            quillar::DefaultsQSettings(settingsFile).setValue(kKey, list);

        const Run run = runTestEngine();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(countStartingWith(run.lines, u"PASS "_s), 24) << run.lines.join(u'\n').toStdString();
        EXPECT_EQ(countStartingWith(run.lines, u"FAIL "_s), 0);
        // 24 check lines, an empty line, the verdict (and the final line feed).
        EXPECT_EQ(run.lines.mid(24), (QStringList{QString(), u"ENGINE SELF-TEST PASSED"_s, QString()}));

        EXPECT_EQ(asList(quillar::DefaultsQSettings(settingsFile).value(kKey)), list);
        EXPECT_TRUE(QDir(temporary).isEmpty()) << "the tree was not removed";
    }
}

TEST_F(EngineSelfTestRun, FailedChecksTurnIntoTheFailureVerdictAndStatusOne)
{
    // A user who protected the whole temporary folder: the scans find nothing there.
    const QStringList list = {temporary, u"/Users/me/Projects"_s};
    quillar::DefaultsQSettings(settingsFile).setValue(kKey, list);

    const Run run = runTestEngine();
    EXPECT_EQ(run.exitCode, 1);
    const qsizetype failed = countStartingWith(run.lines, u"FAIL "_s);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(failed + countStartingWith(run.lines, u"PASS "_s), 24);
    EXPECT_TRUE(run.lines.contains(u"ENGINE SELF-TEST FAILED: %1"_s.arg(failed)))
        << run.lines.join(u'\n').toStdString();
    EXPECT_EQ(asList(quillar::DefaultsQSettings(settingsFile).value(kKey)), list);
    EXPECT_TRUE(QDir(temporary).isEmpty());
}

} // namespace
