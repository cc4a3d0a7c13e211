/*
 * Turns a fixed table of hidden macOS preferences into on/off toggle tasks. buildTweaks gives each
 * setting its domain, key, value kind and restart list. tweaks() and all() build the table and its
 * tasks once and then hand out the same lists. Each behaviour of a task holds a copy of its tweak.
 * Reading goes from currentValue to stateOf to isOn, with defaultIsOn for absent keys; writing
 * goes from writeArguments to write, which runs defaults and then killall, to toggleResult. Apart
 * from the two cached lists no state is kept, and the stored preference is read afresh on every
 * analysis, execution and state read.
 */
#include "catalog/tweaks/TweaksTasks.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include <QSet>

#include "core/shell/ShellRunner.h"
#include "platform/Preferences.h"

using namespace Qt::StringLiterals;

namespace quillar::TweaksTasks {

namespace {

// Both tools are run by absolute path through ShellRunner, and every run in this file, writes and
// restarts alike, passes the same kTimeout.
const QString kDefaults = u"/usr/bin/defaults"_s;
const QString kKillall = u"/usr/bin/killall"_s;
constexpr ShellRunner::Timeout kTimeout{10.0};

// How close a stored real must be to a float tweak's on value to count as on.
constexpr double kFloatTolerance = 0.0001;

// The one entry point for defaults: write() calls it once for the tweak's own key and again for
// each extra key of the keyboard-repeat and desktop-drives tweaks.
ShellResult runDefaults(const QStringList& arguments)
{
    return ShellRunner::run(kDefaults, arguments, kTimeout);
}

// Only a QVariant whose type id is Bool counts; the number 1 is not a boolean here, though
// asBoolean accepts it.
bool isBoolean(const QVariant& v)
{
    return v.typeId() == QMetaType::Bool;
}

// Integers and reals; a boolean is not a number here.
bool isNumber(const QVariant& v)
{
    // Only these five type ids count. Any other, a string included, gives false, so isOn treats
    // such a stored value as off for Int and Float tweaks.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// The integer value of a number, a real cut towards zero; nothing for a real no integer can hold.
std::optional<qint64> integerValue(const QVariant& v)
{
    // Integer types convert directly; only a Double needs truncation and the range check below.
    // Example: 1.7 becomes 1, and -1.7 becomes -1.
    if (v.typeId() != QMetaType::Double)
        return v.toLongLong();
    const double d = std::trunc(v.toDouble());
    // 2^63 is the first value past the range; NaN fails both comparisons.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return std::nullopt;
    // The cast runs only after the range check, so d fits a qint64 here.
    return static_cast<qint64>(d);
}

// A stored value read as a boolean: a boolean as it is, the numbers 1 and 0 as true and false.
std::optional<bool> asBoolean(const QVariant& v)
{
    // A real boolean is taken as it is. Anything else must be a number, and only an exact 1 or 0
    // maps to a value. Example: Int 2 or Double 0.5 gives nothing, which isOn reads as off for a
    // Bool tweak.
    if (isBoolean(v))
        return v.toBool();
    if (!isNumber(v))
        return std::nullopt;
    const double d = v.toDouble();
    if (d == 1.0)
        return true;
    if (d == 0.0)
        return false;
    return std::nullopt;
}

// Builds the sentence makeTask appends to the explanation. It starts with a space so it follows
// the tweak's own text directly. Example: {"Finder"} gives " Finder restarts to apply."; an empty
// list gives the relaunch sentence instead.
QString restartSentence(const QStringList& restart)
{
    if (restart.isEmpty())
        return u" Some apps pick the change up only after relaunch."_s;
    return u' ' + restart.join(u" and "_s) + u" restarts to apply."_s;
}

QList<Tweak> buildTweaks()
{
    // Each entry is, in order: id, name, icon, summary, explanation, domain, key, value kind and
    // processes to restart. A Bool kind's onValue is the stored boolean that means on, so for the
    // two .DS_Store tweaks on means their DSDontWrite key is false. Int and Float list the on
    // value before the off value.
    return {
        {u"tweak.finder.hidden"_s,
         u"Show Hidden Files"_s,
         u"eye"_s,
         u"Finder shows dot-files and hidden folders like ~/Library"_s,
         u"Shows files whose names start with a dot and folders flagged hidden. The same as pressing ⌘⇧. in Finder, but persistent."_s,
         u"com.apple.finder"_s,
         u"AppleShowAllFiles"_s,
         Tweak::Bool{true},
         {u"Finder"_s}},
        {u"tweak.finder.pathbar"_s,
         u"Show Path Bar"_s,
         u"point.topleft.down.to.point.bottomright.curvepath"_s,
         u"Show the folder path at the bottom of Finder windows"_s,
         u"Displays the breadcrumb path bar in every Finder window."_s,
         u"com.apple.finder"_s,
         u"ShowPathbar"_s,
         Tweak::Bool{true},
         {u"Finder"_s}},
        {u"tweak.finder.statusbar"_s,
         u"Show Status Bar"_s,
         u"info.circle"_s,
         u"Show item count and free space at the bottom of Finder windows"_s,
         u"Displays the status bar with the number of items and available space."_s,
         u"com.apple.finder"_s,
         u"ShowStatusBar"_s,
         Tweak::Bool{true},
         {u"Finder"_s}},
        {u"tweak.finder.extensions"_s,
         u"Show All File Extensions"_s,
         u"doc.text"_s,
         u"Always show extensions like .pdf and .jpg"_s,
         u"Finder stops hiding known extensions. Useful to spot disguised files."_s,
         u"NSGlobalDomain"_s,
         u"AppleShowAllExtensions"_s,
         Tweak::Bool{true},
         {u"Finder"_s}},
        {u"tweak.finder.foldersFirst"_s,
         u"Keep Folders on Top"_s,
         u"folder"_s,
         u"Sort folders before files when sorting by name"_s,
         u"Windows-style ordering: folders always listed first."_s,
         u"com.apple.finder"_s,
         u"_FXSortFoldersFirst"_s,
         Tweak::Bool{true},
         {u"Finder"_s}},
        {u"tweak.finder.posixTitle"_s,
         u"Full Path in Window Title"_s,
         u"textformat.abc"_s,
         u"Show the full POSIX path in the Finder window title"_s,
         u"The title bar shows /Users/you/Documents/… instead of just the folder name."_s,
         u"com.apple.finder"_s,
         u"_FXShowPosixPathInTitle"_s,
         Tweak::Bool{true},
         {u"Finder"_s}},
        {u"tweak.finder.noExtWarning"_s,
         u"Warn When Changing Extension"_s,
         u"exclamationmark.triangle"_s,
         u"Ask for confirmation when you change a file extension"_s,
         u"Turn off to rename extensions without the confirmation dialog."_s,
         u"com.apple.finder"_s,
         u"FXEnableExtensionChangeWarning"_s,
         Tweak::Bool{true},
         {u"Finder"_s}},
        {u"tweak.finder.dsstoreNetwork"_s,
         u".DS_Store on Network Volumes"_s,
         u"network"_s,
         u"Let Finder write .DS_Store files on network shares"_s,
         u"Turn off to stop littering servers and NAS shares with .DS_Store files."_s,
         u"com.apple.desktopservices"_s,
         u"DSDontWriteNetworkStores"_s,
         Tweak::Bool{false},
         {u"Finder"_s}},
        {u"tweak.finder.dsstoreUSB"_s,
         u".DS_Store on USB Volumes"_s,
         u"externaldrive"_s,
         u"Let Finder write .DS_Store files on USB drives"_s,
         u"Turn off to keep USB sticks clean for Windows and car stereos."_s,
         u"com.apple.desktopservices"_s,
         u"DSDontWriteUSBStores"_s,
         Tweak::Bool{false},
         {u"Finder"_s}},
        {u"tweak.finder.quitMenu"_s,
         u"Quit Finder Menu Item"_s,
         u"xmark.rectangle"_s,
         u"Add ⌘Q 'Quit Finder' to the Finder menu"_s,
         u"Lets you quit Finder like any other app (it relaunches from the Dock)."_s,
         u"com.apple.finder"_s,
         u"QuitMenuItem"_s,
         Tweak::Bool{true},
         {u"Finder"_s}},
        {u"tweak.desktop.showDrives"_s,
         u"Show Drives on Desktop"_s,
         u"internaldrive"_s,
         u"Show hard disks, external and network drives on the Desktop"_s,
         u"Same as Finder Settings → General, all three at once."_s,
         u"com.apple.finder"_s,
         u"ShowHardDrivesOnDesktop"_s,
         Tweak::Bool{true},
         {u"Finder"_s}},
        {u"tweak.dock.autohideDelay"_s,
         u"Instant Dock Auto-Hide"_s,
         u"dock.rectangle"_s,
         u"Remove the delay before the hidden Dock appears"_s,
         u"Sets the auto-hide delay to zero so the Dock shows the instant the pointer reaches the edge. Only matters when auto-hide is on."_s,
         u"com.apple.dock"_s,
         u"autohide-delay"_s,
         Tweak::Float{0.0, 0.5},
         {u"Dock"_s}},
        {u"tweak.dock.fastAnimation"_s,
         u"Fast Dock Animation"_s,
         u"hare"_s,
         u"Make the Dock show/hide animation nearly instant"_s,
         u"Sets autohide-time-modifier to 0.15 seconds instead of the default."_s,
         u"com.apple.dock"_s,
         u"autohide-time-modifier"_s,
         Tweak::Float{0.15, 0.5},
         {u"Dock"_s}},
        {u"tweak.dock.staticOnly"_s,
         u"Dock Shows Only Running Apps"_s,
         u"app.badge"_s,
         u"Hide pinned apps; the Dock lists only what is open"_s,
         u"A minimal Dock with running apps only. Pinned items are hidden, not removed."_s,
         u"com.apple.dock"_s,
         u"static-only"_s,
         Tweak::Bool{true},
         {u"Dock"_s}},
        {u"tweak.dock.recents"_s,
         u"Recent Apps Section in Dock"_s,
         u"clock"_s,
         u"Show the 'recent applications' area in the Dock"_s,
         u"Turn off to remove the recent apps section."_s,
         u"com.apple.dock"_s,
         u"show-recents"_s,
         Tweak::Bool{true},
         {u"Dock"_s}},
        {u"tweak.dock.hiddenDim"_s,
         u"Dim Hidden Apps in Dock"_s,
         u"circle.lefthalf.filled"_s,
         u"Make icons of hidden apps translucent"_s,
         u"Apps hidden with ⌘H show as translucent icons so you can tell them apart."_s,
         u"com.apple.dock"_s,
         u"showhidden"_s,
         Tweak::Bool{true},
         {u"Dock"_s}},
        {u"tweak.dock.scrollToExpose"_s,
         u"Scroll Up on Dock Icon for Exposé"_s,
         u"rectangle.3.group"_s,
         u"Scroll up over a Dock icon to show its windows"_s,
         u"Restores the classic scroll-to-Exposé gesture on Dock icons."_s,
         u"com.apple.dock"_s,
         u"scroll-to-open"_s,
         Tweak::Bool{true},
         {u"Dock"_s}},
        {u"tweak.dock.singleAppMode"_s,
         u"Single App Mode"_s,
         u"square.on.square.dashed"_s,
         u"Clicking an app in the Dock hides all the others"_s,
         u"Focus mode: only the clicked app stays visible."_s,
         u"com.apple.dock"_s,
         u"single-app"_s,
         Tweak::Bool{true},
         {u"Dock"_s}},
        {u"tweak.dock.springLoad"_s,
         u"Spring-Loaded Dock Icons"_s,
         u"arrow.down.to.line"_s,
         u"Drag a file over a Dock icon and hover to open it in that app"_s,
         u"Enables spring loading on all Dock items."_s,
         u"com.apple.dock"_s,
         u"enable-spring-load-actions-on-all-items"_s,
         Tweak::Bool{true},
         {u"Dock"_s}},
        {u"tweak.shot.shadow"_s,
         u"Window Shadow in Screenshots"_s,
         u"macwindow"_s,
         u"Include the drop shadow when capturing a window (⌘⇧4 + space)"_s,
         u"Turn off for tighter window screenshots without the big transparent margin."_s,
         u"com.apple.screencapture"_s,
         u"disable-shadow"_s,
         Tweak::Bool{false},
         {}},
        {u"tweak.shot.thumbnail"_s,
         u"Floating Screenshot Thumbnail"_s,
         u"photo.on.rectangle"_s,
         u"Show the thumbnail in the corner after taking a screenshot"_s,
         u"Turn off to save screenshots immediately without the preview delay."_s,
         u"com.apple.screencapture"_s,
         u"show-thumbnail"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.shot.jpg"_s,
         u"Save Screenshots as JPEG"_s,
         u"photo"_s,
         u"Use JPEG instead of PNG for smaller screenshot files"_s,
         u"JPEG is much smaller for photos and web pages; PNG is better for text. Switch back any time."_s,
         u"com.apple.screencapture"_s,
         u"type"_s,
         Tweak::String{u"jpg"_s, u"png"_s},
         {}},
        {u"tweak.shot.dateInName"_s,
         u"Date in Screenshot File Names"_s,
         u"calendar"_s,
         u"Include date and time in screenshot names"_s,
         u"Turn off to get 'Screenshot.png', 'Screenshot 1.png' and so on."_s,
         u"com.apple.screencapture"_s,
         u"include-date"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.key.repeat"_s,
         u"Fast Key Repeat"_s,
         u"keyboard"_s,
         u"Repeat keys faster than System Settings allows"_s,
         u"Sets KeyRepeat to 1 and InitialKeyRepeat to 10 (the sliders stop at 2 and 15). Log out to apply everywhere."_s,
         u"NSGlobalDomain"_s,
         u"KeyRepeat"_s,
         Tweak::Int{1, 2},
         {}},
        {u"tweak.key.pressHold"_s,
         u"Accent Popup on Key Hold"_s,
         u"character.cursor.ibeam"_s,
         u"Holding a key shows accented variants instead of repeating"_s,
         u"Turn off to get key repeat when holding a key (what developers and vim users expect). Restart apps to apply."_s,
         u"NSGlobalDomain"_s,
         u"ApplePressAndHoldEnabled"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.text.smartQuotes"_s,
         u"Smart Quotes"_s,
         u"quote.opening"_s,
         u"Replace straight quotes with typographic quotes while typing"_s,
         u"Turn off if you paste text into code or terminals."_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticQuoteSubstitutionEnabled"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.text.smartDashes"_s,
         u"Smart Dashes"_s,
         u"minus"_s,
         u"Replace -- with an em dash while typing"_s,
         u"Turn off for code and command lines."_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticDashSubstitutionEnabled"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.text.autoCapitalize"_s,
         u"Auto-Capitalization"_s,
         u"textformat.size.larger"_s,
         u"Capitalize the first letter of sentences automatically"_s,
         u"System-wide auto-capitalization in text fields that support it."_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticCapitalizationEnabled"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.text.autoCorrect"_s,
         u"Auto-Correct Spelling"_s,
         u"text.badge.checkmark"_s,
         u"Correct spelling automatically while typing"_s,
         u"System-wide automatic spelling correction."_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticSpellingCorrectionEnabled"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.win.expandSave"_s,
         u"Expanded Save Dialogs"_s,
         u"square.and.arrow.down"_s,
         u"Open Save dialogs in the expanded view by default"_s,
         u"No more clicking the disclosure arrow every time."_s,
         u"NSGlobalDomain"_s,
         u"NSNavPanelExpandedStateForSaveMode"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.win.expandPrint"_s,
         u"Expanded Print Dialogs"_s,
         u"printer"_s,
         u"Open Print dialogs in the expanded view by default"_s,
         u"Shows all print options at once."_s,
         u"NSGlobalDomain"_s,
         u"PMPrintingExpandedStateForPrint"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.win.animations"_s,
         u"Window Open/Close Animations"_s,
         u"macwindow.on.rectangle"_s,
         u"Animate windows when they open and close"_s,
         u"Turn off for a snappier feel on slower Macs."_s,
         u"NSGlobalDomain"_s,
         u"NSAutomaticWindowAnimationsEnabled"_s,
         Tweak::Bool{true},
         {}},
        {u"tweak.win.resizeSpeed"_s,
         u"Fast Window Resize"_s,
         u"arrow.up.left.and.arrow.down.right"_s,
         u"Speed up the window resize animation in Cocoa apps"_s,
         u"Sets NSWindowResizeTime to 0.001 seconds."_s,
         u"NSGlobalDomain"_s,
         u"NSWindowResizeTime"_s,
         Tweak::Float{0.001, 0.2},
         {}},
        {u"tweak.win.saveToDisk"_s,
         u"Save to Disk by Default"_s,
         u"internaldrive"_s,
         u"New documents default to this Mac instead of iCloud Drive"_s,
         u"Turn on so Save dialogs propose a local folder rather than iCloud."_s,
         u"NSGlobalDomain"_s,
         u"NSDocumentSaveNewDocumentsToCloud"_s,
         Tweak::Bool{false},
         {}},
        {u"tweak.win.closeOnQuit"_s,
         u"Close Windows When Quitting"_s,
         u"xmark.square"_s,
         u"Do not reopen windows when an app relaunches"_s,
         u"When on, apps start clean instead of restoring their previous windows."_s,
         u"NSGlobalDomain"_s,
         u"NSQuitAlwaysKeepsWindows"_s,
         Tweak::Bool{false},
         {}},
        {u"tweak.textedit.plain"_s,
         u"TextEdit: Plain Text by Default"_s,
         u"doc.plaintext"_s,
         u"New TextEdit documents are plain text instead of rich text"_s,
         u"Also avoids smart quotes and formatting when writing code snippets."_s,
         u"com.apple.TextEdit"_s,
         u"RichText"_s,
         Tweak::Bool{false},
         {}},
        {u"tweak.tm.noOffer"_s,
         u"Time Machine Asks to Use New Disks"_s,
         u"clock.arrow.2.circlepath"_s,
         u"Prompt to use every new external disk as a backup disk"_s,
         u"Turn off to stop the 'Do you want to use this disk with Time Machine?' dialog."_s,
         u"com.apple.TimeMachine"_s,
         u"DoNotOfferNewDisksForBackup"_s,
         Tweak::Bool{false},
         {}},
        {u"tweak.crash.notify"_s,
         u"Crash Reporter Dialogs"_s,
         u"exclamationmark.bubble"_s,
         u"Show the 'application quit unexpectedly' dialog"_s,
         u"Turn off to log crashes silently as notifications instead of dialogs."_s,
         u"com.apple.CrashReporter"_s,
         u"UseUNC"_s,
         Tweak::Bool{false},
         {}},
        {u"tweak.help.nonFloating"_s,
         u"Help Viewer Always on Top"_s,
         u"questionmark.circle"_s,
         u"Keep Help windows floating above other windows"_s,
         u"Turn off to make Help behave like a normal window."_s,
         u"com.apple.helpviewer"_s,
         u"DevMode"_s,
         Tweak::Bool{false},
         {}},
    };
}

} // namespace

// The table is built on the first call only. C++ static-local initialisation makes concurrent
// first callers wait for that single build, and every later call returns the same list.
const QList<Tweak>& tweaks()
{
    static const QList<Tweak> list = buildTweaks();
    return list;
}

// Tasks follow tweaks() order one to one and are built once, the same way as the table.
const QList<MaintenanceTask>& all()
{
    static const QList<MaintenanceTask> tasks = [] {
        QList<MaintenanceTask> made;
        // makeTask copies the tweak into each behaviour, so the tasks never refer back into the
        // cached table.
        for (const Tweak& tweak : tweaks())
            made.append(makeTask(tweak));
        return made;
    }();
    return tasks;
}

// Fills the fields every tweak task shares: a reversible toggle that needs no admin rights and
// deletes nothing. Only id, name, icon, summary and explanation come from the tweak.
MaintenanceTask makeTask(const Tweak& tweak)
{
    MaintenanceTask task;
    task.id = tweak.id;
    task.name = tweak.name;
    task.category = TaskCategory::Tweaks;
    task.icon = tweak.icon;
    task.summary = tweak.summary;
    // The restart sentence begins with its own space, so it joins the explanation's last sentence
    // without extra glue.
    task.explanation = tweak.explanation + restartSentence(tweak.restart);
    task.whenUseful = u"Personal preference. Everything here is reversible with the same switch."_s;
    task.riskLevel = RiskLevel::Safe;
    task.requiresAdmin = false;
    task.reversible = true;
    task.kind = TaskKind::Toggle;
    task.deletion = DeletionMode::None;

    // Every behaviour holds its own copy of the tweak and reads the preference afresh.
    task.analyze = [tweak] {
        TaskAnalysis analysis;
        // Names the preference as it would be typed after "defaults", for example "defaults
        // com.apple.dock show-recents".
        analysis.affectedAreas = {u"defaults "_s + tweak.domain + u' ' + tweak.key};
        const State state = stateOf(tweak);
        // A known state is reported as on or off. An unknown state carries its reason as the
        // analysis's only warning.
        if (state.on) {
            analysis.report = u"Current state: "_s + (*state.on ? u"on"_s : u"off"_s);
        } else {
            analysis.report = u"Current state: unknown"_s;
            analysis.warnings = {state.unknown};
        }
        return analysis;
    };
    // A switch whose state is unknown is not flipped: either way could be the wrong one.
    task.execute = [tweak](const ExecutionContext&) {
        const State state = stateOf(tweak);
        if (!state.on)
            return TaskResult::failure(u"The current state is unknown: "_s + state.unknown);
        // execute flips whatever is stored now, so running it twice returns the setting to where
        // it began.
        const bool wanted = !*state.on;
        // The write runs first and its shell result decides success; wanted is only the state
        // reported when the write succeeds.
        return toggleResult(tweak, wanted, write(tweak, wanted));
    };
    // A state that cannot be read is an error of the read, with its reason, never "off".
    task.readState = [tweak] {
        const State state = stateOf(tweak);
        if (!state.on)
            throw std::runtime_error(state.unknown.toStdString());
        return *state.on;
    };
    // Unlike execute, setState does not read the current state first. It writes the wanted value
    // even when that value is already stored or the state is unknown.
    task.setState = [tweak](bool wanted) { return toggleResult(tweak, wanted, write(tweak, wanted)); };
    return task;
}

Preferences::Lookup currentValue(const Tweak& tweak)
{
    // The shared Preferences object does the lookup; this function only supplies the tweak's
    // domain and key.
    return Preferences::shared()->lookup(tweak.domain, tweak.key);
}

State stateOf(const Tweak& tweak)
{
    const Preferences::Lookup stored = currentValue(tweak);
    // An unreadable source gives no on value at all, only the reason. A readable source without
    // the key still reaches isOn, with an empty value.
    if (!stored.isKnown())
        return {.unknown = stored.unreadable};
    // The designated initialiser leaves unknown empty here, so an empty reason always goes with a
    // present on value.
    return {.on = isOn(tweak, stored.value)};
}

bool isOn(const Tweak& tweak, const std::optional<QVariant>& stored)
{
    // The visitor holds only references. They are used just for the std::visit call below, while
    // tweak and stored are both still alive.
    struct Decide {
        const Tweak& tweak;
        const std::optional<QVariant>& stored;

        bool operator()(const Tweak::Bool& kind) const
        {
            // An absent boolean key falls back to defaultIsOn. A present value that is neither a
            // boolean nor exactly 1 or 0 counts as off. Example: dsstoreNetwork has onValue false,
            // so a stored 0 makes it on.
            if (!stored)
                return defaultIsOn(tweak);
            const std::optional<bool> value = asBoolean(*stored);
            return value && *value == kind.onValue;
        }
        bool operator()(const Tweak::Int& kind) const
        {
            // Absent or non-numeric values count as off for Int tweaks, without consulting
            // defaultIsOn. Example: key.repeat with a stored 1.0 truncates to 1, equals on, and
            // reads as on.
            if (!stored || !isNumber(*stored))
                return false;
            const std::optional<qint64> value = integerValue(*stored);
            return value && *value == kind.on;
        }
        bool operator()(const Tweak::Float& kind) const
        {
            if (!stored || !isNumber(*stored))
                return false;
            // Compares as reals with kFloatTolerance on either side. Example for fastAnimation: a
            // stored 0.15005 is 0.00005 away and is on, while 0.1502 is 0.0002 away and is off.
            return std::abs(stored->toDouble() - kind.on) < kFloatTolerance;
        }
        bool operator()(const Tweak::String& kind) const
        {
            // A missing key or a non-string value uses defaultIsOn. For shot.jpg, which is not in
            // that set, this means off.
            if (!stored || stored->typeId() != QMetaType::QString)
                return defaultIsOn(tweak);
            // Only the stored side is lowered and kind.on is compared as written, so a stored
            // "JPG" counts as on for shot.jpg.
            return stored->toString().toLower() == kind.on;
        }
    };
    return std::visit(Decide{tweak, stored}, tweak.kind);
}

bool defaultIsOn(const Tweak& tweak)
{
    // These ids count as on when their key has no value, and every other tweak counts as off. The
    // set is built once, on the first call. Example: tweak.shot.shadow has onValue false for
    // disable-shadow, so an absent key reads as on through this set.
    static const QSet<QString> onWhenAbsent = {
        u"tweak.finder.noExtWarning"_s, u"tweak.dock.recents"_s,     u"tweak.shot.shadow"_s,
        u"tweak.shot.thumbnail"_s,      u"tweak.shot.dateInName"_s,  u"tweak.key.pressHold"_s,
        u"tweak.text.smartQuotes"_s,    u"tweak.text.smartDashes"_s, u"tweak.text.autoCapitalize"_s,
        u"tweak.text.autoCorrect"_s,    u"tweak.win.animations"_s,   u"tweak.tm.noOffer"_s,
        u"tweak.crash.notify"_s,        u"tweak.help.nonFloating"_s, u"tweak.finder.dsstoreNetwork"_s,
        u"tweak.finder.dsstoreUSB"_s,   u"tweak.win.closeOnQuit"_s,
    };
    return onWhenAbsent.contains(tweak.id);
}

// std::to_chars with no format argument writes the shortest text that parses back to the same
// double.
QString floatText(double value)
{
    char buffer[64];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminator, so the length is the distance from the buffer start to
    // written.ptr.
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    // "0" would be written as an integer; defaults is told -float, and the text stays a real.
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    // Example: 0.0 is written as "0" and becomes "0.0"; 0.15 stays "0.15"; an infinity or NaN gets
    // no suffix.
    return text;
}

QStringList writeArguments(const Tweak& tweak, bool on)
{
    // The first three arguments are the same for every kind; the visitor appends the type flag and
    // the value.
    QStringList arguments = {u"write"_s, tweak.domain, tweak.key};
    struct Typed {
        bool on;
        QStringList operator()(const Tweak::Bool& kind) const
        {
            // The written boolean is true exactly when on agrees with onValue. Example: turning
            // .DS_Store on USB Volumes on, whose onValue is false, writes -bool false to
            // DSDontWriteUSBStores.
            return {u"-bool"_s, on == kind.onValue ? u"true"_s : u"false"_s};
        }
        QStringList operator()(const Tweak::Int& kind) const
        {
            // Example: key.repeat writes -int 1 when turned on and -int 2 when turned off.
            return {u"-int"_s, QString::number(on ? kind.on : kind.off)};
        }
        QStringList operator()(const Tweak::Float& kind) const
        {
            // Example: dock.fastAnimation gives "-float", "0.15" when turned on and "-float",
            // "0.5" when turned off.
            return {u"-float"_s, floatText(on ? kind.on : kind.off)};
        }
        // Strings are written exactly as the tweak holds them, so shot.jpg writes "jpg" or "png".
        QStringList operator()(const Tweak::String& kind) const { return {u"-string"_s, on ? kind.on : kind.off}; }
    };
    arguments += std::visit(Typed{on}, tweak.kind);
    return arguments;
}

ShellResult write(const Tweak& tweak, bool on)
{
    // This result is the function's result unless an extra write below replaces it.
    ShellResult result = runDefaults(writeArguments(tweak, on));

    // Two tweaks set more than their own key; each extra write runs only after a good one.
    if (result.succeeded() && tweak.id == u"tweak.key.repeat") {
        // key.repeat also sets InitialKeyRepeat, to 10 when turning on and 15 when turning off.
        // This second run's result replaces the first.
        result =
            runDefaults({u"write"_s, u"NSGlobalDomain"_s, u"InitialKeyRepeat"_s, u"-int"_s, on ? u"10"_s : u"15"_s});
    } else if (result.succeeded() && tweak.id == u"tweak.desktop.showDrives") {
        // Each of the three desktop keys gets the same boolean as the main key. The loop stops at
        // the first failed write and returns that failure, so later keys stay unwritten.
        for (const QString& key : {u"ShowExternalHardDrivesOnDesktop"_s, u"ShowMountedServersOnDesktop"_s,
                                   u"ShowRemovableMediaOnDesktop"_s}) {
            result = runDefaults({u"write"_s, u"com.apple.finder"_s, key, u"-bool"_s, on ? u"true"_s : u"false"_s});
            if (!result.succeeded())
                break;
        }
    }

    // The restart goes ahead whether or not the process runs; killall's own answer does not matter.
    if (result.succeeded()) {
        // Processes restart in the listed order, each with the same time-out. Because result is
        // checked here, any failed extra write also stops the restart.
        for (const QString& process : tweak.restart)
            (void)ShellRunner::run(kKillall, {process}, kTimeout);
    }
    // A caller sees only the last write run; the killall runs never change it.
    return result;
}

TaskResult toggleResult(const Tweak& tweak, bool state, const ShellResult& written)
{
    TaskResult result;
    // Cancellation is checked before success, so a cancelled run is reported as cancelled, with no
    // failure count and no log.
    if (written.cancelled) {
        result.details = u"Cancelled"_s;
        result.cancelled = true;
        return result;
    }
    // A write stopped at its time-out failed even if the tool then exited with 0.
    if (!written.succeeded()) {
        // On failure the result gets the shell's description and log and one counted failure;
        // success is not set on this path.
        result.details = written.failureDescription();
        result.log = written.logLines();
        result.failures = 1;
        return result;
    }
    // Success, details, log and refreshed services are filled only on this path, reached only when
    // the last write, and so every write before it, succeeded.
    result.success = true;
    result.details = tweak.name + u": now "_s + (state ? u"on"_s : u"off"_s) + u'.';
    result.log = written.logLines();
    // Reports the tweak's restart list as refreshed; write() does not check killall's own outcome.
    result.servicesRefreshed = tweak.restart;
    return result;
}

} // namespace quillar::TweaksTasks
