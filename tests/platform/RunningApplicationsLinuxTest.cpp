#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "catalog/background/BackgroundTasks.h"
#include "platform/LeftOutDisks.h"
#include "platform/linux/RunningApplicationsLinux.h"
#include "support/FakeTools.h"
#include "support/FuseProbe.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// A fake /proc: one numbered folder per process with its "exe" link and "comm" name.
TEST(RunningApplicationsLinux, ReadsBundleIdentifiersOfProcessesInsideBundles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir root(dir.path());
    const QString editor = dir.path() + u"/apps/Editor.app"_s;
    const QString nameless = dir.path() + u"/apps/Nameless.app"_s;
    ASSERT_TRUE(root.mkpath(u"apps/Editor.app/Contents/MacOS"_s));
    ASSERT_TRUE(root.mkpath(u"apps/Nameless.app/Contents/MacOS"_s));
    ASSERT_TRUE(writeFile(editor + u"/Contents/Info.plist"_s,
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>com.example.editor</string>"
                          "<key>CFBundleName</key><string>Editor</string></dict></plist>\n"));
    // A bundle without Info.plist: a regular app with no identifier, named after its folder.

    struct Process {
        QString pid;
        QString exe;
        QByteArray comm;
    } processes[] = {
        {u"100"_s, editor + u"/Contents/MacOS/Editor"_s, "Editor\n"},
        {u"101"_s, editor + u"/Contents/MacOS/Editor Helper"_s, "Editor Helper\n"},
        {u"200"_s, nameless + u"/Contents/MacOS/Nameless"_s, "Nameless\n"},
        {u"300"_s, u"/usr/bin/bash"_s, "bash\n"},
    };
    ASSERT_TRUE(root.mkpath(u"proc/self"_s)); // not a process number: skipped
    for (const auto& p : processes) {
        ASSERT_TRUE(root.mkpath(u"proc/"_s + p.pid));
        ASSERT_TRUE(QFile::link(p.exe, dir.path() + u"/proc/"_s + p.pid + u"/exe"_s));
        ASSERT_TRUE(writeFile(dir.path() + u"/proc/"_s + p.pid + u"/comm"_s, p.comm));
    }

    QList<RunningApplication> apps = RunningApplicationsLinux(dir.path() + u"/proc"_s).applications();
    std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    using Policy = RunningApplication::ActivationPolicy;
    const QList<RunningApplication> expected = {
        {u"com.example.editor"_s, u"Editor"_s, 100, Policy::Regular},
        {u"com.example.editor"_s, u"Editor"_s, 101, Policy::Regular},
        {std::nullopt, u"Nameless"_s, 200, Policy::Regular},
        {std::nullopt, u"bash"_s, 300, Policy::Prohibited},
    };
    EXPECT_EQ(apps, expected);
}

// A program started from a disk whose server went away keeps running: its name and bundle come from /proc
// alone, its bundle is never read, and the report counts it as a place not searched rather than as an
// application with a Dock icon. The disk here counts every request it gets: a status read through the
// program's link, or a look at its bundle, would show.
TEST(RunningApplicationsLinux, AProgramOnADiskThatMayNotAnswerIsNamedAndItsDiskNeverAsked)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString nas = scratch + u"/nas"_s;
        const QString clock = scratch + u"/apps/Clock.app"_s;
        QDir().mkpath(clock + u"/Contents/MacOS"_s);
        writeFile(clock + u"/Contents/Info.plist"_s,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>com.example.clock</string>"
                  "<key>CFBundleName</key><string>Clock</string><key>LSUIElement</key><true/></dict></plist>\n");
        QDir().mkpath(nas);
        test::FuseProbe probe(nas);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        const struct {
            const char* pid;
            QString exe;
            QByteArray comm;
        } processes[] = {
            {"100", nas + u"/Tool.app/Contents/MacOS/Tool"_s, "Tool\n"},
            {"101", nas + u"/Tool.app/Contents/MacOS/Tool Helper"_s, "Tool Helper\n"},
            // Replaced on disk since it started: the kernel marks the path, the bundle is still read.
            {"102", clock + u"/Contents/MacOS/Clock (deleted)"_s, "Clock\n"},
            {"103", nas + u"/bin/syncd"_s, "syncd\n"},
        };
        const QString proc = scratch + u"/proc"_s;
        for (const auto& p : processes) {
            const QString folder = proc + u'/' + QLatin1String(p.pid);
            QDir().mkpath(folder);
            QFile::link(p.exe, folder + u"/exe"_s);
            writeFile(folder + u"/comm"_s, p.comm);
        }

        LeftOutDisks leftOut;
        QList<RunningApplication> apps;
        {
            const LeftOutDisks::Scope scope(&leftOut);
            apps = RunningApplicationsLinux(proc).applications();
        }
        std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
        QStringList lines;
        for (const RunningApplication& app : std::as_const(apps)) {
            lines.append(u"%1 %2 %3 policy %4 unread %5"_s.arg(app.pid)
                             .arg(app.localizedName, app.bundleIdentifier.value_or(u"-"_s))
                             .arg(int(app.activationPolicy))
                             .arg(app.unreadBundle.isEmpty() ? u"-"_s : app.unreadBundle));
        }
        lines.append(leftOut.lines());
        lines.append(BackgroundTasks::backgroundAppsReport(apps, QString()).split(u'\n'));
        lines.append(u"disk asked %1 times"_s.arg(probe.requests()));
        return lines.join(u'\n').replace(scratch, u"<scratch>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    using Policy = RunningApplication::ActivationPolicy;
    const QString far = u"a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    const QStringList expected = {
        u"100 Tool - policy %1 unread <scratch>/nas/Tool.app"_s.arg(int(Policy::Regular)),
        u"101 Tool - policy %1 unread <scratch>/nas/Tool.app"_s.arg(int(Policy::Regular)),
        u"102 Clock com.example.clock policy %1 unread -"_s.arg(int(Policy::Accessory)),
        u"103 syncd - policy %1 unread -"_s.arg(int(Policy::Prohibited)),
        LeftOutDisks::line(u"<scratch>/nas/Tool.app/Contents/Info.plist"_s, far),
        u"1 third-party background apps, 1 place not searched:"_s,
        u"Clock — com.example.clock — 0 bytes"_s,
        u"disk asked 0 times"_s,
    };
    EXPECT_EQ(QString::fromUtf8(*answer).split(u'\n'), expected);
}

