/*
 * Builds the eleven tasks of the Storage category and the plans they clean by. Most go through
 * TB::cleanup or TB::adminCleanup with a function that returns Cleaner targets: a logical path, a
 * granularity saying whether the folder or which of its children become items, and optional age,
 * size and name limits, with settings and running apps read when the function is called. Device
 * backups, Empty Trash and Large Files build their own analysis. Where this file looks at the disk
 * itself it converts with SystemRoot::physical, and it names as left out what it will not look at,
 * such as a disk that may not answer.
 */
#include "catalog/storage/StorageTasks.h"

#include <algorithm>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QVariant>

#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/concurrency/Detached.h"
#include "core/format/RunningApps.h"
#include "platform/FileWalkerParallel.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/MountTable.h"
#include "platform/Mounts.h"
#include "platform/Packages.h"
#include "platform/PathUtil.h"
#include "platform/PlistReader.h"
#include "platform/RunningApplications.h"
#include "platform/StandardFolders.h"
#include "platform/SystemRoot.h"
#include "platform/TrashFolders.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::StorageTasks {

namespace {

using Cleaner::Granularity;
using Cleaner::Target;

// Whether a logical path names a folder (a link to a folder on a local disk counts, as the system's own
// test has it; a link onto a disk that may not answer is not followed). One not reached for any reason but
// its absence is no folder found, and is named to the analysis as a place left out.
bool isDirectory(const QString& logicalPath)
{
    // The physical path is followed and the logical one is the name a failure is reported under,
    // so a folder on a disk that may not answer shows as left out rather than as missing. The test
    // uses the status of what a link leads to: a link to a folder passes, a link to a file or to
    // nothing does not.
    const LocalLinks::Reach reach =
        LocalLinks::followPathNamingUnreached(SystemRoot::physical(logicalPath), logicalPath);
    return reach.reached() && S_ISDIR(reach.status.st_mode);
}

// ---- User caches ----

TB::Plan userCachePlan()
{
    // Running apps are left out by bundle identifier; when any running app cannot be identified,
    // no target at all is returned and the single warning names the apps that held the cleanup
    // back, since one of them may be using a cache that would otherwise be offered.
    const RunningApps::Identified identified = RunningApps::identify();
    if (!identified.unidentified.isEmpty())
        return {{}, {RunningApps::heldBack(u"cache"_s, identified.unidentified)}};
    const QSet<QString>& running = identified.identifiers;
    const int ageDays = AppSettings::snapshot().cacheAgeDays;
    // The names never offered: the always-kept set plus every running identifier, used both as the
    // Caches exclusion list and to skip containers below.
    const QSet<QString> keep = CacheExclusions::alwaysKeep() | running;

    QList<Target> targets;
    Target caches;
    caches.path = u"~/Library/Caches"_s;
    // Each entry of ~/Library/Caches is its own candidate, limited by the configured age in days,
    // the name and prefix exclusions and a size floor of 1'000'000, a tenth of the floor each
    // container gets.
    caches.granularity = Granularity::children();
    caches.label = u"~/Library/Caches"_s;
    caches.olderThanDays = ageDays;
    caches.excludeNames = keep;
    caches.excludePrefixes = {u"com.apple.cloud"_s, u"com.apple.icloud"_s, u"com.apple.Safari"_s};
    caches.minSize = 1'000'000;
    targets.append(caches);

    const QString containers = PathUtil::expand(u"~/Library/Containers"_s);
    const QStringList entries = TB::entryNames(containers);
    // Every container other than Apple's, a running app's or a kept one's contributes its
    // Data/Library/Caches folder as one whole item labelled with the container's name; a container
    // without that folder adds nothing, and one whose folder cannot be reached is named through
    // isDirectory.
    for (const QString& entry : entries) {
        if (entry.startsWith(u"com.apple.") || running.contains(entry) || keep.contains(entry))
            continue;
        const QString path = containers + u'/' + entry + u"/Data/Library/Caches"_s;
        if (!isDirectory(path))
            continue;
        Target container;
        container.path = path;
        container.granularity = Granularity::whole();
        container.label = entry + u" (container)"_s;
        container.olderThanDays = ageDays;
        container.minSize = 10'000'000;
        targets.append(container);
    }
    // The warning list is empty here; the held-back case above is the only one that carries a
    // warning.
    return {targets, {}};
}

// ---- Logs ----

QList<Target> userLogTargets()
{
    // A single target over ~/Library/Logs, split into its entries, with no age or size limit set.
    Target logs;
    logs.path = u"~/Library/Logs"_s;
    logs.granularity = Granularity::children();
    logs.label = u"~/Library/Logs"_s;
    return {logs};
}

bool isRotatedLogName(const QString& name)
{
    // Rotated names end in .gz, .bz2 or a dot and digits: system.log.0 and wifi.log.12 match,
    // install.log.gz matches, while system.log and a folder named asl do not. The expression is
    // static, so it is compiled once.
    static const QRegularExpression numbered(u"\\.\\d+$"_s);
    return name.endsWith(u".gz") || name.endsWith(u".bz2") || numbered.match(name).hasMatch();
}

QList<Target> systemLogTargets()
{
    // Every system log target is marked as needing administrator rights; no age or size limit is
    // set on any of them.
    auto target = [](QString path, Granularity granularity, QString label) {
        Target t;
        t.path = std::move(path);
        t.granularity = std::move(granularity);
        t.label = std::move(label);
        t.requiresAdmin = true;
        return t;
    };
    // The first two targets do not overlap: /var/log offers only rotated names, so the asl folder
    // itself never matches there and its .asl files come through the second target instead. The
    // paths name /private/var/log while the labels show /var/log.
    return {
        target(u"/private/var/log"_s, Granularity::childrenMatching(isRotatedLogName), u"/var/log (rotated)"_s),
        target(u"/private/var/log/asl"_s,
               Granularity::childrenMatching([](const QString& name) { return name.endsWith(u".asl"); }),
               u"/var/log/asl"_s),
        target(u"/Library/Logs/DiagnosticReports"_s, Granularity::children(), u"/Library/Logs/DiagnosticReports"_s),
        // The crash reports come one by one through the target above, never as one folder here.
        target(u"/Library/Logs"_s,
               Granularity::childrenMatching([](const QString& name) { return name != u"DiagnosticReports"; }),
               u"/Library/Logs"_s),
    };
}

// ---- Temporary files ----

// The per-user temporary folder, unless it is one no cleanup may sweep: the root, the home folder or
// a folder above it (a TMPDIR pointed there would offer the user's own files).
std::optional<QString> temporaryFolder()
{
    // Trailing slashes are dropped but a lone slash is kept, so /tmp/work/ becomes /tmp/work, and
    // a path of / or /// stays / and is refused just below, as are an empty or relative path.
    QString folder = StandardFolders::shared()->temporary();
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    if (folder.isEmpty() || !folder.startsWith(u'/') || folder == u"/")
        return std::nullopt;
    const QString home = PathUtil::home();
    // The slash added to the folder keeps a sibling from counting as above: with home /Users/pat,
    // a folder /Users or /Users/pat is refused, but /Users/pa is not, as /Users/pat does not start
    // with /Users/pa/.
    if (home == folder || home.startsWith(folder + u'/'))
        return std::nullopt;
    return folder;
}

QList<Target> tempFileTargets()
{
    QList<Target> targets;
    // Without a usable temporary folder the task still offers TemporaryItems alone. In the
    // temporary folder hidden names and com.apple. names are never offered, with olderThanDays set
    // to 3; TemporaryItems leaves out hidden names only, with the same 3 days.
    if (const std::optional<QString> folder = temporaryFolder()) {
        Target temporary;
        temporary.path = *folder;
        temporary.granularity = Granularity::childrenMatching(
            [](const QString& name) { return !name.startsWith(u'.') && !name.startsWith(u"com.apple."); });
        temporary.label = u"Temporary folder"_s;
        temporary.olderThanDays = 3;
        targets.append(temporary);
    }
    Target items;
    items.path = u"~/Library/Caches/TemporaryItems"_s;
    items.granularity = Granularity::childrenMatching([](const QString& name) { return !name.startsWith(u'.'); });
    items.label = u"TemporaryItems"_s;
    items.olderThanDays = 3;
    targets.append(items);
    return targets;
}

// ---- Browsers and Xcode ----

// One look at the running applications decides both which browsers are left out and what the warning
// names: a browser is running when an application has exactly its bundle identifier, so Safari
// Technology Preview leaves Safari's cache in the list and out of the warning.
TB::Plan browserPlan()
{
    // The same held-back rule as the user caches: if any running app cannot be identified, no
    // browser cache is offered. Otherwise a running browser is matched only by its exact bundle
    // identifier and skipped whole, while each cache path of a browser that is not running becomes
    // one whole target labelled with its name, so Safari gives two.
    const RunningApps::Identified identified = RunningApps::identify();
    if (!identified.unidentified.isEmpty())
        return {{}, {RunningApps::heldBack(u"browser cache"_s, identified.unidentified)}};
    const QSet<QString>& running = identified.identifiers;
    TB::Plan plan;
    QStringList skipped;
    for (const Browser& browser : browsers()) {
        if (running.contains(browser.bundle)) {
            skipped.append(browser.name);
            continue;
        }
        for (const QString& path : browser.paths) {
            Target target;
            target.path = path;
            target.granularity = Granularity::whole();
            target.label = browser.name;
            plan.targets.append(target);
        }
    }
    // The skipped browsers are named in one warning, in table order, e.g. Running and skipped:
    // Safari, Firefox.
    if (!skipped.isEmpty())
        plan.warnings.append(u"Running and skipped: "_s + skipped.join(u", "_s) +
                             u". Quit them to clear their cache."_s);
    return plan;
}

QStringList browserWarnings()
{
    // Only Safari's container cache is probed; when it cannot be read the Full Disk Access warning
    // is the one warning, otherwise there is none.
    if (!TB::canRead(u"~/Library/Containers/com.apple.Safari/Data/Library/Caches"_s))
        return {TB::kFullDiskAccessWarning.toString()};
    return {};
}

QList<Target> xcodeTargets()
{
    // Unlike the system logs, none of these needs administrator rights. The folders split into
    // entries are offered entry by entry; the simulator caches and SwiftUI previews are each
    // offered as one whole folder.
    auto target = [](QString path, Granularity granularity, QString label) {
        Target t;
        t.path = std::move(path);
        t.granularity = std::move(granularity);
        t.label = std::move(label);
        return t;
    };
    return {
        target(u"~/Library/Developer/Xcode/DerivedData"_s, Granularity::children(), u"DerivedData"_s),
        target(u"~/Library/Developer/Xcode/Archives"_s, Granularity::children(), u"Archives"_s),
        target(u"~/Library/Developer/Xcode/iOS DeviceSupport"_s, Granularity::children(), u"iOS DeviceSupport"_s),
        target(u"~/Library/Developer/Xcode/watchOS DeviceSupport"_s, Granularity::children(),
               u"watchOS DeviceSupport"_s),
        target(u"~/Library/Developer/Xcode/tvOS DeviceSupport"_s, Granularity::children(), u"tvOS DeviceSupport"_s),
        target(u"~/Library/Developer/CoreSimulator/Caches"_s, Granularity::whole(), u"CoreSimulator caches"_s),
        target(u"~/Library/Developer/Xcode/UserData/Previews"_s, Granularity::whole(), u"SwiftUI previews"_s),
    };
}

QStringList xcodeBlockers()
{
    // Reads the running applications directly and blocks only on an exact match of Xcode's bundle
    // identifier; with Xcode not running there is no blocker.
    const QList<RunningApplication> apps = RunningApplications::shared()->applications();
    const bool xcodeRunning = std::any_of(apps.cbegin(), apps.cend(), [](const RunningApplication& app) {
        return app.bundleIdentifier == u"com.apple.dt.Xcode"_s;
    });
    return xcodeRunning ? QStringList{u"Quit Xcode before cleaning build data."_s} : QStringList{};
}

// ---- Device backups ----

std::optional<QString> stringValue(const QVariantMap& info, const QString& key)
{
    // Only a string value counts: a key that is absent or holds a number or date gives nothing, so
    // the caller falls through to its next choice.
    const QVariant value = info.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

CleanupItem backupItem(const QString& path, const QString& folderName)
{
    const PlistReader::Reading file = PlistReader::read(path + u"/Info.plist"_s);
    const QVariantMap& info = file.dictionary;

    CleanupItem item;
    item.id = path;
    item.path = path;
    // The label is the first string among Device Name and Display Name, and the backup folder's
    // name when neither is a string, passed through VisibleText::of for display.
    item.label = VisibleText::of(
        stringValue(info, u"Device Name"_s).value_or(stringValue(info, u"Display Name"_s).value_or(folderName)));
    const QVariant lastBackup = info.value(u"Last Backup Date"_s);
    // The date comes from Info.plist when Last Backup Date is a date, else from the folder's
    // modification date; it is also the key the backups are sorted by.
    if (lastBackup.typeId() == QMetaType::QDateTime)
        item.modified = lastBackup.toDateTime();
    else
        item.modified = Cleaner::modificationDate(path);
    // The detail joins product name and version with a space, then the date. An Info.plist that is
    // absent keeps this detail with empty product fields, while one that exists but cannot be read
    // has it replaced below by the reason.
    item.detail = VisibleText::of(stringValue(info, u"Product Name"_s).value_or(QString()) + u' ' +
                                  stringValue(info, u"Product Version"_s).value_or(QString())) +
                  u" · last backup "_s + TB::formatDate(item.modified);
    // A backup whose Info.plist cannot be read is still listed, saying so, rather than passing for one that
    // has none.
    if (!file.isRead() && !file.isAbsent())
        item.detail =
            u"Info.plist cannot be read: "_s + file.reason + u" · last changed "_s + TB::formatDate(item.modified);
    // Size and file count come from measuring the whole backup folder, as the whole folder is the
    // item.
    const Cleaner::Measurement size = Cleaner::measure(path);
    item.size = size.bytes;
    item.count = size.files;
    return item;
}

TaskAnalysis analyzeBackups()
{
    const QString area = u"~/Library/Application Support/MobileSync/Backup"_s;
    const QString folder = PathUtil::expand(area);
    // Without read access to the backup folder nothing is listed: the analysis carries only the
    // Full Disk Access warning and a blocker.
    if (!TB::canRead(folder)) {
        TaskAnalysis blocked;
        blocked.warnings = {TB::kFullDiskAccessWarning.toString()};
        blocked.blockers = {u"Full Disk Access is required to read backups."_s};
        return blocked;
    }

    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    QList<CleanupItem> items;
    const QStringList entries = TB::entryNames(folder);
    for (const QString& entry : entries) {
        const QString path = folder + u'/' + entry;
        // Every folder entry becomes an item unless the settings protect its path; plain files in
        // the backup folder are passed over by isDirectory.
        if (isDirectory(path) && !snapshot.isProtected(path))
            items.append(backupItem(path, entry));
    }

    QStringList warnings{u"A deleted backup cannot be recreated for a device you no longer have."_s};
    // The Trash notice is added only when the setting asks for moving to the Trash instead of
    // deleting.
    if (AppSettings::snapshot().trashInsteadOfDelete)
        warnings.append(u"Backups are moved to the Trash."_s);

    // Oldest first; a backup without any date counts as the oldest of all.
    std::stable_sort(items.begin(), items.end(), [](const CleanupItem& a, const CleanupItem& b) {
        // Traced: an undated a against a dated b returns true, so a comes first; two undated
        // backups return false both ways, so stable_sort keeps their listing order; dated ones
        // compare by date, earliest first.
        if (!b.modified)
            return false;
        if (!a.modified)
            return true;
        return *a.modified < *b.modified;
    });
    return TB::analysisOf(items, {area}, warnings);
}

// ---- Mail downloads, Trash and old downloads ----

const QString& mailDownloadsPath()
{
    // Kept in one static string because the task's areas, its warning check and its target all
    // name this same folder.
    static const QString path = u"~/Library/Containers/com.apple.mail/Data/Library/Mail Downloads"_s;
    return path;
}

// What Empty Trash empties, and each Trash, or entry of one, that it leaves out while something may be in
// it: the place, why, and the warning that names it.
struct TrashListing {
    // The targets Empty Trash scans, one per usable Trash folder.
    QList<Target> targets;
    // Each place not emptied, with why and the warning line the analysis shows for it.
    QList<LeftOutPlace> leftOut;

    // One warning line per place left out, in the order the places were found.
    QStringList lines() const
    {
        QStringList lines;
        for (const LeftOutPlace& place : leftOut)
            lines.append(place.line());
        return lines;
    }
};

QString diskTrashLabel(const QString& mountPoint)
{
    // The volume name is what follows the last slash: /Volumes/Backup gives Trash on Backup, while
    // / gives an empty name and so Trash on /.
    const QString volume = mountPoint.mid(mountPoint.lastIndexOf(u'/') + 1);
    return u"Trash on "_s + (volume.isEmpty() ? mountPoint : volume);
}

// Every entry of the folder of trashed items at the physical path is listed, but those on which a disk
// that may not answer (network, FUSE, automounted) is mounted: such an entry is only named, decided from
// the mount table by its path, as looking at it could wait for ever. It could not be removed anyway.
Target trashTarget(const QString& physicalFolder, const QString& label, const Mounts::Table& mountTable,
                   QList<LeftOutPlace>& leftOut)
{
    // The target lists the folder entry by entry under the logical path; the exclusions added
    // below are its only filter.
    Target target;
    target.path = SystemRoot::logical(physicalFolder);
    target.granularity = Granularity::children();
    target.label = label;
    target.everyEntry = true;
    // Found in the mount table before it is looked at: the Trash folder itself may be such a disk, which
    // the listing then leaves out and names.
    const LocalLinks::Reach reach = LocalLinks::followPath(physicalFolder);
    if (!reach.reached())
        return target;
    // Mount points are compared with the reached path, not the given one, so a Trash reached
    // through a link is matched where it really lies.
    const QByteArray& folder = reach.path;
    for (const Mounts::Point& point : mountTable.pointsBelow(folder)) {
        const qsizetype slash = point.path.lastIndexOf('/');
        const QString name = QFile::decodeName(point.path.mid(slash + 1));
        // Only a mount point that may wait and sits directly in the folder is excluded, once per
        // name. With the folder /Users/pat/.Trash, a network disk on /Users/pat/.Trash/share is
        // excluded as share, while one on /Users/pat/.Trash/a/b is not, as its parent is .../a;
        // for the folder / the parent of /x is empty, hence the comparison with an empty array.
        if (!point.mayWait || point.path.left(slash) != (folder == "/" ? QByteArray() : folder) ||
            target.excludeNames.contains(name))
            continue;
        target.excludeNames.insert(name);
        // The reason names the file system type for a network or FUSE disk, and says automounted
        // for any other disk that may wait.
        const QString disk = Mounts::isRemoteFileSystem(point.type.toUtf8())
                                 ? u"a network or FUSE disk ("_s + point.type + u')'
                                 : u"an automounted disk"_s;
        const QString place = PathUtil::abbreviate(PathUtil::expand(target.path) + u'/' + name);
        const QString why = disk + u" is mounted there, which may not answer"_s;
        // The place is recorded with its reason and its warning line, e.g. Trash: ~/.Trash/share
        // is not emptied: a network or FUSE disk (smbfs) is mounted there, which may not answer.
        leftOut.append({place, why, u"%1: %2 is not emptied: %3"_s.arg(label, place, why)});
    }
    return target;
}

TrashListing trashListing()
{
    TrashListing listing;
    // One mount table is read for the whole listing and shared by every trashTarget call, so all
    // Trash folders are judged against the same mounts.
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    const Mounts::Table& mountTable = *table;
    QList<TrashFolders::LeftOut> leftOut;
    // The user's own Trash folders come first, each labelled Trash; those TrashFolders leaves out
    // are gathered in leftOut and named at the end.
    for (const QString& folder : TrashFolders::itemFolders(&leftOut))
        listing.targets.append(trashTarget(folder, u"Trash"_s, mountTable, listing.leftOut));

    const QString uid = QString::number(::getuid());
    const QStringList volumes = TB::entryNames(u"/Volumes"_s);
    for (const QString& volume : volumes) {
        // Each volume's Trash for this user is /Volumes/<volume>/.Trashes/<uid>, with the numeric
        // user id as the folder name.
        const QString path = u"/Volumes/"_s + volume + u"/.Trashes/"_s + uid;
        // Listed only when what it holds can be removed from it: a real folder of the user's, reached
        // from the volume without a link. One that is there but cannot be used so (a link, someone else's
        // folder, one that cannot be read) is named, as it may hold anything; found in the mount table first.
        if (!TrashFolders::isItemFolder(SystemRoot::physical(path))) {
            const LocalLinks::Reach reach = LocalLinks::locate(SystemRoot::physical(path));
            // It counts as there when it was reached, was not checked because of a disk that may
            // not answer, or failed for any reason but absence; ENOENT and ENOTDIR, no such folder
            // or a .Trashes that is not a folder, are passed over in silence.
            const bool there = reach.reached() || !reach.notChecked.isEmpty() ||
                               (reach.error != ENOENT && reach.error != ENOTDIR && reach.error != 0);
            if (there) {
                const QString why = u"the Trash cannot be used (%1)"_s.arg(path);
                listing.leftOut.append(
                    {PathUtil::abbreviate(path), why, u"Trash on %1 is not emptied: %2"_s.arg(volume, why)});
            }
            continue;
        }
        // The target is built from the physical path, then takes back the /Volumes path it was
        // found by as its shown path.
        Target target = trashTarget(SystemRoot::physical(path), u"Trash on "_s + volume, mountTable, listing.leftOut);
        target.path = path;
        listing.targets.append(target);
    }

    // What the desktop, or Quillar itself, moved to the Trash from another disk stays on that disk.
    for (const TrashFolders::DiskTrash& disk : TrashFolders::diskTrashes(&leftOut)) {
        // A disk Trash is scanned at the files folder below its root and labelled by its mount
        // point's last name.
        listing.targets.append(
            trashTarget(disk.root + u"/files"_s, diskTrashLabel(disk.mountPoint), mountTable, listing.leftOut));
    }
    for (const TrashFolders::LeftOut& trash : std::as_const(leftOut)) {
        // A Trash left out without a mount point is the user's own and is labelled Trash; any
        // other takes its disk's label, and its place is shown by its logical, abbreviated root.
        const QString label = trash.mountPoint.isEmpty() ? u"Trash"_s : diskTrashLabel(trash.mountPoint);
        listing.leftOut.append(
            {PathUtil::abbreviate(SystemRoot::logical(trash.root)), trash.why, u"%1 is not emptied: %2"_s.arg(label, trash.why)});
    }
    return listing;
}

QStringList trashAreas()
{
    // Computed once, when the Empty Trash task is built, so these areas name the user's Trash
    // folders found then plus one line for all external volumes; the folders themselves are listed
    // again at each analysis.
    QStringList areas;
    for (const QString& folder : TrashFolders::itemFolders())
        areas.append(PathUtil::abbreviate(folder));
    areas.append(u"External volumes .Trashes"_s);
    return areas;
}

// ---- Large files ----

QDateTime modificationTime(const struct stat& st)
{
    // Milliseconds from the modification time's seconds and nanoseconds, the nanoseconds
    // truncated: 1 s and 999'999'999 ns give 1999 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
}

} // namespace

const QList<Browser>& browsers()
{
    // Each row is the browser's name, the bundle identifier a running app must match exactly for
    // the browser to be skipped, and its cache folders, each offered as one whole item.
    static const QList<Browser> table = {
        {u"Safari"_s,
         u"com.apple.Safari"_s,
         {u"~/Library/Caches/com.apple.Safari"_s, u"~/Library/Containers/com.apple.Safari/Data/Library/Caches"_s}},
        {u"Google Chrome"_s, u"com.google.Chrome"_s, {u"~/Library/Caches/Google/Chrome"_s}},
        {u"Firefox"_s, u"org.mozilla.firefox"_s, {u"~/Library/Caches/Firefox/Profiles"_s}},
        {u"Microsoft Edge"_s, u"com.microsoft.edgemac"_s, {u"~/Library/Caches/Microsoft Edge"_s}},
        {u"Brave"_s, u"com.brave.Browser"_s, {u"~/Library/Caches/BraveSoftware/Brave-Browser"_s}},
        {u"Arc"_s, u"company.thebrowser.Browser"_s, {u"~/Library/Caches/company.thebrowser.Browser"_s}},
        {u"Opera"_s, u"com.operasoftware.Opera"_s, {u"~/Library/Caches/com.operasoftware.Opera"_s}},
        {u"Vivaldi"_s, u"com.vivaldi.Vivaldi"_s, {u"~/Library/Caches/com.vivaldi.Vivaldi"_s}},
    };
    return table;
}

const MaintenanceTask& userCaches()
{
    // Settings and running apps are read by userCachePlan when it is called, not when the task is
    // built.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"storage.userCaches"_s,
        .name = u"User Caches"_s,
        .category = TaskCategory::Storage,
        .icon = u"folder.badge.minus"_s,
        .summary = u"Remove application caches that have not been used recently"_s,
        .explanation =
            u"Apps keep cached data in ~/Library/Caches and in their sandbox containers. Quillar proposes only "
            u"entries older than the age you set in Settings, skips apps that are running right now, and never "
            u"touches iCloud, App Store, Safari and Xcode state or JetBrains local history. Apps rebuild what they "
            u"need."_s,
        .whenUseful = u"When your disk is filling up, or an app behaves oddly after an update and you suspect "
                      u"stale cached data."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"cache folders"_s,
        .areas = {u"~/Library/Caches"_s, u"App sandbox caches"_s},
        .warnings = [] { return QStringList{u"Apps may start a little slower the first time after clearing."_s}; },
        .plan = userCachePlan,
    });
    return task;
}

