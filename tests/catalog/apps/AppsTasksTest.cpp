/*
 * Tests the tasks of the Apps catalogue by preparing files below the home folder, scripted
 * command-line tools in a FakeSystemRoot and the shared defaults, running-application and registry
 * objects, then calling a task's analyze() and, where a run is checked, execute() on a context
 * built from that analysis. Each case compares items, sizes, warnings, blockers, reports and run
 * results with exact expected text, so wording and ordering are part of what is tested. The base
 * fixture clears the home folder and installs new shared objects before every case and removes
 * them after, so no case sees another's files or settings. Derived fixtures add the creative-app
 * cache trees, dated Library entries for leftovers, and a system root with a developer directory
 * for the simulator tasks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "catalog/apps/AppsTasks.h"
#include "core/builders/TB.h"
#include "core/concurrency/Detached.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeApplicationRegistry.h"
#include "platform/linux/ApplicationRegistryLinux.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeRunningApplications.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/CatalogueRows.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Expected sizes are whole multiples of this block: in the npm test a 5-byte file is measured as
// kBlock, so sizes are counted in allocated blocks, and writing full blocks keeps every expected
// total exact.
constexpr qint64 kBlock = 4096;

// Keeps the items' order, so tests that compare this list unsorted also check the order analyze()
// produced, such as largest first.
QStringList labels(const TaskAnalysis& analysis)
{
    QStringList out;
    for (const CleanupItem& item : analysis.items)
        out.append(item.label);
    return out;
}

// Only the analysis is set; execute() then handles every item of it, as the runs that remove all
// analysed folders show, while a set but empty selection runs nothing.
ExecutionContext contextFor(const TaskAnalysis& analysis)
{
    ExecutionContext context;
    context.analysis = analysis;
    return context;
}

// Each case starts from an empty home folder, fresh settings, no running and no installed
// applications.
class AppsTasksTest : public ::testing::Test {
protected:
    // Home is cleared first so files from an earlier case cannot show up as items; the English
    // (US) locale keeps formatted sizes and dates in messages equal to the expected text.
    void SetUp() override
    {
        resetHome(home);
        defaults = std::make_shared<FakeDefaults>();
        Defaults::setShared(defaults);
        running = std::make_shared<FakeRunningApplications>();
        RunningApplications::setShared(running);
        registry = std::make_shared<FakeApplicationRegistry>();
        ApplicationRegistry::setShared(registry);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The shared objects are set back to null so a later test never reads this case's running
    // list, registry or settings.
    void TearDown() override
    {
        resetHome(home);
        ApplicationRegistry::setShared(nullptr);
        RunningApplications::setShared(nullptr);
        Defaults::setShared(nullptr);
    }

    // Replaces the whole running list; each bundle gets the display name "App " plus its last
    // dotted part, so com.example.Other becomes "App Other", which is how names appear in the
    // expected warnings.
    void setRunning(const QStringList& bundles)
    {
        QList<RunningApplication> apps;
        for (const QString& bundle : bundles)
            apps.append(FakeRunningApplications::app(bundle, u"App "_s + bundle.section(u'.', -1)));
        running->setApplications(apps);
    }

    // Read once per fixture instance; every path the cases write or expect is built from it.
    const QString home = PathUtil::home();
    std::shared_ptr<FakeDefaults> defaults;
    std::shared_ptr<FakeRunningApplications> running;
    std::shared_ptr<FakeApplicationRegistry> registry;
};

// ---- The catalogue ----

TEST_F(AppsTasksTest, CatalogueListsTheNineTasksInDisplayOrder)
{
    // One row per task in the order AppsTasks::all() must return them. Only the leftovers row has
    // its second flag set and uses DeletionMode::Trash, and the two Action rows (Homebrew and the
    // JavaScript caches) have DeletionMode::None.
    const CatalogueRow rows[] = {
        {u"apps.adobe"_s, u"Adobe Caches"_s, u"paintpalette"_s, RiskLevel::Safe, false, false, TaskKind::Cleanup,
         DeletionMode::Permanent, u"Clear Adobe media cache, peak files and app caches"_s},
        {u"apps.davinci"_s, u"DaVinci Resolve Caches"_s, u"film"_s, RiskLevel::Moderate, false, false,
         TaskKind::Cleanup, DeletionMode::Permanent, u"Clear Resolve render cache, optimized media and app caches"_s},
        {u"apps.finalCut"_s, u"Final Cut Pro & Motion Caches"_s, u"scissors"_s, RiskLevel::Safe, false, false,
         TaskKind::Cleanup, DeletionMode::Permanent, u"Clear Final Cut Pro, Motion and Compressor app caches"_s},
        {u"apps.logic"_s, u"Logic Pro Caches"_s, u"waveform"_s, RiskLevel::Safe, false, false, TaskKind::Cleanup,
         DeletionMode::Permanent, u"Clear Logic Pro and MainStage caches"_s},
        {u"apps.homebrew"_s, u"Homebrew Cleanup"_s, u"shippingbox"_s, RiskLevel::Safe, false, false, TaskKind::Action,
         DeletionMode::None, u"Remove old versions of installed formulae and the download cache"_s},
        {u"apps.npm"_s, u"JavaScript Package Caches"_s, u"cube.box"_s, RiskLevel::Safe, false, false, TaskKind::Action,
         DeletionMode::None, u"Clear the npm, Yarn and pnpm download caches"_s},
        {u"apps.pip"_s, u"Python Package Caches"_s, u"chevron.left.forwardslash.chevron.right"_s, RiskLevel::Safe,
         false, false, TaskKind::Cleanup, DeletionMode::Permanent, u"Clear pip, Poetry, uv and conda package caches"_s},
        {u"apps.xcodeSimulators"_s, u"Unavailable Simulators"_s, u"ipad.and.iphone"_s, RiskLevel::Safe, false, false,
         TaskKind::Cleanup, DeletionMode::Permanent,
         u"Delete simulator devices whose runtime is no longer installed"_s},
        {u"apps.leftovers"_s, u"Leftovers of Deleted Apps"_s, u"app.badge.checkmark"_s, RiskLevel::Moderate, false,
         true, TaskKind::Cleanup, DeletionMode::Trash,
         u"Find support files, caches and preferences of apps that are no longer installed"_s},
    };
    // Checks the tasks against the rows in this order and against the Apps category.
    expectCatalogue(AppsTasks::all(), TaskCategory::Apps, rows);
}

// ---- Creative applications ----

class CreativeAppsTest : public AppsTasksTest {
protected:
    // Writes one small tree per creative task. The folder names are what later appear as item
    // labels; the fonts cache folder is written but is in no expected label list, so no task
    // targets it.
    void SetUp() override
    {
        AppsTasksTest::SetUp();
        const QString common = home + u"/Library/Application Support/Adobe/Common/"_s;
        writeFile(common + u"Media Cache Files/a.cfa"_s, 4 * kBlock);
        writeFile(common + u"Media Cache/b.cfa"_s, 3 * kBlock);
        writeFile(common + u"Peak Files/c.pek"_s, 2 * kBlock);
        writeFile(home + u"/Library/Caches/Adobe/Camera Raw/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/com.adobe.Photoshop/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/Adobe Acrobat/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/AdobeFonts/x"_s, kBlock);
        writeFile(home + u"/Movies/CacheClip/Project/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/com.blackmagic-design.DaVinciResolve/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/Blackmagic Design/Fusion/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/com.apple.FinalCut/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/com.apple.motionapp/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/com.apple.Compressor/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/com.apple.logic10/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/com.apple.mainstage3/x"_s, kBlock);
        writeFile(home + u"/Library/Caches/AudioUnitCache/x"_s, kBlock);
    }
};

TEST_F(CreativeAppsTest, RunningApplicationsDecideTargetsWarningsAndBlockers)
{
    // One analysis per case, checked for its items, warnings and blockers under a given running
    // list.
    struct Case {
        const char* name;
        QStringList running;
        const MaintenanceTask& task;
        // Compared after sorting, so the order of items is not part of these cases.
        QStringList labels; // sorted
        QStringList warnings;
        QStringList blockers;
    };
    // Two behaviours are covered: for adobe() a running app of its own family empties the items
    // and adds one warning naming each such app, while an unrelated bundle is ignored; for the
    // other tasks every item stays and a blocker appears only when the main app runs, so a
    // companion app such as com.apple.motionapp or com.apple.mainstage3 running changes nothing.
    const Case cases[] = {
        {"adobe, nothing running",
         {},
         AppsTasks::adobe(),
         {u"Adobe Acrobat"_s, u"Camera Raw"_s, u"Media Cache"_s, u"Media Cache Files"_s, u"Peak Files"_s,
          u"com.adobe.Photoshop"_s},
         {},
         {}},
        {"adobe, two Adobe apps running: nothing at all",
         {u"com.adobe.Photoshop"_s, u"com.example.Other"_s, u"com.adobe.Lightroom"_s},
         AppsTasks::adobe(),
         {},
         {u"Running and skipped: App Photoshop, App Lightroom."_s},
         {}},
        {"davinci, nothing running",
         {},
         AppsTasks::davinci(),
         {u"Fusion"_s, u"Project"_s, u"com.blackmagic-design.DaVinciResolve"_s},
         {},
         {}},
        {"davinci while Resolve runs",
         {u"com.blackmagic-design.DaVinciResolve"_s},
         AppsTasks::davinci(),
         {u"Fusion"_s, u"Project"_s, u"com.blackmagic-design.DaVinciResolve"_s},
         {},
         {u"Quit DaVinci Resolve first."_s}},
        {"finalCut while only Motion runs",
         {u"com.apple.motionapp"_s},
         AppsTasks::finalCut(),
         {u"com.apple.Compressor"_s, u"com.apple.FinalCut"_s, u"com.apple.motionapp"_s},
         {},
         {}},
        {"finalCut while Final Cut Pro runs",
         {u"com.apple.FinalCut"_s},
         AppsTasks::finalCut(),
         {u"com.apple.Compressor"_s, u"com.apple.FinalCut"_s, u"com.apple.motionapp"_s},
         {},
         {u"Quit Final Cut Pro first."_s}},
        {"logic while MainStage runs",
         {u"com.apple.mainstage3"_s},
         AppsTasks::logic(),
         {u"Audio Unit cache"_s, u"com.apple.logic10"_s, u"com.apple.mainstage3"_s},
         {},
         {}},
        {"logic while Logic Pro runs",
         {u"com.apple.logic10"_s},
         AppsTasks::logic(),
         {u"Audio Unit cache"_s, u"com.apple.logic10"_s, u"com.apple.mainstage3"_s},
         {},
         {u"Quit Logic Pro first."_s}},
    };
    // Files are never deleted by analyze(), so all cases share the trees written in SetUp; only
    // the running list is replaced per case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setRunning(c.running);
        const TaskAnalysis analysis = c.task.analyze();
        QStringList found = labels(analysis);
        found.sort();
        EXPECT_EQ(found, c.labels);
        EXPECT_EQ(analysis.warnings, c.warnings);
        EXPECT_EQ(analysis.blockers, c.blockers);
    }
}

// The running check is made again at run time: an analysis taken while nothing runs still stops
// the run once the app has started, and the blocker text becomes the details.
TEST_F(CreativeAppsTest, AnApplicationStartedAfterTheAnalysisStopsTheRunWithoutTouchingAFile)
{
    const TaskAnalysis analysis = AppsTasks::logic().analyze();
    ASSERT_EQ(analysis.items.size(), 3);
    setRunning({u"com.apple.logic10"_s});
    const TaskResult result = AppsTasks::logic().execute(contextFor(analysis));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"Quit Logic Pro first."_s);
    // A file inside a target must still exist, so the check happens before any removal.
    EXPECT_TRUE(QFileInfo::exists(home + u"/Library/Caches/com.apple.logic10/x"_s));

    // With the app gone the same analysis now runs through and removes all three folders it
    // listed.
    setRunning({});
    const TaskResult done = AppsTasks::logic().execute(contextFor(analysis));
    EXPECT_TRUE(done.success) << done.details.toStdString();
    // Only the start is compared; the text after the parenthesis is not checked here.
    EXPECT_TRUE(done.details.startsWith(u"Removed 3 cache folders ("_s)) << done.details.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + u"/Library/Caches/com.apple.logic10"_s));
    EXPECT_FALSE(QFileInfo::exists(home + u"/Library/Caches/AudioUnitCache"_s));
}

// ---- Python package caches ----

TEST_F(AppsTasksTest, PythonCachesIncludeCondaPackagesOfEveryRootThatHasThem)
{
    // Absolute system paths such as /opt/homebrew are mapped by mac.physical() to a place the test
    // may write, so a system-wide conda root can be prepared.
    FakeSystemRoot mac;
    writeFile(home + u"/Library/Caches/pip/http/x"_s, 2 * kBlock);
    writeFile(home + u"/.cache/pypoetry/artifacts/x"_s, kBlock);
    writeFile(home + u"/.cache/uv/x"_s, kBlock);
    writeFile(home + u"/miniforge3/pkgs/numpy.conda"_s, 3 * kBlock);
    makeFolder(home + u"/anaconda3/envs"_s); // a conda root without pkgs yields nothing
    // A conda root found below the Homebrew caskroom; its label takes the name of the folder
    // holding pkgs, here "base".
    writeFile(mac.physical(u"/opt/homebrew/Caskroom/miniconda/base/pkgs/python.conda"_s), 5 * kBlock);

    const TaskAnalysis analysis = AppsTasks::pip().analyze();
    // The two conda roots with a pkgs folder come first, the system one ahead of the one in the
    // home folder; the anaconda3 root adds nothing.
    EXPECT_EQ(labels(analysis), (QStringList{u"conda pkgs (base)"_s, u"conda pkgs (miniforge3)"_s, u"pip"_s,
                                             u"Poetry (~/.cache)"_s, u"uv"_s}));
    // The item path is the pkgs folder itself, not the conda root.
    EXPECT_EQ(analysis.items.first().path, u"/opt/homebrew/Caskroom/miniconda/base/pkgs"_s);
    // The areas are three fixed descriptions, whichever caches exist.
    EXPECT_EQ(analysis.affectedAreas,
              (QStringList{u"~/Library/Caches/pip"_s, u"~/.cache (pip, pypoetry, uv)"_s, u"conda pkgs"_s}));
    EXPECT_TRUE(analysis.warnings.isEmpty());
}

// ---- Leftovers of deleted applications ----

class LeftoversTest : public AppsTasksTest {
protected:
    // An entry of the Library dated `age` days back; a folder holds one file of `blocks` blocks.
    QString entry(const QString& relative, double age, qint64 blocks = 1, bool folder = true)
    {
        // A folder entry gets one file "data" inside it, a file entry is written itself; the whole
        // tree is then dated back, so every file inside counts as unused for that many days.
        const QString path = home + u"/Library/"_s + relative;
        writeFile(folder ? path + u"/data"_s : path, blocks * kBlock);
        setModifiedTree(path, daysAgo(age));
        return path;
    }
};

// Worked through: the 15-day plist is offered but the 13-day one is not (entries used in the last
// 14 days are hidden); a preference without .plist and a saved state without .savedState are not;
// Installed, its ShareExtension and a case variant are kept by the registry; Running and
// Running.Agent are kept by the running app, while RunningLate is offered because only a dotted
// sub-identifier counts; the remaining names fail the candidate rules checked in
// CandidateNamesFollowTheIdentifierRules.
TEST_F(LeftoversTest, ProposesOnlyOldEntriesOfApplicationsNobodyKnows)
{
    registry->setInstalled({u"com.example.Installed"_s});
    setRunning({u"com.example.Running"_s});

    entry(u"Preferences/com.example.Gone.plist"_s, 15, 1, false);
    entry(u"Preferences/com.example.Recent.plist"_s, 13, 1, false);
    entry(u"Preferences/com.example.NoSuffix"_s, 30, 1, false);
    entry(u"Saved Application State/com.example.Gone.savedState"_s, 30, 2);
    entry(u"Saved Application State/com.example.Plain"_s, 30);
    entry(u"WebKit/com.example.Big"_s, 40, 6);
    entry(u"Caches/com.example.Gone.Helper"_s, 30, 3);
    entry(u"Application Support/com.example.Installed"_s, 30);
    entry(u"Containers/com.example.Installed.ShareExtension"_s, 30);
    entry(u"Containers/com.EXAMPLE.installed"_s, 30); // bundle identifiers ignore letter case
    entry(u"Caches/com.example.Running"_s, 30);
    entry(u"Caches/com.example.Running.Agent"_s, 30);
    entry(u"Caches/com.example.RunningLate"_s, 30, 4); // not below the running identifier
    entry(u"Caches/example.twoparts"_s, 30);
    entry(u"Caches/Com.example.Upper"_s, 30);
    entry(u"Caches/toolongfirst.example.app"_s, 30);
    entry(u"Caches/io.corvastell.quillar.cache"_s, 30);
    entry(u"Caches/com.apple.Safari"_s, 30);
    entry(u"Caches/group.com.example.shared"_s, 30);
    entry(u"Caches/com.google.Chrome.helper"_s, 30);
    entry(u"HTTPStorages/com.example.under_score"_s, 30);

    const TaskAnalysis analysis = AppsTasks::leftovers().analyze();
    // Sorted by size, largest first: Big 6 blocks, RunningLate 4, Gone.Helper 3, the Gone saved
    // state 2 and the Gone plist 1. Both Gone entries carry the same label, the suffix stripped.
    EXPECT_EQ(labels(analysis),
              (QStringList{u"com.example.Big"_s, u"com.example.RunningLate"_s, u"com.example.Gone.Helper"_s,
                           u"com.example.Gone"_s, u"com.example.Gone"_s}));
    EXPECT_EQ(analysis.warnings,
              QStringList{u"Detection is heuristic: an entry may belong to a command-line tool, a plug-in or an app "
                          u"you build yourself. Entries used in the last 14 days are hidden. Review before "
                          u"confirming."_s});
    EXPECT_EQ(analysis.affectedAreas, AppsTasks::leftoverFolders());
    // 6 + 4 + 3 + 2 + 1 = 16 blocks, 65536 bytes; each offered entry holds one file, so the file
    // count equals the five items.
    EXPECT_EQ(analysis.estimatedSize, 6 * kBlock + 4 * kBlock + 3 * kBlock + 2 * kBlock + kBlock);
    EXPECT_EQ(analysis.estimatedFiles, 5);

    // The last item is the smallest, the one-block plist; its id and path are both the full path,
    // and its detail pairs the abbreviated path with the date it was last modified.
    const CleanupItem& preference = analysis.items.last();
    const QString path = home + u"/Library/Preferences/com.example.Gone.plist"_s;
    EXPECT_EQ(preference.id, path);
    EXPECT_EQ(preference.path, path);
    EXPECT_EQ(preference.detail,
              u"~/Library/Preferences/com.example.Gone.plist · last used "_s + TB::formatDate(preference.modified));
    EXPECT_EQ(preference.count, 1);
    EXPECT_FALSE(preference.requiresAdmin);

    // The cheap tests come first and every identifier is asked once: the three-part base of a
    // four-part identifier only after the identifier itself.
    const QStringList asked = registry->asked();
    EXPECT_EQ(asked.count(u"com.example.Gone"_s), 1);
    EXPECT_FALSE(asked.contains(u"com.apple.Safari"_s));
    EXPECT_FALSE(asked.contains(u"com.example.Running.Agent"_s));
    EXPECT_TRUE(asked.contains(u"com.example.Installed.ShareExtension"_s));
    EXPECT_EQ(asked.count(u"com.example.Installed"_s), 1);
}

// An installed application whose Info.plist cannot be read may own any folder of the Library: nothing is
// offered while it cannot be told, and the analysis names it. Read, its own data stays and a gone
// application's is offered.
TEST_F(LeftoversTest, AnApplicationThatCannotBeReadKeepsEveryFolderAndIsNamed)
{
    // A registry that reads bundles below ~/Applications replaces the shared one for this test
    // only; TearDown clears it like the others.
    ApplicationRegistry::setShared(
        std::make_shared<ApplicationRegistryLinux>(QStringList{u"~/Applications"_s}, std::chrono::milliseconds(0)));
    entry(u"Application Support/com.microsoft.VSCode"_s, 30, 2);
    entry(u"Caches/com.microsoft.VSCode.ShipIt"_s, 30);
    entry(u"Application Support/com.example.Gone"_s, 30);
    const QString info = home + u"/Applications/Code.app/Contents/Info.plist"_s;
    // A readable property list naming the identifier; the last case writes it whole, the others
    // spoil it.
    const QByteArray xml = plist({{u"CFBundleIdentifier"_s, u"com.microsoft.VSCode"_s}}, PlistForm::Xml);

    struct Case {
        const char* name;
        std::function<void()> make;
        QString reason; // empty: the file reads
    };
    // Each case makes Info.plist unreadable in its own way and gives the reason expected in the
    // warning; the case with an empty reason writes a byte-order mark before a valid plist, which
    // must still read.
    const Case cases[] = {
        {"malformed", [&] { writeContent(info, xml.left(xml.size() / 2)); },
         u"it is not a property list that can be read"_s},
        {"nested past the bound",
         [&] {
             // 500,000 nested arrays go far past the 256-level bound named in the reason, so the
             // depth is limited rather than followed.
             writeContent(info,
                          "<?xml version=\"1.0\"?><plist>" + QByteArray("<array>").repeated(500'000) + "</plist>");
         },
         u"it nests deeper than 256 levels"_s},
        {"a named pipe", [&] { ::mkfifo(QFile::encodeName(info).constData(), 0600); },
         u"it is a named pipe, not a file"_s},
        {"a dangling link", [&] { QFile::link(home + u"/gone.plist"_s, info); },
         u"it is a link to a file that does not exist"_s},
        {"after a byte-order mark", [&] { writeContent(info, "\xEF\xBB\xBF" + xml); }, {}},
    };
    // The old Info.plist, pipe or link is removed first and its folder made again, so each case
    // starts from no file at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(info);
        QDir().mkpath(QFileInfo(info).path());
        c.make();
        const TaskAnalysis analysis = AppsTasks::leftovers().analyze();
        // Read, the app's own identifier is known: its folder and its ShipIt sub-identifier are
        // kept, only the gone app's folder is offered, and the only warning is the heuristic one.
        if (c.reason.isEmpty()) {
            EXPECT_EQ(labels(analysis), QStringList{u"com.example.Gone"_s});
            EXPECT_EQ(analysis.warnings.size(), 1);
        } else {
            EXPECT_TRUE(analysis.items.isEmpty()) << labels(analysis).join(u' ').toStdString();
            // Index 0 is the heuristic warning, which stands in every analysis; the hold-back
            // notice and the named bundle with its reason follow.
            EXPECT_EQ(analysis.warnings.mid(1),
                      (QStringList{u"Nothing is offered while an installed application cannot be identified; its "
                                   u"data could be any of these folders."_s,
                                   u"~/Applications/Code.app — its Info.plist cannot be read: "_s + c.reason}));
        }
    }
}

// A running application whose bundle was not read may own any folder of the Library as much as one that is
// installed: nothing is offered while it runs, and the analysis says why.
TEST_F(LeftoversTest, ARunningAppThatCouldNotBeIdentifiedKeepsEveryFolder)
{
    entry(u"Application Support/com.example.Gone"_s, 30);
    // A running app with no identifier; its unread bundle is what makes every folder possibly its
    // own.
    RunningApplication tool{std::nullopt, u"Tool"_s, 300, RunningApplication::ActivationPolicy::Regular};
    tool.unreadBundle = u"/Volumes/nas/Tool.app"_s;
    running->setApplications({tool});

    // Although com.example.Gone would otherwise be offered, nothing is while this app runs.
    const TaskAnalysis held = AppsTasks::leftovers().analyze();
    EXPECT_TRUE(held.items.isEmpty());
    // Worded as the caches held back for the same reason are.
    EXPECT_EQ(held.warnings.mid(1), QStringList{u"Held back: no leftover folder is offered while a running app could "_s
                                                u"not be identified (its bundle was not read), since any of them may "_s
                                                u"be its own: Tool."_s});

    // With the list empty the same folder is offered again, so the hold depends only on that
    // running app.
    running->setApplications({});
    EXPECT_EQ(labels(AppsTasks::leftovers().analyze()), QStringList{u"com.example.Gone"_s});
}

// With an empty Library the heuristic warning is still the one warning, and an empty result is no
// blocker.
TEST_F(LeftoversTest, TheWarningStandsAlsoWhenNothingIsFound)
{
    const TaskAnalysis analysis = AppsTasks::leftovers().analyze();
    EXPECT_TRUE(analysis.items.isEmpty());
    EXPECT_EQ(analysis.warnings.size(), 1);
    EXPECT_TRUE(analysis.blockers.isEmpty());
}

// Worked through: four dotted parts and a hyphen pass; two parts, a capital or one-letter or
// seven-letter first part, an empty part, an underscore or a trailing newline fail; some vendor
// prefixes and this program's own prefix fail, while com.googlex.App passes, so a prefix matches
// only whole dotted parts.
TEST_F(LeftoversTest, CandidateNamesFollowTheIdentifierRules)
{
    const std::pair<QString, bool> cases[] = {
        {u"com.example.App"_s, true},
        {u"de.vendor.app-name.Helper"_s, true},
        {u"com.example"_s, false},
        {u"Com.example.App"_s, false},
        {u"c.example.App"_s, false},
        {u"company.example.App"_s, false},
        {u"com.example..App"_s, false},
        {u"com.example.App_1"_s, false},
        {u"com.example.App\n"_s, false},
        {u"com.adobe.Reader"_s, false},
        {u"com.macpaw.CleanMyMac4"_s, false},
        {u"io.corvastell.quillar.x"_s, false},
        {u"org.mozilla.firefoxdeveloper"_s, false},
        {u"com.googlex.App"_s, true},
        {u"org.python.x"_s, false},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(AppsTasks::isLeftoverCandidate(identifier), expected) << identifier.toStdString();
}

// Both settings delete the entry from its place; only the verb in the details changes.
TEST_F(LeftoversTest, ExecutionFollowsTheTrashSetting)
{
    for (const bool trash : {false, true}) {
        SCOPED_TRACE(trash ? "trash on" : "trash off");
        defaults->setValue(u"trashInsteadOfDelete"_s, trash);
        // The entry is written again on each pass because the previous pass removed it.
        const QString path = entry(u"Application Support/com.example.Gone"_s, 30, 2);
        const TaskAnalysis analysis = AppsTasks::leftovers().analyze();
        ASSERT_EQ(analysis.items.size(), 1);
        EXPECT_EQ(analysis.warnings.size(), 1);
        const TaskResult result = AppsTasks::leftovers().execute(contextFor(analysis));
        EXPECT_TRUE(result.success) << result.details.toStdString();
        EXPECT_TRUE(
            result.details.startsWith(trash ? u"Moved to Trash 1 leftover items ("_s : u"Removed 1 leftover items ("_s))
            << result.details.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// ---- Homebrew ----

const QString kBrew = u"/opt/homebrew/bin/brew"_s;

// No brew exists in the system root, so the analysis equals an empty one with a single blocker.
TEST_F(AppsTasksTest, WithoutHomebrewTheAnalysisIsBlockedAndRunsNothing)
{
    FakeSystemRoot mac;
    const TaskAnalysis analysis = AppsTasks::homebrew().analyze();
    TaskAnalysis expected;
    expected.blockers = {u"Homebrew is not installed."_s};
    EXPECT_EQ(analysis, expected);

    // Running anyway fails with one counted failure and calls no tool.
    const TaskResult result = AppsTasks::homebrew().execute({});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"brew is not installed"_s);
    EXPECT_EQ(result.failures, 1);
    EXPECT_TRUE(mac.calls().isEmpty());
}

// brew --cache is asked for the cache folder and a dry-run cleanup for the report; one case per
// shape of answer.
TEST_F(AppsTasksTest, HomebrewAnalysisMeasuresTheCacheAndQuotesTheDryRun)
{
    struct Case {
        const char* name;
        QByteArray cache;
        QByteArray dryRun;
        QString area;
        qint64 size;
        QStringList warnings;
        std::optional<QString> report;
    };
    // The cache named in the first case holds three blocks; the other cases name no folder or one
    // outside home, and are expected to measure nothing.
    writeFile(home + u"/Library/Caches/Homebrew/downloads/wget.tar.gz"_s, 3 * kBlock);
    const QByteArray announcing = "Warning: This operation may take a while\nWould remove: /opt/homebrew/Cellar/a\n"
                                  "==> This cleanup would free approximately 4MB of disk space.\n";
    // Traces: leading spaces are trimmed and the path below home is shown with ~ and measured;
    // output that names no path gives the fallback area "Homebrew cache" and a "did not answer"
    // warning with the exit code; a "Warning:" line of the dry run becomes a warning; the dry-run
    // text is the report, and an empty one gives no report.
    const Case cases[] = {
        {"cache below home, the first announcing line wins",
         (u"  "_s + home + u"/Library/Caches/Homebrew\n"_s).toUtf8(),
         announcing,
         u"~/Library/Caches/Homebrew"_s,
         3 * kBlock,
         {u"Warning: This operation may take a while"_s},
         QString::fromUtf8(announcing)},
        {"no cache path, which brew did not give, nothing announced",
         "",
         "Pruned 0 symbolic links\n",
         u"Homebrew cache"_s,
         0,
         {u"brew --cache did not answer: Command failed with exit code 1."_s},
         u"Pruned 0 symbolic links\n"_s},
        {"a cache elsewhere, an empty dry run",
         "/Volumes/Data/brew-cache\n",
         "",
         u"/Volumes/Data/brew-cache"_s,
         0,
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystemRoot mac;
        // brew --cache exits 1 in every case, yet the first case has no warning: a printed path is
        // taken whatever the exit code, and only empty output is reported.
        mac.tool(kBrew).when({u"--cache"_s}).prints(c.cache).exitsWith(1).when({u"cleanup"_s}).prints(c.dryRun);
        const TaskAnalysis analysis = AppsTasks::homebrew().analyze();
        EXPECT_EQ(analysis.affectedAreas, QStringList{c.area});
        EXPECT_EQ(analysis.estimatedSize, c.size);
        EXPECT_EQ(analysis.estimatedFiles, 0);
        EXPECT_EQ(analysis.warnings, c.warnings);
        EXPECT_EQ(analysis.report, c.report);
        EXPECT_TRUE(analysis.items.isEmpty() && analysis.blockers.isEmpty());
        const QList<FakeToolCall> calls = mac.calls();
        // Exactly two calls, the cache question first, then the dry run with -n and --prune=all.
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(calls[0].arguments, QStringList{u"--cache"_s});
        EXPECT_EQ(calls[1].arguments, (QStringList{u"cleanup"_s, u"-n"_s, u"--prune=all"_s}));
    }
}

// Traces: on success the details are the stdout line saying what was freed, or a fixed sentence
// when none does; a nonzero exit makes the first stderr line the details even though stdout
// mentions freed space.
TEST_F(AppsTasksTest, HomebrewCleanupReportsWhatHomebrewSaid)
{
    struct Case {
        const char* name;
        QByteArray out;
        QByteArray err;
        int exitCode;
        bool success;
        QString details;
    };
    const Case cases[] = {
        {"freed line",
         "Removing: /opt/homebrew/Cellar/a\n==> This operation has freed approximately 4MB of disk space.\n", "", 0,
         true, u"==> This operation has freed approximately 4MB of disk space."_s},
        {"nothing freed", "Pruned 0 symbolic links\n", "", 0, true, u"Homebrew cleanup completed."_s},
        {"failure whatever the output says", "Removing: a\nfreed 4MB\n", "Error: Permission denied @ apply2files\n", 1,
         false, u"Error: Permission denied @ apply2files"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystemRoot mac;
        // One script for every call, since the run makes one call only.
        mac.tool(kBrew).prints(c.out).printsError(c.err).exitsWith(c.exitCode);
        const TaskResult result = AppsTasks::homebrew().execute({});
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.details, c.details);
        EXPECT_EQ(result.failures, c.success ? 0 : 1);
        // The log is the tool's output turned into lines, the same as ShellResult gives for that
        // output and exit code.
        EXPECT_EQ(result.log, (ShellResult{QString::fromUtf8(c.out), QString::fromUtf8(c.err), c.exitCode}.logLines()));
        // Homebrew reports no counts, so files and bytes stay zero whatever it printed.
        EXPECT_EQ(result.filesProcessed, 0);
        EXPECT_EQ(result.spaceRecovered, 0);
        EXPECT_FALSE(result.cancelled);
        ASSERT_EQ(mac.calls().size(), 1);
        EXPECT_EQ(mac.calls()[0].arguments, (QStringList{u"cleanup"_s, u"--prune=all"_s, u"-s"_s}));
    }
}

// The tool sleeps before exiting, keeping the run inside the call when it is cancelled.
TEST_F(AppsTasksTest, CancellingHomebrewCleanupStopsItAndSaysCancelled)
{
    FakeSystemRoot mac;
    mac.tool(kBrew).prints("Removing: a\n").sleeps(20);
    // execute() runs on another thread so the test can cancel while brew is still running.
    auto run = detached(TaskPriority::UserInitiated, [] { return AppsTasks::homebrew().execute({}); });
    // Waiting for the first call makes sure the cancel lands during brew's run, not before it
    // started.
    ASSERT_TRUE(mac.waitForCalls(1));
    run.cancel();
    // A cancelled run is marked cancelled and not successful, yet counts no failure and logs none
    // of the partial output.
    const TaskResult result = run.result();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"Cancelled"_s);
    EXPECT_TRUE(result.log.isEmpty());
    EXPECT_EQ(result.failures, 0);
}

// ---- JavaScript package caches ----

TEST_F(AppsTasksTest, OnlyNpmPathsAreReadBelowTheHomeFolder)
{
    // npm answers ~/.npm and Yarn ~/yarn-cache, but only the two npm blocks are measured: Yarn's
    // seven blocks are listed as an area without being read, and pnpm's blank answer adds no area.
    FakeSystemRoot mac;
    writeFile(home + u"/.npm/_cacache/x"_s, 2 * kBlock);
    writeFile(home + u"/yarn-cache/x"_s, 7 * kBlock);
    mac.tool(u"/opt/homebrew/bin/npm"_s).prints("~/.npm\n");
    mac.tool(u"/usr/local/bin/yarn"_s).prints("~/yarn-cache\n");
    mac.tool(u"/usr/local/bin/pnpm"_s).prints(" \n");

    const TaskAnalysis analysis = AppsTasks::npm().analyze();
    EXPECT_EQ(analysis.affectedAreas, (QStringList{u"npm: ~/.npm"_s, u"Yarn: ~/yarn-cache"_s}));
    EXPECT_EQ(analysis.estimatedSize, 2 * kBlock);
    EXPECT_TRUE(analysis.blockers.isEmpty());
    QList<QStringList> arguments;
    for (const FakeToolCall& call : mac.calls())
        arguments.append(call.arguments);
    // npm is not asked: it makes its cache folder as it starts. Its configuration says where the cache is.
    EXPECT_EQ(arguments, (QList<QStringList>{{u"cache"_s, u"dir"_s}, {u"store"_s, u"path"_s}}));
}

// Every file and folder below a folder, with what it holds: a file's bytes, a link's text.
QStringList treeOf(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QString entry = info.filePath().mid(folder.size());
        if (info.isSymLink()) {
            entry += u" -> "_s + info.symLinkTarget();
        } else if (info.isFile()) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                entry += u" = "_s + QString::fromLatin1(file.readAll().toHex());
        }
        entries.append(entry);
    }
    entries.sort();
    return entries;
}

// The analysis shows the cache npm itself uses, wherever its configuration sets it, and leaves the home folder
// as it was: npm makes its cache folder as it starts, so it is not asked.
TEST_F(AppsTasksTest, NpmsCacheIsWhereItsConfigurationSaysAndTheHomeStaysAsItWas)
{
    // npm sits in /usr/local/bin, which makes /usr/local/etc/npmrc its configuration "beside" it.
    FakeSystemRoot mac;
    const QString npm = u"/usr/local/bin/npm"_s;
    mac.tool(npm).prints("~/.npm\n");
    struct Case {
        const char* name;
        QList<std::pair<QString, QByteArray>> files; // below the home folder ("~/…") or the system root ("/…")
        QList<std::pair<const char*, QString>> environment;
        QString area;
        qint64 size;
    };
    // A configuration line with no cache key; it must leave the default area in place.
    const QByteArray token = "//registry.npmjs.org/:_authToken=npm_secret\n";
    // Precedence shown: NPM_CONFIG_CACHE beats ~/.npmrc, a named user configuration beats
    // ~/.npmrc, the user file beats the global one, and a named global configuration beats the one
    // beside npm. Within a file the last cache key wins, quotes and a trailing # comment are
    // dropped, ";" lines are comments, a key inside a [section] is ignored and ${HOME} is
    // expanded. The 3- and 5-byte files each measure as kBlock.
    const Case cases[] = {
        {"a new home", {}, {}, u"npm: ~/.npm"_s, 0},
        {"a user configuration with a token and no cache", {{u"~/.npmrc"_s, token}}, {}, u"npm: ~/.npm"_s, 0},
        {"the user's cache, from a variable",
         {{u"~/.npmrc"_s, token + "cache=${HOME}/.cache/npm-cache\n"}, {u"~/.cache/npm-cache/x"_s, "12345"}},
         {},
         u"npm: ~/.cache/npm-cache"_s,
         kBlock},
        {"quoted, with a comment after the cache",
         {{u"~/.npmrc"_s, "; comment\ncache = ~/first\n cache = '~/a cache' \n"}},
         {},
         u"npm: ~/a cache"_s,
         0},
        {"a cache in a section is not npm's", {{u"~/.npmrc"_s, "[project]\ncache=~/section\n"}}, {}, u"npm: ~/.npm"_s, 0},
        {"the global configuration beside npm",
         {{u"/usr/local/etc/npmrc"_s, "cache=~/global-cache # npm's\n"}, {u"~/global-cache/x"_s, "123"}},
         {},
         u"npm: ~/global-cache"_s,
         kBlock},
        {"the global configuration below $PREFIX",
         {{u"~/prefix/etc/npmrc"_s, "cache=relative-cache\n"}},
         {{"PREFIX", u"~/prefix"_s}},
         u"npm: ~/relative-cache"_s,
         0},
        {"the global configuration named in the environment",
         {{u"~/global.npmrc"_s, "cache=~/named-global\n"}, {u"/usr/local/etc/npmrc"_s, "cache=~/beside\n"}},
         {{"npm_config_globalconfig", u"~/global.npmrc"_s}},
         u"npm: ~/named-global"_s,
         0},
        {"the user's cache before the global one",
         {{u"~/.npmrc"_s, "cache=~/user\n"}, {u"/usr/local/etc/npmrc"_s, "cache=~/beside\n"}},
         {},
         u"npm: ~/user"_s,
         0},
        {"the environment before every file",
         {{u"~/.npmrc"_s, "cache=~/user\n"}},
         {{"NPM_CONFIG_CACHE", u"~/from-environment"_s}},
         u"npm: ~/from-environment"_s,
         0},
        {"a user configuration named in the environment",
         {{u"~/config/npmrc"_s, "cache=~/named-user\n"}, {u"~/.npmrc"_s, "cache=~/user\n"}},
         {{"npm_config_userconfig", u"~/config/npmrc"_s}},
         u"npm: ~/named-user"_s,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Home and the global configuration folder are cleared per case so a file from an earlier
        // case cannot decide the area.
        resetHome(home);
        QDir(mac.physical(u"/usr/local/etc"_s)).removeRecursively();
        for (const auto& [path, bytes] : c.files)
            writeContent(path.startsWith(u'~') ? home + path.mid(1) : mac.physical(path), bytes);
        for (const auto& [name, value] : c.environment)
            qputenv(name, QFile::encodeName(PathUtil::expand(value)));
        const QStringList before = treeOf(home);
        const qsizetype calls = mac.calls(npm).size();

        const TaskAnalysis analysis = AppsTasks::npm().analyze();
        // The variables are removed right after the analysis so neither later cases nor later
        // tests see them.
        for (const auto& [name, value] : c.environment)
            qunsetenv(name);
        EXPECT_EQ(analysis.affectedAreas, QStringList{c.area});
        EXPECT_EQ(analysis.estimatedSize, c.size);
        EXPECT_TRUE(analysis.blockers.isEmpty());
        // The npm call count is unchanged, so the analysis never ran npm.
        EXPECT_EQ(mac.calls(npm).size(), calls);
        // The home folder is byte for byte as before, so the analysis created and changed nothing.
        EXPECT_EQ(treeOf(home), before);
    }

    // A run still asks npm to clear its cache.
    const TaskResult result = AppsTasks::npm().execute({});
    // A run does call npm, to clean its cache with --force, and logs one line for it.
    EXPECT_EQ(result.log, QStringList{u"npm: cleared"_s});
    EXPECT_EQ(mac.calls(npm).last().arguments, (QStringList{u"cache"_s, u"clean"_s, u"--force"_s}));
}

TEST_F(AppsTasksTest, OnlyPnpmInstalled)
{
    // Only pnpm is installed; it names an absolute store path, which is shown with ~ and measured
    // at three blocks.
    FakeSystemRoot mac;
    writeFile(home + u"/Library/pnpm/store/v3/x"_s, 3 * kBlock);
    mac.tool(u"/opt/homebrew/bin/pnpm"_s)
        .when({u"store"_s, u"path"_s})
        .prints((home + u"/Library/pnpm/store\n"_s).toUtf8());

    const TaskAnalysis analysis = AppsTasks::npm().analyze();
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"pnpm: ~/Library/pnpm/store"_s});
    EXPECT_EQ(analysis.estimatedSize, 3 * kBlock);

    // The run prunes the store, and with one tool its log line is also the details.
    const TaskResult result = AppsTasks::npm().execute({});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"pnpm: pruned"_s);
    EXPECT_EQ(result.log, QStringList{u"pnpm: pruned"_s});
    EXPECT_EQ(mac.calls().last().arguments, (QStringList{u"store"_s, u"prune"_s}));
}

// Every tool fails, yet each is still called in turn: npm, then Yarn, then pnpm.
TEST_F(AppsTasksTest, EveryJavaScriptToolIsTriedWhenOthersFail)
{
    FakeSystemRoot mac;
    mac.tool(u"/opt/homebrew/bin/npm"_s).printsError("npm ERR! code EACCES\n").exitsWith(243);
    mac.tool(u"/opt/homebrew/bin/yarn"_s).exitsWith(2);
    mac.tool(u"/opt/homebrew/bin/pnpm"_s).printsError("boom\n").exitsWith(1);

    const TaskResult result = AppsTasks::npm().execute({});
    // A failure logs the tool's first stderr line, or the exit code when stderr is empty, as for
    // Yarn.
    const QStringList log = {u"npm: npm ERR! code EACCES"_s, u"yarn: Command failed with exit code 2."_s,
                             u"pnpm: boom"_s};
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.failures, 3);
    EXPECT_EQ(result.log, log);
    // The details join the log lines with " · " and each failed tool counts once, giving three.
    EXPECT_EQ(result.details, log.join(u" · "_s));
    QList<QStringList> arguments;
    for (const FakeToolCall& call : mac.calls())
        arguments.append(call.arguments);
    EXPECT_EQ(arguments,
              (QList<QStringList>{
                  {u"cache"_s, u"clean"_s, u"--force"_s}, {u"cache"_s, u"clean"_s}, {u"store"_s, u"prune"_s}}));
}

TEST_F(AppsTasksTest, NoJavaScriptToolMeansABlockerAndAnEmptyFailedRun)
{
    FakeSystemRoot mac;
    // Yarn is installed but answers a blank line; that counts as no tool at all.
    mac.tool(u"/opt/homebrew/bin/yarn"_s).prints("\n"); // installed, but names no cache
    TaskAnalysis blocked;
    blocked.blockers = {u"No npm, Yarn or pnpm found."_s};
    EXPECT_EQ(AppsTasks::npm().analyze(), blocked);

    // With Yarn removed nothing can run: a failed run with no failures, no log and no details.
    QFile::remove(mac.physical(u"/opt/homebrew/bin/yarn"_s));
    const TaskResult result = AppsTasks::npm().execute({});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.failures, 0);
    EXPECT_TRUE(result.log.isEmpty());
    EXPECT_TRUE(result.details.isEmpty());
}

// ---- Unavailable simulators ----

const QString kXcrun = u"/usr/bin/xcrun"_s;

// Each case gets a system root in which xcode-select names a developer directory, so the developer
// tools count as installed unless a case changes that.
class SimulatorsTest : public AppsTasksTest {
protected:
    void SetUp() override
    {
        AppsTasksTest::SetUp();
        mac = std::make_unique<FakeSystemRoot>();
        mac->tool(u"/usr/bin/xcode-select"_s).prints("/Applications/Xcode.app/Contents/Developer\n");
    }
    void TearDown() override
    {
        // The system root is dropped before the base TearDown, the reverse of the order SetUp made
        // them in.
        mac.reset();
        AppsTasksTest::TearDown();
    }

    // The device data folder of a simulator with this udid, as an item's path is expected to be.
    QString deviceFolder(const QString& udid) const
    {
        return home + u"/Library/Developer/CoreSimulator/Devices/"_s + udid;
    }

    std::unique_ptr<FakeSystemRoot> mac;
};

// Both ways of missing the tools, xcode-select failing with exit 2 or not existing, give one
// blocker and nothing else.
TEST_F(SimulatorsTest, WithoutDeveloperToolsTheAnalysisIsBlockedAndRunsNothing)
{
    mac->tool(kXcrun).prints(R"({"devices": {}})");
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "xcode-select fails" : "no xcode-select");
        if (installed)
            mac->tool(u"/usr/bin/xcode-select"_s)
                .printsError(
                    "xcode-select: error: unable to get active developer directory. Use `sudo xcode-select --switch "
                    "path/to/Xcode.app` to specify the Xcode that you wish to use for command line developer tools.\n")
                .exitsWith(2);
        else
            QFile::remove(mac->physical(u"/usr/bin/xcode-select"_s));
        TaskAnalysis blocked;
        blocked.blockers = {u"Xcode command line tools are not installed."_s};
        EXPECT_EQ(AppsTasks::xcodeSimulators().analyze().blockers, blocked.blockers);
        EXPECT_EQ(AppsTasks::xcodeSimulators().analyze(), blocked);
    }
    // The developer-tool check happens before any listing, so xcrun is never called.
    EXPECT_TRUE(mac->calls(kXcrun).isEmpty());
}

// Every case exits 72, so whatever xcrun printed becomes the only warning, and when it printed
// nothing the exit code stands in the text.
TEST_F(SimulatorsTest, AListingOfAnotherShapeBecomesTheOneWarning)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"xcrun: error: unable to find utility \"simctl\"\n", u"xcrun: error: unable to find utility \"simctl\""_s},
        {R"({"devices": []})", uR"({"devices": []})"_s},
        {R"({"other": {}})", uR"({"other": {}})"_s},
        {R"({"devices": {"rt": {}}})", uR"({"devices": {"rt": {}}})"_s},
        {R"({"devices": {"rt": [{"udid": "x"}, 1]}})", uR"({"devices": {"rt": [{"udid": "x"}, 1]}})"_s},
        {"", u"Command failed with exit code 72."_s},
    };
    for (const auto& [listing, warning] : cases) {
        SCOPED_TRACE(listing.toStdString());
        mac->tool(kXcrun).prints(listing).exitsWith(72);
        // A listing xcrun failed to give is no list of simulators: the run is named as not answered.
        const QString line = u"xcrun simctl did not answer: "_s + warning + (warning.endsWith(u'.') ? u""_s : u"."_s);
        TaskAnalysis expected;
        expected.warnings = {line};
        EXPECT_EQ(AppsTasks::xcodeSimulators().analyze(), expected);
    }
    // The listing is asked as JSON: simctl list devices -j.
    EXPECT_EQ(mac->calls(kXcrun).last().arguments, (QStringList{u"simctl"_s, u"list"_s, u"devices"_s, u"-j"_s}));
}

// Trace: only devices whose isAvailable is the boolean false are offered, so Live (true), No flag
// and Text flag ("false" as text) are not, and the empty object is skipped. The label is the name,
// or the udid when there is none. Sizes 5, 1, 0 and 0 blocks give Big, Small, then the two without
// folders; the nine-block live device is not counted.
TEST_F(SimulatorsTest, OffersUnavailableDevicesLargestFirst)
{
    const QString small = u"11111111-1111-4111-8111-111111111111"_s;
    const QString big = u"22222222-2222-4222-8222-222222222222"_s;
    const QString gone = u"33333333-3333-4333-8333-333333333333"_s;
    writeFile(deviceFolder(small) + u"/data"_s, kBlock);
    writeFile(deviceFolder(big) + u"/data"_s, 5 * kBlock);
    writeFile(deviceFolder(u"44444444-4444-4444-8444-444444444444"_s) + u"/data"_s, 9 * kBlock);
    mac->tool(kXcrun).prints(QStringLiteral(R"({"devices": {
      "com.apple.CoreSimulator.SimRuntime.iOS-16-4": [
        {"udid": "%1", "name": "Small", "isAvailable": false},
        {"udid": "%2", "name": "Big", "isAvailable": false},
        {"udid": "%3", "isAvailable": false},
        {"udid": "44444444-4444-4444-8444-444444444444", "name": "Live", "isAvailable": true},
        {"udid": "55555555-5555-4555-8555-555555555555", "name": "No flag"},
        {"udid": "66666666-6666-4666-8666-666666666666", "name": "Text flag", "isAvailable": "false"},
        {}
      ],
      "com.apple.CoreSimulator.SimRuntime.watchOS-10-0": [
        {"udid": "all", "name": "Not a device id", "isAvailable": false}
      ]}})")
                                 .arg(small, big, gone)
                                 .toUtf8());

    const TaskAnalysis analysis = AppsTasks::xcodeSimulators().analyze();
    ASSERT_EQ(labels(analysis), (QStringList{u"Big"_s, u"Small"_s, gone, u"Not a device id"_s}));
    // The detail is the runtime identifier after its "SimRuntime." prefix, the path is the device
    // folder, and no date is set.
    const CleanupItem& first = analysis.items[0];
    EXPECT_EQ(first.id, big);
    EXPECT_EQ(first.detail, u"iOS-16-4"_s);
    EXPECT_EQ(first.path, deviceFolder(big));
    EXPECT_EQ(first.size, 5 * kBlock);
    EXPECT_EQ(first.count, 1);
    EXPECT_FALSE(first.modified.has_value());
    EXPECT_EQ(analysis.items[2].size, 0); // offered although its folder is gone
    // A word the tool would read as "every device" is never passed on as an identifier.
    const CleanupItem& odd = analysis.items[3];
    EXPECT_NE(odd.id, u"all"_s);
    EXPECT_EQ(odd.id.size(), 36);
    EXPECT_EQ(odd.detail, u"watchOS-10-0"_s);
    // The file count equals the four items, one each; the size is 5 + 1 = 6 blocks.
    EXPECT_EQ(analysis.estimatedFiles, 4);
    EXPECT_EQ(analysis.estimatedSize, 6 * kBlock);
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"~/Library/Developer/CoreSimulator/Devices"_s});
    EXPECT_TRUE(analysis.warnings.isEmpty() && analysis.blockers.isEmpty());

    // A listing with only available devices still names the devices folder as the area.
    mac->tool(kXcrun).prints(R"({"devices": {"rt": [{"udid": "x", "isAvailable": true}]}})");
    const TaskAnalysis none = AppsTasks::xcodeSimulators().analyze();
    EXPECT_TRUE(none.items.isEmpty());
    EXPECT_EQ(none.estimatedSize, 0);
    EXPECT_EQ(none.affectedAreas, QStringList{u"~/Library/Developer/CoreSimulator/Devices"_s});
}

class SimulatorDeletionTest : public SimulatorsTest {
protected:
    // The path is the bare id, so these items point at no real folder and only the tool calls
    // matter.
    static CleanupItem device(const QString& id, const QString& label, qint64 size)
    {
        return CleanupItem{.id = id, .label = label, .path = id, .size = size, .count = 1};
    }

    // Three devices of 100, 20 and 3 bytes, with each progress call recorded as a fraction and
    // message.
    ExecutionContext threeDevices()
    {
        TaskAnalysis analysis;
        analysis.items = {device(u"A"_s, u"iPhone A"_s, 100), device(u"B"_s, u"iPhone B"_s, 20),
                          device(u"C"_s, u"iPhone C"_s, 3)};
        ExecutionContext context = contextFor(analysis);
        context.progress = [this](double fraction, const std::optional<QString>& message) {
            progress.append({fraction, message.value_or(QString())});
        };
        return context;
    }

    // Also checks that every xcrun call is a "simctl delete" with the id as third argument.
    QStringList deletedIds() const
    {
        QStringList ids;
        for (const FakeToolCall& call : mac->calls(kXcrun)) {
            EXPECT_EQ(call.arguments.mid(0, 2), (QStringList{u"simctl"_s, u"delete"_s}));
            ids.append(call.arguments.value(2));
        }
        return ids;
    }

    QList<std::pair<double, QString>> progress;
};

// B's deletion exits 164: its log line is the label and the tool's message, and A and C are still
// deleted, so 100 + 3 = 103 bytes are recovered.
TEST_F(SimulatorDeletionTest, AFailedDeletionIsLoggedAndTheOthersGoOn)
{
    mac->tool(kXcrun).when({u"simctl"_s, u"delete"_s, u"B"_s}).printsError("Invalid device: B\n").exitsWith(164);
    const TaskResult result = AppsTasks::xcodeSimulators().execute(threeDevices());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.filesProcessed, 2);
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(result.spaceRecovered, 103);
    EXPECT_EQ(result.details, u"Deleted 2 of 3 simulators."_s);
    EXPECT_EQ(result.log,
              (QStringList{u"Deleted iPhone A"_s, u"iPhone B: Invalid device: B"_s, u"Deleted iPhone C"_s}));
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(deletedIds(), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    // Progress is reported before each device: 0, 1/3 and 2/3 with that device's label, and no
    // final 1.0.
    EXPECT_EQ(progress, (QList<std::pair<double, QString>>{
                            {0.0, u"iPhone A"_s}, {1.0 / 3.0, u"iPhone B"_s}, {2.0 / 3.0, u"iPhone C"_s}}));
}

// The xcrun tool has no script for these calls, so A's deletion goes through.
TEST_F(SimulatorDeletionTest, AStopAfterTheFirstDeviceLeavesTheRestUntried)
{
    mac->tool(kXcrun);
    ExecutionContext context = threeDevices();
    auto asked = std::make_shared<int>(0);
    // The counter makes the first check answer no and every later one yes.
    context.isCancelled = [asked] { return ++*asked > 1; };
    const TaskResult result = AppsTasks::xcodeSimulators().execute(context);
    // Stopping this way is not a cancelled run: the two untried devices count as failures, and
    // only A's 100 bytes are recovered.
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.details, u"Deleted 1 of 3 simulators."_s);
    EXPECT_EQ(result.failures, 2);
    EXPECT_EQ(result.spaceRecovered, 100);
    EXPECT_EQ(deletedIds(), QStringList{u"A"_s});
}

// The tool removes a device's folder: a folder the user protects is neither offered nor handed to it, even
// when the list changed after the listing.
TEST_F(SimulatorDeletionTest, AProtectedDeviceFolderIsNeitherListedNorDeleted)
{
    const QString kept = u"11111111-1111-4111-8111-111111111111"_s;
    const QString other = u"22222222-2222-4222-8222-222222222222"_s;
    writeFile(deviceFolder(kept) + u"/data"_s, kBlock);
    writeFile(deviceFolder(other) + u"/data"_s, kBlock);
    mac->tool(kXcrun).prints(QStringLiteral(R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-16-4": [
        {"udid": "%1", "name": "Kept", "isAvailable": false}, {"udid": "%2", "name": "Other", "isAvailable": false}
      ]}})")
                                 .arg(kept, other)
                                 .toUtf8());
    // Analysed before the setting changes, so this analysis still lists the protected device.
    const TaskAnalysis both = AppsTasks::xcodeSimulators().analyze();
    ASSERT_EQ(both.items.size(), 2);
    // Protecting the folder removes its device from a new analysis.
    defaults->setValue(u"excludedPaths"_s, QStringList{deviceFolder(kept)});
    EXPECT_EQ(labels(AppsTasks::xcodeSimulators().analyze()), QStringList{u"Other"_s});

    mac->tool(kXcrun).when({u"simctl"_s, u"delete"_s}).exitsWith(0);
    // The older analysis is run on purpose: the protected device is skipped at run time, counted
    // in the details and logged with its abbreviated folder, without being a failure.
    const TaskResult result = AppsTasks::xcodeSimulators().execute(contextFor(both));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details,
              u"Deleted 1 of 1 simulators. 1 item(s) skipped because they are on your never-touch list."_s);
    EXPECT_EQ(result.failures, 0);
    EXPECT_TRUE(result.log.contains(u"Skipped (Never touch): "_s + PathUtil::abbreviate(deviceFolder(kept))));
    QStringList deleted;
    for (const FakeToolCall& call : mac->calls(kXcrun)) {
        if (call.arguments.mid(0, 2) == QStringList{u"simctl"_s, u"delete"_s})
            deleted.append(call.arguments.value(2));
    }
    EXPECT_EQ(deleted, QStringList{other});
}

// An empty selection, unlike an unset one, chooses no device: the run succeeds, calls no tool and
// reports no progress.
TEST_F(SimulatorDeletionTest, AnEmptySelectionRunsNothing)
{
    ExecutionContext context = threeDevices();
    context.selectedItemIDs = QSet<QString>{};
    const TaskResult result = AppsTasks::xcodeSimulators().execute(context);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"No simulators selected."_s);
    EXPECT_EQ(result.failures, 0);
    EXPECT_TRUE(mac->calls().isEmpty());
    EXPECT_TRUE(progress.isEmpty());
}

} // namespace
