/*
 * Tests the catalogue of macOS preference toggles: the table of tweaks, how stored values read as
 * on, off or unknown, and how switching runs defaults and killall on a simulated Mac. The fixture
 * wipes the home folder, builds a FakeSystemRoot whose defaults tool writes the home's property
 * lists and whose killall always exits with an error, and installs PreferencesLinux as the shared
 * reader. Tests reach catalogue entries through the tweak and taskOf lookups and compare recorded
 * tool calls in order. Cases that need a failing write call simulate again, which discards the
 * earlier calls and tools.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "catalog/TaskDefinitions.h"
#include "catalog/tweaks/TweaksTasks.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakePreferences.h"
#include "platform/linux/PreferencesLinux.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/FixtureMacTweaks.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;
using TweaksTasks::Tweak;

namespace {

// Tool paths the simulated Mac answers; mac->calls(kDefaults) and mac->calls(kKillall) filter the
// recorded calls by these.
const QString kDefaults = u"/usr/bin/defaults"_s;
const QString kKillall = u"/usr/bin/killall"_s;

// Linear search of the catalogue by id; it returns a reference into TweaksTasks::tweaks(), so
// callers that need to change a tweak copy it first.
const Tweak& tweak(const QString& id)
{
    for (const Tweak& t : TweaksTasks::tweaks()) {
        if (t.id == id)
            return t;
    }
    // ADD_FAILURE is non-fatal, so an unknown id fails the test but lets it go on with the default
    // value below.
    ADD_FAILURE() << "no tweak " << id.toStdString();
    // A function-local static gives the miss case a reference that outlives the call; it is
    // default-constructed and shared by every miss.
    static const Tweak none;
    return none;
}

// Same lookup as tweak(), over the MaintenanceTask list built from the tweaks, with the same
// non-fatal miss handling.
const MaintenanceTask& taskOf(const QString& id)
{
    for (const MaintenanceTask& t : TweaksTasks::all()) {
        if (t.id == id)
            return t;
    }
    ADD_FAILURE() << "no task " << id.toStdString();
    static const MaintenanceTask none;
    return none;
}

// Keeps only each call's arguments, in call order, so a whole sequence of writes and restarts can
// be compared with one EXPECT_EQ.
QList<QStringList> argumentsOf(const QList<FakeToolCall>& calls)
{
    QList<QStringList> out;
    for (const FakeToolCall& call : calls)
        out.append(call.arguments);
    return out;
}

// Each case runs in an empty home folder on a simulated Mac whose defaults writes the home's
// property lists (after the failures a case asks for) and whose killall finds nothing to restart.
// The preferences are read from the home folder as the application reads them.
class TweaksTasksTest : public ::testing::Test {
protected:
    // The home is wiped before the simulated Mac is built, so no property list from an earlier
    // test can leak into the first read.
    void SetUp() override
    {
        resetHome(PathUtil::home());
        simulate();
    }

    void TearDown() override
    {
        // The shared preferences reader is cleared before the simulated root is destroyed, and the
        // home is wiped last so the next test starts empty.
        Preferences::setShared(nullptr);
        mac.reset();
        resetHome(PathUtil::home());
    }

    // A fresh simulated Mac; defaults answers each write whose arguments begin with one of `failing`
    // with an error, and writes every other one.
    void simulate(const QList<QStringList>& failing = {}, bool withDefaults = true)
    {
        // The previous root is destroyed before the new one is made, so calls and rules from an
        // earlier simulate() never carry over; call indexes restart at zero.
        mac.reset();
        mac = std::make_unique<FakeSystemRoot>();
        if (withDefaults) {
            // With withDefaults false no defaults tool is registered at all, which is how a Mac
            // without /usr/bin/defaults is reproduced.
            FakeTool& defaults = mac->tool(kDefaults);
            // Failing rules are registered on the tool before the general write handler; each
            // matches calls whose arguments start with the given prefix, e.g. {"write",
            // "com.apple.finder"} matches every Finder write.
            for (const QStringList& prefix : failing)
                defaults.when(prefix).printsError("Could not write domain\n").exitsWith(1);
            // The same store path is used by seed(), so values seeded by a test and values written
            // through defaults land in one place.
            answerPreferenceWrites(defaults, mac->root() + u"/.store"_s);
        }
        // Every killall call exits 1 with a "no matching processes" error; the tests that still
        // expect success show that a failed restart does not fail a toggle.
        mac->tool(kKillall).otherwise().printsError("No matching processes belonging to you were found\n").exitsWith(1);
        // A fresh PreferencesLinux reads the property lists from the home folder, so every
        // readState after a write goes back to the files.
        Preferences::setShared(std::make_shared<PreferencesLinux>());
    }

    // Writes the given keys into the domain's property list in the home, in binary or XML form, so
    // reading both formats can be checked.
    void seed(const QString& domain, const QVariantMap& values, PlistForm form)
    {
        seedPreferences(PathUtil::home(), mac->root() + u"/.store"_s, domain, values, form);
    }

    // Owned by the fixture; reset in simulate() and TearDown(), so a pointer or reference taken
    // from it is only good until the next simulate().
    std::unique_ptr<FakeSystemRoot> mac;
};

// ---- The catalogue ----

TEST_F(TweaksTasksTest, CatalogueHoldsTheThirtyNineTweaksWithTheirPreferencesAndValues)
{
    // One expected catalogue entry; onValue and offValue are the last argument of the defaults
    // write, type is the defaults type flag such as -bool or -float.
    struct Row {
        QString id;
        QString name;
        QString icon;
        QString summary;
        QString domain;
        QString key;
        QString type;
        QString onValue;  // written to switch on
        QString offValue; // written to switch off
        QString restart;  // empty: nothing restarts
        // What readState reports with the key absent; for inverted switches such as the .DS_Store
        // ones this is on while the stored value would be false.
        bool absentReadsOn;
    };
    // Rows are matched to the catalogue by index, not by id, so they must stay in the exact order
    // of TweaksTasks::tweaks() and TweaksTasks::all().
    const Row rows[] = {
        {u"tweak.finder.hidden"_s, u"Show Hidden Files"_s, u"eye"_s,
         u"Finder shows dot-files and hidden folders like ~/Library"_s, u"com.apple.finder"_s, u"AppleShowAllFiles"_s,
         u"-bool"_s, u"true"_s, u"false"_s, u"Finder"_s, false},
        {u"tweak.finder.pathbar"_s, u"Show Path Bar"_s, u"point.topleft.down.to.point.bottomright.curvepath"_s,
         u"Show the folder path at the bottom of Finder windows"_s, u"com.apple.finder"_s, u"ShowPathbar"_s, u"-bool"_s,
         u"true"_s, u"false"_s, u"Finder"_s, false},
        {u"tweak.finder.statusbar"_s, u"Show Status Bar"_s, u"info.circle"_s,
         u"Show item count and free space at the bottom of Finder windows"_s, u"com.apple.finder"_s, u"ShowStatusBar"_s,
         u"-bool"_s, u"true"_s, u"false"_s, u"Finder"_s, false},
        {u"tweak.finder.extensions"_s, u"Show All File Extensions"_s, u"doc.text"_s,
         u"Always show extensions like .pdf and .jpg"_s, u"NSGlobalDomain"_s, u"AppleShowAllExtensions"_s, u"-bool"_s,
         u"true"_s, u"false"_s, u"Finder"_s, false},
        {u"tweak.finder.foldersFirst"_s, u"Keep Folders on Top"_s, u"folder"_s,
         u"Sort folders before files when sorting by name"_s, u"com.apple.finder"_s, u"_FXSortFoldersFirst"_s,
         u"-bool"_s, u"true"_s, u"false"_s, u"Finder"_s, false},
        {u"tweak.finder.posixTitle"_s, u"Full Path in Window Title"_s, u"textformat.abc"_s,
         u"Show the full POSIX path in the Finder window title"_s, u"com.apple.finder"_s, u"_FXShowPosixPathInTitle"_s,
         u"-bool"_s, u"true"_s, u"false"_s, u"Finder"_s, false},
        {u"tweak.finder.noExtWarning"_s, u"Warn When Changing Extension"_s, u"exclamationmark.triangle"_s,
         u"Ask for confirmation when you change a file extension"_s, u"com.apple.finder"_s,
         u"FXEnableExtensionChangeWarning"_s, u"-bool"_s, u"true"_s, u"false"_s, u"Finder"_s, true},
        {u"tweak.finder.dsstoreNetwork"_s, u".DS_Store on Network Volumes"_s, u"network"_s,
         u"Let Finder write .DS_Store files on network shares"_s, u"com.apple.desktopservices"_s,
         u"DSDontWriteNetworkStores"_s, u"-bool"_s, u"false"_s, u"true"_s, u"Finder"_s, true},
        {u"tweak.finder.dsstoreUSB"_s, u".DS_Store on USB Volumes"_s, u"externaldrive"_s,
         u"Let Finder write .DS_Store files on USB drives"_s, u"com.apple.desktopservices"_s, u"DSDontWriteUSBStores"_s,
         u"-bool"_s, u"false"_s, u"true"_s, u"Finder"_s, true},
        {u"tweak.finder.quitMenu"_s, u"Quit Finder Menu Item"_s, u"xmark.rectangle"_s,
         u"Add ⌘Q 'Quit Finder' to the Finder menu"_s, u"com.apple.finder"_s, u"QuitMenuItem"_s, u"-bool"_s, u"true"_s,
         u"false"_s, u"Finder"_s, false},
        {u"tweak.desktop.showDrives"_s, u"Show Drives on Desktop"_s, u"internaldrive"_s,
         u"Show hard disks, external and network drives on the Desktop"_s, u"com.apple.finder"_s,
         u"ShowHardDrivesOnDesktop"_s, u"-bool"_s, u"true"_s, u"false"_s, u"Finder"_s, false},
        {u"tweak.dock.autohideDelay"_s, u"Instant Dock Auto-Hide"_s, u"dock.rectangle"_s,
         u"Remove the delay before the hidden Dock appears"_s, u"com.apple.dock"_s, u"autohide-delay"_s, u"-float"_s,
         u"0.0"_s, u"0.5"_s, u"Dock"_s, false},
        {u"tweak.dock.fastAnimation"_s, u"Fast Dock Animation"_s, u"hare"_s,
         u"Make the Dock show/hide animation nearly instant"_s, u"com.apple.dock"_s, u"autohide-time-modifier"_s,
         u"-float"_s, u"0.15"_s, u"0.5"_s, u"Dock"_s, false},
        {u"tweak.dock.staticOnly"_s, u"Dock Shows Only Running Apps"_s, u"app.badge"_s,
         u"Hide pinned apps; the Dock lists only what is open"_s, u"com.apple.dock"_s, u"static-only"_s, u"-bool"_s,
         u"true"_s, u"false"_s, u"Dock"_s, false},
        {u"tweak.dock.recents"_s, u"Recent Apps Section in Dock"_s, u"clock"_s,
         u"Show the 'recent applications' area in the Dock"_s, u"com.apple.dock"_s, u"show-recents"_s, u"-bool"_s,
         u"true"_s, u"false"_s, u"Dock"_s, true},
        {u"tweak.dock.hiddenDim"_s, u"Dim Hidden Apps in Dock"_s, u"circle.lefthalf.filled"_s,
         u"Make icons of hidden apps translucent"_s, u"com.apple.dock"_s, u"showhidden"_s, u"-bool"_s, u"true"_s,
         u"false"_s, u"Dock"_s, false},
        {u"tweak.dock.scrollToExpose"_s, u"Scroll Up on Dock Icon for Exposé"_s, u"rectangle.3.group"_s,
         u"Scroll up over a Dock icon to show its windows"_s, u"com.apple.dock"_s, u"scroll-to-open"_s, u"-bool"_s,
         u"true"_s, u"false"_s, u"Dock"_s, false},
        {u"tweak.dock.singleAppMode"_s, u"Single App Mode"_s, u"square.on.square.dashed"_s,
         u"Clicking an app in the Dock hides all the others"_s, u"com.apple.dock"_s, u"single-app"_s, u"-bool"_s,
         u"true"_s, u"false"_s, u"Dock"_s, false},
        {u"tweak.dock.springLoad"_s, u"Spring-Loaded Dock Icons"_s, u"arrow.down.to.line"_s,
         u"Drag a file over a Dock icon and hover to open it in that app"_s, u"com.apple.dock"_s,
         u"enable-spring-load-actions-on-all-items"_s, u"-bool"_s, u"true"_s, u"false"_s, u"Dock"_s, false},
        {u"tweak.shot.shadow"_s,
         u"Window Shadow in Screenshots"_s,
         u"macwindow"_s,
         u"Include the drop shadow when capturing a window (⌘⇧4 + space)"_s,
         u"com.apple.screencapture"_s,
         u"disable-shadow"_s,
         u"-bool"_s,
         u"false"_s,
         u"true"_s,
         {},
         true},
        {u"tweak.shot.thumbnail"_s,
         u"Floating Screenshot Thumbnail"_s,
         u"photo.on.rectangle"_s,
         u"Show the thumbnail in the corner after taking a screenshot"_s,
         u"com.apple.screencapture"_s,
         u"show-thumbnail"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         true},
        {u"tweak.shot.jpg"_s,
         u"Save Screenshots as JPEG"_s,
         u"photo"_s,
         u"Use JPEG instead of PNG for smaller screenshot files"_s,
         u"com.apple.screencapture"_s,
         u"type"_s,
         u"-string"_s,
         u"jpg"_s,
         u"png"_s,
         {},
         false},
        {u"tweak.shot.dateInName"_s,
         u"Date in Screenshot File Names"_s,
         u"calendar"_s,
         u"Include date and time in screenshot names"_s,
         u"com.apple.screencapture"_s,
         u"include-date"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         true},
        {u"tweak.key.repeat"_s,
         u"Fast Key Repeat"_s,
         u"keyboard"_s,
         u"Repeat keys faster than System Settings allows"_s,
         u"NSGlobalDomain"_s,
         u"KeyRepeat"_s,
         u"-int"_s,
         u"1"_s,
         u"2"_s,
         {},
         false},
        {u"tweak.key.pressHold"_s,
         u"Accent Popup on Key Hold"_s,
         u"character.cursor.ibeam"_s,
         u"Holding a key shows accented variants instead of repeating"_s,
         u"NSGlobalDomain"_s,
         u"ApplePressAndHoldEnabled"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         true},
        {u"tweak.text.smartQuotes"_s,
         u"Smart Quotes"_s,
         u"quote.opening"_s,
         u"Replace straight quotes with typographic quotes while typing"_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticQuoteSubstitutionEnabled"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         true},
        {u"tweak.text.smartDashes"_s,
         u"Smart Dashes"_s,
         u"minus"_s,
         u"Replace -- with an em dash while typing"_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticDashSubstitutionEnabled"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         true},
        {u"tweak.text.autoCapitalize"_s,
         u"Auto-Capitalization"_s,
         u"textformat.size.larger"_s,
         u"Capitalize the first letter of sentences automatically"_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticCapitalizationEnabled"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         true},
        {u"tweak.text.autoCorrect"_s,
         u"Auto-Correct Spelling"_s,
         u"text.badge.checkmark"_s,
         u"Correct spelling automatically while typing"_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticSpellingCorrectionEnabled"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         true},
        {u"tweak.win.expandSave"_s,
         u"Expanded Save Dialogs"_s,
         u"square.and.arrow.down"_s,
         u"Open Save dialogs in the expanded view by default"_s,
         u"NSGlobalDomain"_s,
         u"NSNavPanelExpandedStateForSaveMode"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         false},
        {u"tweak.win.expandPrint"_s,
         u"Expanded Print Dialogs"_s,
         u"printer"_s,
         u"Open Print dialogs in the expanded view by default"_s,
         u"NSGlobalDomain"_s,
         u"PMPrintingExpandedStateForPrint"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         false},
        {u"tweak.win.animations"_s,
         u"Window Open/Close Animations"_s,
         u"macwindow.on.rectangle"_s,
         u"Animate windows when they open and close"_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticWindowAnimationsEnabled"_s,
         u"-bool"_s,
         u"true"_s,
         u"false"_s,
         {},
         true},
        {u"tweak.win.resizeSpeed"_s,
         u"Fast Window Resize"_s,
         u"arrow.up.left.and.arrow.down.right"_s,
         u"Speed up the window resize animation in Cocoa apps"_s,
         u"NSGlobalDomain"_s,
         u"NSWindowResizeTime"_s,
         u"-float"_s,
         u"0.001"_s,
         u"0.2"_s,
         {},
         false},
        {u"tweak.win.saveToDisk"_s,
         u"Save to Disk by Default"_s,
         u"internaldrive"_s,
         u"New documents default to this Mac instead of iCloud Drive"_s,
         u"NSGlobalDomain"_s,
         u"NSDocumentSaveNewDocumentsToCloud"_s,
         u"-bool"_s,
         u"false"_s,
         u"true"_s,
         {},
         false},
        {u"tweak.win.closeOnQuit"_s,
         u"Close Windows When Quitting"_s,
         u"xmark.square"_s,
         u"Do not reopen windows when an app relaunches"_s,
         u"NSGlobalDomain"_s,
         u"NSQuitAlwaysKeepsWindows"_s,
         u"-bool"_s,
         u"false"_s,
         u"true"_s,
         {},
         true},
        {u"tweak.textedit.plain"_s,
         u"TextEdit: Plain Text by Default"_s,
         u"doc.plaintext"_s,
         u"New TextEdit documents are plain text instead of rich text"_s,
         u"com.apple.TextEdit"_s,
         u"RichText"_s,
         u"-bool"_s,
         u"false"_s,
         u"true"_s,
         {},
         false},
        {u"tweak.tm.noOffer"_s,
         u"Time Machine Asks to Use New Disks"_s,
         u"clock.arrow.2.circlepath"_s,
         u"Prompt to use every new external disk as a backup disk"_s,
         u"com.apple.TimeMachine"_s,
         u"DoNotOfferNewDisksForBackup"_s,
         u"-bool"_s,
         u"false"_s,
         u"true"_s,
         {},
         true},
        {u"tweak.crash.notify"_s,
         u"Crash Reporter Dialogs"_s,
         u"exclamationmark.bubble"_s,
         u"Show the 'application quit unexpectedly' dialog"_s,
         u"com.apple.CrashReporter"_s,
         u"UseUNC"_s,
         u"-bool"_s,
         u"false"_s,
         u"true"_s,
         {},
         true},
        {u"tweak.help.nonFloating"_s,
         u"Help Viewer Always on Top"_s,
         u"questionmark.circle"_s,
         u"Keep Help windows floating above other windows"_s,
         u"com.apple.helpviewer"_s,
         u"DevMode"_s,
         u"-bool"_s,
         u"false"_s,
         u"true"_s,
         {},
         true},
    };
    // Both lists are asserted to hold 39 entries before indexing, so a shorter catalogue stops the
    // test instead of reading past its end.
    const QList<MaintenanceTask>& all = TweaksTasks::all();
    ASSERT_EQ(TweaksTasks::tweaks().size(), 39);
    ASSERT_EQ(all.size(), 39);
    // Each index checks the same entry three ways: the expected row, the Tweak record and the
    // MaintenanceTask built from it.
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Row& row = rows[i];
        const Tweak& t = TweaksTasks::tweaks()[i];
        const MaintenanceTask& task = all[i];
        // Labels every failure inside this iteration with the row's id, since one loop covers all
        // entries.
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(task.id, row.id);
        EXPECT_EQ(t.id, row.id);
        EXPECT_EQ(task.name, row.name);
        EXPECT_EQ(task.icon, row.icon);
        EXPECT_EQ(task.summary, row.summary);
        // Every tweak shares the same task shape: a reversible, non-admin Toggle in the Tweaks
        // category that deletes nothing.
        EXPECT_EQ(task.category, TaskCategory::Tweaks);
        EXPECT_EQ(task.kind, TaskKind::Toggle);
        EXPECT_EQ(task.riskLevel, RiskLevel::Safe);
        EXPECT_EQ(task.deletion, DeletionMode::None);
        EXPECT_FALSE(task.requiresAdmin);
        EXPECT_TRUE(task.reversible);
        // All four callbacks must be set; a toggle with a null readState or setState could not be
        // shown or switched.
        EXPECT_TRUE(task.readState && task.setState && task.analyze && task.execute);
        EXPECT_EQ(task.whenUseful, u"Personal preference. Everything here is reversible with the same switch."_s);
        // The task explanation is the tweak's own text plus a suffix; for tweak.finder.hidden with
        // restart "Finder" it ends " Finder restarts to apply.", for tweak.shot.shadow with no
        // restart it ends " Some apps pick the change up only after relaunch."
        EXPECT_EQ(task.explanation,
                  t.explanation + (row.restart.isEmpty() ? u" Some apps pick the change up only after relaunch."_s
                                                         : u" "_s + row.restart + u" restarts to apply."_s));
        // An empty restart column means an empty list, not a list holding one empty name, so no
        // killall is run for those tweaks.
        EXPECT_EQ(t.restart, row.restart.isEmpty() ? QStringList() : QStringList{row.restart});
        // The full argument list for defaults, e.g. for tweak.dock.autohideDelay on: write
        // com.apple.dock autohide-delay -float 0.0.
        EXPECT_EQ(TweaksTasks::writeArguments(t, true),
                  (QStringList{u"write"_s, row.domain, row.key, row.type, row.onValue}));
        EXPECT_EQ(TweaksTasks::writeArguments(t, false),
                  (QStringList{u"write"_s, row.domain, row.key, row.type, row.offValue}));
        // Nothing is stored in the empty home folder: every switch shows its absent-key state.
        EXPECT_EQ(TweaksTasks::defaultIsOn(t), row.absentReadsOn);
        // The task's readState must agree with defaultIsOn here only because SetUp left the home
        // empty; with a stored value they can differ.
        EXPECT_EQ(task.readState(), row.absentReadsOn);
    }
}

TEST_F(TweaksTasksTest, ExplanationsEndWithWhatRestarts)
{
    // Single-process explanations use the catalogue text followed by the restart suffix built in
    // makeTask.
    EXPECT_EQ(taskOf(u"tweak.finder.hidden"_s).explanation,
              u"Shows files whose names start with a dot and folders flagged hidden. The same as pressing ⌘⇧. in "
              u"Finder, but persistent. Finder restarts to apply."_s);
    EXPECT_EQ(taskOf(u"tweak.finder.extensions"_s).explanation,
              u"Finder stops hiding known extensions. Useful to spot disguised files. Finder restarts to apply."_s);
    EXPECT_EQ(taskOf(u"tweak.dock.hiddenDim"_s).explanation,
              u"Apps hidden with ⌘H show as translucent icons so you can tell them apart. Dock restarts to apply."_s);
    // tweak.key.repeat restarts nothing, so it gets the relaunch sentence instead of a restart
    // one.
    EXPECT_EQ(taskOf(u"tweak.key.repeat"_s).explanation,
              u"Sets KeyRepeat to 1 and InitialKeyRepeat to 10 (the sliders stop at 2 and 15). Log out to apply "
              u"everywhere. Some apps pick the change up only after relaunch."_s);
    // A copy, so giving it two restart processes leaves the shared catalogue entry unchanged for
    // other tests.
    Tweak twoRestarts = tweak(u"tweak.dock.recents"_s);
    twoRestarts.restart = {u"Dock"_s, u"SystemUIServer"_s};
    // Two processes are joined with " and " while the verb stays "restarts": "Dock and
    // SystemUIServer restarts to apply."
    EXPECT_EQ(TweaksTasks::makeTask(twoRestarts).explanation,
              u"Turn off to remove the recent apps section. Dock and SystemUIServer restarts to apply."_s);
}

TEST_F(TweaksTasksTest, TweaksAreRegisteredLast)
{
    // The full task registry across all categories; the tweaks must form its tail.
    const QList<MaintenanceTask>& registry = TaskDefinitions::all();
    ASSERT_GE(registry.size(), 39);
    QStringList lastIds;
    // With a registry of, say, 120 tasks this collects indexes 81 to 119, the last 39, to compare
    // with the tweak ids in catalogue order.
    for (qsizetype i = registry.size() - 39; i < registry.size(); ++i)
        lastIds.append(registry[i].id);
    QStringList tweakIds;
    for (const Tweak& t : TweaksTasks::tweaks())
        tweakIds.append(t.id);
    EXPECT_EQ(lastIds, tweakIds);
    // Filtering the registry by the Tweaks category must give exactly the 39 tweaks, so no other
    // category's task is tagged Tweaks.
    EXPECT_EQ(TaskDefinitions::tasks(TaskCategory::Tweaks).size(), 39);
}

// ---- Reading the state ----

TEST_F(TweaksTasksTest, StoredValuesReadAsOnOrOffByKind)
{
    // A copy turned into a String kind that is on when absent, a combination no catalogue entry
    // has, to check how unexpected types read for such a switch.
    Tweak stringOnWhenAbsent = tweak(u"tweak.shot.thumbnail"_s);
    stringOnWhenAbsent.kind = Tweak::String{u"yes"_s, u"no"_s};
    struct Case {
        const char* what;
        Tweak tweak;
        std::optional<QVariant> stored;
        bool on;
    };
    const Tweak hidden = tweak(u"tweak.finder.hidden"_s);          // bool, on when true
    const Tweak dsStore = tweak(u"tweak.finder.dsstoreNetwork"_s); // bool, on when false
    const Tweak repeat = tweak(u"tweak.key.repeat"_s);             // int 1 / 2
    const Tweak delay = tweak(u"tweak.dock.autohideDelay"_s);      // float 0.0 / 0.5
    const Tweak resize = tweak(u"tweak.win.resizeSpeed"_s);        // float 0.001 / 0.2
    const Tweak jpeg = tweak(u"tweak.shot.jpg"_s);                 // string "jpg" / "png"
    // Cases are grouped by kind: bools accept true, integer 1 and real 1.0 but not 2 or a string;
    // floats count as on within less than 0.0001 of the on value, so 0.00005 and -0.00005 are on
    // for 0.0 but 0.0001 is off; strings compare without case, so "JPG" is on but "jpeg" is off.
    const Case cases[] = {
        {"bool true", hidden, QVariant(true), true},
        {"bool false", hidden, QVariant(false), false},
        {"bool as number 1", hidden, QVariant(qint64(1)), true},
        {"bool as number 0", hidden, QVariant(qint64(0)), false},
        {"bool as real 1.0", hidden, QVariant(1.0), true},
        {"bool as number 2", hidden, QVariant(qint64(2)), false},
        {"bool as string", hidden, QVariant(u"true"_s), false},
        {"bool absent, off by default", hidden, std::nullopt, false},
        {"inverted bool false", dsStore, QVariant(false), true},
        {"inverted bool true", dsStore, QVariant(true), false},
        {"inverted bool as number 0", dsStore, QVariant(qint64(0)), true},
        {"inverted bool as string", dsStore, QVariant(u"false"_s), false},
        {"inverted bool absent, on by default", dsStore, std::nullopt, true},
        {"int on", repeat, QVariant(qint64(1)), true},
        {"int off", repeat, QVariant(qint64(2)), false},
        {"int as real", repeat, QVariant(1.0), true},
        {"int stored as boolean", repeat, QVariant(true), false},
        {"int stored as string", repeat, QVariant(u"1"_s), false},
        {"int absent", repeat, std::nullopt, false},
        {"float just inside", delay, QVariant(0.00005), true},
        {"float at the tolerance", delay, QVariant(0.0001), false},
        {"float below on", delay, QVariant(-0.00005), true},
        {"float stored as integer", delay, QVariant(qint64(0)), true},
        {"float stored as boolean", delay, QVariant(false), false},
        {"float stored as string", delay, QVariant(u"0"_s), false},
        {"float absent", delay, std::nullopt, false},
        {"float on 0.001", resize, QVariant(0.001), true},
        {"float off 0.2", resize, QVariant(0.2), false},
        {"string in capitals", jpeg, QVariant(u"JPG"_s), true},
        {"string off", jpeg, QVariant(u"png"_s), false},
        {"string with more", jpeg, QVariant(u"jpeg"_s), false},
        {"string stored as number", jpeg, QVariant(qint64(1)), false},
        {"string absent", jpeg, std::nullopt, false},
        {"string on by default, other type", stringOnWhenAbsent, QVariant(true), true},
        {"string on by default, absent", stringOnWhenAbsent, std::nullopt, true},
        {"string on by default, off value", stringOnWhenAbsent, QVariant(u"No"_s), false},
    };
    // isOn is called directly with the stored value, so these cases need no files; std::nullopt
    // stands for an absent key.
    for (const Case& c : cases)
        EXPECT_EQ(TweaksTasks::isOn(c.tweak, c.stored), c.on) << c.what;

    // The live read asks the preferences for the tweak's own domain and key, every time.
    auto prefs = std::make_shared<FakePreferences>();
    // The shared reader is replaced by an in-memory one, so currentValue, stateOf and readState
    // can be checked against values set without files.
    Preferences::setShared(prefs);
    // Nothing is set yet, so the optional value is empty.
    EXPECT_FALSE(TweaksTasks::currentValue(hidden).value);
    // A stored integer 1 reads as on for a bool tweak, matching the "bool as number 1" case above.
    prefs->set(u"com.apple.finder"_s, u"AppleShowAllFiles"_s, qint64(1));
    EXPECT_EQ(TweaksTasks::stateOf(hidden).on, true);
    // Changing the stored value is seen by the next read, so no state is cached between reads.
    prefs->set(u"com.apple.finder"_s, u"AppleShowAllFiles"_s, false);
    EXPECT_FALSE(taskOf(u"tweak.finder.hidden"_s).readState());
}

TEST_F(TweaksTasksTest, AnalysisReportsTheStateOfTheMomentWithNothingToSelect)
{
    // Seeded as a binary property list; the second seed below uses XML, so both forms are read.
    seed(u"com.apple.finder"_s, {{u"AppleShowAllFiles"_s, true}}, PlistForm::Binary);
    const MaintenanceTask& task = taskOf(u"tweak.finder.hidden"_s);
    // analyze reports only the current state; a toggle has no files to list, so the counts and
    // item list stay empty.
    TaskAnalysis analysis = task.analyze();
    // The affected area names the defaults domain and key the switch writes.
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"defaults com.apple.finder AppleShowAllFiles"_s});
    EXPECT_EQ(analysis.report, u"Current state: on"_s);
    EXPECT_TRUE(analysis.items.isEmpty());
    EXPECT_TRUE(analysis.warnings.isEmpty());
    EXPECT_TRUE(analysis.blockers.isEmpty());
    EXPECT_EQ(analysis.estimatedFiles, 0);
    EXPECT_EQ(analysis.estimatedSize, 0);

    // Reseeding the same domain with false turns the report to off on the very next analyze.
    seed(u"com.apple.finder"_s, {{u"AppleShowAllFiles"_s, false}}, PlistForm::Xml);
    EXPECT_EQ(task.analyze().report, u"Current state: off"_s);
}

// A preference file that cannot be read leaves the state unknown, with the reason, everywhere a toggle
// shows its state; and a switch of unknown state is not flipped.
TEST_F(TweaksTasksTest, AStateThatCannotBeReadIsUnknownNeverOff)
{
    // The home's preference file that PreferencesLinux reads for com.apple.finder.
    const QString file = PathUtil::home() + u"/Library/Preferences/com.apple.finder.plist"_s;
    // The XML stops after the first value with no closing tags, so it cannot be parsed as a
    // property list.
    writeContent(file, "<?xml version=\"1.0\"?><plist><dict><key>AppleShowAllFiles</key><true/>");
    // The reason uses the abbreviated path, and the same text appears in the analysis warning, the
    // exception and the execute result.
    const QString why = PathUtil::abbreviate(file) + u" cannot be read: it is not a property list that can be read"_s;
    const MaintenanceTask& task = taskOf(u"tweak.finder.hidden"_s);

    // analyze does not throw; it reports unknown and puts the reason in the warnings.
    const TaskAnalysis analysis = task.analyze();
    EXPECT_EQ(analysis.report, u"Current state: unknown"_s);
    EXPECT_EQ(analysis.warnings, QStringList{why});
    // readState has no unknown value to return, so it throws with the reason as the message.
    try {
        (void)task.readState();
        ADD_FAILURE() << "a state that cannot be read was read";
    } catch (const std::exception& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), why);
    }
    // execute flips the current state; with the state unknown it refuses and returns the reason
    // after "The current state is unknown: ".
    const TaskResult flipped = task.execute(ExecutionContext{});
    EXPECT_FALSE(flipped.success);
    EXPECT_EQ(flipped.details, u"The current state is unknown: "_s + why);
    // The refusal happens before any tool runs, so defaults is never called.
    EXPECT_TRUE(mac->calls(kDefaults).isEmpty());
    // Asked for a state, the switch still sets it.
    EXPECT_TRUE(task.setState(true).success);
}

// ---- Writing ----

TEST_F(TweaksTasksTest, SwitchingWritesThePreferenceAndReadsBackPerKind)
{
    // One row per kind: plain bool, inverted bool, bool without restart, float with restart and
    // string.
    struct Case {
        QString id;
        QString onValue;
        QString offValue;
        QStringList restart;
    };
    const Case cases[] = {
        {u"tweak.finder.hidden"_s, u"true"_s, u"false"_s, {u"Finder"_s}},
        {u"tweak.finder.dsstoreUSB"_s, u"false"_s, u"true"_s, {u"Finder"_s}},
        {u"tweak.key.pressHold"_s, u"true"_s, u"false"_s, {}},
        {u"tweak.dock.fastAnimation"_s, u"0.15"_s, u"0.5"_s, {u"Dock"_s}},
        {u"tweak.shot.jpg"_s, u"jpg"_s, u"png"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // A fresh Mac per case keeps each case's recorded calls and preference store apart.
        simulate();
        const MaintenanceTask& task = taskOf(c.id);
        const Tweak& t = tweak(c.id);
        for (const bool state : {true, false}) {
            // The call count before switching, so only the calls made by this setState are
            // inspected.
            const qsizetype before = mac->calls().size();
            const TaskResult result = task.setState(state);
            EXPECT_TRUE(result.success) << result.details.toStdString();
            EXPECT_EQ(result.details, t.name + (state ? u": now on."_s : u": now off."_s));
            EXPECT_EQ(result.failures, 0);
            // servicesRefreshed lists the restart processes even though every killall here exits
            // with an error.
            EXPECT_EQ(result.servicesRefreshed, c.restart);
            // Reading back goes through the home's property lists, so this proves the write
            // reached the file in a form that reads as the asked state.
            EXPECT_EQ(task.readState(), state);

            // One write, then a restart of each process even though none of them runs.
            const QList<FakeToolCall> calls = mac->calls().mid(before);
            // Exactly one defaults call, then one killall per restart process; tweak.key.pressHold
            // expects a single call.
            ASSERT_EQ(calls.size(), 1 + c.restart.size());
            EXPECT_EQ(calls[0].tool, kDefaults);
            EXPECT_EQ(calls[0].arguments.last(), state ? c.onValue : c.offValue);
            // Each killall gets only the process name as its argument, in the tweak's restart
            // order.
            for (qsizetype i = 0; i < c.restart.size(); ++i) {
                EXPECT_EQ(calls[1 + i].tool, kKillall);
                EXPECT_EQ(calls[1 + i].arguments, QStringList{c.restart[i]});
            }
        }
    }
}

TEST_F(TweaksTasksTest, WritesKeepTheOtherValuesOfTheDomain)
{
    // Two dock keys are seeded first so later writes to other keys in the same domain must keep
    // them.
    seed(u"com.apple.dock"_s, {{u"autohide-delay"_s, 0.0}, {u"show-recents"_s, false}}, PlistForm::Binary);
    // autohide-delay 0.0 is the on value of that tweak; show-recents false is its off value.
    EXPECT_EQ(TweaksTasks::stateOf(tweak(u"tweak.dock.autohideDelay"_s)).on, true);
    EXPECT_EQ(TweaksTasks::stateOf(tweak(u"tweak.dock.recents"_s)).on, false);

    // Writes two further dock keys through defaults into the seeded domain.
    ASSERT_TRUE(taskOf(u"tweak.dock.fastAnimation"_s).setState(true).success);
    ASSERT_TRUE(taskOf(u"tweak.dock.staticOnly"_s).setState(true).success);
    // The seeded key and both written keys all read as on, so no write replaced the domain's other
    // values.
    for (const QString& id : {u"tweak.dock.autohideDelay"_s, u"tweak.dock.fastAnimation"_s, u"tweak.dock.staticOnly"_s})
        EXPECT_TRUE(taskOf(id).readState()) << id.toStdString();
    EXPECT_FALSE(taskOf(u"tweak.dock.recents"_s).readState());
}

TEST_F(TweaksTasksTest, ExecuteFlipsTheSwitch)
{
    // Smart Quotes is on while its key is absent, so the first execute switches it off.
    const MaintenanceTask& task = taskOf(u"tweak.text.smartQuotes"_s); // on while absent
    const TaskResult off = task.execute(ExecutionContext{});
    EXPECT_TRUE(off.success);
    EXPECT_EQ(off.details, u"Smart Quotes: now off."_s);
    EXPECT_FALSE(task.readState());
    // The last defaults call wrote false for the global quote key.
    EXPECT_EQ(argumentsOf(mac->calls(kDefaults)).last(),
              (QStringList{u"write"_s, u"NSGlobalDomain"_s, u"NSAutomaticQuoteSubstitutionEnabled"_s, u"-bool"_s,
                           u"false"_s}));
    // A second execute reads the just-written off state and flips back on.
    EXPECT_EQ(task.execute(ExecutionContext{}).details, u"Smart Quotes: now on."_s);
    EXPECT_TRUE(task.readState());
}

TEST_F(TweaksTasksTest, FastKeyRepeatAlsoWritesTheInitialDelayAfterAGoodWrite)
{
    // Argument prefixes used both to check the write order and as failure rules for simulate().
    const QStringList keyRepeat = {u"write"_s, u"NSGlobalDomain"_s, u"KeyRepeat"_s};
    const QStringList initial = {u"write"_s, u"NSGlobalDomain"_s, u"InitialKeyRepeat"_s};
    const MaintenanceTask& task = taskOf(u"tweak.key.repeat"_s);

    // Switching on writes KeyRepeat 1 then InitialKeyRepeat 10; switching off writes 2 then 15, as
    // the expected list below shows.
    EXPECT_TRUE(task.setState(true).success);
    EXPECT_TRUE(task.setState(false).success);
    // The full call list holds only defaults calls, since this tweak restarts nothing.
    EXPECT_EQ(
        argumentsOf(mac->calls()),
        (QList<QStringList>{keyRepeat + QStringList{u"-int"_s, u"1"_s}, initial + QStringList{u"-int"_s, u"10"_s},
                            keyRepeat + QStringList{u"-int"_s, u"2"_s}, initial + QStringList{u"-int"_s, u"15"_s}}));
    EXPECT_FALSE(task.readState());
    // A separate PreferencesLinux reads the home directly, showing the second key was stored as an
    // integer, 15 after switching off.
    EXPECT_EQ(PreferencesLinux().value(u"NSGlobalDomain"_s, u"InitialKeyRepeat"_s), QVariant(qint64(15)));

    // A failed first write stops there.
    simulate({keyRepeat});
    TaskResult result = task.setState(true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(argumentsOf(mac->calls()), (QList<QStringList>{keyRepeat + QStringList{u"-int"_s, u"1"_s}}));

    // The result is the second write's.
    simulate({initial});
    result = task.setState(true);
    EXPECT_FALSE(result.success);
    // The details come from the failed second write, with the trailing newline of the tool's error
    // removed.
    EXPECT_EQ(result.details, u"Could not write domain"_s);
    EXPECT_EQ(result.failures, 1);
    // Both writes were attempted: KeyRepeat then InitialKeyRepeat.
    EXPECT_EQ(mac->calls().size(), 2);
}

TEST_F(TweaksTasksTest, DrivesOnDesktopWritesFourKeysAndRestartsFinderOnlyWhenAllSucceed)
{
    // Builds the expected defaults arguments for one Finder bool key.
    const auto write = [](const QString& key, const QString& value) {
        return QStringList{u"write"_s, u"com.apple.finder"_s, key, u"-bool"_s, value};
    };
    const MaintenanceTask& task = taskOf(u"tweak.desktop.showDrives"_s);
    // Each state gets a fresh Mac, so the call list holds only this switch's calls.
    for (const bool state : {true, false}) {
        simulate();
        const QString value = state ? u"true"_s : u"false"_s;
        const TaskResult result = task.setState(state);
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.servicesRefreshed, QStringList{u"Finder"_s});
        // Four writes in a fixed order, then a killall of Finder as the last call.
        EXPECT_EQ(argumentsOf(mac->calls()),
                  (QList<QStringList>{write(u"ShowHardDrivesOnDesktop"_s, value),
                                      write(u"ShowExternalHardDrivesOnDesktop"_s, value),
                                      write(u"ShowMountedServersOnDesktop"_s, value),
                                      write(u"ShowRemovableMediaOnDesktop"_s, value), QStringList{u"Finder"_s}}));
        EXPECT_EQ(task.readState(), state);
    }

    // Only the third of the four writes fails, to check where the sequence stops.
    simulate({{u"write"_s, u"com.apple.finder"_s, u"ShowMountedServersOnDesktop"_s}});
    const TaskResult result = task.setState(true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"Could not write domain"_s);
    EXPECT_TRUE(result.servicesRefreshed.isEmpty());
    // Three defaults calls: the two that worked and the one that failed; the fourth key and the
    // restart are skipped.
    EXPECT_EQ(mac->calls(kDefaults).size(), 3);
    EXPECT_TRUE(mac->calls(kKillall).isEmpty());
    // Nothing is rolled back: the main key stays written.
    EXPECT_TRUE(task.readState());
}

TEST_F(TweaksTasksTest, AFailedOrMissingDefaultsFailsTheToggleWithoutRestart)
{
    // The prefix matches every write to com.apple.finder, so the path bar write fails.
    simulate({{u"write"_s, u"com.apple.finder"_s}});
    TaskResult result = taskOf(u"tweak.finder.pathbar"_s).setState(true);
    EXPECT_FALSE(result.success);
    // Details and the single log line are the tool's error output without its trailing newline.
    EXPECT_EQ(result.details, u"Could not write domain"_s);
    EXPECT_EQ(result.log, QStringList{u"Could not write domain"_s});
    EXPECT_EQ(result.failures, 1);
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(mac->calls(kKillall).isEmpty());
    // No write happened, so the switch still reads its absent-key state, off.
    EXPECT_FALSE(taskOf(u"tweak.finder.pathbar"_s).readState());

    // No defaults tool at all; the failure is reported as the tool path not being installed, again
    // with no restart.
    simulate({}, false);
    result = taskOf(u"tweak.finder.pathbar"_s).setState(true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"/usr/bin/defaults is not installed"_s);
    EXPECT_EQ(result.failures, 1);
    EXPECT_TRUE(mac->calls(kKillall).isEmpty());
}

TEST_F(TweaksTasksTest, ResultsFollowHowTheWriteEnded)
{
    // toggleResult is called directly with prepared tool results, so no simulated tool is
    // involved; the Dock tweak supplies the name and restart list.
    const Tweak& dock = tweak(u"tweak.dock.staticOnly"_s);
    struct Case {
        const char* what;
        ShellResult written;
        TaskResult expected;
    };
    // A cancelled write is not counted as a failure and is not a success.
    TaskResult cancelled;
    cancelled.details = u"Cancelled"_s;
    cancelled.cancelled = true;
    TaskResult failed;
    failed.details = u"defaults: no such domain"_s;
    // The log holds standard output lines first, then error lines; details is the last error line.
    failed.log = {u"noise"_s, u"defaults: no such domain"_s};
    failed.failures = 1;
    // The time-out case fails with a fixed message and an empty log.
    TaskResult stopped;
    stopped.details = u"The command did not finish in time and was stopped."_s;
    stopped.failures = 1;
    TaskResult done;
    done.success = true;
    done.details = u"Dock Shows Only Running Apps: now on."_s;
    done.log = {u"written"_s};
    // On success the restart list is reported even though toggleResult itself starts no process
    // here.
    done.servicesRefreshed = {u"Dock"_s};
    // The cases differ in the ShellResult's output strings, its code and its two flags; the case
    // labels say which condition each one exercises.
    const Case cases[] = {
        {"cancelled", ShellResult{QString(), QString(), 15, true, false}, cancelled},
        {"exit code", ShellResult{u"noise\n"_s, u"defaults: no such domain\n"_s, 1, false, false}, failed},
        // Stopped at the time-out although the tool then ended with 0: still a failure.
        {"timed out", ShellResult{QString(), QString(), 0, false, true}, stopped},
        {"written", ShellResult{u"written\n"_s, QString(), 0, false, false}, done},
    };
    // TaskResult equality compares every field set above, so an extra log line or a stray failure
    // count would fail the case.
    for (const Case& c : cases)
        EXPECT_EQ(TweaksTasks::toggleResult(dock, true, c.written), c.expected) << c.what;
}

} // namespace
