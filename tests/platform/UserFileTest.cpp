#include <gtest/gtest.h>

#include <chrono>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/shell/ShellRunner.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/PlistReader.h"
#include "platform/UserFile.h"
#include "platform/linux/ApplicationRegistryLinux.h"
#include "platform/linux/PreferencesLinux.h"
#include "platform/linux/StandardFoldersLinux.h"
#include "support/FixtureFiles.h"
#include "support/FuseProbe.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using State = UserFile::Reading::State;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A path as the system calls take it, alive until the end of the call's expression.
struct Encoded {
    QByteArray bytes;
    operator const char*() const { return bytes.constData(); }
};

Encoded encoded(const QString& path)
{
    return {QFile::encodeName(path)};
}

// A disk that counts what it is asked, mounted at each of the points; why not, when one cannot be.
QByteArray mountProbes(const QStringList& points, std::vector<std::unique_ptr<test::FuseProbe>>& probes)
{
    for (const QString& point : points) {
        QDir().mkpath(point);
        probes.push_back(std::make_unique<test::FuseProbe>(point));
        if (!probes.back()->failure().isEmpty())
            return probes.back()->failure();
    }
    return {};
}

// Every kind of thing that can stand where a user's file is expected, as the user who owns the folder
// (modes bind): what a read makes of it. A pipe or a device that blocked or streamed would hang the case.
TEST(UserFile, OnlyARegularFileWithinItsBoundIsReadAndAbsenceIsSeen)
{
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        struct Case {
            const char* name;
            std::function<void(const QString& folder, const QString& file)> make;
            State state;
            QString reason; // empty: not checked (Read and Absent give none)
        };
        const Case cases[] = {
            {"a regular file",
             [](const QString&, const QString& file) { writeBytes(file, "[General]\n"); },
             State::Read,
             {}},
            {"nothing there", [](const QString&, const QString&) {}, State::Absent, {}},
            {"no folder on the way",
             [](const QString& folder, const QString&) { QDir(folder).removeRecursively(); },
             State::Absent,
             {}},
            {"a dangling link",
             [](const QString& folder, const QString& file) { ::symlink(encoded(folder + u"/gone"_s), encoded(file)); },
             State::Unreadable, u"it is a link to a file that does not exist"_s},
            {"a folder on the way that is a dangling link",
             [](const QString& folder, const QString&) {
                 QDir(folder).removeRecursively();
                 ::symlink("/nonexistent-disk/config", encoded(folder));
             },
             State::Unreadable,
             {}},
            {"a folder on the way that cannot be entered",
             [](const QString& folder, const QString& file) {
                 writeBytes(file, "[General]\n");
                 ::chmod(encoded(folder), 0);
             },
             State::Unreadable, u"Permission denied"_s},
            {"a named pipe", [](const QString&, const QString& file) { ::mkfifo(encoded(file), 0600); },
             State::Unreadable, u"it is a named pipe, not a file"_s},
            {"a link to a device", [](const QString&, const QString& file) { ::symlink("/dev/zero", encoded(file)); },
             State::Unreadable, u"it is a device, not a file"_s},
            {"a folder", [](const QString&, const QString& file) { QDir().mkpath(file); }, State::Unreadable,
             u"it is a folder, not a file"_s},
            {"a link loop", [](const QString&, const QString& file) { ::symlink(encoded(file), encoded(file)); },
             State::Unreadable, u"Too many levels of symbolic links"_s},
            {"larger than the bound",
             [](const QString&, const QString& file) { writeBytes(file, QByteArray(65, 'x')); }, State::Unreadable,
             u"it is larger than 64 bytes"_s},
        };
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString folder = scratch + u"/case"_s + QString::number(n++);
            const QString file = folder + u"/Quillar.conf"_s;
            QDir().mkpath(folder);
            c.make(folder, file);
            const UserFile::Reading reading = UserFile::read(file, 64);
            ::chmod(encoded(folder), 0700);
            EXPECT_EQ(reading.state, c.state) << reading.reason.toStdString();
            if (!c.reason.isEmpty()) {
                EXPECT_EQ(reading.reason, c.reason);
            }
            if (c.state == State::Unreadable) {
                EXPECT_FALSE(reading.reason.isEmpty());
            }
            if (c.state == State::Read) {
                EXPECT_EQ(reading.bytes, "[General]\n");
                EXPECT_EQ(UserFile::identityOf(file), reading.identity);
            }
        }
        return QByteArray("done");
    });
    EXPECT_EQ(answer, QByteArray("done"));
}

