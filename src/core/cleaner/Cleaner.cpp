#include "core/cleaner/Cleaner.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stop_token>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "core/concurrency/Detached.h"
#include "core/format/SizeFormatter.h"
#include "core/model/RunStop.h"
#include "core/model/Totals.h"
#include "core/privilege/PrivilegeBroker.h"
#include "core/settings/AppSettings.h"
#include "platform/FileWalker.h"
#include "platform/FileWalkerParallel.h"
#include "platform/FileWalkerRemoval.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/MountTable.h"
#include "platform/PathUtil.h"
#include "platform/RemovalVerdict.h"
#include "platform/SystemRoot.h"
#include "platform/WalkPool.h"
#include "platform/Trash.h"
#include "platform/TrashFolders.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// The age probe looks at no more entries than this per item, so a huge folder costs a bounded time
// before it is measured.
constexpr qint64 kNewestDateEntryCap = 25'000;

const QString& permissionReason()
{
    static const QString text = u"no permission (grant Full Disk Access in System Settings → Privacy & Security)"_s;
    return text;
}

QString reasonFor(int error)
{
    if (error == EACCES || error == EPERM)
        return permissionReason();
    return qt_error_string(error);
}

QString displayForm(const QString& path)
{
    return PathUtil::abbreviate(path);
}

