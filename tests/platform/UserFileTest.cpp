#include <gtest/gtest.h>

#include <chrono>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/UserFile.h"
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
            {"a regular file", [](const QString&, const QString& file) { writeBytes(file, "[General]\n"); },
             State::Read, {}},
            {"nothing there", [](const QString&, const QString&) {}, State::Absent, {}},
            {"no folder on the way", [](const QString& folder, const QString&) { QDir(folder).removeRecursively(); },
             State::Absent, {}},
            {"a dangling link",
             [](const QString& folder, const QString& file) {
                 ::symlink(encoded(folder + u"/gone"_s), encoded(file));
             },
             State::Unreadable, u"it is a link to a file that does not exist"_s},
            {"a folder on the way that is a dangling link",
             [](const QString& folder, const QString&) {
                 QDir(folder).removeRecursively();
                 ::symlink("/nonexistent-disk/config", encoded(folder));
             },
             State::Unreadable, {}},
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
        EXPECT_EQ(QDir(scratch + u"/config/corvastell"_s).entryList(QDir::AllEntries | QDir::Hidden |
                                                                    QDir::NoDotAndDotDot),
                  QStringList{u"Quillar.conf"_s});
        return QByteArray("done");
    });
    EXPECT_EQ(answer, QByteArray("done"));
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

} // namespace