TEST(RunningApplicationsLinux, TheProgramPathIsTheLinkTextWithoutTheKernelsMark)
{
    const struct {
        QString text;
        std::optional<QString> path;
    } cases[] = {
        {u"/Applications/Sync.app/Contents/MacOS/Sync"_s, u"/Applications/Sync.app/Contents/MacOS/Sync"_s},
        {u"/Applications/Sync.app/Contents/MacOS/Sync (deleted)"_s, u"/Applications/Sync.app/Contents/MacOS/Sync"_s},
        {u"/opt/a (deleted) b"_s, u"/opt/a (deleted) b"_s},
        {u"../../apps/Tool"_s, u"/sim/apps/Tool"_s},
        {u" (deleted)"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunningApplicationsLinux::programPath(c.text, u"/sim/proc/42"_s), c.path) << c.text.toStdString();
    }
}

TEST(RunningApplicationsLinux, AMissingProcFolderGivesNoApplications)
{
    EXPECT_TRUE(RunningApplicationsLinux(u"/nonexistent-proc-root"_s).applications().isEmpty());
}

TEST(RunningApplicationsLinux, TheActivationPolicyIsWhatTheBundleAsksFor)
{
    using Policy = RunningApplication::ActivationPolicy;
    const struct {
        QVariantMap info;
        Policy policy;
    } cases[] = {
        {{}, Policy::Regular},
        {{{u"LSUIElement"_s, true}}, Policy::Accessory},
        {{{u"LSUIElement"_s, false}}, Policy::Regular},
        {{{u"LSUIElement"_s, u"1"_s}}, Policy::Accessory},
        {{{u"LSUIElement"_s, u"YES"_s}}, Policy::Accessory},
        {{{u"LSUIElement"_s, u"0"_s}}, Policy::Regular},
        {{{u"LSUIElement"_s, qint64(1)}}, Policy::Accessory},
        {{{u"LSUIElement"_s, qint64(0)}}, Policy::Regular},
        {{{u"LSBackgroundOnly"_s, true}}, Policy::Prohibited},
        {{{u"LSBackgroundOnly"_s, u"false"_s}}, Policy::Regular},
        {{{u"LSUIElement"_s, true}, {u"LSBackgroundOnly"_s, true}}, Policy::Accessory},
        {{{u"LSUIElement"_s, false}, {u"LSBackgroundOnly"_s, true}}, Policy::Prohibited},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(RunningApplicationsLinux::activationPolicy(cases[i].info), cases[i].policy) << "case " << i;
}

// On a simulated Mac the running applications are those of its own process table, a "proc" folder
// below the system root; whatever runs on this machine (this test, say) is not among them.
TEST(RunningApplicationsLinux, ASimulatedMacListsOnlyItsOwnProcesses)
{
    using Policy = RunningApplication::ActivationPolicy;
    const auto ownProcess = [](const QList<RunningApplication>& apps) {
        return std::any_of(apps.cbegin(), apps.cend(),
                           [](const RunningApplication& app) { return app.pid == qint64(::getpid()); });
    };
    const std::shared_ptr<RunningApplications> running = RunningApplications::makeDefault();
    EXPECT_TRUE(ownProcess(running->applications()));
    {
        test::FakeSystemRoot mac;
        const QString xcode = mac.physical(u"/Applications/Xcode.app"_s);
        ASSERT_TRUE(QDir().mkpath(xcode + u"/Contents/MacOS"_s));
        ASSERT_TRUE(writeFile(xcode + u"/Contents/Info.plist"_s,
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>CFBundleIdentifier</key><string>com.apple.dt.Xcode</string>"
                              "<key>CFBundleName</key><string>Xcode</string></dict></plist>\n"));
        // Without a process table of its own, nothing runs on the simulated Mac.
        EXPECT_EQ(running->applications(), QList<RunningApplication>());

        ASSERT_TRUE(QDir().mkpath(mac.root() + u"/proc/700"_s));
        ASSERT_TRUE(QFile::link(xcode + u"/Contents/MacOS/Xcode"_s, mac.root() + u"/proc/700/exe"_s));
        ASSERT_TRUE(writeFile(mac.root() + u"/proc/700/comm"_s, "Xcode\n"));
        EXPECT_EQ(running->applications(),
                  (QList<RunningApplication>{{u"com.apple.dt.Xcode"_s, u"Xcode"_s, 700, Policy::Regular}}));
    }
    // The machine's own processes again once the simulated Mac is gone: the system root counts at each call.
    EXPECT_TRUE(ownProcess(running->applications()));
}
