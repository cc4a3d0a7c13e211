#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "catalog/TaskDefinitions.h"
#include "catalog/background/BackgroundTasks.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/linux/RunningApplicationsLinux.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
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

namespace {

// The folders of a path given as bytes, one at a time: a name that is not valid UTF-8 has no QString.
bool makeFolders(const QByteArray& path)
{
    for (qsizetype slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0755);
    return ::mkdir(path.constData(), 0755) == 0 || errno == EEXIST;
}

bool writeBytes(const QByteArray& path, const QByteArray& bytes)
{
    std::FILE* file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    return std::fclose(file) == 0 && written;
}

TaskAnalysis analysisOf(const QString& id)
{
    for (const MaintenanceTask& task : TaskDefinitions::all()) {
        if (task.id == id)
            return task.analyze();
    }
    ADD_FAILURE() << "no task " << id.toStdString();
    return {};
}

} // namespace

// A simulated Mac's process table with two agent applications: one runs from a bundle whose folder name is
// not valid UTF-8 (Latin-1 "Café"), one names itself with escapes, a line break and a bell. The first is
// never read at a path that only resembles its own: it is a place left out, counted by the report, and while
// it runs no cache is offered, as any may be its own. The second's name reaches the report as one line of
// visible text.
TEST(RunningApplicationsLinux, AnUndecodableBundleIsLeftOutAndANamesControlCharactersAreShown)
{
    using Policy = RunningApplication::ActivationPolicy;
    test::FakeSystemRoot mac;
    const QByteArray applications = QFile::encodeName(mac.physical(u"/Applications"_s));
    const QByteArray cafe = applications + "/Caf\xe9.app";
    ASSERT_TRUE(makeFolders(cafe + "/Contents/MacOS"));
    ASSERT_TRUE(writeBytes(cafe + "/Contents/Info.plist", test::plist({{u"CFBundleIdentifier"_s, u"com.example.cafe"_s},
                                                                       {u"CFBundleName"_s, u"Cafe"_s},
                                                                       {u"LSUIElement"_s, true}},
                                                                      test::PlistForm::Xml)));
    const QString red = mac.physical(u"/Applications/Red.app"_s);
    test::writeContent(red + u"/Contents/Info.plist"_s,
                       test::plist({{u"CFBundleIdentifier"_s, u"com.example.red"_s},
                                    {u"CFBundleName"_s, u"Red\x1b[31mX\nSecond line\a"_s},
                                    {u"LSUIElement"_s, true}},
                                   test::PlistForm::Binary)); // XML cannot hold an escape character
    const QByteArray proc = QFile::encodeName(mac.root() + u"/proc"_s);
    ASSERT_TRUE(makeFolders(proc + "/800"));
    ASSERT_EQ(
        ::symlink(QByteArray(cafe + "/Contents/MacOS/Cafe").constData(), QByteArray(proc + "/800/exe").constData()), 0);
    ASSERT_TRUE(makeFolders(proc + "/801"));
    ASSERT_EQ(::symlink(QFile::encodeName(red + u"/Contents/MacOS/Red"_s).constData(),
                        QByteArray(proc + "/801/exe").constData()),
              0);

    // Caches that would be offered were nothing running: one the first application may well own.
    const QString caches = PathUtil::home() + u"/Library/Caches"_s;
    const QStringList cacheFolders = {caches + u"/com.example.cafe"_s, caches + u"/Google/Chrome"_s};
    for (const QString& folder : cacheFolders) {
        test::writeContent(folder + u"/data.bin"_s, QByteArray(2 * 1024 * 1024, 'x'));
        test::setModifiedTree(folder, test::daysAgo(400));
    }

    LeftOutDisks leftOut;
    QList<RunningApplication> apps;
    {
        const LeftOutDisks::Scope scope(&leftOut);
        apps = RunningApplications::shared()->applications();
    }
    std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    const QString shownCafe = mac.physical(u"/Applications/Caf\uFFFD.app"_s);
    RunningApplication undecodable{std::nullopt, u"Caf\uFFFD"_s, 800, Policy::Regular};
    undecodable.unreadBundle = shownCafe;
    const QList<RunningApplication> expected = {
        undecodable,
        {u"com.example.red"_s, u"Red\\x1B[31mX\\nSecond line\\x07"_s, 801, Policy::Accessory},
    };
    EXPECT_EQ(apps, expected);
    const QString notSearched = shownCafe + u"/Contents/Info.plist — not searched: its path is not valid UTF-8"_s;
    EXPECT_EQ(leftOut.lines(), QStringList{notSearched});
    EXPECT_EQ(BackgroundTasks::backgroundAppsReport(apps, QString()),
              u"1 third-party background apps, 1 place not searched:\n"_s
              u"Red\\x1B[31mX\\nSecond line\\x07 — com.example.red — 0 bytes"_s);

    // The catalogue's analyses, as the window and the self-test run them.
    const TaskAnalysis userCaches = analysisOf(u"storage.userCaches"_s);
    EXPECT_TRUE(userCaches.items.isEmpty());
    EXPECT_EQ(userCaches.warnings,
              (QStringList{u"Held back: no cache is offered while a running app could not be identified (its bundle "_s
                           u"was not read), since any of them may be its own: Caf\uFFFD."_s,
                           u"Apps may start a little slower the first time after clearing."_s, notSearched}));
    EXPECT_EQ(userCaches.leftOut.size(), 1);
    const TaskAnalysis browserCaches = analysisOf(u"storage.browserCaches"_s);
    EXPECT_TRUE(browserCaches.items.isEmpty());
    EXPECT_TRUE(browserCaches.warnings.contains(u"Held back: no browser cache is offered while a running app could "_s
                                                u"not be identified (its bundle was not read), since any of them may "_s
                                                u"be its own: Caf\uFFFD."_s));
    EXPECT_TRUE(
        analysisOf(u"bg.menuBarApps"_s)
            .report.value_or(QString())
            .startsWith(
                u"1 third-party background apps, 1 place not searched:\nRed\\x1B[31mX\\nSecond line\\x07 — "_s));

    // With that application gone, both caches are offered again.
    ASSERT_EQ(::unlink(QByteArray(proc + "/800/exe").constData()), 0);
    ASSERT_EQ(::rmdir(QByteArray(proc + "/800").constData()), 0);
    QStringList offered;
    for (const QString& id : {u"storage.userCaches"_s, u"storage.browserCaches"_s}) {
        for (const CleanupItem& item : analysisOf(id).items)
            offered.append(item.id);
    }
    offered.sort();
    EXPECT_EQ(offered, (QStringList{caches + u"/Google/Chrome"_s, caches + u"/com.example.cafe"_s}));
    for (const QString& folder : cacheFolders)
        QDir(folder).removeRecursively();
}
