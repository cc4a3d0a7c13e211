/*
 * Checks that the never-touch list, stored as the "excludedPaths" setting, keeps protected paths
 * out of what cleanup listings propose and out of what a run removes. Each test builds fixture
 * projects under a freshly reset home and sets the list through a shared fake defaults store. It
 * then compares the sorted, abbreviated paths a listing proposes, or the details, count and log of
 * a run whose list changed after its analysis. The fixture registers the application's defaults
 * before sharing the store, and unshares it and resets the home afterward, so no test sees
 * another's files or list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QDir>
#include <QFile>

#include "catalog/dev/DevTasks.h"
#include "catalog/maintenance/MaintenanceTasks.h"
#include "catalog/storage/StorageTasks.h"
#include "core/model/ExecutionContext.h"
#include "core/settings/AppSettings.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "support/FixtureFiles.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Used both as the size of each big.bin and as the Large Files threshold, so the expectations
// below rely on a file of exactly 65536 bytes being listed.
constexpr qint64 kBig = 64 * 1024;

// Sorted so the comparison does not depend on scan order; an item without a path shows as the
// abbreviation of an empty string.
QStringList shownPaths(const QList<CleanupItem>& items)
{
    QStringList paths;
    for (const CleanupItem& item : items)
        paths.append(PathUtil::abbreviate(item.path.value_or(QString())));
    paths.sort();
    return paths;
}

// The listings that walk the user's folders, over one home folder with a project on the never-touch list,
// and a project that holds an entry of the list.
class NeverTouchListings : public ::testing::Test {
protected:
    // Defaults are registered into the fake before it is shared, so tasks reading settings see the
    // application's defaults plus whatever a test sets.
    void SetUp() override
    {
        resetHome(home);
        defaults = std::make_shared<FakeDefaults>();
        AppSettings::registerDefaults(*defaults);
        Defaults::setShared(defaults);
    }
    void TearDown() override
    {
        Defaults::setShared(nullptr);
        resetHome(home);
    }

    // Replaces the whole list; an empty list protects nothing.
    void neverTouch(const QStringList& paths) { defaults->setValue(u"excludedPaths"_s, paths); }

    // A project with a node_modules folder, Finder's file and a large file.
    void project(const QString& folder)
    {
        writeFile(folder + u"/node_modules/dep/index.js"_s, 4096);
        writeContent(folder + u"/.DS_Store"_s, "view settings");
        writeFile(folder + u"/big.bin"_s, kBig);
    }

    const QString home = PathUtil::home();
    std::shared_ptr<FakeDefaults> defaults;
};

TEST_F(NeverTouchListings, NothingOnTheListOrHoldingAnEntryOfItIsProposed)
{
    project(home + u"/projects/kept"_s);
    project(home + u"/projects/free"_s);
    project(home + u"/projects/holder"_s);
    writeFile(home + u"/projects/holder/node_modules/vendored/patched.js"_s, 4096);
    writeContent(home + u"/Documents/.DS_Store"_s, "view settings");
    // holder is not listed itself but contains a listed entry inside its node_modules, so that
    // node_modules is not proposed while holder's .DS_Store and big.bin still are.
    neverTouch({u"~/projects/kept"_s, u"~/projects/holder/node_modules/vendored"_s});

    struct Listing {
        const char* name;
        std::function<QList<CleanupItem>()> items;
        QStringList expected;
    };
    const QList<Listing> listings = {
        {"node_modules Folders",
         [] { return DevTasks::nodeModules().analyze().items; },
         {u"~/projects/free/node_modules"_s}},
        {".DS_Store files",
         [] { return MaintenanceTasks::dsStore().analyze().items; },
         {u"~/Documents/.DS_Store"_s, u"~/projects/free/.DS_Store"_s, u"~/projects/holder/.DS_Store"_s}},
        {"Large Files",
         [this] {
             // The threshold is lowered on a copied snapshot handed to the scan, leaving the
             // stored settings untouched.
             AppSettings::Snapshot snapshot = AppSettings::snapshot();
             snapshot.largeFileMinBytes = kBig;
             return StorageTasks::scanLargeFiles(home, StorageTasks::largeFileSkipNames(), snapshot);
         },
         {u"~/projects/free/big.bin"_s, u"~/projects/holder/big.bin"_s}},
    };
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.name);
        EXPECT_EQ(shownPaths(listing.items()), listing.expected);
    }
}

// The list may change between the listing and the run: what it then protects is skipped, and the result
// says so instead of "already clean".
TEST_F(NeverTouchListings, ARunSaysWhatTheListKeptAndSucceeds)
{
    struct Case {
        const char* name;
        QStringList list;
        QString details;
        qint64 removed;
    };
    const Case cases[] = {
        {"all protected",
         {u"~/code"_s},
         u"Nothing removed: 2 item(s) skipped because they are on your never-touch list."_s,
         0},
        {"one protected",
         {u"~/code/a"_s},
         u"Removed 1 node_modules folders (4 KB). 1 item(s) skipped because they are on your never-touch list."_s,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty home and an empty list, so the analysis finds both
        // node_modules folders; the list is set only afterwards, just before execute.
        resetHome(home);
        neverTouch({});
        project(home + u"/code/a"_s);
        project(home + u"/code/b"_s);
        const TaskAnalysis analysis = DevTasks::nodeModules().analyze();
        ASSERT_EQ(analysis.items.size(), 2);
        ExecutionContext context; // every item of the analysis chosen
        context.analysis = analysis;

        neverTouch(c.list);
        const TaskResult result = DevTasks::nodeModules().execute(context);
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.details, c.details);
        EXPECT_EQ(result.filesProcessed, c.removed);
        EXPECT_TRUE(result.log.contains(u"Skipped (Never touch): ~/code/a/node_modules"_s))
            << result.log.join(u'\n').toStdString();
        EXPECT_TRUE(QFile::exists(home + u"/code/a/node_modules/dep/index.js"_s));
        // b's node_modules survives only in the case where everything was protected.
        EXPECT_EQ(QFile::exists(home + u"/code/b/node_modules"_s), c.removed == 0);
    }
}

} // namespace