// The places left out in one sentence: the first, and how many more there are.
QString leftOutLines(const QList<LeftOutPlace>& leftOut)
{
    const QString text = LeftOutDisks::firstAndCount(leftOut);
    return text.endsWith(u'.') ? text : text + u'.';
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QDateTime modificationDateOf(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
}

// A relative path is the current folder's, as the kernel would read it.
QString absolutePath(const QString& physicalPath)
{
    return QDir::isRelativePath(physicalPath) ? QDir::currentPath() + u'/' + physicalPath : physicalPath;
}

// The status of the item itself (a final link not followed), read only when the mount table says the item
// lies on a local disk. What is not reached for any reason but its absence (a disk that may not answer, a
// folder above that may not be entered, an I/O error) is named to the analysis as a place left out.
bool lstatPhysical(const QString& physicalPath, struct stat* st)
{
    const LocalLinks::Reach reach =
        LocalLinks::locateNamingUnreached(absolutePath(physicalPath), SystemRoot::logical(physicalPath));
    if (!reach.reached())
        return false;
    *st = reach.status;
    return true;
}

// Whether an item chosen for removal is still there. One on a disk that may not answer is not looked at
// (false, errno EREMOTE, and *why says so); any other error is left in errno, for the run to tell a gone
// item (ENOENT, ENOTDIR) from one it cannot reach, which is a failure of its own, not a place left out.
bool itemExists(const QString& physicalPath, QString* why)
{
    const LocalLinks::Reach reach =
        LocalLinks::locateNamingLeftOut(absolutePath(physicalPath), SystemRoot::logical(physicalPath));
    if (reach.reached())
        return true;
    *why = reach.notChecked;
    errno = reach.notChecked.isEmpty() ? reach.error : EREMOTE;
    return false;
}

// Where a link at the path leads, followed only onto a local disk. What is not reached for any reason but
// its absence is named to the analysis as lstatPhysical() names it.
LocalLinks::Reach followLocally(const QString& physicalPath)
{
    return LocalLinks::followPathNamingUnreached(absolutePath(physicalPath), SystemRoot::logical(physicalPath));
}

// The folder a walk should start from: the path itself, or what a link at the path points to when that
// is a folder on a local disk (the walker never follows a link at its root). Nothing when the path is
// not a folder, or a link onto a disk that may not answer, which counts as the link itself.
std::optional<QString> folderToWalk(const QString& physicalPath)
{
    struct stat st {};
    if (!lstatPhysical(physicalPath, &st))
        return std::nullopt;
    if (S_ISDIR(st.st_mode))
        return physicalPath;
    if (!S_ISLNK(st.st_mode))
        return std::nullopt;
    const LocalLinks::Reach reach = followLocally(physicalPath);
    if (!reach.reached() || !S_ISDIR(reach.status.st_mode))
        return std::nullopt;
    return QFile::decodeName(reach.path);
}

// Allocated bytes and regular files at the path, with the walker's verdict on cancellation. An item
// that is not a folder counts as one file whatever it is; a link adds no bytes and is never followed.
// The folders are shared among the walk pool's threads, which watch the calling task's stop token.
FileWalker::Measurement measurePhysical(const QString& physicalPath)
{
    FileWalker::Measurement m =
        FileWalker::measureParallel(physicalPath, [token = currentStopToken()] { return token.stop_requested(); });
    if (m.rootType && *m.rootType != FileWalker::EntryType::Directory)
        m.files = 1;
    return m;
}

// The newest modification date inside the folder at path (a link to a folder counts as the folder),
// starting from the fallback or the distant past. Looks at most at kNewestDateEntryCap entries.
std::optional<QDateTime> newestDate(const QString& path, const std::optional<QDateTime>& fallback)
{
    const std::optional<QString> folder = folderToWalk(SystemRoot::physical(path));
    if (!folder)
        return fallback;
    QDateTime newest = fallback.value_or(distantPast());
    qint64 examined = 0;
    bool rootFailed = false;
    FileWalker::WalkOptions options;
    options.onError = [&](const QString& failedPath, int) {
        if (failedPath == *folder)
            rootFailed = true;
    };
    FileWalker::walk(
        *folder,
        [&](const FileWalker::Entry& entry) {
            if (examined >= kNewestDateEntryCap)
                return FileWalker::Visit::Stop;
            ++examined;
            if (const struct stat* st = entry.stat()) {
                const QDateTime modified = modificationDateOf(*st);
                if (modified > newest)
                    newest = modified;
            }
            return FileWalker::Visit::Continue;
        },
        options);
    if (rootFailed)
        return fallback;
    return newest;
}

// The direct entries of a folder, by name, in listing order; nothing when it cannot be listed.
std::optional<QStringList> listFolder(const QString& physicalPath)
{
    const std::optional<QString> folder = folderToWalk(physicalPath);
    if (!folder)
        return std::nullopt;
    QStringList names;
    bool rootFailed = false;
    FileWalker::WalkOptions options;
    options.maxDepth = 1;
    options.onError = [&](const QString& failedPath, int) {
        if (failedPath == *folder)
            rootFailed = true;
    };
    FileWalker::walk(
        *folder,
        [&names](const FileWalker::Entry& entry) {
            names.append(entry.fileName());
            return FileWalker::Visit::Continue;
        },
        options);
    if (rootFailed)
        return std::nullopt;
    return names;
}

QString childPath(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool isNameExcluded(const Cleaner::Target& target, const QString& name)
{
    if (name == u".DS_Store" && !target.everyEntry)
        return true;
    if (target.excludeNames.contains(name))
        return true;
    for (const QString& prefix : target.excludePrefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    if (target.granularity.kind() == Cleaner::Granularity::Kind::ChildrenMatching) {
        const auto& predicate = target.granularity.predicate();
        if (!predicate || !predicate(name))
            return true;
    }
    return false;
}

bool isNewerThan(const std::optional<QDateTime>& newest, const QDateTime& cutoff)
{
    return newest && *newest > cutoff;
}

// The measured size, or nothing when the item is not worth proposing or measuring was cut short
// (then *cancelled is set). An item that holds nothing is worth proposing only when keepEmpty.
std::optional<FileWalker::Measurement> measureForProposal(const QString& path, qint64 minSize, bool keepEmpty,
                                                          bool* cancelled)
{
    const FileWalker::Measurement m = measurePhysical(SystemRoot::physical(path));
    *cancelled = m.cancelled;
    if (m.cancelled)
        return std::nullopt;
    if (m.bytes < minSize || (m.bytes == 0 && m.files == 0 && !keepEmpty))
        return std::nullopt;
    return m;
}

void scanWhole(const Cleaner::Target& target, const QString& path, const std::optional<QDateTime>& cutoff,
               QList<CleanupItem>& items)
{
    const std::optional<QDateTime> modified = Cleaner::modificationDate(path);
    // Changed since the cut-off itself: too new whatever it holds, so nothing inside it is looked at.
    if (cutoff && (isNewerThan(modified, *cutoff) || isNewerThan(newestDate(path, modified), *cutoff)))
        return;
    bool cancelled = false;
    const auto m = measureForProposal(path, target.minSize, false, &cancelled);
    if (!m)
        return;
    CleanupItem item;
    item.id = path;
    // A target's label may name a folder of the user's (a container's name): shown as text, as entries' are.
    item.label = target.label ? VisibleText::of(*target.label) : displayForm(path);
    item.detail = displayForm(path);
    item.path = path;
    item.size = m->bytes;
    item.count = std::max<qint64>(m->files, 1);
    item.modified = modified;
    item.requiresAdmin = target.requiresAdmin;
    items.append(item);
}

// The item of one entry of a children target, or nothing; false when the task was cancelled before
// the entry was judged to the end.
bool judgeEntry(const Cleaner::Target& target, const QString& entryPath, const QString& name, const QString& detail,
                const std::optional<QDateTime>& cutoff, std::optional<CleanupItem>* proposal)
{
    if (isCancelled())
        return false;
    const std::optional<QDateTime> modified = Cleaner::modificationDate(entryPath);
    // Changed since the cut-off itself: too new whatever it holds, so nothing inside it is looked at.
    if (cutoff && (isNewerThan(modified, *cutoff) || isNewerThan(newestDate(entryPath, modified), *cutoff)))
        return true;
    bool cancelled = false;
    const auto m = measureForProposal(entryPath, target.minSize, target.everyEntry, &cancelled);
    if (!m)
        return !cancelled;
    CleanupItem item;
    item.id = entryPath;
    item.label = VisibleText::of(name);
    item.detail = detail;
    item.path = entryPath;
    item.size = m->bytes;
    item.count = std::max<qint64>(m->files, 1);
    item.modified = modified;
    item.requiresAdmin = target.requiresAdmin;
    *proposal = std::move(item);
    return true;
}

// The entries of the folder that pass the cheap tests (names, never-touch list) are judged at once
// by the walk pool's threads; their items keep listing order. When the task is cancelled, the items
// of the entries judged before the first one left unjudged are kept, as a scan one entry after
// another would have found them.
void scanChildren(const Cleaner::Target& target, const QString& path, const std::optional<QDateTime>& cutoff,
                  const AppSettings::Snapshot& snapshot, QList<CleanupItem>& items)
{
    const std::optional<QStringList> names = listFolder(SystemRoot::physical(path));
    if (!names)
        return;
    const QString detail = target.label ? VisibleText::of(*target.label) : displayForm(path);
    struct Candidate {
        QString name;
        QString path;
        std::optional<CleanupItem> proposal;
        bool judged = false;
    };
    std::vector<Candidate> candidates;
    for (const QString& name : *names) {
        if (isCancelled())
            break;
        if (isNameExcluded(target, name))
            continue;
        const QString entryPath = childPath(path, name);
        if (snapshot.isProtected(entryPath))
            continue;
        candidates.push_back({name, entryPath, std::nullopt, false});
    }
    const std::stop_token token = currentStopToken();
    LeftOutDisks* const leftOut = LeftOutDisks::current();
    WalkPool::shared().forEach(candidates.size(), [&](std::size_t i) {
        // Pool threads see the scanning task's cancellation, and its list of disks left out, as their own
        // (its mount table they see through the pool).
        const detail::StopTokenScope scope(token);
        const LeftOutDisks::Scope leftOutScope(leftOut);
        Candidate& c = candidates[i];
        c.judged = judgeEntry(target, c.path, c.name, detail, cutoff, &c.proposal);
    });
    for (Candidate& c : candidates) {
        if (!c.judged)
            break;
        if (c.proposal)
            items.append(std::move(*c.proposal));
    }
}

std::optional<QDateTime> cutoffFor(const Cleaner::Target& target, const QDateTime& now)
{
    if (!target.olderThanDays)
        return std::nullopt;
    const int days = *target.olderThanDays;
    const QDateTime cutoff = now.addDays(-qint64(days));
    if (cutoff.isValid())
        return cutoff;
    // Beyond what dates can hold: everything is newer than a cut-off before all time, nothing after it.
    return days > 0 ? distantPast() : QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
}

} // namespace

namespace Cleaner {

QList<CleanupItem> scan(const QList<Target>& targets)
{
    return scan(targets, QDateTime::currentDateTime());
}

QList<CleanupItem> scan(const QList<Target>& targets, const QDateTime& now)
{
    // One mount table for every walk and probe of the scan.
    const Mounts::Table::Scope mountTable;
    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    QList<CleanupItem> items;
    for (const Target& target : targets) {
        if (isCancelled())
            break;
        const QString path = PathUtil::expand(target.path);
        if (path.isEmpty())
            continue;
        const bool whole = target.granularity.kind() == Granularity::Kind::Whole;
        // What the user keeps is never looked at, so it is never named as left out either. A children target
        // only makes items of its entries: one that holds a protected folder is skipped on its own.
        if (whole ? snapshot.isProtected(path) : snapshot.isExcluded(path))
            continue;
        // Existence follows a link at the path, onto a local disk only. Only a target seen absent (no such
        // name on the way, or a file where a folder should be) has nothing to offer; one whose path stopped
        // anywhere else (a folder above that may not be entered, a loop of links, an I/O error, a disk that
        // may not answer) is named to the analysis as a place left out.
        if (!followLocally(SystemRoot::physical(path)).reached())
            continue;
        const std::optional<QDateTime> cutoff = cutoffFor(target, now);
        if (whole)
            scanWhole(target, path, cutoff, items);
        else
            scanChildren(target, path, cutoff, snapshot, items);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.size > b.size; });
    return items;
}

Measurement measure(const QString& path)
{
    const FileWalker::Measurement m = measurePhysical(SystemRoot::physical(path));
    return {m.bytes, m.files};
}

std::optional<QDateTime> modificationDate(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || !lstatPhysical(SystemRoot::physical(path), &st))
        return std::nullopt;
    return modificationDateOf(st);
}

std::optional<QStringList> entryNames(const QString& path)
{
    return listFolder(SystemRoot::physical(path));
}

} // namespace Cleaner