const MaintenanceTask& userLogs()
{
    // Unlike the system logs, nothing here needs administrator rights.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"storage.userLogs"_s,
        .name = u"User Logs"_s,
        .category = TaskCategory::Storage,
        .icon = u"doc.text"_s,
        .summary = u"Remove application log files and crash reports from your account"_s,
        .explanation = u"Apps write logs to ~/Library/Logs and crash reports to ~/Library/Logs/DiagnosticReports. "
                       u"They are only useful while troubleshooting a problem."_s,
        .whenUseful = u"When no problem is being investigated and old logs and crash reports have piled up."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"log folders"_s,
        .areas = {u"~/Library/Logs"_s},
        .targets = userLogTargets,
    });
    return task;
}

const MaintenanceTask& systemLogs()
{
    // Built through adminCleanup, with every target already marked as needing administrator rights
    // by systemLogTargets; the warning is a fixed list rather than a function.
    static const MaintenanceTask task = TB::adminCleanup({
        .id = u"storage.systemLogs"_s,
        .name = u"System Logs"_s,
        .category = TaskCategory::Storage,
        .icon = u"doc.text.fill"_s,
        .summary = u"Remove rotated system logs and system-wide crash reports"_s,
        .explanation = u"Removes archived (rotated) logs in /var/log, system crash reports in "
                       u"/Library/Logs/DiagnosticReports and third-party logs in /Library/Logs. The live unified "
                       u"log is not touched."_s,
        .whenUseful = u"When the system's archived logs and crash reports take noticeable space and no problem "
                      u"needs them."_s,
        .risk = RiskLevel::Safe,
        .noun = u"log files"_s,
        .areas = {u"/var/log (rotated files)"_s, u"/Library/Logs"_s},
        .warnings = {u"System crash reports will be removed."_s},
        .targets = systemLogTargets,
    });
    return task;
}

