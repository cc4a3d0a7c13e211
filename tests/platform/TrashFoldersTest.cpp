#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "platform/FileWalker.h"
#include "platform/Mounts.h"
#include "platform/PathUtil.h"
#include "platform/TrashFolders.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataHome.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Each case starts from an empty home folder whose XDG data folder is home/Data, on a machine whose
// disks are the folders named in `disks` (none at first).
class TrashFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetHome(home);
        dataHome = std::make_unique<ScopedDataHome>(home + u"/Data"_s);
        setDisks({});
    }
    void TearDown() override
    {
        Mounts::setListForTesting(std::nullopt);
        dataHome.reset();
        resetHome(home);
    }

    void setDisks(const QStringList& tops)
    {
        QList<Mounts::Mount> mounts;
        for (const QString& top : tops)
            mounts.append({top, u"ext4"_s});
        Mounts::setListForTesting(mounts);
    }

    // A file in the desktop's Trash with its restore record, as a file manager leaves it.
    void trashed(const QString& trash, const QString& name)
    {
        writeFile(trash + u"/files/"_s + name, 100);
        writeContent(trash + u"/info/"_s + name + u".trashinfo"_s, "[Trash Info]\nPath=/x\n");
    }

    QStringList records(const QString& trash) const
    {
        QStringList names = QDir(trash + u"/info"_s).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    const QString home = PathUtil::home();
    const QString uid = QString::number(::getuid());
    std::unique_ptr<ScopedDataHome> dataHome;
};

TEST_F(TrashFoldersTest, TheItemFoldersAreTheMacTrashThenTheDesktopTrashEachOnce)
{
    EXPECT_EQ(TrashFolders::freedesktopRoot(), home + u"/Data/Trash"_s);
    // Neither exists yet: both are still named.
    EXPECT_EQ(TrashFolders::itemFolders(), (QStringList{home + u"/.Trash"_s, home + u"/Data/Trash/files"_s}));

    // ~/.Trash made a link to the desktop's Trash: one folder, named where it lies.
    makeFolder(home + u"/Data/Trash/files"_s);
    makeSymlink(home + u"/Data/Trash/files"_s, home + u"/.Trash"_s);
    EXPECT_EQ(TrashFolders::itemFolders(), QStringList{home + u"/Data/Trash/files"_s});

    // A data folder reached through a link keeps the path it is given.
    QFile::remove(home + u"/.Trash"_s);
    makeFolder(home + u"/Real/share/Trash/files"_s);
    makeSymlink(home + u"/Real/share"_s, home + u"/linked"_s);
    const ScopedDataHome linked(home + u"/linked"_s);
    EXPECT_EQ(TrashFolders::itemFolders(), (QStringList{home + u"/.Trash"_s, home + u"/linked/Trash/files"_s}));

    // A data folder given as a relative path means nothing: the default one is used.
    ::setenv("XDG_DATA_HOME", "rel/data", 1);
    EXPECT_EQ(TrashFolders::freedesktopRoot(), home + u"/.local/share/Trash"_s);
}

TEST_F(TrashFoldersTest, AnItemThatLeavesTheDesktopTrashTakesOnlyItsOwnRecord)
{
    const QString trash = home + u"/Data/Trash"_s;
    const QString accented = u"Résumé final (2).pdf"_s;
    trashed(trash, accented);
    trashed(trash, u"other.txt"_s);
    writeContent(trash + u"/info/gone.bin.trashinfo"_s, "[Trash Info]\nPath=/gone.bin\n"); // its item is gone
    writeFile(home + u"/.Trash/other.txt"_s, 100);
    writeFile(home + u"/Elsewhere/files/other.txt"_s, 100);
    // A disk's Trash where no disk begins is no Trash.
    const QString lookAlike = home + u"/Work/.Trash-"_s + uid;
    trashed(lookAlike, u"other.txt"_s);

    // Items of another folder with the same name leave the desktop's records alone.
    for (const QString& path :
         {home + u"/.Trash/other.txt"_s, home + u"/Elsewhere/files/other.txt"_s, lookAlike + u"/files/other.txt"_s}) {
        QFile::remove(path);
        TrashFolders::forgetItem(path);
    }
    EXPECT_EQ(records(trash),
              (QStringList{accented + u".trashinfo"_s, u"gone.bin.trashinfo"_s, u"other.txt.trashinfo"_s}));
    EXPECT_EQ(records(lookAlike), QStringList{u"other.txt.trashinfo"_s});

    QFile::remove(trash + u"/files/"_s + accented);
    TrashFolders::forgetItem(trash + u"/files/"_s + accented);
    EXPECT_EQ(records(trash), (QStringList{u"gone.bin.trashinfo"_s, u"other.txt.trashinfo"_s}));

    // Reached through ~/.Trash made a link to files/, the item is still the desktop's.
    QDir(home + u"/.Trash"_s).removeRecursively();
    makeSymlink(trash + u"/files"_s, home + u"/.Trash"_s);
    QFile::remove(trash + u"/files/other.txt"_s);
    TrashFolders::forgetItem(home + u"/.Trash/other.txt"_s);
    EXPECT_EQ(records(trash), QStringList{u"gone.bin.trashinfo"_s});
}