// A write replaces the file whole, keeps what the old one was (mode, place behind a link), makes what a
// new home lacks for the user alone, and never replaces what is not a file.
TEST(UserFile, AWriteReplacesTheFileWholeAndKeepsItsModeAndLink)
{
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        // A new home: the folders are made for the user alone, the file too.
        const QString fresh = scratch + u"/config/corvastell/Quillar.conf"_s;
        EXPECT_EQ(UserFile::write(fresh, "a=1\n"), std::nullopt);
        EXPECT_EQ(contents(fresh), "a=1\n");
        struct stat status {};
        EXPECT_EQ(::stat(encoded(scratch + u"/config/corvastell"_s), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(::stat(encoded(fresh), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);

        // An existing file keeps its mode.
        ::chmod(encoded(fresh), 0640);
        EXPECT_EQ(UserFile::write(fresh, "a=2\n"), std::nullopt);
        EXPECT_EQ(::stat(encoded(fresh), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);

        // A linked dotfile is updated where it lives; the link stays.
        const QString linked = scratch + u"/linked.conf"_s;
        ::symlink(encoded(fresh), encoded(linked));
        EXPECT_EQ(UserFile::write(linked, "a=3\n"), std::nullopt);
        EXPECT_TRUE(QFileInfo(linked).isSymLink());
        EXPECT_EQ(contents(fresh), "a=3\n");

        // A link into a folder that is not there (dotfiles on a disk not mounted): nothing is made.
        const QString unmounted = scratch + u"/unmounted.conf"_s;
        ::symlink(encoded(scratch + u"/disk/dotfiles/Quillar.conf"_s), encoded(unmounted));
        EXPECT_EQ(UserFile::write(unmounted, "x"), u"it is a link into a folder that does not exist"_s);
        EXPECT_FALSE(QFileInfo::exists(scratch + u"/disk"_s));

        // What is not a file is never replaced.
        const QString pipe = scratch + u"/pipe.conf"_s;
        ::mkfifo(encoded(pipe), 0600);
        EXPECT_EQ(UserFile::write(pipe, "x"), u"it is a named pipe, not a file"_s);
        EXPECT_TRUE(QFileInfo(pipe).exists() && !QFileInfo(pipe).isFile());

        // A folder the user may not write to: the old file stays, no temporary file is left.
        ::chmod(encoded(scratch + u"/config/corvastell"_s), 0500);
        EXPECT_EQ(UserFile::write(fresh, "a=4\n"), u"Permission denied"_s);
        EXPECT_EQ(contents(fresh), "a=3\n");
        ::chmod(encoded(scratch + u"/config/corvastell"_s), 0700);
        EXPECT_EQ(
            QDir(scratch + u"/config/corvastell"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"Quillar.conf"_s});
        return QByteArray("done");
    });
    EXPECT_EQ(answer, QByteArray("done"));
}

// A change is written only over the file it was worked out from: whatever another program saved or took
// away in between stays as that program left it, and no temporary file is left behind.
TEST(UserFile, AChangeIsWrittenOnlyOverTheBytesItWasWorkedOutFrom)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> before; // nothing: no file
        std::optional<QByteArray> meanwhile;
        bool written;
    };
    const Case cases[] = {
        {"unchanged file", "a=1\n", "a=1\n", true},
        {"still absent", std::nullopt, std::nullopt, true},
        {"saved in place, same size", "a=1\n", "a=2\n", false},
        {"truncated by an editor", "a=1\n", "", false},
        {"grown", "a=1\n", "a=1\nb=2\n", false},
        {"taken away", "a=1\n", std::nullopt, false},
        {"made meanwhile", std::nullopt, "a=9\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString file = scratch.filePath(u"Quillar.conf"_s);
        if (c.before) {
            ASSERT_TRUE(writeBytes(file, *c.before));
        }
        const UserFile::Basis basis = UserFile::Basis::of(UserFile::read(file, 1024));
        QFile::remove(file);
        if (c.meanwhile) {
            ASSERT_TRUE(writeBytes(file, *c.meanwhile));
        }

        const UserFile::Replacement done = UserFile::replace(file, basis, "changed\n");
        EXPECT_EQ(done.written(), c.written) << done.error.toStdString();
        EXPECT_EQ(done.changed(), !c.written);
        const QByteArray expected = c.written ? QByteArray("changed\n") : c.meanwhile.value_or("<unreadable>");
        EXPECT_EQ(contents(file), expected);
        EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  QFileInfo::exists(file) ? 1 : 0);
    }
}