const MaintenanceTask& tempFiles()
{
    // The 3-day figure in the explanation matches olderThanDays in tempFileTargets; changing one
    // means changing the other.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"storage.tempFiles"_s,
        .name = u"Temporary Files"_s,
        .category = TaskCategory::Storage,
        .icon = u"clock.arrow.circlepath"_s,
        .summary = u"Remove leftover temporary files from your user temp folders"_s,
        .explanation = u"Your per-user temporary folder ($TMPDIR) and ~/Library/Caches/TemporaryItems collect files "
                       u"that apps forgot to delete. Only items untouched for 3 days are proposed, so nothing in use "
                       u"is removed."_s,
        .whenUseful = u"After installers, archive tools or crashed apps have left large scratch files behind."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"temporary items"_s,
        .areas = {u"$TMPDIR"_s, u"~/Library/Caches/TemporaryItems"_s},
        .targets = tempFileTargets,
    });
    return task;
}

const MaintenanceTask& browserCaches()
{
    // The warning check and the plan are separate: the warning only probes Safari's container,
    // while the plan decides which browsers are skipped.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"storage.browserCaches"_s,
        .name = u"Browser Caches"_s,
        .category = TaskCategory::Storage,
        .icon = u"globe"_s,
        .summary = u"Clear the web caches of Safari, Chrome, Firefox, Edge, Brave, Arc and others"_s,
        .explanation = u"Browsers cache pages, images and scripts. Clearing them does not sign you out and does not "
                       u"remove bookmarks, history or passwords. Browsers that are running are skipped: quit them "
                       u"first to include them."_s,
        .whenUseful = u"When web pages show outdated content, or browser caches have grown to several gigabytes."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"browser cache folders"_s,
        .areas = {u"Browser cache folders in ~/Library/Caches"_s},
        .warnings = browserWarnings,
        .plan = browserPlan,
    });
    return task;
}

