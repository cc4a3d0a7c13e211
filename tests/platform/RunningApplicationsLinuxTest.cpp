#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/linux/RunningApplicationsLinux.h"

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
