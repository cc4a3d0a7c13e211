// The built Quillar started where there is no display: the window says that it needs one and ends with a
// status of its own instead of an abort inside Qt; the self-test switches still run.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "support/QuillarProcess.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Quillar with no display of any kind in its environment, its settings in a folder of its own.
test::QuillarRun runWithoutDisplay(const QTemporaryDir& home, const QStringList& arguments,
                                   const QString& platform = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s, u"QUILLAR_SYSTEM_ROOT"_s})
        environment.remove(name);
    if (!platform.isEmpty())
        environment.insert(u"QT_QPA_PLATFORM"_s, platform);
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home.path() + u"/no-bus"_s);

    return test::runQuillarIn(environment, home.path(), arguments, 60'000);
}

TEST(NoDisplay, TheWindowSaysItNeedsADisplayAndTheSelfTestRunsWithoutOne)
{
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString message = u"Quillar needs a display to open its window, and none was found (DISPLAY or "_s
                            u"WAYLAND_DISPLAY).\nWithout one, run a self-test: --analyze-all, --report <task id>, "_s
                            u"--test-engine or --check-update.\n"_s;
    struct Case {
        const char* name;
        QStringList arguments;
        QString platform;
    };
    // A "--report" with nothing after it starts no self-test: the window is wanted.
    const Case windows[] = {{"no switch", {}, {}},
                            {"report without a task", {u"--report"_s}, {}},
                            {"X11 named, no DISPLAY", {}, u"xcb"_s},
                            {"Wayland named", {}, u"wayland"_s}};
    for (const Case& c : windows) {
        SCOPED_TRACE(c.name);
        const test::QuillarRun run = runWithoutDisplay(home, c.arguments, c.platform);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.standardError.toStdString(), message.toStdString());
        EXPECT_EQ(run.standardOutput, QString());
    }

    const test::QuillarRun report = runWithoutDisplay(home, {u"--report"_s, u"no.such.task"_s});
    ASSERT_TRUE(report.finished);
    EXPECT_EQ(report.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(report.exitCode, 0);
    EXPECT_EQ(report.standardOutput, u"Unknown task no.such.task\n"_s);
}

} // namespace