const MaintenanceTask& xcodeData()
{
    // Archives, unlike the rest, are not rebuilt, which the explanation and the warning both say;
    // xcodeBlockers adds the request to quit Xcode while it runs.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"storage.xcodeData"_s,
        .name = u"Xcode Build Data"_s,
        .category = TaskCategory::Storage,
        .icon = u"hammer.fill"_s,
        .summary = u"Remove DerivedData, old archives, device support files and simulator caches"_s,
        .explanation = u"Xcode keeps intermediate build products in DerivedData, every archived build in Archives, "
                       u"debugging symbols for each device system version it has seen, and caches for simulators "
                       u"and SwiftUI previews. Each folder is listed on its own; Xcode rebuilds what it needs, "
                       u"while removed archives are gone for good."_s,
        .whenUseful = u"When Xcode builds misbehave, or years of build data and device support files fill the "
                      u"disk."_s,
        .risk = RiskLevel::Moderate,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"Xcode items"_s,
        .areas = {u"~/Library/Developer/Xcode/DerivedData"_s, u"Archives"_s, u"iOS DeviceSupport"_s,
                  u"CoreSimulator caches"_s},
        .warnings =
            [] {
                return QStringList{
                    u"Archives contain your distributed builds and dSYMs: keep the ones you still support."_s};
            },
        .blockers = xcodeBlockers,
        .targets = xcodeTargets,
    });
    return task;
}

