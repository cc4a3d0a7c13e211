#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/FileWalker.h"
#include "platform/TrashFolders.h"
#include "platform/linux/TrashLinux.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/OwnMounts.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

int entryCount(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size());
}

// The restore record of an item in files/ of a freedesktop trash, split into its lines.
QList<QByteArray> recordLines(const QString& location)
{
    const QString trash = QFileInfo(QFileInfo(location).path()).path();
    return contentOf(trash + u"/info/"_s + QFileInfo(location).fileName() + u".trashinfo"_s).split('\n');
}

// The original path a record names, decoded the way file managers decode it; empty when the record is
// not exactly the three lines of the format.
QByteArray recordedPath(const QString& location)
{
    static const QRegularExpression date(u"^DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"_s);
    const QList<QByteArray> lines = recordLines(location);
    if (lines.size() != 4 || lines[0] != "[Trash Info]" || !lines[1].startsWith("Path=") ||
        !date.match(QString::fromLatin1(lines[2])).hasMatch() || !lines[3].isEmpty())
        return {};
    return QByteArray::fromPercentEncoding(lines[1].mid(5));
}

// Points the XDG data folder (where the home trash lives) at a folder of the test's own.
class TrashLinuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.path();
        m_previousData = qEnvironmentVariable("XDG_DATA_HOME");
        dataHome = base + u"/data"_s;
        ::setenv("XDG_DATA_HOME", native(dataHome).constData(), 1);
        m_previousCurrent = QDir::currentPath();
    }
    void TearDown() override
    {
        ::setenv("XDG_DATA_HOME", native(m_previousData).constData(), 1);
        QDir::setCurrent(m_previousCurrent);
    }

    QString trashFiles() const { return dataHome + u"/Trash/files"_s; }

    QString base;
    QString dataHome;

private:
    QTemporaryDir m_dir;
    QString m_previousData;
    QString m_previousCurrent;
};

TEST_F(TrashLinuxTest, MovesItemsIntoTheHomeTrashEvenWhenItsFolderIsMissing)
{
    // The data folder does not exist yet, and the current folder is one where a stray "files" folder
    // would show up.
    const QString scratch = base + u"/cwd"_s;
    test::makeFolder(scratch);
    ASSERT_TRUE(QDir::setCurrent(scratch));
    ASSERT_FALSE(QFileInfo::exists(dataHome));

    test::writeFile(base + u"/items/report.txt"_s, 100);
    test::writeFile(base + u"/items/Folder/inside.bin"_s, 100);
    TrashLinux trash;
    for (const QString& name : {u"report.txt"_s, u"Folder"_s}) {
        const Trash::Result result = trash.moveToTrash(base + u"/items/"_s + name);
        ASSERT_TRUE(result.ok) << name.toStdString() << ": " << result.message.toStdString();
        EXPECT_EQ(result.location, trashFiles() + u'/' + name);
        EXPECT_FALSE(test::existsNoFollow(base + u"/items/"_s + name));
        EXPECT_TRUE(test::existsNoFollow(result.location));
        EXPECT_EQ(recordedPath(result.location), native(base + u"/items/"_s + name)) << name.toStdString();
    }
    EXPECT_TRUE(QFile::exists(trashFiles() + u"/Folder/inside.bin"_s));
    EXPECT_TRUE(QDir(scratch).isEmpty()); // nothing landed in ./files or ./info
    // Every folder the move made is the user's alone.
    for (const QString& folder : {dataHome, dataHome + u"/Trash"_s, trashFiles(), dataHome + u"/Trash/info"_s})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
}

// Whatever bytes a name holds, its record reads back as the exact original path, and putting the item
// back where the record says restores the same bytes; names too long for a record, or already in the
// Trash, get names of their own in files/.
TEST_F(TrashLinuxTest, EveryNameComesBackExactlyByItsRecord)
{
    const QString eAcute = QString::fromUtf8("\xc3\xa9");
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
        const QString original = base + u"/items/"_s + QString::number(i) + u'/' + names[i];
        if (names[i].endsWith(u"folder"_s))
            test::writeContent(original + u"/inside.txt"_s, QByteArray::number(i));
        else
            test::writeContent(original, "content " + QByteArray::number(i));
        const Trash::Result result = trash.moveToTrash(original);
        ASSERT_TRUE(result.ok) << i << ": " << result.message.toStdString();
        EXPECT_FALSE(test::existsNoFollow(original)) << i;
        const QByteArray name = native(QFileInfo(result.location).fileName());
        EXPECT_LE(name.size(), 245) << i;
        EXPECT_EQ(QString::fromUtf8(name).toUtf8(), name) << i << ": not cut inside a character";
        EXPECT_EQ(recordedPath(result.location), native(original)) << i;
        EXPECT_FALSE(locations.contains(result.location)) << i;
        originals.append(original);
        locations.append(result.location);
    }
    EXPECT_EQ(entryCount(trashFiles()), names.size());
    EXPECT_EQ(entryCount(dataHome + u"/Trash/info"_s), names.size());

    // Put back as a file manager does: by the record's path alone.
    for (qsizetype i = 0; i < names.size(); ++i) {
        ASSERT_EQ(::rename(native(locations[i]).constData(), recordedPath(locations[i]).constData()), 0) << i;
        const QString restored = names[i].endsWith(u"folder"_s) ? originals[i] + u"/inside.txt"_s : originals[i];
        EXPECT_EQ(contentOf(restored),
                  names[i].endsWith(u"folder"_s) ? QByteArray::number(i) : "content " + QByteArray::number(i))
            << i;
    }
}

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
        ASSERT_EQ(::lstat(native(result.location).constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << result.location.toStdString();
        EXPECT_EQ(recordedPath(result.location), native(path)) << path.toStdString();
        locations.append(result.location);
    }
    EXPECT_NE(locations[0], locations[2]); // two links of the same name both keep their place
    EXPECT_TRUE(QFile::exists(base + u"/target/keep.bin"_s));
}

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
        EXPECT_TRUE(test::existsNoFollow(path)) << path.toStdString();
    }
    EXPECT_EQ(entryCount(trashFiles()), 1);
    EXPECT_EQ(entryCount(dataHome + u"/Trash/info"_s), 1);
}

