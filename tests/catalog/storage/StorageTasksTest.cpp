/*
 * Tests for the storage cleanup tasks. Each task's analyze() turns what it finds under a fixture
 * home folder into a TaskAnalysis of items, warnings, blockers and affected areas, and execute()
 * acts on a context that carries that analysis. The fixture installs fake shared services in
 * SetUp, before any task runs, and clears them in TearDown: defaults, running applications,
 * standard folders, a recording privilege broker and an empty mount list. The browser, backup and
 * large-file fixtures build on it. The labels, ids and itemLabelled helpers read results back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include "catalog/storage/StorageTasks.h"
#include "core/builders/TB.h"
#include "core/concurrency/Detached.h"
#include "core/monitor/SystemMonitor.h"
#include "platform/FileWalker.h"
#include "platform/Mounts.h"
#include "platform/PathUtil.h"
#include "platform/Trash.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeHostStatistics.h"
#include "platform/fake/FakeRunningApplications.h"
#include "platform/fake/FakeStandardFolders.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/CatalogueRows.h"
#include "support/ScopedDataHome.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Both warning texts are read from TB once, when the program starts. A change of wording there
// changes what these tests expect instead of breaking them.
const QString kFullDiskAccess = TB::kFullDiskAccessWarning.toString();
const QString kTrashWarning = TB::kTrashWarning.toString();

// Labels keep the order of analysis.items. Tests that only check membership sort the result; the
// rest check the task's own ordering.
QStringList labels(const TaskAnalysis& analysis)
{
    QStringList out;
    for (const CleanupItem& item : analysis.items)
        out.append(item.label);
    return out;
}

// Ids are the identifiers that execute and selection work on. In these tests they are full paths,
// or logical system paths for tasks that run as root.
QStringList ids(const TaskAnalysis& analysis)
{
    QStringList out;
    for (const CleanupItem& item : analysis.items)
        out.append(item.id);
    return out;
}

// Returns the first item whose label matches, or nullptr when there is none. The pointer points
// into analysis.items, so it stays good only while that analysis lives and is unchanged.
const CleanupItem* itemLabelled(const TaskAnalysis& analysis, const QString& label)
{
    for (const CleanupItem& item : analysis.items) {
        if (item.label == label)
            return &item;
    }
    return nullptr;
}

// Each case starts from an empty home folder (the test binary's private one), fresh settings, no
// running applications, a private temporary folder and a recording privilege broker.
class StorageTasksTest : public ::testing::Test {
protected:
    // resetHome runs first so that each case starts from an empty home. Every shared service is
    // then replaced before a task is built or run.
    void SetUp() override
    {
        resetHome(home);
        defaults = std::make_shared<FakeDefaults>();
        Defaults::setShared(defaults);
        running = std::make_shared<FakeRunningApplications>();
        RunningApplications::setShared(running);
        // The temporary folder is taken from TMPDIR and is wiped and recreated, so each case
        // starts it empty. It goes to FakeStandardFolders beside home/support, and the temp-files
        // tests read it from there.
        temporary = qEnvironmentVariable("TMPDIR") + u"/storage-fixture-temp"_s;
        QDir(temporary).removeRecursively();
        makeFolder(temporary);
        StandardFolders::setShared(std::make_shared<FakeStandardFolders>(home + u"/support"_s, temporary));
        broker = std::make_shared<FakePrivilegeBroker>();
        PrivilegeBroker::setShared(broker);
        // The locale is fixed because the expected strings carry formatted dates, such as the
        // backup details with abbreviated month names. These would differ under another default
        // locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The machine's own disks and their Trash folders take no part.
        Mounts::setListForTesting(QList<Mounts::Mount>{});
    }

    // nullopt hands the mount list back to the real source. The shared services are then cleared
    // in the reverse of the order SetUp set them.
    void TearDown() override
    {
        Mounts::setListForTesting(std::nullopt);
        resetHome(home);
        QDir(temporary).removeRecursively();
        PrivilegeBroker::setShared(nullptr);
        StandardFolders::setShared(nullptr);
        RunningApplications::setShared(nullptr);
        Defaults::setShared(nullptr);
    }

    // Each pair is a bundle identifier and a display name. The whole list is replaced on each
    // call, so an empty list means nothing is running.
    void setRunning(const QList<std::pair<QString, QString>>& apps)
    {
        QList<RunningApplication> list;
        for (const auto& [bundle, name] : apps)
            list.append(FakeRunningApplications::app(bundle, name));
        running->setApplications(list);
    }

    // A folder holding one file of `bytes`, everything dated `age` days back.
    QString oldFolder(const QString& path, qint64 bytes, double age = 30)
    {
        // The whole tree, folder and file, gets the date, so the entry reads as unused both by its
        // own time and by its contents'. The default of 30 days is past every age limit these
        // tests use, apart from where a test changes the setting.
        writeFile(path + u"/data.bin"_s, bytes);
        setModifiedTree(path, daysAgo(age));
        return path;
    }

    // Only the analysis is filled in, and every other field keeps its default. Tests that need a
    // choice of items set selectedItemIDs themselves, as the large-file test does.
    static ExecutionContext contextFor(const TaskAnalysis& analysis)
    {
        ExecutionContext context;
        context.analysis = analysis;
        return context;
    }

    // home is read once per fixture object. Every fixture path is built on it, and resetHome
    // empties it both before and after each case.
    const QString home = PathUtil::home();
    QString temporary;
    std::shared_ptr<FakeDefaults> defaults;
    std::shared_ptr<FakeRunningApplications> running;
    std::shared_ptr<FakePrivilegeBroker> broker;
};

// ---- The catalogue ----

TEST_F(StorageTasksTest, CatalogueListsTheElevenTasksInDisplayOrder)
{
    // Each row gives an id, a title, a symbol name, a risk level, two flags, a kind, a deletion
    // mode and a description. The rows appear in display order, so reordering StorageTasks::all()
    // means reordering this table.
    const CatalogueRow rows[] = {
        {u"storage.userCaches"_s, u"User Caches"_s, u"folder.badge.minus"_s, RiskLevel::Safe, false, false,
         TaskKind::Cleanup, DeletionMode::Permanent, u"Remove application caches that have not been used recently"_s},
        {u"storage.userLogs"_s, u"User Logs"_s, u"doc.text"_s, RiskLevel::Safe, false, false, TaskKind::Cleanup,
         DeletionMode::Permanent, u"Remove application log files and crash reports from your account"_s},
        {u"storage.systemLogs"_s, u"System Logs"_s, u"doc.text.fill"_s, RiskLevel::Safe, true, false, TaskKind::Cleanup,
         DeletionMode::Permanent, u"Remove rotated system logs and system-wide crash reports"_s},
        {u"storage.tempFiles"_s, u"Temporary Files"_s, u"clock.arrow.circlepath"_s, RiskLevel::Safe, false, false,
         TaskKind::Cleanup, DeletionMode::Permanent, u"Remove leftover temporary files from your user temp folders"_s},
        {u"storage.browserCaches"_s, u"Browser Caches"_s, u"globe"_s, RiskLevel::Safe, false, false, TaskKind::Cleanup,
         DeletionMode::Permanent, u"Clear the web caches of Safari, Chrome, Firefox, Edge, Brave, Arc and others"_s},
        {u"storage.xcodeData"_s, u"Xcode Build Data"_s, u"hammer.fill"_s, RiskLevel::Moderate, false, false,
         TaskKind::Cleanup, DeletionMode::Permanent,
         u"Remove DerivedData, old archives, device support files and simulator caches"_s},
        {u"storage.iosBackups"_s, u"iOS Device Backups"_s, u"iphone"_s, RiskLevel::Elevated, false, true,
         TaskKind::Cleanup, DeletionMode::Trash,
         u"Review local iPhone and iPad backups and move the ones you no longer need to the Trash"_s},
        {u"storage.mailDownloads"_s, u"Mail Downloads"_s, u"envelope.open"_s, RiskLevel::Safe, false, true,
         TaskKind::Cleanup, DeletionMode::Trash, u"Move attachments Mail saved when you opened them to the Trash"_s},
        {u"storage.trash"_s, u"Empty Trash"_s, u"trash"_s, RiskLevel::Moderate, false, false, TaskKind::Cleanup,
         DeletionMode::Permanent, u"Permanently delete what is in the Trash, item by item if you want"_s},
        {u"storage.oldDownloads"_s, u"Old Downloads"_s, u"arrow.down.circle"_s, RiskLevel::Moderate, false, true,
         TaskKind::Cleanup, DeletionMode::Trash, u"Move downloads older than a month to the Trash"_s},
        {u"storage.largeFiles"_s, u"Large Files"_s, u"doc.zipper"_s, RiskLevel::Moderate, false, true,
         TaskKind::Cleanup, DeletionMode::Trash,
         u"Find the biggest files in your home folder and move the ones you choose to the Trash"_s},
    };
    // expectCatalogue checks the rows against all() under the Storage category, in order.
    expectCatalogue(StorageTasks::all(), TaskCategory::Storage, rows);
    // The explanation text is compared word for word, so any edit to it must be made here too.
    EXPECT_EQ(StorageTasks::userCaches().explanation,
              u"Apps keep cached data in ~/Library/Caches and in their sandbox containers. Quillar proposes only "
              u"entries older than the age you set in Settings, skips apps that are running right now, and never "
              u"touches iCloud, App Store, Safari and Xcode state or JetBrains local history. Apps rebuild what they "
              u"need."_s);
}

// ---- User caches ----

TEST_F(StorageTasksTest, UserCachesSkipRunningAppsProtectedNamesAndSmallOrRecentEntries)
{
    // Eight cache folders, all 30 days old except one. The Old/Small pair puts the size floor
    // between 999,424 and 1,003,520 bytes. The running identifier, the protected names and the
    // two-day-old folder are each dropped for their own reason.
    const QString caches = home + u"/Library/Caches"_s;
    oldFolder(caches + u"/com.example.Old"_s, 245 * 4096);          // 1,003,520 bytes: proposed
    oldFolder(caches + u"/com.example.Small"_s, 244 * 4096);        // 999,424 bytes: too small
    oldFolder(caches + u"/com.example.Running"_s, 2 * 1024 * 1024); // a running application's
    oldFolder(caches + u"/com.apple.Safari.SafeBrowsing"_s, 2 * 1024 * 1024);
    oldFolder(caches + u"/com.apple.icloud.fmfd"_s, 2 * 1024 * 1024);
    oldFolder(caches + u"/com.apple.cloudphotod"_s, 2 * 1024 * 1024);
    oldFolder(caches + u"/JetBrains"_s, 2 * 1024 * 1024);            // always kept
    oldFolder(caches + u"/com.example.Fresh"_s, 2 * 1024 * 1024, 2); // used two days ago
    // A running application's cache is recognised by its bundle identifier matching the folder
    // name exactly.
    setRunning({{u"com.example.Running"_s, u"Running"_s}});

    // The id is the full path and the detail is the parent folder written with ~. affectedAreas
    // names both places searched, although only one holds a proposal here.
    const TaskAnalysis analysis = StorageTasks::userCaches().analyze();
    EXPECT_EQ(labels(analysis), QStringList{u"com.example.Old"_s});
    ASSERT_EQ(analysis.items.size(), 1);
    EXPECT_EQ(analysis.items[0].id, caches + u"/com.example.Old"_s);
    EXPECT_EQ(analysis.items[0].detail, u"~/Library/Caches"_s);
    EXPECT_EQ(analysis.warnings, QStringList{u"Apps may start a little slower the first time after clearing."_s});
    EXPECT_EQ(analysis.affectedAreas, (QStringList{u"~/Library/Caches"_s, u"App sandbox caches"_s}));
    EXPECT_TRUE(analysis.blockers.isEmpty());

    // The age comes from the settings at each analysis.
    defaults->setValue(u"cacheAgeDays"_s, 1);
    // With cacheAgeDays set to 1, the two-day-old folder now qualifies. This proves the age is
    // read from the settings on each analyze() call and not when the task is built.
    EXPECT_TRUE(labels(StorageTasks::userCaches().analyze()).contains(u"com.example.Fresh"_s));
}

TEST_F(StorageTasksTest, UserCachesLookIntoSandboxContainers)
{
    // Containers keep their caches at <name>/Data/Library/Caches, and the helper builds that path
    // for a container name.
    const QString containers = home + u"/Library/Containers"_s;
    const auto containerCaches = [&](const QString& name) {
        return containers + u'/' + name + u"/Data/Library/Caches"_s;
    };
    // The 2442 and 2441 page pair puts the container floor between 9,998,336 and 10,002,432 bytes.
    // That is far above the floor for ~/Library/Caches in the test before.
    oldFolder(containerCaches(u"com.example.Big"_s), 2442 * 4096);   // 10,002,432 bytes
    oldFolder(containerCaches(u"com.example.Under"_s), 2441 * 4096); // 9,998,336 bytes
    oldFolder(containerCaches(u"com.example.Running"_s), 2442 * 4096);
    oldFolder(containerCaches(u"com.apple.Notes"_s), 2442 * 4096);
    oldFolder(containerCaches(u"Homebrew"_s), 2442 * 4096); // a kept name
    // One container has no Caches folder and another has a plain file in its place. The analysis
    // must pass over both without failing or listing them.
    makeFolder(containers + u"/com.example.NoCaches/Data/Library"_s);
    writeFile(containerCaches(u"com.example.FileCaches"_s), qint64(2442 * 4096));
    // The whole Containers tree is dated last, after every write, so that no entry counts as
    // recently used.
    setModifiedTree(containers, daysAgo(30));
    setRunning({{u"com.example.Running"_s, u"Running"_s}});

    const TaskAnalysis analysis = StorageTasks::userCaches().analyze();
    // The label is the container name with " (container)" added, while the path points at the
    // Caches folder inside the container.
    EXPECT_EQ(labels(analysis), QStringList{u"com.example.Big (container)"_s});
    ASSERT_EQ(analysis.items.size(), 1);
    EXPECT_EQ(analysis.items[0].path, containerCaches(u"com.example.Big"_s));
}

// A folder's name is anyone's to choose: the rows show it as one line of visible text, and the item still
// names the folder itself.
TEST_F(StorageTasksTest, CacheNamesAreShownAsText)
{
    const QString caches = home + u"/Library/Caches"_s;
    // Both names carry control characters and a newline, one in a cache folder and one in a
    // container name.
    oldFolder(caches + u"/com.example.\x1b[2J\nRed"_s, 2 * 1024 * 1024);
    oldFolder(home + u"/Library/Containers/com.example.\aBell/Data/Library/Caches"_s, 2442 * 4096);

    const TaskAnalysis analysis = StorageTasks::userCaches().analyze();
    // Each row joins label, detail and path. The rows are sorted so the order of the two sources
    // does not matter.
    QStringList rows;
    for (const CleanupItem& item : analysis.items)
        rows.append(item.label + u" | "_s + item.detail.value_or(QString()) + u" | "_s + item.path.value_or(QString()));
    rows.sort();
    // Label and detail show each control character as a backslash escape, such as \x1B, \x07 and
    // \n, so each row stays one visible line. The path keeps the raw name so that execution still
    // finds the folder.
    EXPECT_EQ(rows, (QStringList{u"com.example.\\x07Bell (container) | ~/Library/Containers/com.example.\\x07Bell/"_s
                                 u"Data/Library/Caches | "_s + home +
                                     u"/Library/Containers/com.example.\aBell/Data/Library/Caches"_s,
                                 u"com.example.\\x1B[2J\\nRed | ~/Library/Caches | "_s + caches +
                                     u"/com.example.\x1b[2J\nRed"_s}));
}

// An application whose bundle was not read runs with an unknown identifier: any cache may be its own, so
// neither cache task offers one, and each says why.
TEST_F(StorageTasksTest, NoCacheIsOfferedWhileARunningAppCouldNotBeIdentified)
{
    // One old cache and one browser cache file, either of which would be offered if nothing
    // blocked them.
    oldFolder(home + u"/Library/Caches/com.example.Old"_s, 2 * 1024 * 1024);
    writeFile(home + u"/Library/Caches/Google/Chrome/Default/Cache/data"_s, qint64(4096));
    // The application has no bundle identifier and has unreadBundle set. It is listed twice to
    // show that it gets named only once.
    RunningApplication tool{std::nullopt, u"Tool"_s, 300, RunningApplication::ActivationPolicy::Regular};
    tool.unreadBundle = u"/Volumes/nas/Tool.app"_s;
    running->setApplications({FakeRunningApplications::app(u"com.example.Other"_s, u"Other"_s), tool, tool});

    // No items at all. The hold-back warning names the unidentified app once and comes before the
    // usual slow-start warning.
    const TaskAnalysis caches = StorageTasks::userCaches().analyze();
    EXPECT_TRUE(caches.items.isEmpty());
    EXPECT_EQ(caches.warnings, (QStringList{u"Held back: no cache is offered while a running app could not be "_s
                                            u"identified (its bundle was not read), since any of them may be its "_s
                                            u"own: Tool."_s,
                                            u"Apps may start a little slower the first time after clearing."_s}));
    // The browser task holds back for the same reason. Only its first warning is checked.
    const TaskAnalysis browsers = StorageTasks::browserCaches().analyze();
    EXPECT_TRUE(browsers.items.isEmpty());
    EXPECT_EQ(browsers.warnings.value(0), u"Held back: no browser cache is offered while a running app could not be "_s
                                          u"identified (its bundle was not read), since any of them may be its own: "_s
                                          u"Tool."_s);

    // Once only identified apps run, both tasks offer again. The hold-back depends only on the
    // running list at analysis time.
    running->setApplications({FakeRunningApplications::app(u"com.example.Other"_s, u"Other"_s)});
    EXPECT_EQ(labels(StorageTasks::userCaches().analyze()), QStringList{u"com.example.Old"_s});
    EXPECT_EQ(labels(StorageTasks::browserCaches().analyze()), QStringList{u"Google Chrome"_s});
}

TEST_F(StorageTasksTest, UserCachesFollowAContainersFolderThatIsALink)
{
    // The containers live on another disk; ~/Library/Containers only points there.
    const QString moved = home + u"/OtherDisk/Containers"_s;
    // The real data lives under OtherDisk. ~/Library/Containers is made a link to it below.
    oldFolder(moved + u"/com.example.Big/Data/Library/Caches"_s, 2442 * 4096);
    makeFolder(home + u"/Library"_s);
    // ~/Library is created first so the link has a parent folder.
    ASSERT_TRUE(QFile::link(moved, home + u"/Library/Containers"_s));

    const TaskAnalysis analysis = StorageTasks::userCaches().analyze();
    EXPECT_EQ(labels(analysis), QStringList{u"com.example.Big (container)"_s});
    ASSERT_EQ(analysis.items.size(), 1);
    // The reported path goes through the link and not through the resolved target, so the item
    // names the place the user knows.
    EXPECT_EQ(analysis.items[0].path, home + u"/Library/Containers/com.example.Big/Data/Library/Caches"_s);
}

TEST_F(StorageTasksTest, UserCachesWithoutContainersStillScanTheCacheFolder)
{
    oldFolder(home + u"/Library/Caches/com.example.Old"_s, 2 * 1024 * 1024);
    // Containers is a plain file here. The cache-folder half of the scan must still produce its
    // item.
    writeContent(home + u"/Library/Containers"_s, QByteArray("not a folder"));
    EXPECT_EQ(labels(StorageTasks::userCaches().analyze()), QStringList{u"com.example.Old"_s});
}

// ---- Logs ----

TEST_F(StorageTasksTest, UserLogsOffersEveryEntryWhateverItsAge)
{
    // A file from today is offered, because this task applies no age limit. A crash-report folder
    // is offered as one entry, and .DS_Store is never offered.
    writeFile(home + u"/Library/Logs/today.log"_s, qint64(4096));
    writeFile(home + u"/Library/Logs/DiagnosticReports/App.crash"_s, qint64(8192));
    writeFile(home + u"/Library/Logs/.DS_Store"_s, qint64(4096));
    const TaskAnalysis analysis = StorageTasks::userLogs().analyze();
    EXPECT_EQ(labels(analysis), (QStringList{u"DiagnosticReports"_s, u"today.log"_s}));
    // The user-logs task gives no warnings at all, not even an empty placeholder.
    EXPECT_EQ(analysis.warnings, QStringList{});
}

TEST_F(StorageTasksTest, SystemLogsOfferRotatedLogsAndReportsForRootRemoval)
{
    // FakeSystemRoot lets physical() map a system path to a private folder. The items carry the
    // logical path, and that path is what goes to the broker.
    FakeSystemRoot mac;
    // Numbered rotations and .gz or .bz2 files are offered. The live system.log, log.1.txt (whose
    // number is not at the end) and a file named just "gz" are not.
    const QStringList varLog = {u"system.log.0"_s, u"install.log.12"_s, u"wifi.log.gz"_s, u"x.bz2"_s,
                                u"system.log"_s,   u"log.1.txt"_s,      u"gz"_s};
    for (const QString& name : varLog)
        writeFile(mac.physical(u"/private/var/log/"_s + name), qint64(4096));
    // Under asl only the .asl file counts, and notes.txt is left alone.
    writeFile(mac.physical(u"/private/var/log/asl/2024.01.02.asl"_s), qint64(4096));
    writeFile(mac.physical(u"/private/var/log/asl/notes.txt"_s), qint64(4096));
    // Crash reports are offered one file at a time, while the Vendor folder is offered as a whole.
    writeFile(mac.physical(u"/Library/Logs/DiagnosticReports/one.ips"_s), qint64(4096));
    writeFile(mac.physical(u"/Library/Logs/DiagnosticReports/two.ips"_s), qint64(4096));
    writeFile(mac.physical(u"/Library/Logs/Vendor/vendor.log"_s), qint64(4096));

    const TaskAnalysis analysis = StorageTasks::systemLogs().analyze();
    QStringList found = ids(analysis);
    found.sort();
    EXPECT_EQ(found,
              (QStringList{u"/Library/Logs/DiagnosticReports/one.ips"_s, u"/Library/Logs/DiagnosticReports/two.ips"_s,
                           u"/Library/Logs/Vendor"_s, u"/private/var/log/asl/2024.01.02.asl"_s,
                           u"/private/var/log/install.log.12"_s, u"/private/var/log/system.log.0"_s,
                           u"/private/var/log/wifi.log.gz"_s, u"/private/var/log/x.bz2"_s}));
    // Every system-log item needs admin rights, since the files belong to the system.
    for (const CleanupItem& item : analysis.items)
        EXPECT_TRUE(item.requiresAdmin) << item.id.toStdString();
    // The rotated files get "(rotated)" in their detail, and crash reports show their folder.
    EXPECT_EQ(itemLabelled(analysis, u"system.log.0"_s)->detail, u"/var/log (rotated)"_s);
    EXPECT_EQ(itemLabelled(analysis, u"one.ips"_s)->detail, u"/Library/Logs/DiagnosticReports"_s);
    EXPECT_EQ(analysis.warnings, QStringList{u"System crash reports will be removed."_s});
    EXPECT_EQ(analysis.affectedAreas, (QStringList{u"/var/log (rotated files)"_s, u"/Library/Logs"_s}));

    // execute hands every id to the broker in a single removal request. The fake broker only
    // records the request, which is why the rotated log still exists afterwards.
    const TaskResult result = StorageTasks::systemLogs().execute(contextFor(analysis));
    ASSERT_EQ(broker->removals.size(), 1);
    QStringList removed = broker->removals[0];
    removed.sort();
    // Sorted before comparing, because only the set of ids sent matters, not their order.
    EXPECT_EQ(removed, found);
    EXPECT_TRUE(result.success) << result.details.toStdString();
    EXPECT_TRUE(QFileInfo::exists(mac.physical(u"/private/var/log/system.log.0"_s)));
}

// ---- Temporary files ----

TEST_F(StorageTasksTest, TempFilesOfferOnlyOldVisibleNonSystemItems)
{
    // The age limit lies between 2.9 and 4 days. In the temporary folder, hidden names and
    // com.apple names are skipped. In TemporaryItems a com.apple name is offered, a hidden one is
    // still skipped, and a fresh file is too new.
    writeFile(temporary + u"/leftover.tmp"_s, qint64(4096));
    oldFolder(temporary + u"/old-folder"_s, 4096);
    writeFile(temporary + u"/.hidden"_s, qint64(4096));
    writeFile(temporary + u"/com.apple.thing"_s, qint64(4096));
    writeFile(temporary + u"/in-use.tmp"_s, qint64(4096));
    const QString items = home + u"/Library/Caches/TemporaryItems"_s;
    writeFile(items + u"/com.apple.kept-here"_s, qint64(4096));
    writeFile(items + u"/.x"_s, qint64(4096));
    writeFile(items + u"/fresh"_s, qint64(4096));
    for (const QString& old : {u"/leftover.tmp"_s, u"/.hidden"_s, u"/com.apple.thing"_s})
        setModifiedTree(temporary + old, daysAgo(4));
    for (const QString& old : {u"/com.apple.kept-here"_s, u"/.x"_s})
        setModifiedTree(items + old, daysAgo(4));
    setModifiedTree(temporary + u"/in-use.tmp"_s, daysAgo(2.9));

    const TaskAnalysis analysis = StorageTasks::tempFiles().analyze();
    QStringList found = labels(analysis);
    found.sort();
    EXPECT_EQ(found, (QStringList{u"com.apple.kept-here"_s, u"leftover.tmp"_s, u"old-folder"_s}));
    // The detail tells the two sources apart, "Temporary folder" against "TemporaryItems".
    EXPECT_EQ(itemLabelled(analysis, u"leftover.tmp"_s)->detail, u"Temporary folder"_s);
    EXPECT_EQ(itemLabelled(analysis, u"com.apple.kept-here"_s)->detail, u"TemporaryItems"_s);
}

TEST_F(StorageTasksTest, TempFilesNeverSweepAFolderThatHoldsTheHomeFolder)
{
    // A 30-day-old document would pass the age test if the temporary folder took it in.
    writeFile(home + u"/Documents/thesis.tex"_s, qint64(4096));
    setModifiedTree(home + u"/Documents"_s, daysAgo(30));
    // The home folder, home with a trailing slash, its parent and the root each contain the home
    // folder. For every one of them the task offers nothing.
    for (const QString& folder : {home, home + u'/', QFileInfo(home).path(), u"/"_s}) {
        SCOPED_TRACE(folder.toStdString());
        // The shared folders are replaced on each pass, and TearDown clears the last of them.
        StandardFolders::setShared(std::make_shared<FakeStandardFolders>(home + u"/support"_s, folder));
        EXPECT_TRUE(StorageTasks::tempFiles().analyze().items.isEmpty());
    }
}

// ---- Browsers ----

class BrowserCachesTest : public StorageTasksTest {
protected:
    // After the base SetUp has emptied home, one cache.db is written into every cache path of
    // every browser. PathUtil::expand turns the ~ forms into real paths.
    void SetUp() override
    {
        StorageTasksTest::SetUp();
        for (const StorageTasks::Browser& browser : StorageTasks::browsers()) {
            for (const QString& path : browser.paths)
                writeFile(PathUtil::expand(path) + u"/cache.db"_s, qint64(4096));
        }
    }
};

TEST_F(BrowserCachesTest, EveryBrowserFolderIsOneItemWhenNothingRuns)
{
    // Nine items, because one browser has two cache folders and its label appears twice.
    const TaskAnalysis analysis = StorageTasks::browserCaches().analyze();
    QStringList found = labels(analysis);
    found.sort();
    EXPECT_EQ(found, (QStringList{u"Arc"_s, u"Brave"_s, u"Firefox"_s, u"Google Chrome"_s, u"Microsoft Edge"_s,
                                  u"Opera"_s, u"Safari"_s, u"Safari"_s, u"Vivaldi"_s}));
    // With nothing running there are no warnings, and there is one affected area.
    EXPECT_TRUE(analysis.warnings.isEmpty());
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"Browser cache folders in ~/Library/Caches"_s});
}

TEST_F(BrowserCachesTest, RunningBrowsersAreSkippedAndNamed)
{
    // A browser runs when an application has exactly its identifier: one that only begins with it (Safari
    // Technology Preview) neither takes Safari's caches out of the list nor gets named.
    struct Case {
        // Each case has the running apps, the expected warnings in full, and the labels that must
        // be missing.
        QList<std::pair<QString, QString>> running;
        QStringList warnings;
        QStringList absent;
    };
    // The cases are one exact match, two matches named together in one warning, an identifier that
    // only extends a browser's, and a mix where only the exact identifier counts.
    const Case cases[] = {
        {{{u"com.apple.Safari"_s, u"Safari"_s}},
         {u"Running and skipped: Safari. Quit them to clear their cache."_s},
         {u"Safari"_s}},
        {{{u"com.google.Chrome"_s, u"Google Chrome"_s}, {u"org.mozilla.firefox"_s, u"Firefox"_s}},
         {u"Running and skipped: Google Chrome, Firefox. Quit them to clear their cache."_s},
         {u"Google Chrome"_s, u"Firefox"_s}},
        {{{u"com.apple.SafariTechnologyPreview"_s, u"Safari Technology Preview"_s}}, {}, {}},
        {{{u"com.apple.SafariTechnologyPreview"_s, u"Safari Technology Preview"_s},
          {u"com.google.Chrome.canary"_s, u"Google Chrome Canary"_s},
          {u"com.google.Chrome"_s, u"Google Chrome"_s}},
         {u"Running and skipped: Google Chrome. Quit them to clear their cache."_s},
         {u"Google Chrome"_s}},
    };
    // setRunning replaces the list on each pass, so every case starts from its own running set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warnings.join(u' ').toStdString());
        setRunning(c.running);
        const TaskAnalysis analysis = StorageTasks::browserCaches().analyze();
        EXPECT_EQ(analysis.warnings, c.warnings);
        for (const QString& name : c.absent)
            EXPECT_FALSE(labels(analysis).contains(name));
        // For example, two single-folder browsers absent give 9 - 2 = 7. The two-folder browser
        // absent also gives 9 - 2 = 7, and an empty list gives 9.
        EXPECT_EQ(analysis.items.size(), 9 - (c.absent.contains(u"Safari"_s) ? 2 : c.absent.size()));
    }
}

TEST_F(BrowserCachesTest, AnUnreadableSafariContainerAddsTheFullDiskAccessWarning)
{
    // A plain file put where the container's Caches folder should be makes reading it fail. The
    // only warning is then the Full Disk Access one.
    const QString container = home + u"/Library/Containers/com.apple.Safari/Data/Library/Caches"_s;
    QDir(container).removeRecursively();
    writeContent(container, QByteArray("stands for a protected folder"));
    EXPECT_EQ(StorageTasks::browserCaches().analyze().warnings, QStringList{kFullDiskAccess});
}

// ---- Xcode ----

TEST_F(StorageTasksTest, XcodeDataListsBuildFoldersSeparatelyAndSimulatorCachesWhole)
{
    // Build folders, device-support versions, an empty archive folder, simulator caches and
    // preview devices are laid out under the developer folders.
    const QString xcode = home + u"/Library/Developer/Xcode"_s;
    writeFile(xcode + u"/DerivedData/AppA-abc/Build/a.o"_s, qint64(8192));
    writeFile(xcode + u"/DerivedData/AppB-def/Build/b.o"_s, qint64(4096));
    writeFile(xcode + u"/iOS DeviceSupport/17.0 (21A329)/Symbols/s"_s, qint64(4096));
    writeFile(xcode + u"/iOS DeviceSupport/17.1 (21B74)/Symbols/s"_s, qint64(4096));
    // An empty archive folder yields no item, only the archive warning below.
    makeFolder(xcode + u"/Archives"_s);
    // Two files in the simulator caches make one item with a count of 2.
    writeFile(home + u"/Library/Developer/CoreSimulator/Caches/dyld/x"_s, qint64(4096));
    writeFile(home + u"/Library/Developer/CoreSimulator/Caches/dyld/y"_s, qint64(4096));
    writeFile(xcode + u"/UserData/Previews/Simulator Devices/p"_s, qint64(4096));

    const TaskAnalysis analysis = StorageTasks::xcodeData().analyze();
    QStringList found = labels(analysis);
    found.sort();
    // One item per build folder and per device-support version, while simulator caches and
    // previews each appear whole.
    EXPECT_EQ(found, (QStringList{u"17.0 (21A329)"_s, u"17.1 (21B74)"_s, u"AppA-abc"_s, u"AppB-def"_s,
                                  u"CoreSimulator caches"_s, u"SwiftUI previews"_s}));
    EXPECT_EQ(itemLabelled(analysis, u"AppA-abc"_s)->detail, u"DerivedData"_s);
    EXPECT_EQ(itemLabelled(analysis, u"CoreSimulator caches"_s)->count, 2);
    // The archive warning appears even though the archive folder itself is never offered.
    EXPECT_EQ(analysis.warnings,
              QStringList{u"Archives contain your distributed builds and dSYMs: keep the ones you still support."_s});
    EXPECT_TRUE(analysis.blockers.isEmpty());
}

TEST_F(StorageTasksTest, XcodeDataIsBlockedWhileXcodeRuns)
{
    // The task is blocked while an app with exactly this identifier runs. The blocker text asks
    // the user to quit it.
    writeFile(home + u"/Library/Developer/Xcode/DerivedData/App-abc/x"_s, qint64(4096));
    setRunning({{u"com.apple.dt.Xcode"_s, u"Xcode"_s}});
    const TaskAnalysis analysis = StorageTasks::xcodeData().analyze();
    EXPECT_EQ(analysis.blockers, QStringList{u"Quit Xcode before cleaning build data."_s});

    // A helper process of Xcode is not Xcode.
    setRunning({{u"com.apple.dt.Xcode.Helper"_s, u"Helper"_s}});
    // An identifier that only begins with the blocking one does not block.
    EXPECT_TRUE(StorageTasks::xcodeData().analyze().blockers.isEmpty());
}

// ---- Device backups ----

class BackupsTest : public StorageTasksTest {
protected:
    void SetUp() override
    {
        // The backups folder is only a path here. It exists only once a backup is written into it.
        StorageTasksTest::SetUp();
        backups = home + u"/Library/Application Support/MobileSync/Backup"_s;
    }

    // Writes an 8192-byte Manifest.db, and an Info.plist in the chosen form only when info has
    // entries. The whole folder is dated last, since the writes would otherwise give it the
    // current time.
    QString backup(const QString& folder, const QVariantMap& info, PlistForm form, const QDateTime& folderDate)
    {
        const QString path = backups + u'/' + folder;
        writeFile(path + u"/Manifest.db"_s, qint64(8192));
        if (!info.isEmpty())
            writeContent(path + u"/Info.plist"_s, plist(info, form));
        setModifiedTree(path, folderDate);
        return path;
    }

    // Every backup date is noon UTC, both the folder dates and the dates inside Info.plist.
    static QDateTime utcNoon(int year, int month, int day)
    {
        return QDateTime(QDate(year, month, day), QTime(12, 0), QTimeZone::utc());
    }

    // Not const: the link test points it elsewhere for a while so that backup() writes into
    // another folder.
    QString backups;
};

TEST_F(BackupsTest, BackupsAreLabelledFromTheirInfoAndListedOldestFirst)
{
    // Both a device name and a display name are given, and the label takes the device name.
    backup(u"aaa111"_s,
           {{u"Device Name"_s, u"Anna's iPhone"_s},
            {u"Display Name"_s, u"ignored"_s},
            {u"Product Name"_s, u"iPhone 15"_s},
            {u"Product Version"_s, u"17.2"_s},
            {u"Last Backup Date"_s, utcNoon(2024, 3, 1)}},
           PlistForm::Xml, utcNoon(2020, 1, 1));
    // A binary plist with no device name, so the label falls back to the display name.
    backup(u"bbb222"_s,
           {{u"Display Name"_s, u"Work iPad"_s},
            {u"Product Name"_s, u"iPad Pro"_s},
            {u"Product Version"_s, u"16.0"_s},
            {u"Last Backup Date"_s, utcNoon(2023, 5, 1)}},
           PlistForm::Binary, utcNoon(2020, 1, 1));
    // No Info.plist: the label falls back to the folder name, and only the folder date is known.
    backup(u"ccc333"_s, {}, PlistForm::Xml, utcNoon(2022, 1, 10));
    // A name that is not text and a date that is not a date fall back to the next source.
    backup(
        u"ddd444"_s,
        {{u"Device Name"_s, qint64(5)}, {u"Display Name"_s, u"Old Phone"_s}, {u"Last Backup Date"_s, u"yesterday"_s}},
        PlistForm::Binary, utcNoon(2024, 6, 1));
    // Same device name as the first backup. The two are told apart by id, and the id is checked
    // below.
    backup(u"eee555"_s, {{u"Device Name"_s, u"Anna's iPhone"_s}, {u"Last Backup Date"_s, utcNoon(2023, 12, 1)}},
           PlistForm::Binary, utcNoon(2020, 1, 1));
    // A loose file in the backups folder is not a backup and is not listed.
    writeFile(backups + u"/notes.txt"_s, qint64(4096));
    // An Info.plist nested past any parser's reach: listed by its folder, saying it cannot be read.
    backup(u"fff666"_s, {}, PlistForm::Xml, utcNoon(2019, 1, 1));
    // 200,000 nested arrays overwrite the plist. The folder is dated again because this write
    // changed its time.
    writeContent(backups + u"/fff666/Info.plist"_s,
                 "<?xml version=\"1.0\"?><plist>" + QByteArray("<array>").repeated(200'000) + "</plist>");
    setModifiedTree(backups + u"/fff666"_s, utcNoon(2019, 1, 1));

    TaskAnalysis analysis = StorageTasks::iosBackups().analyze();
    // Six backups, and the unreadable one sorts first because its folder date is the oldest. Its
    // detail gives the parse failure and the folder's change date.
    ASSERT_EQ(analysis.items.size(), 6);
    EXPECT_EQ(analysis.items[0].label, u"fff666"_s);
    EXPECT_EQ(analysis.items[0].detail,
              u"Info.plist cannot be read: it nests deeper than 256 levels · last changed Jan 1, 2019"_s);
    // The rest as without it.
    analysis.estimatedFiles -= analysis.items.takeFirst().count;
    // With the first item removed and its count taken off estimatedFiles, the rest should match a
    // run without it. The order follows each last-backup date, or the folder date when there is
    // none or it is not a date, so the text date puts one backup last.
    EXPECT_EQ(labels(analysis),
              (QStringList{u"ccc333"_s, u"Work iPad"_s, u"Anna's iPhone"_s, u"Anna's iPhone"_s, u"Old Phone"_s}));
    ASSERT_EQ(analysis.items.size(), 5);
    // With no product name or version, the detail begins with two spaces before the middle dot.
    EXPECT_EQ(analysis.items[0].detail, u"  · last backup Jan 10, 2022"_s);
    EXPECT_EQ(analysis.items[1].detail, u"iPad Pro 16.0 · last backup May 1, 2023"_s);
    EXPECT_EQ(analysis.items[2].id, backups + u"/eee555"_s);
    EXPECT_EQ(analysis.items[3].detail, u"iPhone 15 17.2 · last backup Mar 1, 2024"_s);
    // modified comes from Last Backup Date when that is a date. For the backup with a text date it
    // comes from the folder.
    EXPECT_EQ(analysis.items[3].modified, utcNoon(2024, 3, 1));
    EXPECT_EQ(analysis.items[4].modified, utcNoon(2024, 6, 1));
    // A backup with Info.plist counts two files, and the one without counts one.
    EXPECT_EQ(analysis.items[3].count, 2); // Manifest.db and Info.plist
    EXPECT_EQ(analysis.items[0].count, 1);
    // The size is at least the two logical sizes together. Allocation may round it up.
    EXPECT_GE(analysis.items[3].size, 8192 + 4096);
    qint64 files = 0;
    for (const CleanupItem& item : analysis.items)
        files += item.count;
    // estimatedFiles must equal the sum of the item counts, which is why the removed item's count
    // was taken off above.
    EXPECT_EQ(analysis.estimatedFiles, files);
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"~/Library/Application Support/MobileSync/Backup"_s});
    EXPECT_TRUE(analysis.blockers.isEmpty());
}

TEST_F(BackupsTest, TheTrashSettingDecidesWarningsAndWhereBackupsGo)
{
    // Both values of the setting run in one test. Each pass writes its own backup, because execute
    // removes it.
    for (const bool trash : {true, false}) {
        SCOPED_TRACE(trash ? "trash on" : "trash off");
        defaults->setValue(u"trashInsteadOfDelete"_s, trash);
        const QString path = backup(u"device"_s, {}, PlistForm::Xml, utcNoon(2023, 1, 1));
        const TaskAnalysis analysis = StorageTasks::iosBackups().analyze();
        QStringList expected{u"A deleted backup cannot be recreated for a device you no longer have."_s};
        if (trash)
            expected.append(u"Backups are moved to the Trash."_s);
        EXPECT_EQ(analysis.warnings, expected);

        // The result wording differs: "Moved to Trash" when the setting is on and "Removed" when
        // it is off. The folder is gone from its place either way.
        const TaskResult result = StorageTasks::iosBackups().execute(contextFor(analysis));
        EXPECT_TRUE(result.success) << result.details.toStdString();
        EXPECT_TRUE(result.details.startsWith(trash ? u"Moved to Trash 1 backups ("_s : u"Removed 1 backups ("_s))
            << result.details.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST_F(BackupsTest, ABackupFolderMovedBehindALinkIsListed)
{
    // The user moved the backups to an external disk and left a link in their place.
    const QString external = home + u"/External/Backup"_s;
    // backups is pointed at the external folder only for the call to backup(), then put back so
    // the link goes in the usual place.
    const QString realBackups = backups;
    backups = external;
    backup(u"aaa111"_s, {{u"Device Name"_s, u"Anna's iPhone"_s}}, PlistForm::Xml, utcNoon(2023, 1, 1));
    backups = realBackups;
    makeFolder(home + u"/Library/Application Support/MobileSync"_s);
    // MobileSync is made first so the link has its parent. The link then stands where the backups
    // folder would be.
    ASSERT_TRUE(QFile::link(external, backups));

    const TaskAnalysis analysis = StorageTasks::iosBackups().analyze();
    EXPECT_TRUE(analysis.blockers.isEmpty());
    ASSERT_EQ(labels(analysis), QStringList{u"Anna's iPhone"_s});
    // The item path goes through the link. The count of 2 shows the walk read inside the linked
    // folder.
    EXPECT_EQ(analysis.items[0].path, backups + u"/aaa111"_s);
    EXPECT_EQ(analysis.items[0].count, 2);
    EXPECT_GE(analysis.items[0].size, 8192);
}

TEST_F(BackupsTest, AnUnreadableBackupFolderBlocksTheTask)
{
    // With a file where the backups folder should be, reading it fails. The task is blocked, warns
    // about Full Disk Access, and lists no items or areas.
    writeContent(backups, QByteArray("stands for a protected folder"));
    const TaskAnalysis analysis = StorageTasks::iosBackups().analyze();
    EXPECT_EQ(analysis.blockers, QStringList{u"Full Disk Access is required to read backups."_s});
    EXPECT_EQ(analysis.warnings, QStringList{kFullDiskAccess});
    EXPECT_TRUE(analysis.items.isEmpty());
    EXPECT_TRUE(analysis.affectedAreas.isEmpty());
}

TEST_F(BackupsTest, NoBackupFolderMeansNothingToList)
{
    // A missing folder is not an error. There are no items and no blockers, and two warnings
    // appear, as with the trash setting on in the test above.
    const TaskAnalysis analysis = StorageTasks::iosBackups().analyze();
    EXPECT_TRUE(analysis.items.isEmpty());
    EXPECT_TRUE(analysis.blockers.isEmpty());
    EXPECT_EQ(analysis.warnings.size(), 2);
}

// ---- Mail downloads, Trash, old downloads ----

TEST_F(StorageTasksTest, MailDownloadsOffersEachCopyAndWarnsWhenProtected)
{
    // Each folder under Mail Downloads is one item, labelled by its own name with "Mail Downloads"
    // as detail.
    const QString folder = home + u"/Library/Containers/com.apple.mail/Data/Library/Mail Downloads"_s;
    writeFile(folder + u"/A1B2/report.pdf"_s, qint64(8192));
    TaskAnalysis analysis = StorageTasks::mailDownloads().analyze();
    EXPECT_EQ(labels(analysis), QStringList{u"A1B2"_s});
    EXPECT_EQ(analysis.items[0].detail, u"Mail Downloads"_s);
    EXPECT_EQ(analysis.warnings, QStringList{kTrashWarning});

    // A file in the folder's place now makes reading fail. Turning the trash setting off drops the
    // trash warning, which leaves only Full Disk Access.
    QDir(folder).removeRecursively();
    writeContent(folder, QByteArray("stands for a protected folder"));
    defaults->setValue(u"trashInsteadOfDelete"_s, false);
    analysis = StorageTasks::mailDownloads().analyze();
    EXPECT_EQ(analysis.warnings, QStringList{kFullDiskAccess});
}

TEST_F(StorageTasksTest, TrashCoversTheHomeTrashAndTheUsersTrashOnEachVolume)
{
    // The home Trash is listed first, then the per-user folder under .Trashes on a volume. Another
    // user's folder and a volume without .Trashes add nothing.
    FakeSystemRoot mac;
    const QString uid = QString::number(::getuid());
    writeFile(home + u"/.Trash/old.dmg"_s, qint64(8192));
    writeFile(mac.physical(u"/Volumes/Data/.Trashes/"_s + uid + u"/movie.mov"_s), qint64(4096));
    writeFile(mac.physical(u"/Volumes/Shared/.Trashes/"_s + QString::number(::getuid() + 1) + u"/theirs"_s),
              qint64(4096));
    makeFolder(mac.physical(u"/Volumes/Backup"_s));

    const TaskAnalysis analysis = StorageTasks::trash().analyze();
    EXPECT_EQ(ids(analysis),
              (QStringList{home + u"/.Trash/old.dmg"_s, u"/Volumes/Data/.Trashes/"_s + uid + u"/movie.mov"_s}));
    // The detail names the volume for a volume's Trash and is plain "Trash" for the home one.
    EXPECT_EQ(analysis.items[0].detail, u"Trash"_s);
    EXPECT_EQ(analysis.items[1].detail, u"Trash on Data"_s);
    EXPECT_EQ(analysis.warnings, QStringList{u"This cannot be undone."_s});
    // Three affected areas are named, including the desktop Trash even when it holds nothing.
    EXPECT_EQ(analysis.affectedAreas,
              (QStringList{u"~/.Trash"_s, u"~/.local/share/Trash/files"_s, u"External volumes .Trashes"_s}));

    // /Volumes reached through a link is listed all the same.
    ASSERT_TRUE(QDir().rename(mac.physical(u"/Volumes"_s), mac.physical(u"/Mounts"_s)));
    // /Volumes becomes a link to a renamed folder. The same ids must come back, so the volume walk
    // follows that link.
    ASSERT_TRUE(QFile::link(mac.physical(u"/Mounts"_s), mac.physical(u"/Volumes"_s)));
    EXPECT_EQ(ids(StorageTasks::trash().analyze()), ids(analysis));
}

// What the product moves to the Trash lands in the desktop's Trash: Empty Trash and the dashboard see it
// there beside ~/.Trash, and removing it takes its restore record along.
TEST_F(StorageTasksTest, WhatTheProductTrashesIsWhatEmptyTrashAndTheDashboardSee)
{
    // The desktop Trash lives at ~/.local/share/Trash, with items under files and records under
    // info.
    const QString trash = home + u"/.local/share/Trash"_s;
    const QString name = u"Résumé final (2).pdf"_s;
    // The monitor reads trash size from the same folders, using fake host statistics.
    SystemMonitor monitor{std::make_shared<FakeHostStatistics>()};

    // No desktop Trash at all, then an empty one that holds only a record whose item is gone.
    EXPECT_TRUE(StorageTasks::trash().analyze().items.isEmpty());
    // A files folder that is empty, plus a restore record whose item is missing: the record on its
    // own is never an item.
    makeFolder(trash + u"/files"_s);
    writeContent(trash + u"/info/gone.bin.trashinfo"_s, "[Trash Info]\nPath=/gone.bin\n");
    setModified(trash + u"/info/gone.bin.trashinfo"_s, QDateTime::currentDateTime().addSecs(-600));
    EXPECT_TRUE(StorageTasks::trash().analyze().items.isEmpty());

    writeFile(home + u"/.Trash/old.dmg"_s, qint64(8192));
    // The name has accents, spaces and parentheses. At 60 days old it passes the old-downloads age
    // limit.
    writeFile(home + u"/Downloads/"_s + name, qint64(3 * 4096));
    setModifiedTree(home + u"/Downloads/"_s + name, daysAgo(60));
    const TaskAnalysis downloads = StorageTasks::oldDownloads().analyze();
    ASSERT_EQ(labels(downloads), QStringList{name});
    // Moving it through oldDownloads places it in files/ and writes a .trashinfo record named
    // after it.
    const TaskResult moved = StorageTasks::oldDownloads().execute(contextFor(downloads));
    ASSERT_TRUE(moved.success) << moved.details.toStdString();
    const QString trashed = trash + u"/files/"_s + name;
    ASSERT_TRUE(QFileInfo::exists(trashed));
    ASSERT_TRUE(QFileInfo::exists(trash + u"/info/"_s + name + u".trashinfo"_s));

    // The desktop Trash entry comes before ~/.Trash, and both have the detail "Trash".
    const TaskAnalysis analysis = StorageTasks::trash().analyze();
    EXPECT_EQ(ids(analysis), (QStringList{trashed, home + u"/.Trash/old.dmg"_s}));
    EXPECT_EQ(labels(analysis), (QStringList{name, u"old.dmg"_s}));
    for (const CleanupItem& item : analysis.items)
        EXPECT_EQ(item.detail, u"Trash"_s);

    // The monitor's trash size is the allocated size of both entries, and the reclaimable estimate
    // equals it because nothing else here is reclaimable.
    ASSERT_TRUE(monitor.refreshScan(true, 300));
    EXPECT_EQ(monitor.snapshot().trashSize, allocatedBytes(trashed) + allocatedBytes(home + u"/.Trash/old.dmg"_s));
    EXPECT_EQ(monitor.reclaimableEstimate(), monitor.snapshot().trashSize);

    // Both entries are removed, and filesProcessed counts each of them.
    const TaskResult emptied = StorageTasks::trash().execute(contextFor(analysis));
    EXPECT_TRUE(emptied.success) << emptied.details.toStdString();
    EXPECT_EQ(emptied.filesProcessed, 2);
    EXPECT_FALSE(test::existsNoFollow(trashed));
    EXPECT_FALSE(test::existsNoFollow(home + u"/.Trash/old.dmg"_s));
    // The record whose item was gone before goes too: nothing is left that the file manager would show.
    EXPECT_EQ(QDir(trash + u"/info"_s).entryList(QDir::Files | QDir::Hidden), QStringList{});
    // The log reports the orphan record separately from the items removed.
    EXPECT_TRUE(emptied.log.contains(u"Cleared 1 restore record(s) of items already gone"_s));
    ASSERT_TRUE(monitor.refreshScan(true, 300));
    // After emptying, the monitor measures nothing in either Trash.
    EXPECT_EQ(monitor.snapshot().trashSize, 0);
}

// Looking at the top of a network or FUSE disk can block on a server that is gone, and looking at an
// automount mounts it: Empty Trash lists the Trash of local disks only.
TEST_F(StorageTasksTest, EmptyTrashListsTheTrashOfLocalDisksOnly)
{
    // Each row is a folder under ~/Mounts and the file-system type mounted there.
    const QString uid = QString::number(::getuid());
    const QList<std::pair<QString, QString>> rows = {
        {u"USB"_s, u"vfat"_s},           {u"NTFS"_s, u"fuseblk"_s},      {u"nfs"_s, u"nfs"_s},
        {u"nfs4"_s, u"nfs4"_s},          {u"cifs"_s, u"cifs"_s},         {u"smb3"_s, u"smb3"_s},
        {u"smbfs"_s, u"smbfs"_s},        {u"ncpfs"_s, u"ncpfs"_s},       {u"afs"_s, u"afs"_s},
        {u"ceph"_s, u"ceph"_s},          {u"gluster"_s, u"glusterfs"_s}, {u"9p"_s, u"9p"_s},
        {u"dav"_s, u"davfs"_s},          {u"fuse"_s, u"fuse"_s},         {u"sshfs"_s, u"fuse.sshfs"_s},
        {u"rclone"_s, u"fuse.rclone"_s}, {u"auto"_s, u"autofs"_s},       {u"auto"_s, u"ext4"_s},
        {u"auto/below"_s, u"xfs"_s},     {u"lustre"_s, u"lustre"_s},     {u"gpfs"_s, u"gpfs"_s},
        {u"beegfs"_s, u"beegfs"_s},      {u"virtiofs"_s, u"virtiofs"_s},
    };
    // Each row gets a per-user .Trash-<uid> with one file named after its type. Each also gets a
    // mountinfo line of id, parent, device, root, mount point, options, "-", type, source and
    // options. The ids start at 40 so every line's id and device are distinct.
    QByteArray table;
    int id = 40;
    for (const auto& [folder, type] : rows) {
        const QString top = home + u"/Mounts/"_s + folder;
        writeFile(top + u"/.Trash-"_s + uid + u"/files/"_s + type + u".bin"_s, qint64(4096));
        table += QByteArray::number(id) + " 1 0:" + QByteArray::number(id) + " / " + QFile::encodeName(top) + " rw - " +
                 type.toUtf8() + " source rw\n";
        ++id;
    }
    // The parsed table replaces the empty list from SetUp for this test only.
    Mounts::setListForTesting(Mounts::parseMountInfo(table));

    QStringList found;
    for (const CleanupItem& item : StorageTasks::trash().analyze().items)
        found.append(item.detail.value_or(QString()) + u": "_s + item.label);
    // Only vfat and fuseblk are listed, in table order. Network, cluster, FUSE and virtiofs types
    // are left out, and so is everything at or below the autofs folder, including the ext4 and xfs
    // mounts there.
    EXPECT_EQ(found, (QStringList{u"Trash on USB: vfat.bin"_s, u"Trash on NTFS: fuseblk.bin"_s}));
}

// Empty Trash lists every entry of a Trash, an empty folder and an empty file too, and empties them with
// their records; each Trash it leaves out while something is in it is named once, and its result never
// calls the Trash clean while such a Trash holds items.
TEST_F(StorageTasksTest, EmptyTrashEmptiesEveryEntryAndNamesEachTrashItLeavesOut)
{
    const QString uid = QString::number(::getuid());
    const QString trash = home + u"/.local/share/Trash"_s;
    // An empty folder, a zero-byte file and .DS_Store are each given a restore record. All three
    // must be listed and emptied.
    const QStringList names = {u"Empty folder"_s, u"empty.txt"_s, u".DS_Store"_s};
    makeFolder(trash + u"/files/Empty folder"_s);
    writeFile(trash + u"/files/empty.txt"_s, 0);
    writeFile(trash + u"/files/.DS_Store"_s, 10);
    for (const QString& name : names)
        writeContent(trash + u"/info/"_s + name + u".trashinfo"_s, "[Trash Info]\nPath=/x\n");

    struct Disk {
        QString name;
        // refuse prepares the disk's Trash. It returns false when this machine cannot set the case
        // up, and the test is then skipped.
        std::function<bool(const QString& top)> refuse; // false: this machine cannot make the case
    };
    // Returns whether chmod succeeded, so each setup can report failure through refuse.
    const auto chmodded = [](const QString& path, mode_t mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    // Open has a per-user Trash open to everyone, and Linked has a files folder that is a link out
    // of the disk. Theirs belongs to another uid, which needs root. Shared has a sticky shared
    // .Trash with a writable per-user folder inside, and OpenEmpty is writable by everyone but
    // empty.
    const QList<Disk> disks = {
        {u"Open"_s,
         [&](const QString& top) {
             writeFile(top + u"/.Trash-"_s + uid + u"/files/item.bin"_s, 4096);
             return chmodded(top + u"/.Trash-"_s + uid, 0777);
         }},
        {u"Linked"_s,
         [&](const QString& top) {
             writeFile(home + u"/Elsewhere/kept.bin"_s, 4096);
             makeFolder(top + u"/.Trash-"_s + uid);
             makeSymlink(home + u"/Elsewhere"_s, top + u"/.Trash-"_s + uid + u"/files"_s);
             return true;
         }},
        {u"Theirs"_s,
         [&](const QString& top) {
             writeFile(top + u"/.Trash-"_s + uid + u"/files/item.bin"_s, 4096);
             return ::chown(QFile::encodeName(top + u"/.Trash-"_s + uid).constData(), ::getuid() + 1, ::getgid()) == 0;
         }},
        {u"Shared"_s,
         [&](const QString& top) {
             writeFile(top + u"/.Trash/"_s + uid + u"/files/item.bin"_s, 4096);
             return chmodded(top + u"/.Trash"_s, 01777) && chmodded(top + u"/.Trash/"_s + uid, 0777);
         }},
        {u"OpenEmpty"_s,
         [&](const QString& top) {
             makeFolder(top + u"/.Trash-"_s + uid + u"/files"_s);
             return chmodded(top + u"/.Trash-"_s + uid, 0777);
         }},
    };
    QList<Mounts::Mount> mounts;
    // Each disk gets its folder and then its Trash. GTEST_SKIP returns from the test at the first
    // setup that fails, before any mount list is set.
    for (const Disk& disk : disks) {
        const QString top = home + u"/Mounts/"_s + disk.name;
        makeFolder(top);
        if (!disk.refuse(top))
            GTEST_SKIP() << "Only root can give a folder away";
        mounts.append({top, u"ext4"_s});
    }
    Mounts::setListForTesting(mounts);
    // Replaces the home path with ~ and the uid with <uid>, so the expected lines do not depend on
    // the machine or the account.
    const auto shown = [&](QStringList lines) {
        for (QString& line : lines)
            line.replace(home, u"~"_s)
                .replace(u"Trash-"_s + uid, u"Trash-<uid>"_s)
                .replace(u"/.Trash/"_s + uid, u"/.Trash/<uid>"_s);
        return lines;
    };
    // Four lines in disk order. OpenEmpty is missing because a left-out Trash is named only while
    // it holds something.
    const QStringList leftOut = {
        u"Trash on Open is not emptied: the Trash cannot be used (~/Mounts/Open/.Trash-<uid>: other users can write "
        u"to it)"_s,
        u"Trash on Linked is not emptied: the Trash cannot be used (~/Mounts/Linked/.Trash-<uid>/files: a link)"_s,
        u"Trash on Theirs is not emptied: the Trash cannot be used (~/Mounts/Theirs/.Trash-<uid>: someone else's "
        u"folder)"_s,
        u"Trash on Shared is not emptied: the Trash cannot be used (~/Mounts/Shared/.Trash/<uid>: other users can "
        u"write to it)"_s,
    };

    const TaskAnalysis analysis = StorageTasks::trash().analyze();
    QStringList listed = labels(analysis);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{u".DS_Store"_s, u"Empty folder"_s, u"empty.txt"_s}));
    // The left-out lines follow the irreversibility warning, each named once.
    EXPECT_EQ(shown(analysis.warnings), QStringList{u"This cannot be undone."_s} + leftOut);

    const TaskResult emptied = StorageTasks::trash().execute(contextFor(analysis));
    // All three desktop Trash entries are removed, and both files and info end up empty.
    EXPECT_TRUE(emptied.details.startsWith(u"Removed 3 trashed items ("_s)) << emptied.details.toStdString();
    EXPECT_EQ(QDir(trash + u"/files"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
    EXPECT_EQ(QDir(trash + u"/info"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
    // Lines starting "Left out: " have that 10-character prefix cut before being compared with the
    // warnings.
    QStringList named;
    for (const QString& line : emptied.log) {
        if (line.startsWith(u"Left out: "_s))
            named.append(line.mid(10));
    }
    EXPECT_EQ(shown(named), leftOut);

    // Nothing left to list, but the Trash folders left out still hold items.
    const TaskResult again = StorageTasks::trash().execute(contextFor(StorageTasks::trash().analyze()));
    // Nothing is listed on the second run, yet the result still succeeds. Its details name the
    // first left-out Trash and count the other three, so it never reports the Trash as clean.
    EXPECT_TRUE(again.success);
    EXPECT_EQ(shown({again.details}), QStringList{u"Nothing removed: "_s + leftOut.first() + u" (and 3 more)."_s});
    // The files behind the left-out Trashes are untouched, including the file the linked files
    // folder points to.
    EXPECT_TRUE(QFileInfo::exists(home + u"/Mounts/Open/.Trash-"_s + uid + u"/files/item.bin"_s));
    EXPECT_TRUE(QFileInfo::exists(home + u"/Elsewhere/kept.bin"_s));
}

TEST_F(StorageTasksTest, OldDownloadsFollowTheDaysSetting)
{
    // With a 10-day limit, an 11-day-old file is offered and a 9-day-old one is not. Lowering the
    // limit to 8 offers both.
    defaults->setValue(u"oldDownloadsDays"_s, 10);
    writeFile(home + u"/Downloads/old.zip"_s, qint64(8192));
    writeFile(home + u"/Downloads/new.zip"_s, qint64(8192));
    setModifiedTree(home + u"/Downloads/old.zip"_s, daysAgo(11));
    setModifiedTree(home + u"/Downloads/new.zip"_s, daysAgo(9));
    const TaskAnalysis analysis = StorageTasks::oldDownloads().analyze();
    EXPECT_EQ(labels(analysis), QStringList{u"old.zip"_s});
    EXPECT_EQ(analysis.warnings,
              (QStringList{u"Check the list: some downloads may be the only copy you have."_s, kTrashWarning}));

    defaults->setValue(u"oldDownloadsDays"_s, 8);
    EXPECT_EQ(StorageTasks::oldDownloads().analyze().items.size(), 2);
}

// ---- Large files ----

class LargeFilesTest : public StorageTasksTest {
protected:
    // Builds a snapshot with only largeFileMinBytes set, which leaves excludedPaths and the rest
    // at their defaults.
    AppSettings::Snapshot threshold(qint64 bytes)
    {
        AppSettings::Snapshot snapshot;
        snapshot.largeFileMinBytes = bytes;
        return snapshot;
    }

    // Default limits unless the test gives them. Paths are shortened by cutting off the home
    // prefix, then sorted so walk order does not matter.
    QStringList scanPaths(const AppSettings::Snapshot& snapshot, const StorageTasks::LargeFileLimits& limits = {})
    {
        QStringList out;
        for (const CleanupItem& item :
             StorageTasks::scanLargeFiles(home, StorageTasks::largeFileSkipNames(), snapshot, limits))
            out.append(item.path.value_or(QString()).mid(home.size()));
        out.sort();
        return out;
    }

    // 16,384 bytes, four pages, so files one page smaller or larger fall on either side of the
    // threshold.
    static constexpr qint64 kBig = 16384;
};

TEST_F(LargeFilesTest, SkipsLibrariesCachesRepositoriesAndBundlesAtAnyDepth)
{
    // Three files qualify, including one in a hidden folder. small.bin is one page under the
    // threshold.
    writeFile(home + u"/top.bin"_s, kBig);
    writeFile(home + u"/Movies/Clips/clip.mov"_s, kBig + 4096);
    writeFile(home + u"/.hidden/secret.bin"_s, kBig);
    writeFile(home + u"/Documents/small.bin"_s, kBig - 4096);
    // Each of these sits under a skipped name at some depth: a Library folder, .Trash,
    // node_modules, .git, .cache, an .app bundle or an .rtfd package. They are twice the
    // threshold, so only the skip keeps them out.
    for (const QString& skipped :
         {u"/Library/big.bin"_s, u"/Projects/app/Library/deep.bin"_s, u"/.Trash/t.bin"_s,
          u"/code/web/node_modules/m.bin"_s, u"/code/.git/objects/g.pack"_s, u"/.cache/c.bin"_s,
          u"/Applications/Tool.app/Contents/Resources/huge.bin"_s, u"/Documents/Book.rtfd/movie.mov"_s})
        writeFile(home + skipped, kBig * 2);
    // A link to top.bin adds no second item. Only the file itself is reported.
    QFile::link(home + u"/top.bin"_s, home + u"/link.bin"_s);

    const QList<CleanupItem> items =
        StorageTasks::scanLargeFiles(home, StorageTasks::largeFileSkipNames(), threshold(kBig));
    QStringList found;
    for (const CleanupItem& item : items)
        found.append(item.id.mid(home.size()));
    found.sort();
    EXPECT_EQ(found, (QStringList{u"/.hidden/secret.bin"_s, u"/Movies/Clips/clip.mov"_s, u"/top.bin"_s}));

    // Each item's path equals its id, and its count is 1. Its size is the allocated size, it
    // carries a modification time and it never needs admin.
    for (const CleanupItem& item : items) {
        SCOPED_TRACE(item.id.toStdString());
        EXPECT_EQ(item.path, item.id);
        EXPECT_EQ(item.count, 1);
        EXPECT_EQ(item.size, allocatedBytes(item.id));
        EXPECT_TRUE(item.modified.has_value());
        EXPECT_FALSE(item.requiresAdmin);
    }
    const auto byLabel = [&](const QString& label) {
        return *std::find_if(items.cbegin(), items.cend(), [&](const CleanupItem& i) { return i.label == label; });
    };
    // The detail is the containing folder written with ~, and a file directly in home shows just
    // "~".
    EXPECT_EQ(byLabel(u"top.bin"_s).detail, u"~"_s);
    EXPECT_EQ(byLabel(u"clip.mov"_s).detail, u"~/Movies/Clips"_s);
}

TEST_F(LargeFilesTest, NothingInsideAPackageIsProposedWhateverTheCaseOfItsExtension)
{
    // Package extensions are matched in any case, as .APP, .Key and .SparseBundle show. A folder
    // without an extension counts as a bundle when it holds Contents/Info.plist.
    const QStringList packages = {
        u"/Applications/Tool.APP/Contents/Resources/huge.bin"_s,
        u"/Music/Logic/Song.logicx/Media/Audio Files/take.wav"_s,
        u"/Movies/Edit.fcpbundle/Event/Original Media/clip.mov"_s,
        u"/Pictures/Photos Library.photoslibrary/originals/A/IMG_0001.heic"_s,
        u"/Movies/iMovie Library.imovielibrary/Project/Media/clip.mov"_s,
        u"/Documents/Talk.Key/Data/movie.mov"_s,
        u"/Documents/Budget.numbers/Data/image.png"_s,
        u"/Documents/Letter.pages/Data/scan.tiff"_s,
        u"/Documents/Notes.rtfd/movie.mov"_s,
        u"/Code/App.xcodeproj/project.xcworkspace/xcuserdata/state.bin"_s,
        u"/Code/App.xcworkspace/xcuserdata/index.bin"_s,
        u"/Code/App.app.dSYM/Contents/Resources/DWARF/App"_s,
        u"/Code/App.xcarchive/Products/app.bin"_s,
        u"/Disks/Backup.SparseBundle/bands/0"_s,
        u"/Plugins/Reverb.vst3/Contents/x86_64-linux/Reverb.so"_s,
        // A bundle without an extension, known by its Contents/Info.plist.
        u"/Tools/Helper/Contents/MacOS/helper"_s,
    };
    for (const QString& path : packages)
        writeFile(home + path, kBig * 2);
    // This Info.plist is what makes Helper a bundle. Without it Helper would be an ordinary
    // folder.
    writeContent(home + u"/Tools/Helper/Contents/Info.plist"_s, QByteArray("<plist/>"));
    // Look-alikes that are ordinary folders: an extension-like word inside a name, a hidden ".app"
    // folder, and a Contents folder without an Info.plist.
    for (const QString& path : {u"/Documents/app notes/a.bin"_s, u"/Documents/key.backup/b.bin"_s, u"/.app/c.bin"_s,
                                u"/Projects/site/Contents/d.bin"_s})
        writeFile(home + path, kBig);

    // Only the look-alikes are found: "app" inside a name, ".backup", a hidden ".app" folder, and
    // a Contents folder with no Info.plist.
    EXPECT_EQ(scanPaths(threshold(kBig)),
              (QStringList{u"/.app/c.bin"_s, u"/Documents/app notes/a.bin"_s, u"/Documents/key.backup/b.bin"_s,
                           u"/Projects/site/Contents/d.bin"_s}));
}

TEST_F(LargeFilesTest, TheThresholdIsInclusive)
{
    // The threshold is compared with allocated bytes. Setting it to exactly that size keeps the
    // file, and one more byte drops it.
    const QString file = home + u"/Documents/exact.bin"_s;
    writeFile(file, kBig);
    const qint64 allocated = allocatedBytes(file);
    EXPECT_EQ(scanPaths(threshold(allocated)), QStringList{u"/Documents/exact.bin"_s});
    EXPECT_TRUE(scanPaths(threshold(allocated + 1)).isEmpty());
}

TEST_F(LargeFilesTest, NeverTouchFoldersAreNotEnteredButListedFilesStillShow)
{
    // Excluding Documents keeps the walk out of it. Excluding top.bin itself does not remove it,
    // because only excluded folders stop the walk.
    writeFile(home + u"/Documents/a.bin"_s, kBig);
    writeFile(home + u"/top.bin"_s, kBig);
    AppSettings::Snapshot snapshot = threshold(kBig);
    snapshot.excludedPaths = {AppSettings::Snapshot::canonical(home + u"/Documents"_s),
                              AppSettings::Snapshot::canonical(home + u"/top.bin"_s)};
    EXPECT_EQ(scanPaths(snapshot), QStringList{u"/top.bin"_s});
}

TEST_F(LargeFilesTest, KeepsTheLargestOfTheFirstFilesMetInWalkOrder)
{
    // Six equal files to learn the order the file system gives.
    const QString folder = home + u"/Media"_s;
    for (int i = 0; i < 6; ++i)
        writeFile(folder + u"/f%1.bin"_s.arg(i), kBig);
    // The walk order is the file system's: learn it, then make the two files met last the largest.
    QStringList order;
    // A bare walk with Continue records the order that scanLargeFiles will see.
    FileWalker::walk(folder, [&](const FileWalker::Entry& entry) {
        order.append(entry.fileName());
        return FileWalker::Visit::Continue;
    });
    ASSERT_EQ(order.size(), 6);
    // By walk order the sizes become 1, 3, 2, 4, 8 and 9 times kBig. With stopAfter 4 the walk
    // ends after the fourth file, and with keep 2 the largest of those, 4× and 3×, are kept,
    // largest first. The 8× and 9× files are never met.
    const qint64 factors[] = {1, 3, 2, 4, 8, 9};
    for (int i = 0; i < 6; ++i)
        writeFile(folder + u'/' + order[i], kBig * factors[i]);

    const StorageTasks::LargeFileLimits limits{.stopAfter = 4, .keep = 2, .cancelCheckInterval = 5000};
    const TaskAnalysis analysis = StorageTasks::analyzeLargeFiles(threshold(kBig), limits);
    EXPECT_EQ(labels(analysis), (QStringList{order[3], order[1]}));
    EXPECT_EQ(analysis.estimatedFiles, 2);
}

TEST_F(LargeFilesTest, AnalysisUsesTheSettingsThresholdOfAtLeastTenMegabytes)
{
    // A setting of 1 MB is raised to a floor that lies between 9,998,336 and 10,002,432 bytes, so
    // under.mov is dropped.
    defaults->setValue(u"largeFileMinMB"_s, 1);
    writeFile(home + u"/Movies/over.mov"_s, qint64(2442 * 4096));  // 10,002,432 bytes
    writeFile(home + u"/Movies/under.mov"_s, qint64(2441 * 4096)); // 9,998,336 bytes
    writeFile(home + u"/Movies/double.mov"_s, qint64(2 * 2442 * 4096));
    const TaskAnalysis analysis = StorageTasks::largeFiles().analyze();
    // Largest first. The totals sum the two items.
    EXPECT_EQ(labels(analysis), (QStringList{u"double.mov"_s, u"over.mov"_s}));
    EXPECT_EQ(analysis.estimatedFiles, 2);
    EXPECT_EQ(analysis.estimatedSize, analysis.items[0].size + analysis.items[1].size);
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"Home folder"_s});
    EXPECT_EQ(analysis.warnings,
              QStringList{u"Nothing is selected by default: pick what you want to move to the Trash."_s});

    ExecutionContext context = contextFor(analysis);
    // Only over.mov is selected, so execute moves just that one to the Trash and double.mov stays.
    context.selectedItemIDs = QSet<QString>{home + u"/Movies/over.mov"_s};
    const TaskResult result = StorageTasks::largeFiles().execute(context);
    EXPECT_TRUE(result.details.startsWith(u"Moved to Trash 1 files ("_s)) << result.details.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + u"/Movies/over.mov"_s));
    EXPECT_TRUE(QFileInfo::exists(home + u"/Movies/double.mov"_s));

    // In the Trash now, the file is not offered again.
    ASSERT_TRUE(QFileInfo::exists(home + u"/.local/share/Trash/files/over.mov"_s));
    // The moved file now lives in the desktop Trash, and the next analysis does not walk into it.
    EXPECT_EQ(labels(StorageTasks::largeFiles().analyze()), QStringList{u"double.mov"_s});
}

TEST_F(LargeFilesTest, NothingInTheTrashIsProposedWhereverItsFolderIs)
{
    // Each case puts the desktop data folder somewhere else, possibly behind a link, as
    // ScopedDataHome sets it up for the pass. Home is reset on every pass.
    for (const DataHomeCase& c : dataHomeCases(home)) {
        SCOPED_TRACE(c.name);
        resetHome(home);
        const ScopedDataHome data(c.folder, c.linkTarget);
        writeFile(home + u"/top-big.bin"_s, kBig);
        // Trashing through Trash::shared() puts the file wherever this case's data folder is.
        ASSERT_TRUE(Trash::shared()->moveToTrash(home + u"/top-big.bin"_s).ok);
        writeFile(home + u"/.Trash/mac.bin"_s, kBig);
        // Folders that only bear the Trash's names are walked, a disk's Trash where no disk begins too.
        writeFile(home + u"/Documents/Trash/files/keep.bin"_s, kBig);
        // Folders that only look like a Trash are still walked. That includes a .Trash-<uid>
        // folder away from any disk's top.
        writeFile(home + u"/Media/.local/share/Trash/files/copy.bin"_s, kBig);
        writeFile(home + u"/Work/.Trash-"_s + QString::number(::getuid()) + u"/files/work.bin"_s, kBig);

        QStringList found = scanPaths(threshold(kBig));
        found.sort();
        EXPECT_EQ(found,
                  (QStringList{u"/Documents/Trash/files/keep.bin"_s, u"/Media/.local/share/Trash/files/copy.bin"_s,
                               u"/Work/.Trash-"_s + QString::number(::getuid()) + u"/files/work.bin"_s}));
    }
}

TEST_F(LargeFilesTest, CancellationEndsTheWalkAtItsNextCheck)
{
    for (int i = 0; i < 5; ++i)
        writeFile(home + u"/Media/f%1.bin"_s.arg(i), kBig);
    const AppSettings::Snapshot snapshot = threshold(kBig);
    for (const qint64 interval : {qint64(1), qint64(1000)}) {
        SCOPED_TRACE(interval);
        // The latch is captured by shared_ptr so it outlives this loop pass while the detached
        // task still holds it.
        auto started = std::make_shared<std::latch>(1);
        auto task = detached(TaskPriority::UserInitiated, [&, started, interval] {
            // Waiting here makes sure cancel() has happened before the walk starts.
            started->wait(); // cancelled before the walk begins
            // With an interval of 1 the walk checks at its first entry and returns nothing. With
            // 1000 it never reaches a check among five files and returns all five.
            return StorageTasks::scanLargeFiles(home, StorageTasks::largeFileSkipNames(), snapshot,
                                                {.cancelCheckInterval = interval});
        });
        task.cancel();
        // cancel() comes first and only then count_down(), which fixes the order the wait relies
        // on.
        started->count_down();
        // Checked at the first entry: nothing found. Checked every 1000 entries: never asked here.
        EXPECT_EQ(task.result().size(), interval == 1 ? 0 : 5);
    }
}

} // namespace