namespace {

// Reports an item that did not go whole: the part that went, each place kept because another disk is
// mounted there (kept lines whatever else failed), and why the rest stayed when something failed. The item
// counts as removed when all else of it went; nothing of it going is no failure when all it held was kept.
void removedInPart(const CleanupItem& item, const QString& path, const QString& physical,
                   const FileWalker::Removal& removal, Cleaner::Outcome& outcome)
{
    const bool failed = RemovalVerdict::of(removal) == RemovalVerdict::Kind::Failed;
    if (removal.entries > 0) {
        outcome.log.append(u"Removed in part: "_s + displayForm(path) + u" ("_s + SizeFormatter::file(removal.bytes) +
                           u")"_s);
        outcome.freed = Totals::add(outcome.freed, removal.bytes);
        if (!failed)
            ++outcome.removed;
    }
    for (const QString& place : removal.kept) {
        const QString shown = displayForm(path + place.mid(physical.size()));
        outcome.log.append(u"Kept "_s + shown + u": another disk is mounted there"_s);
        outcome.kept.append(shown);
    }
    if (failed) {
        const QString reason = reasonFor(RemovalVerdict::error(removal));
        outcome.failures.append(item.label + u": "_s + reason);
        outcome.log.append(u"Failed: "_s + displayForm(path) + u" — "_s + reason);
    }
}

// Why the run stopped early: the user's Cancel, in `byUser`'s words, unless the run was stopped for another reason.
QString stopSentence(const QString& byUser)
{
    const QString note = RunStop::note();
    return note.isEmpty() ? byUser : note;
}

// Removes the items as deleteItems and emptyTrash say; fromTrash: each from the Trash folder that holds it.
Cleaner::Outcome removeItems(const QList<CleanupItem>& items, DeletionMode mode, const ExecutionContext& context,
                             bool fromTrash)
{
    // One mount table for every removal of the batch.
    const Mounts::Table::Scope mountTable;
    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    Cleaner::Outcome outcome;
    QStringList adminPaths;

    // With the never-touch list unknown, any item might be one the user protected: none is touched.
    if (snapshot.removalBlocker) {
        outcome.failures.append(*snapshot.removalBlocker);
        outcome.log.append(*snapshot.removalBlocker);
        return outcome;
    }

    // What the analysis did not look at holds what the run cannot take either: the result names it.
    outcome.leftOut = Cleaner::leftOutPlaces(context);

    auto fail = [&outcome](const CleanupItem& item, const QString& path, const QString& reason) {
        outcome.failures.append(item.label + u": "_s + reason);
        outcome.log.append(u"Failed: "_s + displayForm(path) + u" — "_s + reason);
    };

    const qsizetype count = items.size();
    for (qsizetype i = 0; i < count; ++i) {
        const CleanupItem& item = items[i];
        if (context.isCancelled()) {
            outcome.log.append(stopSentence(u"Cancelled by user."_s));
            break;
        }
        if (!item.path)
            continue;
        const QString& path = *item.path;
        context.progress(double(i) / double(count), item.label);

        if (snapshot.isProtected(path)) {
            outcome.log.append(u"Skipped (Never touch): "_s + displayForm(path));
            ++outcome.skipped;
            continue;
        }
        if (item.requiresAdmin) {
            adminPaths.append(path);
            continue;
        }
        // A relative path would be resolved against whatever the current folder happens to be.
        if (!path.startsWith(u'/')) {
            fail(item, path, u"not an absolute path"_s);
            continue;
        }
        const QString physical = SystemRoot::physical(path);
        // From the Trash, the item is reached from the Trash's own folder down without following a link,
        // whatever the path now leads to: nothing outside that Trash can be reached.
        std::optional<TrashFolders::OpenItem> trashed;
        if (fromTrash) {
            QString why;
            trashed = TrashFolders::openItem(physical, &why);
            if (!trashed) {
                fail(item, path, why);
                continue;
            }
        } else if (QString far; !itemExists(physical, &far)) {
            const int error = errno;
            if (!far.isEmpty())
                fail(item, path, far); // a disk that may not answer was mounted there since it was judged
            else if (error == ENOENT || error == ENOTDIR)
                outcome.log.append(u"Already gone: "_s + item.label);
            else
                fail(item, path, reasonFor(error)); // it may well exist: an unreadable item is no success
            continue;
        }

        if (mode == DeletionMode::Trash) {
            const Trash::Result moved = Trash::shared()->moveToTrash(physical);
            if (!moved.ok) {
                const QString reason = moved.error ? reasonFor(moved.error) : moved.message;
                fail(item, path, reason.isEmpty() ? u"could not be moved to the Trash"_s : reason);
                continue;
            }
            outcome.log.append(u"Moved to Trash: "_s + displayForm(path) + u" ("_s + SizeFormatter::file(item.size) +
                               u")"_s);
        } else {
            // Once started, an item is finished: cancellation is only looked at between items.
            const FileWalker::Removal removal =
                trashed ? FileWalker::removeTreeAt(trashed->folder.get(), trashed->name, physical)
                        : FileWalker::removeTree(physical);
            switch (RemovalVerdict::of(removal)) {
            case RemovalVerdict::Kind::Gone:
                outcome.log.append(u"Already gone: "_s + item.label); // vanished since it was looked at
                continue;
            case RemovalVerdict::Kind::Removed:
                break;
            case RemovalVerdict::Kind::RemovedInPart:
            case RemovalVerdict::Kind::Kept:
            case RemovalVerdict::Kind::Failed:
                // What is left keeps the item's record, with another disk mounted inside or a failure.
                removedInPart(item, path, physical, removal, outcome);
                continue;
            }
            outcome.log.append(u"Removed: "_s + displayForm(path) + u" ("_s + SizeFormatter::file(item.size) + u")"_s);
        }
        // An item that left the desktop's Trash takes its restore record with it.
        if (trashed)
            TrashFolders::forgetItem(*trashed);
        else
            TrashFolders::forgetItem(physical);
        ++outcome.removed;
        outcome.freed = Totals::add(outcome.freed, item.size);
    }

    if (!adminPaths.isEmpty() && !context.isCancelled()) {
        context.progress(0.9, u"Administrator items"_s);
        const PrivilegeBroker::RemovalResult removal = PrivilegeBroker::shared()->remove(adminPaths);
        outcome.log.append(
            u"Administrator: removed %1 items, %2"_s.arg(removal.removed).arg(SizeFormatter::file(removal.freed)));
        for (const QString& error : removal.errors) {
            // A place the helper kept because another disk is mounted there is no failure of its own: the
            // result names it.
            if (const std::optional<QString> place = FileWalker::keptPlace(error)) {
                const QString shown = displayForm(SystemRoot::logical(*place));
                outcome.kept.append(shown);
                outcome.log.append(u"Kept "_s + shown + u": another disk is mounted there"_s);
                continue;
            }
            outcome.failures.append(error);
            outcome.log.append(u"Failed: "_s + error);
        }
        outcome.removed += removal.removed;
        outcome.freed = Totals::add(outcome.freed, removal.freed);
    }
    context.progress(1.0, std::nullopt);
    return outcome;
}

} // namespace