// Each case fails for that item alone, quickly, with the reason, the item where it was and no record
// left: run where permissions count.
TEST_F(TrashLinuxTest, AFailedMoveLeavesTheItemInPlaceAndNoRecord)
{
    TrashLinux trash;
    const Trash::Result missing = trash.moveToTrash(base + u"/missing"_s);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);

    const auto answer = test::runUnprivileged([](const QString& scratch) {
        struct Case {
            QString name;
            std::function<void(const QString& item, const QString& trash)> prepare;
        };
        const auto seal = [](const QString& folder) { ::chmod(native(folder).constData(), 0555); };
        const QList<Case> cases = {
            {u"sealed folder"_s, [&](const QString& item, const QString&) { seal(QFileInfo(item).path()); }},
            {u"link in sealed folder"_s,
             [&](const QString& item, const QString&) {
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
                 const struct rlimit small = {16, 16};
                 ::setrlimit(RLIMIT_FSIZE, &small);
             }},
        };
        QStringList lines;
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const QString data = scratch + u"/data"_s + QString::number(i);
            const QString trashRoot = data + u"/Trash"_s;
            ::setenv("XDG_DATA_HOME", native(data).constData(), 1);
            for (const QString& part : {u"/files"_s, u"/info"_s})
                QDir().mkpath(trashRoot + part);
            const QString item = scratch + u"/items"_s + QString::number(i) + u"/item.txt"_s;
            QDir().mkpath(QFileInfo(item).path());
            test::writeContent(item, "precious");
            struct rlimit before {};
            ::getrlimit(RLIMIT_FSIZE, &before);
            cases[i].prepare(item, trashRoot);
            const Trash::Result result = TrashLinux().moveToTrash(item);
            ::setrlimit(RLIMIT_FSIZE, &before);
            lines.append(
                u"%1: ok %2, reason %3, in place %4, records %5, files %6"_s.arg(cases[i].name)
                    .arg(result.ok)
                    .arg(result.error != 0 ? QString::fromLatin1(strerrorname_np(result.error)) : result.message)
                    .arg(test::existsNoFollow(item))
                    .arg(entryCount(trashRoot + u"/info"_s))
                    .arg(entryCount(trashRoot + u"/files"_s)));
        }
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(QString::fromUtf8(*answer).toStdString(),
              "sealed folder: ok 0, reason EACCES, in place 1, records 0, files 0\n"
              "link in sealed folder: ok 0, reason EACCES, in place 1, records 0, files 0\n"
              "read-only info: ok 0, reason EACCES, in place 1, records 0, files 0\n"
              "read-only files: ok 0, reason EACCES, in place 1, records 0, files 0\n"
              "record too big to write: ok 0, reason EFBIG, in place 1, records 0, files 0");
}