// Root writing in another user's home (a run with that user's HOME) leaves what it makes to that user, so
// that the user's own runs can write it later; an existing file keeps its owner.
TEST(UserFile, RootWritingInAnotherUsersHomeLeavesTheFilesToThatUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const QString home = QDir::tempPath() + u"/quillar-userfile-home-"_s + QString::number(::getpid());
    QDir(home).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(home));
    constexpr uid_t kUser = 65534;
    ASSERT_EQ(::chown(encoded(home), kUser, kUser), 0);
    const QString file = home + u"/.local/share/Quillar/history.json"_s;
    EXPECT_EQ(UserFile::write(file, "[]"), std::nullopt);
    for (const QString& made :
         {home + u"/.local"_s, home + u"/.local/share"_s, home + u"/.local/share/Quillar"_s, file}) {
        struct stat status {};
        ASSERT_EQ(::stat(encoded(made), &status), 0) << made.toStdString();
        EXPECT_EQ(status.st_uid, kUser) << made.toStdString();
        EXPECT_EQ(status.st_gid, kUser) << made.toStdString();
    }
    EXPECT_EQ(UserFile::write(file, "[1]"), std::nullopt);
    struct stat status {};
    ASSERT_EQ(::stat(encoded(file), &status), 0);
    EXPECT_EQ(status.st_uid, kUser);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    QDir(home).removeRecursively();
}

// A full disk, the moment people reach for a cleaner: the write fails with the reason, the old file is
// whole and no temporary file is left behind.
TEST(UserFile, AWriteOnAFullDiskLeavesTheOldFileWhole)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString disk = scratch + u"/disk"_s;
        QDir().mkpath(disk);
        if (::mount("tmpfs", encoded(disk), "tmpfs", 0, "size=64k") != 0)
            return "skip: no tmpfs";
        const QString file = disk + u"/history.json"_s;
        const QByteArray old(8000, 'o');
        EXPECT_EQ(UserFile::write(file, old), std::nullopt);
        // Fill what is left.
        writeBytes(disk + u"/filler"_s, QByteArray(128 * 1024, 'f'));
        EXPECT_EQ(UserFile::write(file, QByteArray(20000, 'n')), u"No space left on device"_s);
        EXPECT_EQ(contents(file), old);
        EXPECT_EQ(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{u"filler"_s, u"history.json"_s}));
        return "done";
    });
    if (answer && answer->startsWith("skip"))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer, QByteArray("done"));
}

// A lock that is not a file is a clear error at once, never a wait without end; a held lock is waited
// for within the bound only.
TEST(UserFile, ALockIsAFileOfItsOwnOrAClearError)
{
    const QString folder = QDir::tempPath() + u"/quillar-userfile-lock-"_s + QString::number(::getpid());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString lockPath = folder + u"/Quillar.conf.lock"_s;

    QDir().mkpath(lockPath);
    UserFile::Lock onFolder(lockPath, std::chrono::seconds(30));
    EXPECT_FALSE(onFolder.isHeld());
    EXPECT_EQ(onFolder.error(), u"its lock file %1 is a folder, not a file"_s.arg(lockPath));
    QDir(lockPath).removeRecursively();

    ::mkfifo(encoded(lockPath), 0600);
    UserFile::Lock onPipe(lockPath, std::chrono::seconds(30));
    EXPECT_FALSE(onPipe.isHeld());
    EXPECT_EQ(onPipe.error(), u"its lock file %1 is a named pipe, not a file"_s.arg(lockPath));
    ::unlink(encoded(lockPath));

    {
        UserFile::Lock first(lockPath, std::chrono::milliseconds(0));
        EXPECT_TRUE(first.isHeld()) << first.error().toStdString();
        UserFile::Lock second(lockPath, std::chrono::milliseconds(50));
        EXPECT_FALSE(second.isHeld());
        EXPECT_EQ(second.error(), u"another Quillar process holds its lock file %1"_s.arg(lockPath));
    }
    UserFile::Lock after(lockPath, std::chrono::milliseconds(0));
    EXPECT_TRUE(after.isHeld());
    QDir(folder).removeRecursively();
}