const MaintenanceTask& iosBackups()
{
    // Filled in field by field because the analysis is analyzeBackups, which labels and sorts the
    // items itself, and the execution hands the selection to deleteSelection with the Trash.
    static const MaintenanceTask task = [] {
        MaintenanceTask t;
        t.id = u"storage.iosBackups"_s;
        t.name = u"iOS Device Backups"_s;
        t.category = TaskCategory::Storage;
        t.icon = u"iphone"_s;
        t.summary = u"Review local iPhone and iPad backups and move the ones you no longer need to the Trash"_s;
        t.explanation = u"Finder stores full device backups in ~/Library/Application Support/MobileSync/Backup. Each "
                        u"backup is listed with its device name and date so you can keep the recent ones and drop "
                        u"the old ones. Backups go to the Trash, not straight to deletion."_s;
        t.whenUseful = u"After replacing a phone or tablet, or when old backups of devices you no longer own take "
                       u"tens of gigabytes."_s;
        t.riskLevel = RiskLevel::Elevated;
        t.requiresAdmin = false;
        t.reversible = true;
        t.kind = TaskKind::Cleanup;
        t.deletion = DeletionMode::Trash;
        t.analyze = analyzeBackups;
        t.execute = [](const ExecutionContext& context) {
            return TB::deleteSelection(context, DeletionMode::Trash, u"backups"_s);
        };
        return t;
    }();
    return task;
}

