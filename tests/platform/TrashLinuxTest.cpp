/*
 * Tests TrashLinux::moveToTrash against the freedesktop Trash layout. Each item moves into files/
 * of the home Trash or of a Trash on its own disk, and a three-line .trashinfo record goes into
 * info/. The helpers read back records, modes and folder sizes, so each test compares what is on
 * disk with what a file manager would restore. TrashLinuxTest points XDG_DATA_HOME into a
 * temporary folder and puts it and the current folder back afterwards. The disk tests run inside
 * test::runWithOwnMounts, mount tmpfs folders and return one text report that is compared whole
 * against the expected lines.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/FileWalker.h"
#include "platform/Mounts.h"
#include "platform/PathUtil.h"
#include "platform/TrashFolders.h"
#include "platform/linux/TrashLinux.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// QFile::encodeName gives the same bytes Qt's own file calls use, so POSIX calls and byte
// comparisons agree with QFile and QDir.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so a missing record makes recordedPath fail its
    // format checks instead of stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString& path)
{
    struct stat st {};
    // lstat reports a link's own mode rather than its target's. Only the permission, sticky and
    // set-id bits are kept, so results compare directly with 0700 or 01777, and -1 means the path
    // is missing.
    return ::lstat(native(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

int entryCount(const QString& folder)
{
    // Hidden and system entries count, without . and .., so dot-named items and dangling links are
    // not missed.
    return int(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size());
}

// The restore record of an item in files/ of a freedesktop trash, split into its lines.
QList<QByteArray> recordLines(const QString& location)
{
    // A location is <trash>/files/<name>, so two path() steps climb to the Trash root:
    // /d/Trash/files/a.txt gives /d/Trash and the record /d/Trash/info/a.txt.trashinfo.
    const QString trash = QFileInfo(QFileInfo(location).path()).path();
    // A well-formed record ends in a newline, so splitting yields four pieces, the last one empty.
    return contentOf(trash + u"/info/"_s + QFileInfo(location).fileName() + u".trashinfo"_s).split('\n');
}

// The original path a record names, decoded the way file managers decode it; empty when the record is
// not exactly the three lines of the format.
QByteArray recordedPath(const QString& location)
{
    // Static so it is built once; the date must have whole seconds and no time zone.
    static const QRegularExpression date(u"^DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"_s);
    const QList<QByteArray> lines = recordLines(location);
    // Any extra key, reordered line, missing final newline or wrong header makes the record count
    // as unreadable.
    if (lines.size() != 4 || lines[0] != "[Trash Info]" || !lines[1].startsWith("Path=") ||
        !date.match(QString::fromLatin1(lines[2])).hasMatch() || !lines[3].isEmpty())
        return {};
    // mid(5) drops "Path="; a name like a%41b.txt must have been written as a%2541b.txt, or
    // decoding would turn it into aAb.txt.
    return QByteArray::fromPercentEncoding(lines[1].mid(5));
}

// Points the XDG data folder (where the home trash lives) at a folder of the test's own.
class TrashLinuxTest : public ::testing::Test {
protected:
    // ASSERT in SetUp ends the test before any move if the temporary folder could not be made;
    // dataHome is not created here, so the first test sees the move create it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.path();
        // Saved so TearDown can hand the next test the value this process started with.
        m_previousData = qEnvironmentVariable("XDG_DATA_HOME");
        dataHome = base + u"/data"_s;
        ::setenv("XDG_DATA_HOME", native(dataHome).constData(), 1);
        // Saved because one test changes the current folder to catch folders made by relative
        // paths.
        m_previousCurrent = QDir::currentPath();
    }
    // Runs before m_dir is destroyed, so the environment no longer names the folder by the time it
    // is removed.
    void TearDown() override
    {
        ::setenv("XDG_DATA_HOME", native(m_previousData).constData(), 1);
        QDir::setCurrent(m_previousCurrent);
    }

    // The home Trash's files/ folder under the redirected data folder.
    QString trashFiles() const { return dataHome + u"/Trash/files"_s; }

    QString base;
    QString dataHome;

private:
    // Destroyed after TearDown, removing the whole tree the test made, including any Trash inside
    // it.
    QTemporaryDir m_dir;
    QString m_previousData;
    QString m_previousCurrent;
};

// If the Trash path were built from an empty or relative data folder, mkdir of "files" or "info"
// would land in the current folder, which is why the scratch folder is made current and checked at
// the end.
TEST_F(TrashLinuxTest, MovesItemsIntoTheHomeTrashEvenWhenItsFolderIsMissing)
{
    // The data folder does not exist yet, and the current folder is one where a stray "files" folder
    // would show up.
    const QString scratch = base + u"/cwd"_s;
    test::makeFolder(scratch);
    ASSERT_TRUE(QDir::setCurrent(scratch));
    // The move itself has to create the data folder and the Trash below it.
    ASSERT_FALSE(QFileInfo::exists(dataHome));

    test::writeFile(base + u"/items/report.txt"_s, 100);
    test::writeFile(base + u"/items/Folder/inside.bin"_s, 100);
    TrashLinux trash;
    // Both a plain file and a whole folder must move as one rename, contents included.
    for (const QString& name : {u"report.txt"_s, u"Folder"_s}) {
        const Trash::Result result = trash.moveToTrash(base + u"/items/"_s + name);
        ASSERT_TRUE(result.ok) << name.toStdString() << ": " << result.message.toStdString();
        // A name that is free in files/ is kept unchanged.
        EXPECT_EQ(result.location, trashFiles() + u'/' + name);
        EXPECT_FALSE(test::existsNoFollow(base + u"/items/"_s + name));
        EXPECT_TRUE(test::existsNoFollow(result.location));
        // The record holds the full absolute original path, byte for byte.
        EXPECT_EQ(recordedPath(result.location), native(base + u"/items/"_s + name)) << name.toStdString();
    }
    EXPECT_TRUE(QFile::exists(trashFiles() + u"/Folder/inside.bin"_s));
    // Checked after both moves, so neither one wrote anything relative to the current folder.
    EXPECT_TRUE(QDir(scratch).isEmpty()); // nothing landed in ./files or ./info
    // Every folder the move made is the user's alone.
    for (const QString& folder : {dataHome, dataHome + u"/Trash"_s, trashFiles(), dataHome + u"/Trash/info"_s})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
}

// A relative data folder means nothing: the home trash is then ~/.local/share/Trash.
TEST_F(TrashLinuxTest, ARelativeDataFolderIsIgnored)
{
    ::setenv("XDG_DATA_HOME", "rel/data", 1);
    test::writeFile(base + u"/items/note.txt"_s, 100);
    // The test writes into the user's real home Trash, so it removes both the item and its record
    // at the end.
    const QString homeTrash = PathUtil::home() + u"/.local/share/Trash"_s;
    const Trash::Result result = TrashLinux().moveToTrash(base + u"/items/note.txt"_s);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // Only the start is checked because the real Trash may already hold a note.txt, and this item
    // would then need a name of its own.
    EXPECT_TRUE(result.location.startsWith(homeTrash + u"/files/note.txt"_s)) << result.location.toStdString();
    EXPECT_EQ(recordedPath(result.location), native(base + u"/items/note.txt"_s));
    // Removes the item and then its record, so the user's real Trash is left as it was.
    QFile::remove(result.location);
    QFile::remove(homeTrash + u"/info/"_s + QFileInfo(result.location).fileName() + u".trashinfo"_s);
}

// Whatever bytes a name holds, its record reads back as the exact original path, and putting the item
// back where the record says restores the same bytes; names too long for a record, or already in the
// Trash, get names of their own in files/.
TEST_F(TrashLinuxTest, EveryNameComesBackExactlyByItsRecord)
{
    // é is two bytes in UTF-8, which makes a name whose bytes outnumber its characters.
    const QString eAcute = QString::fromUtf8("\xc3\xa9");
    // "%" must be escaped in the record, "a%41b" must not decode to "aAb", a newline must not
    // split the record, and the leading dashes must stay part of a name. 255 n's plus ".trashinfo"
    // is 265 bytes, over the usual 255-byte name limit, while 245 plus 10 is exactly 255. Repeats
    // collide in files/.
    const QStringList names = {
        u"100% done.txt"_s,
        u"a%41b.txt"_s,
        u"new\nline.txt"_s,
        u"-rf --no-preserve-root"_s,
        QString(255, u'n'),            // its record's name would be 265 bytes
        eAcute.repeated(127) + u"x"_s, // 255 bytes, two to a character
        QString(245, u'f'),            // the longest that fits as it is ...
        QString(245, u'f'),            // ... and once more, already in the Trash
        QString(255, u'n'),
        u"same.txt"_s,
        u"same.txt"_s,
        u"%41 folder"_s,
    };
    TrashLinux trash;
    QStringList originals;
    QStringList locations;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Each item gets its own numbered folder, so repeated names are distinct originals that
        // still collide in files/.
        const QString original = base + u"/items/"_s + QString::number(i) + u'/' + names[i];
        // Names ending in "folder" become folders holding inside.txt, which tests a folder whose
        // name starts with a percent escape.
        if (names[i].endsWith(u"folder"_s))
            test::writeContent(original + u"/inside.txt"_s, QByteArray::number(i));
        else
            test::writeContent(original, "content " + QByteArray::number(i));
        const Trash::Result result = trash.moveToTrash(original);
        ASSERT_TRUE(result.ok) << i << ": " << result.message.toStdString();
        EXPECT_FALSE(test::existsNoFollow(original)) << i;
        const QByteArray name = native(QFileInfo(result.location).fileName());
        // 245 bytes keeps the record's name, which adds ".trashinfo", within 255 bytes.
        EXPECT_LE(name.size(), 245) << i;
        // Shortening the é name must not cut inside a character. 122 é's fill 244 bytes, so
        // keeping 245 would split the 123rd; the broken byte would come back from the UTF-8 round
        // trip as a replacement character and the bytes would differ.
        EXPECT_EQ(QString::fromUtf8(name).toUtf8(), name) << i << ": not cut inside a character";
        // Even when the name in files/ is shortened or changed, the record still holds the full
        // original path.
        EXPECT_EQ(recordedPath(result.location), native(original)) << i;
        // A repeated name must get a location of its own, never overwrite the earlier one.
        EXPECT_FALSE(locations.contains(result.location)) << i;
        originals.append(original);
        locations.append(result.location);
    }
    // One entry per item in each folder, so no temporary or partial files are left behind.
    EXPECT_EQ(entryCount(trashFiles()), names.size());
    EXPECT_EQ(entryCount(dataHome + u"/Trash/info"_s), names.size());

    // Put back as a file manager does: by the record's path alone.
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Renaming straight to the decoded record path shows the record alone is enough to
        // restore; the numbered parent folders are still there.
        ASSERT_EQ(::rename(native(locations[i]).constData(), recordedPath(locations[i]).constData()), 0) << i;
        // For folders, the content check looks at inside.txt, since the folder itself has no
        // content to compare.
        const QString restored = names[i].endsWith(u"folder"_s) ? originals[i] + u"/inside.txt"_s : originals[i];
        EXPECT_EQ(contentOf(restored),
                  names[i].endsWith(u"folder"_s) ? QByteArray::number(i) : "content " + QByteArray::number(i))
            << i;
    }
}

// A link to a folder, a dangling link, and a second link with the first one's name in another
// folder.
TEST_F(TrashLinuxTest, TrashesLinksAsLinksAndKeepsTheirTargets)
{
    test::writeFile(base + u"/target/keep.bin"_s, 100);
    test::makeSymlink(base + u"/target"_s, base + u"/link-to-folder"_s);
    test::makeSymlink(u"/nonexistent/target"_s, base + u"/dangling"_s);
    test::makeFolder(base + u"/second"_s);
    test::makeSymlink(base + u"/target"_s, base + u"/second/link-to-folder"_s);

    TrashLinux trash;
    QStringList locations;
    for (const QString& path :
         {base + u"/link-to-folder"_s, base + u"/dangling"_s, base + u"/second/link-to-folder"_s}) {
        const Trash::Result result = trash.moveToTrash(path);
        ASSERT_TRUE(result.ok) << path.toStdString() << ": " << result.message.toStdString();
        EXPECT_FALSE(test::existsNoFollow(path));
        struct stat st {};
        // lstat checks the trashed entry itself, so a link replaced by a copy of its target would
        // fail.
        ASSERT_EQ(::lstat(native(result.location).constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << result.location.toStdString();
        EXPECT_EQ(recordedPath(result.location), native(path)) << path.toStdString();
        locations.append(result.location);
    }
    // Both links are named link-to-folder, so the second one must get a different name in files/.
    EXPECT_NE(locations[0], locations[2]); // two links of the same name both keep their place
    // The target's contents are untouched, so trashing the link did not follow it.
    EXPECT_TRUE(QFile::exists(base + u"/target/keep.bin"_s));
}

// An item already in the Trash, the Trash's info folder and the data folder holding the Trash are
// each refused.
TEST_F(TrashLinuxTest, WhatIsInTheTrashOrHoldsItStaysWhereItIs)
{
    TrashLinux trash;
    test::writeFile(base + u"/first.txt"_s, 10);
    const Trash::Result first = trash.moveToTrash(base + u"/first.txt"_s);
    ASSERT_TRUE(first.ok) << first.message.toStdString();

    for (const QString& path : {first.location, dataHome + u"/Trash/info"_s, dataHome}) {
        const Trash::Result again = trash.moveToTrash(path);
        EXPECT_FALSE(again.ok) << path.toStdString();
        EXPECT_FALSE(again.message.isEmpty()) << path.toStdString();
        // A refused move leaves its path in place, including the folder that holds the Trash.
        EXPECT_TRUE(test::existsNoFollow(path)) << path.toStdString();
    }
    // Still one entry each, so the refusals made neither a file nor a record.
    EXPECT_EQ(entryCount(trashFiles()), 1);
    EXPECT_EQ(entryCount(dataHome + u"/Trash/info"_s), 1);
}

// Each case fails for that item alone, quickly, with the reason, the item where it was and no record
// left: run where permissions count.
TEST_F(TrashLinuxTest, AFailedMoveLeavesTheItemInPlaceAndNoRecord)
{
    // A missing item fails with its errno in error rather than only a message.
    TrashLinux trash;
    const Trash::Result missing = trash.moveToTrash(base + u"/missing"_s);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);

    // The callback gets a scratch folder and returns bytes. chmod 0555 only blocks a process that
    // permission checks apply to, which is why the cases run here.
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        // prepare gets the item path and the Trash root, and runs after both exist, just before
        // the move.
        struct Case {
            QString name;
            std::function<void(const QString& item, const QString& trash)> prepare;
        };
        // 0555 keeps reading and searching but removes writing, so nothing can be renamed out of
        // the folder or created in it.
        const auto seal = [](const QString& folder) { ::chmod(native(folder).constData(), 0555); };
        const QList<Case> cases = {
            {u"sealed folder"_s, [&](const QString& item, const QString&) { seal(QFileInfo(item).path()); }},
            {u"link in sealed folder"_s,
             [&](const QString& item, const QString&) {
                 // The item becomes a dangling link in a sealed folder, so a link is refused the
                 // same way a file is.
                 QFile::remove(item);
                 QFile::link(u"/nonexistent"_s, item);
                 seal(QFileInfo(item).path());
             }},
            {u"read-only info"_s, [&](const QString&, const QString& trash) { seal(trash + u"/info"_s); }},
            {u"read-only files"_s, [&](const QString&, const QString& trash) { seal(trash + u"/files"_s); }},
            {u"record too big to write"_s,
             [](const QString&, const QString&) {
                 // Over the limit a write fails with EFBIG instead of ending the process.
                 ::signal(SIGXFSZ, SIG_IGN);
                 // With a 16-byte limit on file size, the record's header line alone is too long,
                 // so writing the .trashinfo fails with EFBIG.
                 const struct rlimit small = {16, 16};
                 ::setrlimit(RLIMIT_FSIZE, &small);
             }},
        };
        QStringList lines;
        for (qsizetype i = 0; i < cases.size(); ++i) {
            // Each case gets its own data folder and Trash, so one case's sealed folder or limit
            // never reaches the next; the number shows in the expected messages, for example data2
            // for read-only info.
            const QString data = scratch + u"/data"_s + QString::number(i);
            const QString trashRoot = data + u"/Trash"_s;
            ::setenv("XDG_DATA_HOME", native(data).constData(), 1);
            for (const QString& part : {u"/files"_s, u"/info"_s})
                QDir().mkpath(trashRoot + part);
            const QString item = scratch + u"/items"_s + QString::number(i) + u"/item.txt"_s;
            // The item's folder is made before writing, since writeContent is only given the file
            // path.
            QDir().mkpath(QFileInfo(item).path());
            test::writeContent(item, "precious");
            struct rlimit before {};
            ::getrlimit(RLIMIT_FSIZE, &before);
            // The size limit saved just before comes back right after the move, so building the
            // report line and the next case are not limited.
            cases[i].prepare(item, trashRoot);
            const Trash::Result result = TrashLinux().moveToTrash(item);
            ::setrlimit(RLIMIT_FSIZE, &before);
            // When error is set, its errno name is shown; otherwise the message is shown with the
            // scratch path replaced, so the expected text stays fixed.
            lines.append(u"%1: ok %2, reason %3, in place %4, records %5, files %6"_s.arg(cases[i].name)
                             .arg(result.ok)
                             .arg(result.error != 0 ? QString::fromLatin1(strerrorname_np(result.error))
                                                    : QString(result.message).replace(scratch, u"<scratch>"_s))
                             .arg(test::existsNoFollow(item))
                             .arg(entryCount(trashRoot + u"/info"_s))
                             .arg(entryCount(trashRoot + u"/files"_s)));
        }
        // One line per case, in case order, for a single comparison.
        return lines.join(u'\n').toUtf8();
    });
    // With no value, the callback's bytes never came back.
    ASSERT_TRUE(answer.has_value());
    // Failures on the item's side carry an errno, and failures on the Trash's side carry a message
    // naming the folder. Every case ends with the item in place and nothing in files/ or info/.
    EXPECT_EQ(QString::fromUtf8(*answer).toStdString(),
              "sealed folder: ok 0, reason EACCES, in place 1, records 0, files 0\n"
              "link in sealed folder: ok 0, reason EACCES, in place 1, records 0, files 0\n"
              "read-only info: ok 0, reason the Trash cannot be used (<scratch>/data2/Trash/info: Permission denied), "
              "in place 1, records 0, files 0\n"
              "read-only files: ok 0, reason the Trash cannot be used (<scratch>/data3/Trash/files: Permission "
              "denied), in place 1, records 0, files 0\n"
              "record too big to write: ok 0, reason the Trash cannot be used (<scratch>/data4/Trash/info: File too "
              "large), in place 1, records 0, files 0");
}

// The path a disk's record names, put back together the way file managers do: a relative path is
// below the top of the disk the Trash is on, wherever that disk is mounted now.
QByteArray restorePath(const QString& location, const QString& top)
{
    // An absolute path is kept and a relative one is joined below top; an empty result stays
    // empty, so a bad record never reads as the top of the disk.
    const QByteArray recorded = recordedPath(location);
    return recorded.startsWith('/') || recorded.isEmpty() ? recorded : native(top) + '/' + recorded;
}

// Items on another disk go to the Trash at the top of that disk, are never copied, and are put back
// by their records wherever the disk is mounted later; that Trash is then what Empty Trash lists and
// what walks stay out of.
TEST(TrashLinuxDisks, AnItemOnAnotherDiskGoesToThatDisksOwnTrash)
{
    // A callback result starting with "skip: " means mounts were unavailable and becomes
    // GTEST_SKIP below.
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        // name is the mount folder under scratch, options are the tmpfs options, and prepare, when
        // set, shapes the disk's top after the item is written.
        struct Disk {
            QString name;
            QString options;
            std::function<void(const QString& top)> prepare;
        };
        // The uid as text, for the .Trash-<uid> and .Trash/<uid> names.
        const QString uid = QString::number(::getuid());
        // mkdir's mode is cut by the umask, so chmod sets the exact bits, sticky and
        // world-writable included.
        const auto makeShared = [](const QString& path, mode_t mode) {
            ::mkdir(native(path).constData(), 0700);
            ::chmod(native(path).constData(), mode);
        };
        // Cases: no Trash yet; a sticky shared .Trash; a shared .Trash without the sticky bit; a
        // .Trash that is a link; a .Trash-<uid> that is a link; a .Trash-<uid> that is a file; a
        // world-writable .Trash/<uid> beside a blocked .Trash-<uid>; a 64k disk filled up; a
        // read-only remount.
        const QList<Disk> disks = {
            {u"plain"_s, u"mode=0755"_s, {}},
            {u"shared"_s, u"mode=0755"_s, [&](const QString& top) { makeShared(top + u"/.Trash"_s, 01777); }},
            {u"unsticky"_s, u"mode=0755"_s, [&](const QString& top) { makeShared(top + u"/.Trash"_s, 0777); }},
            {u"linked"_s, u"mode=0755"_s,
             [&](const QString& top) {
                 makeShared(top + u"/elsewhere"_s, 01777);
                 // The link points into a sticky, world-writable folder, yet the expected result
                 // falls back to .Trash-<uid> and leaves elsewhere empty.
                 QFile::link(top + u"/elsewhere"_s, top + u"/.Trash"_s);
             }},
            {u"own-linked"_s, u"mode=0755"_s,
             [&](const QString& top) {
                 ::mkdir(native(top + u"/decoy"_s).constData(), 0700);
                 // The decoy is a real folder owned by the user, yet the move must fail with
                 // ENOTDIR rather than follow the link.
                 QFile::link(top + u"/decoy"_s, top + u"/.Trash-"_s + uid);
             }},
            {u"blocked"_s, u"mode=0755"_s,
             [&](const QString& top) { test::writeContent(top + u"/.Trash-"_s + uid, "not a folder"); }},
            {u"shared-open"_s, u"mode=0755"_s,
             [&](const QString& top) {
                 makeShared(top + u"/.Trash"_s, 01777);
                 // The per-user folder inside the shared .Trash is world-writable, so it is
                 // refused, and the file at .Trash-<uid> blocks the fallback too.
                 makeShared(top + u"/.Trash/"_s + uid, 0777);
                 test::writeContent(top + u"/.Trash-"_s + uid, "not a folder");
             }},
            {u"full"_s, u"size=64k,mode=0755"_s,
             [](const QString& top) {
                 // Writes 4096-byte blocks until a write or flush falls short, leaving the 64k
                 // tmpfs with no room for a record.
                 QFile filler(top + u"/filler"_s);
                 if (filler.open(QIODevice::WriteOnly))
                     while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
                     }
             }},
            {u"read-only"_s, u"mode=0755"_s,
             [](const QString& top) {
                 ::mount(nullptr, native(top).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
             }},
        };
        ::setenv("XDG_DATA_HOME", native(scratch + u"/data"_s).constData(), 1);
        QStringList lines;
        QStringList trashed;
        for (const Disk& disk : disks) {
            const QString top = scratch + u'/' + disk.name;
            ::mkdir(native(top).constData(), 0700);
            // A fresh tmpfs per disk makes each one a separate mount, whose top is where its Trash
            // belongs.
            if (::mount("tmpfs", native(top).constData(), "tmpfs", 0, native(disk.options).constData()) != 0)
                return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
            // The "%" and the subfolder test percent-encoding and a record path relative to the
            // disk's top.
            const QString item = top + u"/sub/item 100%.txt"_s;
            QDir().mkpath(QFileInfo(item).path());
            test::writeContent(item, disk.name.toUtf8());
            // Runs after the item exists, so the full disk already holds it and the read-only disk
            // was writable when it was made.
            if (disk.prepare)
                disk.prepare(top);
            const Trash::Result result = TrashLinux().moveToTrash(item);
            // Shown relative to the disk's top so the expected text is independent of scratch.
            QString where = result.ok ? result.location.mid(top.size()) : u"failed"_s;
            if (result.ok) {
                trashed.append(result.location);
                // Two levels above the location is the Trash root, whose three modes must all be
                // 0700; "right" means the record leads back to the original path.
                const QString trash = QFileInfo(QFileInfo(result.location).path()).path();
                where += u", modes %1 %2 %3"_s.arg(modeOf(trash), 0, 8)
                             .arg(modeOf(trash + u"/files"_s), 0, 8)
                             .arg(modeOf(trash + u"/info"_s), 0, 8);
                where += u", record "_s + QString::fromUtf8(recordedPath(result.location));
                where += restorePath(result.location, top) == native(item) ? u" right"_s : u" wrong"_s;
            } else {
                where += u" ("_s +
                         (result.error ? QString::fromLatin1(strerrorname_np(result.error))
                                       : QString(result.message).replace(scratch, u"<scratch>"_s)) +
                         u"), in place "_s + QString::number(test::existsNoFollow(item));
            }
            // One line per disk, in list order.
            lines.append(disk.name + u": "_s + where);
        }
        // Nothing reached the home trash, and nothing was written where .Trash or .Trash-<uid> led.
        lines.append(u"home trash: "_s + QString::number(entryCount(scratch + u"/data/Trash/files"_s)));
        // Zero here shows nothing was written through the .Trash or .Trash-<uid> links.
        lines.append(u"behind links: "_s + QString::number(entryCount(scratch + u"/linked/elsewhere"_s) +
                                                           entryCount(scratch + u"/own-linked/decoy"_s)));

        // Only Trash roots under scratch count, since the machine's other mounts may have Trashes
        // of their own.
        QStringList listed;
        for (const TrashFolders::DiskTrash& disk : TrashFolders::diskTrashes()) {
            if (disk.root.startsWith(scratch + u'/'))
                listed.append(disk.root.mid(scratch.size() + 1) + u" on "_s + disk.mountPoint.mid(scratch.size() + 1));
        }
        lines.append(u"listed: "_s + listed.join(u", "_s));

        // Once isTrash matches, SkipChildren keeps the walk out of that Trash. The expected list
        // includes shared-open/.Trash/<uid>, which Empty Trash does not list.
        const TrashFolders::WalkGuard guard;
        QStringList skipped;
        FileWalker::walk(scratch, [&](const FileWalker::Entry& entry) {
            if (!guard.isTrash(entry))
                return FileWalker::Visit::Continue;
            skipped.append(entry.relativePath());
            return FileWalker::Visit::SkipChildren;
        });
        // Sorted so the line does not depend on the order the walk visits folders in.
        skipped.sort();
        lines.append(u"walks skip: "_s + skipped.join(u", "_s));

        // Emptied from its disk's Trash, an item takes its record along.
        QFile::remove(trashed.first());
        // After the item is removed, forgetItem must remove its record, leaving plain's info/
        // empty.
        TrashFolders::forgetItem(trashed.first());
        lines.append(u"records left on plain: "_s +
                     QString::number(entryCount(scratch + u"/plain/.Trash-"_s + uid + u"/info"_s)));

        // The shared disk mounted at another place: its item goes back there, by its record alone.
        const QString moved = scratch + u"/moved"_s;
        ::mkdir(native(moved).constData(), 0700);
        // The shared disk is bind-mounted at moved and its first mount point is detached, so the
        // disk is reachable only at its new place.
        if (::mount(native(scratch + u"/shared"_s).constData(), native(moved).constData(), nullptr, MS_BIND, nullptr) !=
                0 ||
            ::umount2(native(scratch + u"/shared"_s).constData(), MNT_DETACH) != 0)
            return "skip: cannot move a mount (" + QByteArray(strerrorname_np(errno)) + ")";
        // Built from the known layout, since the disk now lives under moved.
        const QString location = moved + u"/.Trash/"_s + uid + u"/files/item 100%.txt"_s;
        // The relative record is joined to moved, the disk's new top.
        const QString back = QFile::decodeName(restorePath(location, moved));
        const bool restored = ::rename(native(location).constData(), native(back).constData()) == 0;
        lines.append(u"moved disk restores to: "_s + back.mid(scratch.size()) + u", "_s +
                     (restored ? QString::fromUtf8(contentOf(back)) : u"failed"_s));
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    // Only successful moves are listed; refusals give their reasons and leave the item in place.
    const QString expected =
        u"plain: /.Trash-%1/files/item 100%.txt, modes 700 700 700, record sub/item 100%.txt right\n"
        "shared: /.Trash/%1/files/item 100%.txt, modes 700 700 700, record sub/item 100%.txt right\n"
        "unsticky: /.Trash-%1/files/item 100%.txt, modes 700 700 700, record sub/item 100%.txt right\n"
        "linked: /.Trash-%1/files/item 100%.txt, modes 700 700 700, record sub/item 100%.txt right\n"
        "own-linked: failed (no Trash can be used on its disk (<scratch>/own-linked/.Trash-%1: Not a directory), and "
        "it is never copied to another disk), in place 1\n"
        "blocked: failed (no Trash can be used on its disk (<scratch>/blocked/.Trash-%1: Not a directory), and it "
        "is never copied to another disk), in place 1\n"
        "shared-open: failed (no Trash can be used on its disk (<scratch>/shared-open/.Trash/%1: other users can "
        "write to it; <scratch>/shared-open/.Trash-%1: Not a directory), and it is never copied to another disk), in "
        "place 1\n"
        "full: failed (the Trash cannot be used (<scratch>/full/.Trash-%1/info: No space left on device)), in place "
        "1\n"
        "read-only: failed (no Trash can be used on its disk (<scratch>/read-only/.Trash-%1: Read-only file system), "
        "and it is never copied to another disk), in place 1\n"
        "home trash: 0\n"
        "behind links: 0\n"
        "listed: plain/.Trash-%1 on plain, shared/.Trash/%1 on shared, unsticky/.Trash-%1 on unsticky, "
        "linked/.Trash-%1 on linked, full/.Trash-%1 on full\n"
        "walks skip: full/.Trash-%1, linked/.Trash-%1, plain/.Trash-%1, shared-open/.Trash/%1, shared/.Trash/%1, "
        "unsticky/.Trash-%1\n"
        "records left on plain: 0\n"
        "moved disk restores to: /moved/sub/item 100%.txt, shared"_s;
    // Inside its own user namespace the process may be root under another number than here.
    const QString inner = QString::fromUtf8(*answer);
    // The uid is read after the 8 characters of "/.Trash-" up to the next '/'; for
    // "/.Trash-0/files" that is "0".
    const qsizetype at = inner.indexOf(u"/.Trash-"_s);
    const QString uid = inner.mid(at + 8, inner.indexOf(u'/', at + 8) - at - 8);
    // The expected text is filled with the uid seen inside the callback.
    EXPECT_EQ(inner.toStdString(), expected.arg(uid).toStdString());
}

// An access list in the kernel's binary form: a little-endian version 2, then tag, permissions and id.
QByteArray accessList(std::initializer_list<std::array<quint32, 3>> entries)
{
    // Version 2 as four bytes, then eight bytes per entry: a two-byte tag, two-byte permissions
    // and a four-byte id. {kUser, 7, 1001} becomes 02 00 07 00 E9 03 00 00.
    QByteArray out;
    // Writes the lowest byte first, so the result is little-endian whatever the host order.
    const auto append = [&out](quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
    };
    append(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        append(tag, 2);
        append(permissions, 2);
        append(id, 4);
    }
    return out;
}

// A Trash folder whose access list lets another user or group write, or whose default list would let
// them write to what is made in it, is neither used by the move nor listed by Empty Trash, which names
// it; one whose list lets others only read, or whose mask takes their write away, is both.
TEST(TrashLinuxDisks, ATrashThatAnAccessListOpensToOthersIsNeitherUsedNorListed)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString uid = QString::number(::getuid());
        // kNone is the id of every entry that names no particular user or group.
        constexpr quint32 kNone = 0xFFFFFFFF, kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08,
                          kMask = 0x10, kOther = 0x20;
        // Ids one above the test's own stand for another user and group.
        const quint32 someone = ::getuid() + 1;
        const quint32 theirGroup = ::getgid() + 1;
        // disk is the mount folder's name, part is where the list goes under the Trash root (empty
        // for the root itself), and attribute picks the access or default list.
        struct Row {
            QString disk; // "home": the home trash
            QString part;
            const char* attribute;
            QByteArray list;
        };
        // Gives another user read, write and search, and the mask of 7 leaves that write in
        // effect.
        const QByteArray userWrites = accessList({{kUserObject, 7, kNone},
                                                  {kUser, 7, someone},
                                                  {kGroupObject, 0, kNone},
                                                  {kMask, 7, kNone},
                                                  {kOther, 0, kNone}});
        // The home Trash's files/; a disk Trash's root; a group with read and write on files/; a
        // default list on info/, which applies to what is made there later; a list that only lets
        // another user read; and one whose mask of 5 takes that user's write away.
        const QList<Row> rows = {
            {u"home"_s, u"/files"_s, "system.posix_acl_access", userWrites},
            {u"user"_s, QString(), "system.posix_acl_access", userWrites},
            {u"group"_s, u"/files"_s, "system.posix_acl_access",
             accessList({{kUserObject, 7, kNone},
                         {kGroupObject, 0, kNone},
                         {kGroup, 6, theirGroup},
                         {kMask, 7, kNone},
                         {kOther, 0, kNone}})},
            {u"default"_s, u"/info"_s, "system.posix_acl_default", userWrites},
            {u"reading"_s, QString(), "system.posix_acl_access",
             accessList({{kUserObject, 7, kNone},
                         {kUser, 5, someone},
                         {kGroupObject, 0, kNone},
                         {kMask, 5, kNone},
                         {kOther, 0, kNone}})},
            {u"masked"_s, u"/files"_s, "system.posix_acl_access",
             accessList({{kUserObject, 7, kNone},
                         {kUser, 7, someone},
                         {kGroupObject, 0, kNone},
                         {kMask, 5, kNone},
                         {kOther, 0, kNone}})},
        };
        ::setenv("XDG_DATA_HOME", native(scratch + u"/home/data"_s).constData(), 1);
        QList<Mounts::Mount> disks;
        QStringList lines;
        for (const Row& row : rows) {
            const QString top = scratch + u'/' + row.disk;
            ::mkdir(native(top).constData(), 0700);
            if (::mount("tmpfs", native(top).constData(), "tmpfs", 0, "mode=0755") != 0)
                return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
            // The home Trash sits under the data folder on its own tmpfs; the others are
            // .Trash-<uid> at each disk's top.
            const QString trash = row.disk == u"home" ? top + u"/data/Trash"_s : top + u"/.Trash-"_s + uid;
            // An earlier item and record make the Trash already exist, so the move must check a
            // Trash it finds rather than one it creates.
            test::writeContent(trash + u"/files/kept.txt"_s, "trashed before");
            test::writeContent(trash + u"/info/kept.txt.trashinfo"_s, "[Trash Info]\nPath=kept.txt\n");
            // 0700 on every folder leaves the access list as the only thing that opens them to
            // others.
            for (const QString& folder : {trash, trash + u"/files"_s, trash + u"/info"_s})
                ::chmod(native(folder).constData(), 0700);
            // A filesystem without access-list support turns the test into a skip.
            if (::setxattr(native(trash + row.part).constData(), row.attribute, row.list.constData(),
                           size_t(row.list.size()), 0) != 0)
                return "skip: cannot set an access list (" + QByteArray(strerrorname_np(errno)) + ")";
            // Only the disks, not the home tmpfs, go into the mount list that listing sees.
            if (row.disk != u"home")
                disks.append({top, u"tmpfs"_s});
            const QString item = top + u"/item.txt"_s;
            test::writeContent(item, "precious");
            // A Trash opened by its list must be refused before anything moves, so the item stays
            // in place.
            const Trash::Result moved = TrashLinux().moveToTrash(item);
            lines.append(row.disk + u": "_s +
                         (moved.ok ? u"moved to "_s + moved.location.mid(top.size())
                                   : QString(moved.message).replace(scratch, u"<scratch>"_s)) +
                         u", in place "_s + QString::number(test::existsNoFollow(item)));
        }
        // Listing sees exactly these tmpfs mounts rather than the machine's own.
        Mounts::setListForTesting(disks);
        // Both calls below append to leftOut, one entry per refused Trash with its reason.
        QList<TrashFolders::LeftOut> leftOut;
        QStringList listed;
        // Item folders under scratch are listed; the refused home Trash's folder must not appear.
        for (const QString& folder : TrashFolders::itemFolders(&leftOut)) {
            if (folder.startsWith(scratch))
                listed.append(folder.mid(scratch.size() + 1));
        }
        for (const TrashFolders::DiskTrash& disk : TrashFolders::diskTrashes(&leftOut))
            listed.append(disk.root.mid(scratch.size() + 1));
        lines.append(u"listed: "_s + listed.join(u", "_s));
        // std::as_const keeps the range-for from making a copy of the shared list.
        for (const TrashFolders::LeftOut& trash : std::as_const(leftOut)) {
            if (trash.root.startsWith(scratch))
                lines.append(u"left out: "_s + QString(trash.why).replace(scratch, u"<scratch>"_s));
        }
        // The uid is replaced so the expected text holds on any account.
        return lines.join(u'\n').replace(u"/.Trash-"_s + uid, u"/.Trash-<uid>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    // Only the reading and masked Trashes take the item and are listed; the other four are
    // refused, each named with its reason.
    EXPECT_EQ(
        answer->toStdString(),
        "home: the Trash cannot be used (<scratch>/home/data/Trash/files: other users can write to it (ACL)), in "
        "place 1\n"
        "user: no Trash can be used on its disk (<scratch>/user/.Trash-<uid>: other users can write to it (ACL)), "
        "and it is never copied to another disk, in place 1\n"
        "group: no Trash can be used on its disk (<scratch>/group/.Trash-<uid>/files: other users can write to it "
        "(ACL)), and it is never copied to another disk, in place 1\n"
        "default: no Trash can be used on its disk (<scratch>/default/.Trash-<uid>/info: other users can write to "
        "it (ACL)), and it is never copied to another disk, in place 1\n"
        "reading: moved to /.Trash-<uid>/files/item.txt, in place 0\n"
        "masked: moved to /.Trash-<uid>/files/item.txt, in place 0\n"
        "listed: reading/.Trash-<uid>, masked/.Trash-<uid>\n"
        "left out: the Trash cannot be used (<scratch>/home/data/Trash/files: other users can write to it (ACL))\n"
        "left out: the Trash cannot be used (<scratch>/user/.Trash-<uid>: other users can write to it (ACL))\n"
        "left out: the Trash cannot be used (<scratch>/group/.Trash-<uid>/files: other users can write to it "
        "(ACL))\n"
        "left out: the Trash cannot be used (<scratch>/default/.Trash-<uid>/info: other users can write to it "
        "(ACL))");
}

} // namespace