namespace Cleaner {

Outcome deleteItems(const QList<CleanupItem>& items, DeletionMode mode, const ExecutionContext& context)
{
    return removeItems(items, mode, context, false);
}

Outcome emptyTrash(const QList<CleanupItem>& items, const ExecutionContext& context)
{
    return removeItems(items, DeletionMode::Permanent, context, true);
}

TaskResult result(const Outcome& outcome, DeletionMode mode, const QString& noun, const ExecutionContext& context)
{
    TaskResult r;
    if (context.isCancelled() && outcome.removed == 0) {
        r.success = false;
        r.details = u"Cancelled"_s;
        r.cancelled = true;
        return r;
    }
    const qint64 failed = outcome.failures.size();
    const QString verb = mode == DeletionMode::Trash ? u"Moved to Trash"_s : u"Removed"_s;
    r.log = outcome.log;
    // A few places are named one a line, the rest counted.
    for (const QString& line : LeftOutDisks::namedLines(outcome.leftOut))
        r.log.append(u"Left out: "_s + line);
    r.leftOut = outcome.leftOut;
    r.failures = failed;
    // Sentences follow one another whatever punctuation a failure's own text ends with.
    const auto add = [&r](const QString& sentence) {
        r.details += (r.details.isEmpty() || r.details.endsWith(u'.') ? u" "_s : u". "_s) + sentence;
    };
    if (outcome.removed > 0) {
        r.details = u"%1 %2 %3 (%4)."_s.arg(verb).arg(outcome.removed).arg(noun, SizeFormatter::file(outcome.freed));
        if (failed > 0)
            add(u"%1 item(s) could not be removed."_s.arg(failed));
        if (!outcome.kept.isEmpty())
            add(keptNote(outcome.kept));
        if (!outcome.leftOut.isEmpty())
            add(leftOutNote(outcome.leftOut));
        if (outcome.skipped > 0)
            add(neverTouchNote(outcome.skipped));
        if (context.isCancelled())
            add(stopSentence(u"Stopped by user."_s));
        r.success = failed == 0;
        r.filesProcessed = outcome.removed;
        r.spaceRecovered = outcome.freed;
        return r;
    }
    if (failed > 0) {
        // Items that went in part before something failed: what went is said, never "could not remove any".
        if (outcome.freed > 0)
            r.details = u"Removed part of the %1 (%2). %3 item(s) could not be removed: %4"_s.arg(
                noun, SizeFormatter::file(outcome.freed), QString::number(failed), outcome.failures.first());
        else
            r.details = u"Could not remove any "_s + noun + u": "_s + outcome.failures.first();
        if (!outcome.kept.isEmpty())
            add(keptNote(outcome.kept));
        if (!outcome.leftOut.isEmpty())
            add(leftOutNote(outcome.leftOut));
        if (outcome.skipped > 0)
            add(neverTouchNote(outcome.skipped));
        r.success = false;
        r.spaceRecovered = outcome.freed;
        return r;
    }
    // Nothing went wrong, yet nothing is clean: an item is another disk's mount point, the user's own list kept
    // every chosen item, or a place that may hold items (a folder on a disk that may not answer, a Trash that
    // cannot be used) was left out.
    if (!outcome.kept.isEmpty() || !outcome.leftOut.isEmpty() || outcome.skipped > 0) {
        QStringList parts;
        if (!outcome.kept.isEmpty())
            parts.append(keptNote(outcome.kept));
        if (!outcome.leftOut.isEmpty())
            parts.append(leftOutLines(outcome.leftOut));
        if (outcome.skipped > 0)
            parts.append(neverTouchNote(outcome.skipped));
        r.details = u"Nothing removed: "_s + parts.join(u' ');
        // The items chosen are all still there because another disk is mounted on them: the run did not do
        // what it was asked, whichever side removed them.
        r.success = outcome.kept.isEmpty();
        return r;
    }
    r.details = u"Nothing to remove: "_s + noun + u" already clean."_s;
    r.success = true;
    return r;
}

QString keptNote(const QStringList& kept)
{
    if (kept.isEmpty())
        return {};
    if (kept.size() == 1)
        return u"Kept %1: another disk is mounted there."_s.arg(kept.first());
    return u"Kept %1 and %2 more place(s) where another disk is mounted."_s.arg(kept.first()).arg(kept.size() - 1);
}

QList<LeftOutPlace> leftOutPlaces(const ExecutionContext& context)
{
    return context.analysis ? context.analysis->leftOut : QList<LeftOutPlace>{};
}

QStringList leftOut(const ExecutionContext& context)
{
    QStringList lines;
    for (const LeftOutPlace& place : leftOutPlaces(context))
        lines.append(place.line());
    return lines;
}

QString leftOutNote(const QList<LeftOutPlace>& leftOut)
{
    return leftOut.isEmpty() ? QString() : u"Left out: "_s + leftOutLines(leftOut);
}

void nameLeftOut(TaskResult& result, const QList<LeftOutPlace>& leftOut)
{
    // What the result carries already, or its log names, is named.
    QList<LeftOutPlace> unnamed;
    for (const LeftOutPlace& place : leftOut) {
        const bool carried = std::any_of(result.leftOut.cbegin(), result.leftOut.cend(),
                                         [&place](const LeftOutPlace& p) { return p.place == place.place; });
        if (!carried && !result.log.contains(u"Left out: "_s + place.line()))
            LeftOutDisks::merge(unnamed, {place});
    }
    LeftOutDisks::merge(result.leftOut, leftOut);
    if (unnamed.isEmpty())
        return;
    for (const QString& line : LeftOutDisks::namedLines(unnamed))
        result.log.append(u"Left out: "_s + line);
    const QString note = leftOutNote(unnamed);
    result.details = result.details.isEmpty()        ? note
                     : result.details.endsWith(u'.') ? result.details + u' ' + note
                                                     : result.details + u". "_s + note;
}

void nameLeftOut(TaskResult& result, const QStringList& leftOut)
{
    QList<LeftOutPlace> places;
    for (const QString& line : leftOut)
        places.append(LeftOutPlace{line, {}, line});
    nameLeftOut(result, places);
}

QString neverTouchNote(qint64 skipped)
{
    return u"%1 item(s) skipped because they are on your never-touch list."_s.arg(skipped);
}

} // namespace Cleaner