const MaintenanceTask& mailDownloads()
{
    static const MaintenanceTask task = TB::cleanup({
        .id = u"storage.mailDownloads"_s,
        .name = u"Mail Downloads"_s,
        .category = TaskCategory::Storage,
        .icon = u"envelope.open"_s,
        .summary = u"Move attachments Mail saved when you opened them to the Trash"_s,
        .explanation = u"When you open an attachment in Mail, a copy is written to the Mail Downloads folder and "
                       u"never removed. The original attachment stays in the message, so these copies are safe to "
                       u"drop."_s,
        .whenUseful = u"When you open many attachments in Mail and their copies have added up."_s,
        .risk = RiskLevel::Safe,
        .reversible = true,
        .deletion = DeletionMode::Trash,
        .noun = u"attachment copies"_s,
        .areas = {mailDownloadsPath()},
        .warnings =
            [] {
                // The warning is worked out when the function is called, not when the task is
                // built.
                return TB::canRead(mailDownloadsPath()) ? QStringList{}
                                                        : QStringList{TB::kFullDiskAccessWarning.toString()};
            },
        .targets =
            [] {
                // The folder's entries are offered one by one, with no age or size limit.
                Target target;
                target.path = mailDownloadsPath();
                target.granularity = Granularity::children();
                target.label = u"Mail Downloads"_s;
                return QList<Target>{target};
            },
    });
    return task;
}