TEST_F(TrashFoldersTest, AWalkKnowsTheTrashFoldersByWhatTheyAreNotByTheirNames)
{
    for (const DataHomeCase& c : dataHomeCases(home)) {
        SCOPED_TRACE(c.name);
        resetHome(home);
        const ScopedDataHome data(c.folder, c.linkTarget);
        // A walk never follows the link: it meets the Trash where the link leads.
        const QString trashAsWalked =
            (c.linkTarget.isEmpty() ? c.folder : c.linkTarget).mid(home.size() + 1) + u"/Trash"_s;
        trashed(c.folder + u"/Trash"_s, u"thing.bin"_s);
        writeFile(home + u"/.Trash/old.dmg"_s, 100);
        // Look-alikes: folders of the same names that hold nothing the user trashed.
        for (const QString& folder : {u"Work/Trash"_s, u"Work/.Trash"_s, u"Work/Trash/files"_s})
            makeFolder(home + u'/' + folder);
        writeFile(home + u"/Work/Trash.txt"_s, 10);

        // A disk's Trash where no disk begins.
        makeFolder(home + u"/Work/.Trash-"_s + uid + u"/files"_s);
        makeFolder(home + u"/Work/.Trash/"_s + uid + u"/files"_s);
        ::chmod(QFile::encodeName(home + u"/Work/.Trash"_s).constData(), 01777);

        const TrashFolders::WalkGuard guard;
        QStringList flagged;
        FileWalker::walk(home, [&](const FileWalker::Entry& entry) {
            if (guard.isTrash(entry)) {
                flagged.append(entry.relativePath());
                return FileWalker::Visit::SkipChildren;
            }
            return FileWalker::Visit::Continue;
        });
        flagged.sort();
        QStringList expected = {u".Trash"_s, trashAsWalked};
        expected.sort();
        EXPECT_EQ(flagged, expected);
    }
}

