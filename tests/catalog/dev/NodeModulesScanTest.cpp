/*
 * Tests the node_modules finder and its cleanup task. findNodeModules is checked for its depth
 * limit, the folders it skips and how often it polls cancellation. scanNodeModules and the
 * nodeModules task are checked for their items, ordering and details, for linked roots and for
 * content moved to the trash. Execution is checked to delete only the selected folders, for good.
 * Each test starts and ends with a cleared home, a shared FakeDefaults and an English (US) default
 * locale, so formatted dates and sizes in the expected strings are predictable.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <QDir>
#include <QFile>
#include <QLocale>

#include "catalog/dev/DevTasks.h"
#include "catalog/dev/NodeModulesScan.h"
#include "core/builders/TB.h"
#include "core/concurrency/Detached.h"
#include "platform/PathUtil.h"
#include "platform/Trash.h"
#include "platform/fake/FakeDefaults.h"
#include "support/FixtureFiles.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataHome.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// One block of file data. Sizes in the expectations are multiples of it, so 3 * kBlock is a
// project written with blocks = 3, and one block is what the result strings print as "4 KB".
constexpr qint64 kBlock = 4096;

class NodeModulesScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing in both SetUp and TearDown keeps files from an earlier test or a failed run out
        // of the scan roots.
        clearHome();
        defaults = std::make_shared<FakeDefaults>();
        // The task reads its settings through the shared Defaults, so the trash setting in the
        // deletion test comes from this fake; TearDown unsets it.
        Defaults::setShared(defaults);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void TearDown() override
    {
        clearHome();
        Defaults::setShared(nullptr);
    }

    void clearHome() { resetHome(home); }

    // A project folder with a node_modules of `blocks` 4 KB blocks in one file.
    QString project(const QString& path, qint64 blocks)
    {
        // The returned node_modules path is what the scans report as an item's id and path.
        writeFile(path + u"/node_modules/dep/index.js"_s, blocks * kBlock);
        return path + u"/node_modules"_s;
    }

    const QString home = PathUtil::home();
    std::shared_ptr<FakeDefaults> defaults;
};

TEST_F(NodeModulesScanTest, FindsProjectsDownToLevelSixOutsideSkippedFolders)
{
    const QString code = home + u"/code"_s;
    const QString levelSix = project(code + u"/a/b/c/d/e"_s, 1); // node_modules at level 6
    // Counting from the scanned root, a = 1 … e = 5, so node_modules under e is at level 6 and is
    // found, while the one under f is at level 7 and is not.
    project(code + u"/a/b/c/d/e/f"_s, 1);                        // level 7
    const QString outer = project(code + u"/web"_s, 1);
    // A node_modules nested inside a found one is not reported on its own, since the expected list
    // holds only outer for this branch.
    writeFile(outer + u"/inner/node_modules/x/y.js"_s, kBlock); // inside a found node_modules
    // Projects under .git, Library, an .app bundle and .Trash must not appear, so each of these
    // names stops the walk.
    project(code + u"/web/.git/modules/sub"_s, 1);
    project(code + u"/web/Library/vendor"_s, 1);
    project(code + u"/Tool.app/Contents/Resources/app"_s, 1);
    project(code + u"/old/.Trash/thing"_s, 1);
    // A plain file named node_modules is still reported, as the expected list shows.
    writeContent(code + u"/flat/node_modules"_s, QByteArray("a file by that name\n"));

    QStringList found = DevTasks::findNodeModules(code);
    // Sorted because the walk order is not part of the contract.
    found.sort();
    EXPECT_EQ(found, (QStringList{levelSix, code + u"/flat/node_modules"_s, outer}));
}

TEST_F(NodeModulesScanTest, NothingInTheTrashIsFoundWhereverItsFolderIs)
{
    // Repeats the check for each placement of the data home that dataHomeCases gives, clearing
    // home between them.
    for (const DataHomeCase& c : dataHomeCases(home)) {
        SCOPED_TRACE(c.name);
        clearHome();
        const ScopedDataHome data(c.folder, c.linkTarget);
        project(home + u"/Projects/old-app"_s, 1);
        // The move must succeed, or the empty result would prove nothing about the trash being
        // skipped.
        ASSERT_TRUE(Trash::shared()->moveToTrash(home + u"/Projects/old-app"_s).ok);
        // A folder that only bears the Trash's names is searched.
        const QString kept = project(home + u"/Projects/Trash/files/app"_s, 1);

        QStringList found;
        for (const CleanupItem& item : DevTasks::scanNodeModules(DevTasks::projectRoots()))
            found.append(item.id);
        EXPECT_EQ(found, QStringList{kept});
    }
}

TEST_F(NodeModulesScanTest, ItemsNameTheProjectWithItsLastActivityLargestFirst)
{
    const QDateTime packageDate(QDate(2024, 3, 1), QTime(12, 0));
    const QDateTime folderDate(QDate(2022, 6, 10), QTime(12, 0));
    // Sizes are 3, 10 and 3 blocks, and the expected order is large, small1, small2.
    const QString small1 = project(home + u"/Desktop/first"_s, 3);
    writeContent(home + u"/Desktop/first/package.json"_s, "{}");
    // With a package.json present, its modification time is the project's last activity, shown in
    // detail and kept in modified.
    setModified(home + u"/Desktop/first/package.json"_s, packageDate);
    const QString large = project(home + u"/Documents/big"_s, 10);
    const QString small2 = project(home + u"/code/second"_s, 3); // no package.json
    // second has no package.json, so the project folder's own modification time is used instead.
    setModified(home + u"/code/second"_s, folderDate);

    const TaskAnalysis analysis = DevTasks::nodeModules().analyze();
    ASSERT_EQ(analysis.items.size(), 3);
    QStringList ids;
    for (const CleanupItem& item : analysis.items)
        ids.append(item.id);
    EXPECT_EQ(ids, (QStringList{large, small1, small2}));

    // Index 1 is the Desktop project, the first of the two three-block items.
    const CleanupItem& first = analysis.items.at(1);
    EXPECT_EQ(first.label, u"first"_s);
    EXPECT_EQ(first.path, small1);
    EXPECT_EQ(first.detail, u"~/Desktop/first · last activity "_s + TB::formatDate(packageDate));
    EXPECT_EQ(first.modified, packageDate);
    // Size is the byte total of the folder (3 blocks), and count is its single file.
    EXPECT_EQ(first.size, 3 * kBlock);
    EXPECT_EQ(first.count, 1);
    EXPECT_FALSE(first.requiresAdmin);
    const CleanupItem& second = analysis.items.at(2);
    EXPECT_EQ(second.detail, u"~/code/second · last activity Jun 10, 2022"_s);
    EXPECT_EQ(second.modified, folderDate);

    // The totals add up the items: 10 + 3 + 3 = 16 blocks, and one file per project gives 3 files.
    EXPECT_EQ(analysis.estimatedSize, 16 * kBlock);
    EXPECT_EQ(analysis.estimatedFiles, 3);
    // One area per top-level folder of home holding an item, written with ~.
    EXPECT_EQ(analysis.affectedAreas, (QStringList{u"~/Desktop"_s, u"~/Documents"_s, u"~/code"_s}));
    EXPECT_EQ(analysis.warnings, QStringList{u"Regenerate with npm install / yarn / pnpm install."_s});
    EXPECT_TRUE(analysis.blockers.isEmpty());
}

TEST_F(NodeModulesScanTest, LinkedRootsAreWalkedUnderTheirOwnNameButOnlyOnce)
{
    // The target lies outside home, and it is removed first so that a previous run leaves no
    // second app behind.
    const QString elsewhere = qEnvironmentVariable("TMPDIR") + u"/node-elsewhere"_s;
    QDir(elsewhere).removeRecursively();
    project(elsewhere + u"/app"_s, 1);
    // ~/Projects links to the outside folder, and ~/dev links to ~/Projects. The single item takes
    // the ~/Projects name, while affectedAreas still lists both roots.
    makeSymlink(elsewhere, home + u"/Projects"_s);
    makeSymlink(home + u"/Projects"_s, home + u"/dev"_s); // the same folder a second time
    // A ~/work that is a file adds no item.
    writeContent(home + u"/work"_s, "not a folder");

    const QList<CleanupItem> items = DevTasks::scanNodeModules(DevTasks::projectRoots());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.at(0).id, home + u"/Projects/app/node_modules"_s);
    // The detail begins with the project's path as seen through the link, not the resolved one.
    EXPECT_EQ(items.at(0).detail->left(15), u"~/Projects/app "_s);
    EXPECT_EQ(DevTasks::nodeModules().analyze().affectedAreas, (QStringList{u"~/Projects"_s, u"~/dev"_s}));
    QDir(elsewhere).removeRecursively();
}

TEST_F(NodeModulesScanTest, CancellationIsLookedAtEveryFiveThousandEntriesOfARoot)
{
    const QString code = home + u"/code"_s;
    // 10,200 entries cross the 5000 mark twice, so a callback that never cancels is asked twice.
    // One that returns true stops the walk at its first question.
    for (int i = 0; i < 10'200; ++i)
        writeContent(code + u"/many/f"_s + QString::number(i), QByteArray());
    int asked = 0;
    DevTasks::findNodeModules(code, [&asked] {
        ++asked;
        return false;
    });
    EXPECT_EQ(asked, 2);
    asked = 0;
    DevTasks::findNodeModules(code, [&asked] {
        ++asked;
        return true;
    });
    EXPECT_EQ(asked, 1);

    // A cancelled analysis leaves each root at its 5000th entry and still looks at the next ones.
    const QString later = project(home + u"/dev/app"_s, 1);
    // The body spins until the cancel arrives, so the whole scan runs already cancelled.
    const auto task = detached(TaskPriority::UserInitiated, [] {
        while (!isCancelled())
            std::this_thread::yield();
        return DevTasks::scanNodeModules(DevTasks::projectRoots());
    });
    task.cancel();
    const QList<CleanupItem> items = task.result();
    ASSERT_EQ(items.size(), 1);
    // The only item comes from ~/dev, so the ~/code root gave up early without stopping the other
    // roots.
    EXPECT_EQ(items.at(0).id, later);
}

TEST_F(NodeModulesScanTest, DeletesTheSelectedFoldersForGoodWhateverTheTrashSetting)
{
    // Trashing is turned on, yet the task must still delete permanently.
    defaults->setValue(u"trashInsteadOfDelete"_s, true);
    const QString keep = project(home + u"/code/keep"_s, 2);
    const QString drop = project(home + u"/code/drop"_s, 1);
    const TaskAnalysis analysis = DevTasks::nodeModules().analyze();
    ASSERT_EQ(analysis.items.size(), 2);

    ExecutionContext context;
    context.analysis = analysis;
    // Only drop is selected, so keep must survive the run.
    context.selectedItemIDs = QSet<QString>{drop};
    const TaskResult result = DevTasks::nodeModules().execute(context);
    EXPECT_TRUE(result.success);
    // One folder of one block is reported as 1 folder and 4 KB, both in details and in the log
    // line.
    EXPECT_EQ(result.details, u"Removed 1 node_modules folders (4 KB)."_s);
    EXPECT_EQ(result.log, QStringList{u"Removed: ~/code/drop/node_modules (4 KB)"_s});
    EXPECT_FALSE(QFile::exists(drop));
    EXPECT_TRUE(QFile::exists(keep));
    // No trash files folder may be created under the data home.
    EXPECT_FALSE(QDir(home + u"/.local/share/Trash/files"_s).exists());
}

} // namespace