const MaintenanceTask& trash()
{
    static const MaintenanceTask task = [] {
        // The areas are fixed when the task is built and shared by the task's description and its
        // analysis lambda, which captures them.
        const QStringList areas = trashAreas();
        MaintenanceTask t = TB::cleanup({
            .id = u"storage.trash"_s,
            .name = u"Empty Trash"_s,
            .category = TaskCategory::Storage,
            .icon = u"trash"_s,
            .summary = u"Permanently delete what is in the Trash, item by item if you want"_s,
            .explanation = u"Items in the Trash still occupy disk space. Here you see each one with its size and "
                           u"can empty everything or only the big ones. This also empties the Trash of external "
                           u"volumes."_s,
            .whenUseful = u"When the Trash holds large items you are sure you will not need again."_s,
            .risk = RiskLevel::Moderate,
            .reversible = false,
            .deletion = DeletionMode::Permanent,
            .noun = u"trashed items"_s,
            .areas = areas,
        });
        // The Trash folders are listed once for both the items and the warnings naming what is left out.
        t.analyze = [areas] {
            // The listing is made once per analysis and serves both the scan targets and the
            // left-out warnings, which follow the fixed This cannot be undone line.
            const TrashListing listing = trashListing();
            TaskAnalysis analysis = TB::analysisOf(Cleaner::scan(listing.targets), areas,
                                                   QStringList{u"This cannot be undone."_s} + listing.lines());
            analysis.leftOut = listing.leftOut;
            return analysis;
        };
        // A restore record whose item is gone shows in the file manager as an item that nothing can put
        // back: each Trash emptied loses such records too.
        t.execute = [](const ExecutionContext& context) {
            // The wall-clock time is taken before anything is removed and handed to
            // clearOrphanRecords for each Trash afterwards.
            struct timespec started {};
            ::clock_gettime(CLOCK_REALTIME, &started);
            QStringList trashes;
            for (const CleanupItem& item : context.selectedItems()) {
                // Each distinct Trash holding a selected item is gathered once; an item without a
                // path or outside any Trash adds none.
                const QString trash =
                    item.path ? TrashFolders::trashHolding(SystemRoot::physical(*item.path)) : QString();
                if (!trash.isEmpty() && !trashes.contains(trash))
                    trashes.append(trash);
            }
            // Each item is removed from its Trash opened anew, never by a path that may have become a link.
            Cleaner::Outcome outcome = Cleaner::emptyTrash(context.selectedItems(), context);
            // A Trash that holds items but cannot be emptied is not "already clean": besides what the analysis
            // left out, the Trash folders that cannot be used now are named with it.
            if (!context.isCancelled()) {
                // After a run that was not cancelled the Trash folders are listed again, so those
                // that cannot be used now join the places the outcome names.
                LeftOutDisks::merge(outcome.leftOut, trashListing().leftOut);
            }
            TaskResult result = Cleaner::result(outcome, DeletionMode::Permanent, u"trashed items"_s, context);
            // A cancelled run returns here, before any restore record is touched.
            if (context.isCancelled())
                return result;
            int cleared = 0;
            // The records cleared are summed over every Trash gathered above, and logged only when
            // there was at least one.
            for (const QString& trash : std::as_const(trashes))
                cleared += TrashFolders::clearOrphanRecords(trash, started);
            if (cleared > 0)
                result.log.append(u"Cleared %1 restore record(s) of items already gone"_s.arg(cleared));
            return result;
        };
        return t;
    }();
    return task;
}

const MaintenanceTask& oldDownloads()
{
    static const MaintenanceTask task = TB::cleanup({
        .id = u"storage.oldDownloads"_s,
        .name = u"Old Downloads"_s,
        .category = TaskCategory::Storage,
        .icon = u"arrow.down.circle"_s,
        .summary = u"Move downloads older than a month to the Trash"_s,
        .explanation = u"Installers, archives and documents pile up in ~/Downloads. Quillar lists everything older "
                       u"than the number of days set in Settings, largest first, and moves what you select to the "
                       u"Trash."_s,
        .whenUseful = u"When ~/Downloads is full of installers and archives you have long since used."_s,
        .risk = RiskLevel::Moderate,
        .reversible = true,
        .deletion = DeletionMode::Trash,
        .noun = u"downloads"_s,
        .areas = {u"~/Downloads"_s},
        .warnings = [] { return QStringList{u"Check the list: some downloads may be the only copy you have."_s}; },
        .targets =
            [] {
                Target target;
                target.path = u"~/Downloads"_s;
                target.granularity = Granularity::children();
                target.label = u"Downloads"_s;
                // The day count is read from the settings each time the targets are built, not
                // when the task is.
                target.olderThanDays = AppSettings::snapshot().oldDownloadsDays;
                return QList<Target>{target};
            },
    });
    return task;
}

const QSet<QString>& largeFileSkipNames()
{
    // Matched against the name of every folder met at any depth, not only at the home folder's top
    // level: a Documents/Library or a project's node_modules is skipped too.
    static const QSet<QString> names = {u"Library"_s, u".Trash"_s, u".cache"_s, u"node_modules"_s, u".git"_s};
    return names;
}