TEST_F(TrashFoldersTest, EachDiskOffersTheUsersOwnRealTrashFoldersOnce)
{
    struct Layout {
        const char* disk;
        std::function<void(const QString& top)> make;
    };
    const QList<Layout> layouts = {
        {"Plain", [&](const QString& top) { makeFolder(top + u"/.Trash-"_s + uid + u"/files"_s); }},
        {"Shared",
         [&](const QString& top) {
             makeFolder(top + u"/.Trash/"_s + uid + u"/files"_s);
             ::chmod(QFile::encodeName(top + u"/.Trash"_s).constData(), 01777);
             makeFolder(top + u"/.Trash-"_s + uid); // both kinds on one disk: both hold the user's items
         }},
        {"Unsticky", [&](const QString& top) { makeFolder(top + u"/.Trash/"_s + uid + u"/files"_s); }},
        {"LinkedShared",
         [&](const QString& top) {
             makeFolder(top + u"/Real/"_s + uid);
             ::chmod(QFile::encodeName(top + u"/Real"_s).constData(), 01777);
             makeSymlink(top + u"/Real"_s, top + u"/.Trash"_s);
         }},
        {"LinkedOwn",
         [&](const QString& top) {
             makeFolder(top + u"/Elsewhere"_s);
             makeSymlink(top + u"/Elsewhere"_s, top + u"/.Trash-"_s + uid);
         }},
        {"Someone",
         [&](const QString& top) {
             const QString foreign = top + u"/.Trash-"_s + uid;
             makeFolder(foreign);
             if (::chown(QFile::encodeName(foreign).constData(), ::getuid() + 1, ::getgid()) != 0) {
                 std::printf("Only root can give a folder away: the case of someone else's folder is left out.\n");
                 QDir(foreign).removeRecursively();
             }
         }},
        {"Empty", [](const QString& top) { makeFolder(top); }},
    };
    QStringList tops;
    for (const Layout& layout : layouts) {
        const QString top = home + u"/"_s + QString::fromLatin1(layout.disk);
        layout.make(top);
        tops.append(top);
    }
    // The same disk mounted a second time, and a disk that is not there.
    makeSymlink(home + u"/Plain"_s, home + u"/PlainAgain"_s);
    tops.append({home + u"/PlainAgain"_s, home + u"/Gone"_s});
    setDisks(tops);

    QStringList found;
    for (const TrashFolders::DiskTrash& disk : TrashFolders::diskTrashes())
        found.append(disk.root.mid(home.size() + 1) + u" on "_s + disk.mountPoint.mid(home.size() + 1));
    EXPECT_EQ(found,
              (QStringList{u"Plain/.Trash-"_s + uid + u" on Plain"_s, u"Shared/.Trash/"_s + uid + u" on Shared"_s,
                           u"Shared/.Trash-"_s + uid + u" on Shared"_s}));
}

// A record goes only when its item is surely gone and the record is over a minute older than the run:
// another tool's move writes its record just before its item arrives. Run where permissions count.
TEST_F(TrashFoldersTest, OnlyRecordsOfItemsSurelyGoneAndOverAMinuteOldAreCleared)
{
    const auto answer = runUnprivileged([](const QString& scratch) -> QByteArray {
        ::setenv("XDG_DATA_HOME", QFile::encodeName(scratch + u"/data"_s).constData(), 1);
        const QString trash = scratch + u"/data/Trash"_s;
        makeFolder(trash + u"/files"_s);
        makeFolder(trash + u"/info"_s);
        struct Row {
            QString name;
            int age; // seconds
            std::function<void(const QString& item)> item;
        };
        const QList<Row> rows = {
            {u"gone-ten-minutes"_s, 600, {}},
            {u"gone-seconds"_s, 5, {}},
            {u"living"_s, 600, [](const QString& item) { writeFile(item, 10); }},
            {u"dangling-link"_s, 600, [](const QString& item) { makeSymlink(u"/nonexistent/target"_s, item); }},
        };
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const QDateTime started = QDateTime::fromSecsSinceEpoch(now.tv_sec);
        for (const Row& row : rows) {
            if (row.item)
                row.item(trash + u"/files/"_s + row.name);
            const QString record = trash + u"/info/"_s + row.name + u".trashinfo"_s;
            writeContent(record, "[Trash Info]\nPath=/x\n");
            setModified(record, started.addSecs(-row.age));
        }
        QStringList lines;
        lines.append(u"cleared "_s + QString::number(TrashFolders::clearOrphanRecords(trash, now)));
        QStringList left = QDir(trash + u"/info"_s).entryList(QDir::Files);
        left.sort();
        lines.append(u"kept: "_s + left.join(u", "_s));

        // files/ that cannot be searched tells nothing of its items: their records stay.
        writeContent(trash + u"/info/behind.trashinfo"_s, "[Trash Info]\nPath=/x\n");
        setModified(trash + u"/info/behind.trashinfo"_s, started.addSecs(-600));
        ::chmod(QFile::encodeName(trash + u"/files"_s).constData(), 0600);
        lines.append(u"unsearchable files: cleared "_s + QString::number(TrashFolders::clearOrphanRecords(trash, now)) +
                     u", kept "_s + QString::number(QDir(trash + u"/info"_s).entryList(QDir::Files).size()));
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->toStdString(), "cleared 1\n"
                                     "kept: dangling-link.trashinfo, gone-seconds.trashinfo, living.trashinfo\n"
                                     "unsearchable files: cleared 0, kept 4");
}

} // namespace
