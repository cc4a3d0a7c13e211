#include <gtest/gtest.h>

#include <memory>

#include <QDir>
#include <QFile>

#include "platform/FileWalker.h"
#include "platform/PathUtil.h"
#include "platform/TrashFolders.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/ScopedDataHome.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Each case starts from an empty home folder whose XDG data folder is home/Data.
class TrashFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetHome(home);
        dataHome = std::make_unique<ScopedDataHome>(home + u"/Data"_s);
    }
    void TearDown() override
    {
        dataHome.reset();
        resetHome(home);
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

    // Items of another folder with the same name leave the desktop's records alone.
    for (const QString& path : {home + u"/.Trash/other.txt"_s, home + u"/Elsewhere/files/other.txt"_s}) {
        QFile::remove(path);
        TrashFolders::forgetItem(path);
    }
    EXPECT_EQ(records(trash),
              (QStringList{accented + u".trashinfo"_s, u"gone.bin.trashinfo"_s, u"other.txt.trashinfo"_s}));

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
        EXPECT_EQ(flagged, (QStringList{u".Trash"_s, trashAsWalked}));
    }
}

} // namespace
