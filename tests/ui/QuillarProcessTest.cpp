#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "support/WaitUntil.h"
#include "platform/fake/FakeStandardFolders.h"
#include "platform/linux/DefaultsIniFile.h"
#include "support/FixtureMac.h"
#include "ui/app/SingleInstance.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

QString quillarPath()
{
    return qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app/Contents/MacOS/Quillar"_s;
}

// The real application started on a fixture Mac, with its own runtime folder (where the instance
// socket lives) shared with this test.
class QuillarProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Short: the instance socket's whole path must fit a socket address (108 bytes).
        static int serial = 0;
        base = qEnvironmentVariable("TMPDIR") + u"/wp"_s + QString::number(++serial);
        QDir(base).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(base + u"/mac"_s));
        mac = std::make_unique<test::FixtureMac>(base + u"/mac"_s);
        runtime = base + u"/rt"_s;
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());

        environment = QProcessEnvironment::systemEnvironment();
        const QMap<QString, QString> fixture = mac->environment();
        for (auto it = fixture.cbegin(); it != fixture.cend(); ++it)
            environment.insert(it.key(), it.value());
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // No session bus here: without an address, the D-Bus library would start one by forking from
        // a thread, and a forked child that allocates under the sanitizers can hang the start.
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + base + u"/no-session-bus"_s);
        environment.insert(u"LSAN_OPTIONS"_s, u"suppressions="_s + qEnvironmentVariable("QUILLAR_SOURCE_DIR") +
                                                  u"/tests/fixtures/desktop-libraries.lsan.supp"_s);
        // The application checks for updates a few seconds after it starts; tests ask no outside host.
        const QString config = environment.value(u"XDG_CONFIG_HOME"_s, environment.value(u"HOME"_s) + u"/.config"_s);
        DefaultsIniFile(config + u"/corvastell/Quillar.conf"_s).setValue(u"updates.automaticChecks"_s, false);
    }

    QString socketPath() const { return runtime + u'/' + SingleInstance::defaultName(); }

    void start(QProcess& process, const QString& program, const QStringList& arguments = {})
    {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(mac->home());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(10'000));
    }

    QString base;
    QString runtime;
    std::unique_ptr<test::FixtureMac> mac;
    QProcessEnvironment environment;
};

TEST_F(QuillarProcessTest, ASecondLaunchAsksTheRunningInstanceToShowItselfAndEnds)
{
    // This test process is the running instance; the real application is the second launch.
    SingleInstance running(SingleInstance::defaultName());
    ASSERT_EQ(running.serverPath(), socketPath());
    ASSERT_TRUE(running.claim());
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);

    QProcess second;
    start(second, quillarPath());
    ASSERT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(reopened.count() == 1 || reopened.wait(5000));
}

TEST_F(QuillarProcessTest, TheRunningApplicationAnswersALaterLaunchAndKeepsRunning)
{
    QProcess first;
    start(first, quillarPath());
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return QFileInfo::exists(socketPath()); }, 30'000));

    SingleInstance later(SingleInstance::defaultName());
    EXPECT_FALSE(later.claim()); // someone answered: this launch would end here
    EXPECT_FALSE(first.waitForFinished(500));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30'000));

    // With the application gone, the stale socket file does not stop the next launch from claiming.
    SingleInstance next(SingleInstance::defaultName());
    EXPECT_TRUE(next.claim());
}

// A logout, a shutdown or Ctrl+C in its terminal ends the window through its quit, which saves and ends normally
// (the saving itself is MainWindowTest's), never by the signal's own action. More of the same signal while the quit
// is under way, through the window's teardown and the exit handlers to the process's very end (Ctrl+C pressed
// again and again, a logout that sends two), change nothing: one quit, one status.
TEST_F(QuillarProcessTest, ASignalEndsTheWindowThroughItsQuit)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        QProcess application;
        start(application, quillarPath());
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return QFileInfo::exists(socketPath()); }, 30'000));
        const pid_t pid = pid_t(application.processId());
        ASSERT_EQ(::kill(pid, signal), 0);
        // Until the process is reaped its id cannot name another: a signal every few milliseconds to its end.
        QElapsedTimer clock;
        clock.start();
        while (!application.waitForFinished(3) && clock.elapsed() < 60'000)
            ::kill(pid, signal);
        ASSERT_EQ(application.state(), QProcess::NotRunning);
        EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(socketPath())); // closed on the way out, as after Quit
    }
}

// A runtime folder Qt will not use (another user's): the socket goes to the user's own temporary folder,
// never to the shared one, where another user could answer in the application's place.
TEST_F(QuillarProcessTest, WithoutAUsableRuntimeFolderTheSocketStaysInTheUsersOwnTemporaryFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the runtime folder to another user";
    // Both the folder named and the one Qt falls back to in the temporary folder.
    const QString fallback = QDir::tempPath() + u"/runtime-root"_s;
    ASSERT_TRUE(QDir().mkpath(fallback));
    for (const QString& folder : {runtime, fallback})
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    ASSERT_TRUE(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).isEmpty());
    const QString own = base + u"/own"_s;
    const std::shared_ptr<StandardFolders> previous = StandardFolders::shared();
    StandardFolders::setShared(std::make_shared<FakeStandardFolders>(base, own));
    const QString path = SingleInstance(SingleInstance::defaultName()).serverPath();
    StandardFolders::setShared(previous);
    ::chown(QFile::encodeName(fallback).constData(), 0, 0);
    EXPECT_EQ(path, own + u'/' + SingleInstance::defaultName());
}

TEST_F(QuillarProcessTest, TheRealWindowShowsOnADisplayAndQuitsOnControlQ)
{
    for (const char* tool : {"xvfb-run", "xdotool"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is missing";
    environment.remove(u"QT_QPA_PLATFORM"_s);
    // Start Quillar on a virtual display, wait for its visible window, press Ctrl+Q and report how it
    // ended.
    const QString script = uR"(
"$1" & app=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quillar$' | head -n 1)
[ -n "$window" ] || { echo "no window"; kill $app; exit 3; }
echo "window shown"
xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: /geometry /p'
# A busy machine can drop a key pressed before the window takes focus: press again until it quits.
tries=0
while kill -0 $app 2>/dev/null; do
  [ $tries -lt 30 ] || { echo "still running"; kill $app; exit 4; }
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+q
  tries=$((tries + 1))
  timeout 2 sh -c "while kill -0 $app 2>/dev/null; do sleep 0.1; done"
done
wait $app; echo "exit $?"
)"_s;
    QProcess display;
    start(display, u"xvfb-run"_s,
          {u"-a"_s, u"-s"_s, u"-screen 0 1280x800x24"_s, u"sh"_s, u"-c"_s, script, u"sh"_s, quillarPath()});
    ASSERT_TRUE(display.waitForFinished(120'000));
    const QString output = QString::fromUtf8(display.readAllStandardOutput());
    EXPECT_TRUE(output.contains(u"window shown"_s)) << output.toStdString();
    EXPECT_TRUE(output.contains(u"geometry 1100x720"_s)) << output.toStdString();
    EXPECT_TRUE(output.contains(u"exit 0"_s)) << output.toStdString();
}

} // namespace