// Items on another disk go to the Trash at the top of that disk, are never copied, and that Trash is
// then what Empty Trash lists and what walks stay out of.
TEST(TrashLinuxDisks, AnItemOnAnotherDiskGoesToThatDisksOwnTrash)
{
    const QByteArray answer = test::runWithOwnMounts([](const QString& scratch) {
        struct Disk {
            QString name;
            QString options;
            std::function<void(const QString& top)> prepare;
        };
        const auto makeShared = [](const QString& path, mode_t mode) {
            ::mkdir(native(path).constData(), 0700);
            ::chmod(native(path).constData(), mode);
        };
        const QList<Disk> disks = {
            {u"plain"_s, u"mode=0755"_s, {}},
            {u"shared"_s, u"mode=0755"_s, [&](const QString& top) { makeShared(top + u"/.Trash"_s, 01777); }},
            {u"unsticky"_s, u"mode=0755"_s, [&](const QString& top) { makeShared(top + u"/.Trash"_s, 0777); }},
            {u"linked"_s, u"mode=0755"_s,
             [&](const QString& top) {
                 makeShared(top + u"/elsewhere"_s, 01777);
                 QFile::link(top + u"/elsewhere"_s, top + u"/.Trash"_s);
             }},
            {u"own-linked"_s, u"mode=0755"_s,
             [&](const QString& top) {
                 ::mkdir(native(top + u"/decoy"_s).constData(), 0700);
                 QFile::link(top + u"/decoy"_s, top + u"/.Trash-"_s + QString::number(::getuid()));
             }},
            {u"full"_s, u"size=64k,mode=0755"_s,
             [](const QString& top) {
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
            if (::mount("tmpfs", native(top).constData(), "tmpfs", 0, native(disk.options).constData()) != 0)
                return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
            const QString item = top + u"/sub/item 100%.txt"_s;
            QDir().mkpath(QFileInfo(item).path());
            test::writeContent(item, disk.name.toUtf8());
            if (disk.prepare)
                disk.prepare(top);
            const Trash::Result result = TrashLinux().moveToTrash(item);
            QString where = result.ok ? result.location.mid(top.size()) : u"failed"_s;
            if (result.ok) {
                trashed.append(result.location);
                const QString trash = QFileInfo(QFileInfo(result.location).path()).path();
                where += u", modes %1 %2 %3"_s.arg(modeOf(trash), 0, 8)
                             .arg(modeOf(trash + u"/files"_s), 0, 8)
                             .arg(modeOf(trash + u"/info"_s), 0, 8);
                where += recordedPath(result.location) == native(item) ? u", record right"_s : u", record wrong"_s;
            } else {
                where += u" ("_s +
                         (result.error ? QString::fromLatin1(strerrorname_np(result.error))
                                       : result.message.left(result.message.indexOf(u'('))) +
                         u"), in place "_s + QString::number(test::existsNoFollow(item));
            }
            lines.append(disk.name + u": "_s + where);
        }
        // Nothing reached the home trash, and nothing was written where .Trash or .Trash-<uid> led.
        lines.append(u"home trash: "_s + QString::number(entryCount(scratch + u"/data/Trash/files"_s)));
        lines.append(u"behind links: "_s + QString::number(entryCount(scratch + u"/linked/elsewhere"_s) +
                                                           entryCount(scratch + u"/own-linked/decoy"_s)));

        QStringList listed;
        for (const TrashFolders::DiskTrash& disk : TrashFolders::diskTrashes()) {
            if (disk.root.startsWith(scratch + u'/'))
                listed.append(disk.root.mid(scratch.size() + 1) + u" on "_s + disk.mountPoint.mid(scratch.size() + 1));
        }
        lines.append(u"listed: "_s + listed.join(u", "_s));

        const TrashFolders::WalkGuard guard;
        QStringList skipped;
        FileWalker::walk(scratch, [&](const FileWalker::Entry& entry) {
            if (!guard.isTrash(entry))
                return FileWalker::Visit::Continue;
            skipped.append(entry.relativePath());
            return FileWalker::Visit::SkipChildren;
        });
        skipped.sort();
        lines.append(u"walks skip: "_s + skipped.join(u", "_s));

        // Emptied from its disk's Trash, an item takes its record along.
        QFile::remove(trashed.first());
        TrashFolders::forgetItem(trashed.first());
        lines.append(
            u"records left on plain: "_s +
            QString::number(entryCount(scratch + u"/plain/.Trash-"_s + QString::number(::getuid()) + u"/info"_s)));
        return lines.join(u'\n').toUtf8();
    });
    if (answer.startsWith("skip: "))
        GTEST_SKIP() << answer.constData();
    const QString uid = QString::number(::getuid());
    const QString expected = u"plain: /.Trash-%1/files/item 100%.txt, modes 700 700 700, record right\n"
                             "shared: /.Trash/%1/files/item 100%.txt, modes 700 700 700, record right\n"
                             "unsticky: /.Trash-%1/files/item 100%.txt, modes 700 700 700, record right\n"
                             "linked: /.Trash-%1/files/item 100%.txt, modes 700 700 700, record right\n"
                             "own-linked: failed (no Trash can be used on its disk ), in place 1\n"
                             "full: failed (ENOSPC), in place 1\n"
                             "read-only: failed (no Trash can be used on its disk ), in place 1\n"
                             "home trash: 0\n"
                             "behind links: 0\n"
                             "listed: plain/.Trash-%1 on plain, shared/.Trash/%1 on shared, unsticky/.Trash-%1 on "
                             "unsticky, linked/.Trash-%1 on linked, full/.Trash-%1 on full\n"
                             "walks skip: full/.Trash-%1, linked/.Trash-%1, plain/.Trash-%1, shared/.Trash/%1, "
                             "unsticky/.Trash-%1\n"
                             "records left on plain: 0"_s.arg(uid);
    EXPECT_EQ(QString::fromUtf8(answer).toStdString(), expected.toStdString());
}

} // namespace
