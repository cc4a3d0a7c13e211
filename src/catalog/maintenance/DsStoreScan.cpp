/*
 * Walks the tree below a root and collects each regular file named .DS_Store as a one-file cleanup
 * item, labelled by its abbreviated parent folder. The walk runs on the physical form of the root,
 * and each found path is turned back into its logical form before the never-touch list is checked.
 * Heavy folders and Trash folders are not entered at all. The walk stops when the task is
 * cancelled, when too many entries have been seen, or when enough items are held.
 */
#include "catalog/maintenance/DsStoreScan.h"

#include <algorithm>

#include "core/concurrency/Detached.h"
#include "core/settings/AppSettings.h"
#include "platform/FileWalker.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/TrashFolders.h"

using namespace Qt::StringLiterals;

namespace quillar::MaintenanceTasks {

namespace {

// Heavy folders whose insides hold no view settings worth removing: generated trees, repositories,
// photo libraries and application bundles.
bool isSkippedAnywhere(const QString& name)
{
    return name == u"node_modules"_s || name == u".git"_s || name == u".build"_s || name == u"DerivedData"_s ||
           name.endsWith(u".photoslibrary"_s) || name.endsWith(u".app"_s);
}

} // namespace

QList<CleanupItem> scanDsStore(const QString& root, const DsStoreLimits& limits)
{
    QList<CleanupItem> items;
    // Clamped to at least 1, so the modulo below never divides by zero: an interval of 0 or less
    // checks for cancellation at every entry.
    const qint64 interval = std::max<qint64>(limits.cancelCheckInterval, 1);
    qint64 seen = 0;
    const TrashFolders::WalkGuard trash;
    // Read once before the walk, so every file is judged against the same never-touch list.
    const AppSettings::Snapshot snapshot = AppSettings::snapshot();

    FileWalker::walk(SystemRoot::physical(root), [&](const FileWalker::Entry& entry) {
        ++seen;
        if (seen % interval == 0 && isCancelled())
            return FileWalker::Visit::Stop;
        // The entry is counted before this check, so with maxEntries at 400000 it is the 400001st
        // entry that stops the walk.
        if (seen > limits.maxEntries)
            return FileWalker::Visit::Stop;

        const QString name = entry.fileName();
        if (entry.depth() == 1 && (name == u"Library"_s || name == u".Trash"_s))
            return FileWalker::Visit::SkipChildren;
        if (isSkippedAnywhere(name) || trash.isTrash(entry))
            return FileWalker::Visit::SkipChildren;
        // Only Finder's own files: a folder or link that happens to carry the name is never offered.
        if (name != u".DS_Store"_s || entry.type() != FileWalker::EntryType::RegularFile)
            return FileWalker::Visit::Continue;

        const QString path = SystemRoot::logical(entry.path());
        if (snapshot.isProtected(path))
            return FileWalker::Visit::Continue;
        // A file at "/.DS_Store" has its slash at index 0, so its label becomes "/" rather than an
        // empty folder name.
        const qsizetype slash = path.lastIndexOf(u'/');
        CleanupItem item;
        item.id = path;
        item.label = PathUtil::abbreviate(slash > 0 ? path.left(slash) : u"/"_s);
        item.path = path;
        const struct stat* st = entry.stat();
        // Size is the space on disk rather than the file length: st_blocks counts 512-byte units,
        // so 8 blocks give 4096 bytes. An entry without stat data counts 0.
        item.size = st ? qint64(st->st_blocks) * 512 : 0;
        item.count = 1;
        items.append(item);
        // The item just appended counts, so the walk stops the moment maxItems files are held.
        return items.size() >= limits.maxItems ? FileWalker::Visit::Stop : FileWalker::Visit::Continue;
    });
    return items;
}

} // namespace quillar::MaintenanceTasks