QList<CleanupItem> scanLargeFiles(const QString& root, const QSet<QString>& skipNames,
                                  const AppSettings::Snapshot& snapshot, const LargeFileLimits& limits)
{
    // The threshold is compared with the space the file takes on disk, st_blocks times 512, not
    // its length: a file of 2048 blocks counts as 1'048'576 bytes whatever its length says.
    const qint64 threshold = snapshot.largeFileMinBytes;
    const bool hasNeverTouch = !snapshot.excludedPaths.isEmpty();
    // What is in the Trash is already on its way out, whatever folder holds it.
    const TrashFolders::WalkGuard trash;
    // Runs on several threads at once: it reads only what no thread changes.
    const auto pick = [&](const FileWalker::Entry& entry) {
        // Folders named in skipNames, Trash folders, package folders and, when there are
        // exclusions, excluded paths are not entered; regular files large enough are kept; links
        // and other entries are never kept.
        switch (entry.type()) {
        case FileWalker::EntryType::Directory: {
            const QString name = entry.fileName();
            if (skipNames.contains(name) || trash.isTrash(entry) || Packages::isPackageFolder(entry))
                return FileWalker::Pick::SkipChildren;
            // The logical path is made only when exclusions exist, sparing that conversion for
            // every folder when there are none.
            if (hasNeverTouch && snapshot.isExcluded(SystemRoot::logical(entry.path())))
                return FileWalker::Pick::SkipChildren;
            return FileWalker::Pick::Continue;
        }
        case FileWalker::EntryType::RegularFile: {
            const struct stat* st = entry.stat();
            // A file whose status is missing is never kept.
            return st && qint64(st->st_blocks) * 512 >= threshold ? FileWalker::Pick::Keep : FileWalker::Pick::Continue;
        }
        case FileWalker::EntryType::Symlink:
        case FileWalker::EntryType::Other:
            break;
        }
        return FileWalker::Pick::Continue;
    };
    FileWalker::CollectOptions options;
    // The walk ends when the current stop token asks, checked at the interval the limits give, and
    // stops at limits.stopAfter.
    options.cancel = [token = currentStopToken()] { return token.stop_requested(); };
    options.cancelInterval = limits.cancelCheckInterval;
    options.limit = limits.stopAfter;
    // The folders are shared among the walk pool's threads; what they keep comes back in walk order,
    // so the result is the sequential walk's.
    const FileWalker::Collection found = FileWalker::collectParallel(SystemRoot::physical(root), pick, options);

    QList<CleanupItem> items;
    items.reserve(found.kept.size());
    // Kept entries without a status are dropped. Each item shows its file name as label and its
    // folder, abbreviated, as detail; its size is the same on-disk figure the threshold used.
    for (const FileWalker::KeptEntry& kept : found.kept) {
        if (!kept.status)
            continue;
        const QString path = SystemRoot::logical(kept.path);
        CleanupItem item;
        item.id = path;
        item.label = VisibleText::of(kept.fileName);
        item.detail = PathUtil::abbreviate(path.left(path.lastIndexOf(u'/')));
        item.path = path;
        item.size = qint64(kept.status->st_blocks) * 512;
        item.count = 1;
        item.modified = modificationTime(*kept.status);
        items.append(item);
    }
    return items;
}

TaskAnalysis analyzeLargeFiles(const AppSettings::Snapshot& snapshot, const LargeFileLimits& limits)
{
    QList<CleanupItem> items = scanLargeFiles(PathUtil::home(), largeFileSkipNames(), snapshot, limits);
    // Biggest first, equal sizes in walk order, then cut to limits.keep: with keep 3 and sizes 5,
    // 9, 9, 2, the result is 9, 9, 5.
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.size > b.size; });
    if (items.size() > limits.keep)
        items.resize(limits.keep);
    return TB::analysisOf(items, {u"Home folder"_s},
                          {u"Nothing is selected by default: pick what you want to move to the Trash."_s});
}

const MaintenanceTask& largeFiles()
{
    static const MaintenanceTask task = [] {
        MaintenanceTask t;
        t.id = u"storage.largeFiles"_s;
        t.name = u"Large Files"_s;
        t.category = TaskCategory::Storage;
        t.icon = u"doc.zipper"_s;
        t.summary = u"Find the biggest files in your home folder and move the ones you choose to the Trash"_s;
        t.explanation = u"Scans your home folder (Desktop, Documents, Downloads, Movies, Music, Pictures and any "
                        u"other folder, excluding ~/Library and app bundles) for files above the size threshold set "
                        u"in Settings. Nothing is removed unless you select it."_s;
        t.whenUseful = u"When the disk is nearly full and you want to know which forgotten videos, disk images or "
                       u"archives take the most room."_s;
        t.riskLevel = RiskLevel::Moderate;
        t.requiresAdmin = false;
        t.reversible = true;
        t.kind = TaskKind::Cleanup;
        t.deletion = DeletionMode::Trash;
        // The analysis takes a fresh settings snapshot each time it runs, so threshold and
        // exclusions follow the settings of the moment, with the default limits.
        t.analyze = [] { return analyzeLargeFiles(AppSettings::snapshot()); };
        t.execute = [](const ExecutionContext& context) {
            return TB::deleteSelection(context, DeletionMode::Trash, u"files"_s);
        };
        return t;
    }();
    return task;
}

const QList<MaintenanceTask>& all()
{
    // The eleven tasks in display order; calling all() builds every one of them.
    static const QList<MaintenanceTask> tasks = {
        userCaches(), userLogs(),      systemLogs(), tempFiles(),    browserCaches(), xcodeData(),
        iosBackups(), mailDownloads(), trash(),      oldDownloads(), largeFiles(),
    };
    return tasks;
}

} // namespace quillar::StorageTasks