namespace CacheExclusions {

const QSet<QString>& alwaysKeep()
{
    static const QSet<QString> names = {
        u"com.apple.bird"_s,
        u"CloudKit"_s,
        u"com.apple.CloudKit"_s,
        u"com.apple.iCloudHelper"_s,
        u"com.apple.akd"_s,
        u"com.apple.appstore"_s,
        u"com.apple.appstored"_s,
        u"com.apple.commerce"_s,
        u"com.apple.nsurlsessiond"_s,
        u"com.apple.Safari"_s,
        u"com.apple.WebKit.Networking"_s,
        u"JetBrains"_s,
        u"org.swift.swiftpm"_s,
        u"Homebrew"_s,
        u"pip"_s,
        u"com.apple.dt.Xcode"_s,
        u"com.apple.iconservices.store"_s,
        u"com.apple.iconservices"_s,
        u"GeoServices"_s,
        u"com.apple.passd"_s,
        u"com.apple.Music"_s,
        u"com.apple.TV"_s,
        u"com.apple.podcasts"_s,
        u"com.apple.parsecd"_s,
        u"com.apple.assistant"_s,
        u"com.apple.Spotlight"_s,
        u"com.apple.metadata"_s,
        u"com.apple.finder"_s,
        u"com.apple.FontRegistry"_s,
    };
    return names;
}

} // namespace CacheExclusions
} // namespace quillar