// Every place the product reads a file of, with a disk that may not answer there: the read ends without
// a single request to that disk, says why, and names the place to the analysis. The disk counts what it is
// asked, so no timing is needed to see that it was never looked at.
TEST(UserFile, NoReadTouchesADiskThatMayNotAnswer)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString home = PathUtil::home();
        const QString system = scratch + u"/system"_s; // the system's folders, as a system root maps them
        const QString share = scratch + u"/share"_s;   // a network share the user links files from
        const QString settings = home + u"/.config/corvastell"_s;
        const QStringList points = {settings,
                                    share,
                                    system + u"/Applications"_s,
                                    home + u"/Applications"_s,
                                    home + u"/Library/Preferences"_s,
                                    system + u"/Library/Preferences"_s};
        std::vector<std::unique_ptr<test::FuseProbe>> probes;
        if (const QByteArray failure = mountProbes(points, probes); !failure.isEmpty())
            return "skip: " + failure;
        const QString linked = home + u"/.config/other/Quillar.conf"_s;
        const QString agent = home + u"/Library/LaunchAgents/com.example.sync.plist"_s;
        QDir().mkpath(home + u"/.config/other"_s);
        QDir().mkpath(home + u"/Library/LaunchAgents"_s);
        ::symlink(encoded(share + u"/Quillar.conf"_s), encoded(linked));
        ::symlink(encoded(share + u"/com.example.sync.plist"_s), encoded(agent));

        QStringList lines;
        LeftOutDisks leftOut;
        {
            const LeftOutDisks::Scope scope(&leftOut);
            const auto reading = [&](const QString& what, const QString& path) {
                const UserFile::Reading r = UserFile::read(path, 1 << 20);
                lines.append(what + u": "_s + (r.state == State::Unreadable ? r.reason : u"read or absent"_s));
            };
            reading(u"settings"_s, settings + u"/Quillar.conf"_s);
            reading(u"linked settings"_s, linked);
            lines.append(u"identity: "_s +
                         (UserFile::identityOf(settings + u"/Quillar.conf"_s) ? u"some"_s : u"none"_s));
            lines.append(u"write: "_s + UserFile::write(settings + u"/Quillar.conf"_s, "a=1\n").value_or(u"written"_s));
            lines.append(u"linked write: "_s + UserFile::write(linked, "a=1\n").value_or(u"written"_s));
            const UserFile::Lock lock(settings + u"/Quillar.conf.lock"_s, std::chrono::milliseconds(0));
            lines.append(u"lock: "_s + (lock.isHeld() ? u"held"_s : QString(lock.error()).replace(home, u"~"_s)));

            for (const QString& folder : {system + u"/Applications"_s, u"~/Applications"_s}) {
                const ApplicationRegistryLinux registry({folder}, std::chrono::milliseconds(0));
                lines.append(u"applications: installed "_s +
                             (registry.isInstalled(u"com.example.Gone"_s) ? u"yes"_s : u"no"_s) + u", "_s +
                             registry.notRead().join(u"; "_s));
            }
            // The user's folder on the disk, then every user's folder (the user's own file absent).
            const PreferencesLinux userOnDisk(home + u"/Library/Preferences"_s, scratch + u"/none"_s);
            const PreferencesLinux systemOnDisk(scratch + u"/none"_s, system + u"/Library/Preferences"_s);
            for (const PreferencesLinux* preferences : {&userOnDisk, &systemOnDisk})
                lines.append(u"preference: "_s +
                             preferences->lookup(u"com.apple.finder"_s, u"AppleShowAllFiles"_s).unreadable);
            lines.append(u"linked plist: "_s + PlistReader::readAtPhysicalPath(agent).reason);
        }
        for (size_t i = 0; i < probes.size(); ++i)
            lines.append(PathUtil::abbreviate(points[qsizetype(i)]) + u" asked "_s +
                         QString::number(probes[i]->requests()));
        lines.append(leftOut.lines());
        return lines.join(u'\n').replace(scratch, u"<scratch>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    const QString far = u"a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    const QString onDisk = u"it lies on "_s + far;
    const QString config = u"~/.config/corvastell"_s;
    const QString linkedFar = u"it is a link to <scratch>/share/Quillar.conf on "_s + far;
    const QStringList expected = {
        u"settings: "_s + onDisk,
        u"linked settings: "_s + linkedFar,
        u"identity: none"_s,
        u"write: "_s + onDisk,
        u"linked write: "_s + linkedFar,
        u"lock: its lock file ~/.config/corvastell/Quillar.conf.lock cannot be opened: "_s + onDisk,
        u"applications: installed yes, <scratch>/system/Applications — not searched: "_s + far,
        u"applications: installed yes, ~/Applications — not searched: "_s + far,
        u"preference: ~/Library/Preferences/com.apple.finder.plist cannot be read: "_s + onDisk,
        u"preference: <scratch>/system/Library/Preferences/com.apple.finder.plist cannot be read: "_s + onDisk,
        u"linked plist: it is a link to <scratch>/share/com.example.sync.plist on "_s + far,
        config + u" asked 0"_s,
        u"<scratch>/share asked 0"_s,
        u"<scratch>/system/Applications asked 0"_s,
        u"~/Applications asked 0"_s,
        u"~/Library/Preferences asked 0"_s,
        u"<scratch>/system/Library/Preferences asked 0"_s,
    };
    const QStringList got = QString::fromUtf8(*answer).split(u'\n');
    EXPECT_EQ(got.mid(0, expected.size()).join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    // Each place is named to the analysis, once.
    const QStringList named = got.mid(expected.size());
    for (const QString& place : {config + u"/Quillar.conf"_s, u"<scratch>/system/Applications"_s, u"~/Applications"_s,
                                 u"~/Library/Preferences/com.apple.finder.plist"_s,
                                 u"<scratch>/system/Library/Preferences/com.apple.finder.plist"_s,
                                 u"~/Library/LaunchAgents/com.example.sync.plist"_s})
        EXPECT_EQ(named.filter(place + u" — not searched: "_s).size(), 1) << place.toStdString() << "\n"
                                                                          << named.join(u'\n').toStdString();
}

// Folders made, tools looked up and the temporary folder, with a disk that may not answer at the history
// folder, at the first folder of the tool search path and at $TMPDIR: nothing waits, the disk is never
// asked, each place is named, and a tool that may be on the disk is "not checked", never "not installed".
TEST(UserFile, NoFolderMadeToolLookedUpOrTemporaryFolderTouchesADiskThatMayNotAnswer)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString system = scratch + u"/system"_s;
        const QString temporary = scratch + u"/temporary"_s;
        qputenv("QUILLAR_SYSTEM_ROOT", encoded(system).bytes);
        qputenv("TMPDIR", encoded(temporary).bytes);
        StandardFoldersLinux folders;
        const QString support = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Quillar"_s;
        const QStringList points = {support, system + u"/opt/homebrew/bin"_s, temporary};
        std::vector<std::unique_ptr<test::FuseProbe>> probes;
        if (const QByteArray failure = mountProbes(points, probes); !failure.isEmpty())
            return "skip: " + failure;
        // A tool in a later folder of the search path is still found.
        QDir().mkpath(system + u"/usr/bin"_s);
        const QString tool = system + u"/usr/bin/quillar-probe-tool"_s;
        writeBytes(tool, "#!/bin/sh\n");
        ::chmod(encoded(tool), 0755);

        QStringList lines;
        LeftOutDisks leftOut;
        {
            const LeftOutDisks::Scope scope(&leftOut);
            lines.append(u"history folder: "_s +
                         (UserFile::makeFolders(support + u"/more"_s) ? u"made"_s : UserFile::errorText(errno)));
            lines.append(u"application support: "_s +
                         (folders.applicationSupport() == support ? u"same"_s : u"other"_s));
            lines.append(u"history: "_s + UserFile::write(support + u"/history.json"_s, "[]").value_or(u"written"_s));
            lines.append(u"tool: "_s + ShellRunner::lookUp(u"quillar-probe-tool"_s).path.value_or(u"none"_s));
            lines.append(u"brew: "_s + ShellRunner::run(u"brew"_s, {}, ShellRunner::Timeout(10)).failureDescription());
            lines.append(u"temporary: "_s + (folders.temporary() == temporary ? u"on the disk"_s : u"elsewhere"_s));
        }
        QStringList asked;
        for (const auto& probe : probes)
            asked.append(QString::number(probe->requests()));
        lines.append(u"asked "_s + asked.join(u", "_s));
        lines.append(leftOut.lines());
        return lines.join(u'\n')
            .replace(scratch, u"<scratch>"_s)
            .replace(support, u"<support>"_s)
            .replace(PathUtil::abbreviate(support), u"<support>"_s)
            .toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    const QString far = u"a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    const QStringList expected = {
        u"history folder: "_s + UserFile::errorText(EREMOTE),
        u"application support: same"_s,
        u"history: it lies on "_s + far,
        u"tool: /usr/bin/quillar-probe-tool"_s,
        u"brew: brew was not checked: /opt/homebrew/bin lies on "_s + far,
        u"temporary: elsewhere"_s,
        u"asked 0, 0, 0"_s,
    };
    const QStringList got = QString::fromUtf8(*answer).split(u'\n');
    EXPECT_EQ(got.mid(0, expected.size()), expected) << got.join(u'\n').toStdString();
    const QStringList named = got.mid(expected.size());
    for (const QString& place : {u"<support>"_s, u"/opt/homebrew/bin"_s, u"<scratch>/temporary"_s})
        EXPECT_EQ(named.filter(QRegularExpression(u"^"_s + QRegularExpression::escape(place) + u" — not searched: "_s))
                      .size(),
                  1)
            << place.toStdString() << "\n"
            << named.join(u'\n').toStdString();
}

} // namespace
