/*
 * Lists one folder's subfolders for the chooser without entering any disk the mount table marks as
 * one that may not answer. The folder is first resolved through LocalLinks::followPath, and the
 * function stops with an error on a far disk, a failed lookup or a non-folder. FileWalker then
 * walks one level, keeping directories and links that resolve to directories, and the walk's
 * left-out mount points are added as far-disk rows. The result is sorted by name with a numeric,
 * case-insensitive collator.
 */
#include "ui/settings/FolderChooserListing.h"

#include <algorithm>

#include <sys/stat.h>

#include <QCollator>
#include <QFile>
#include <QObject>

#include "platform/FileWalker.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar::FolderChooserListing {

namespace {

// Avoids a doubled slash at the root: "/" and "a" give "/a", while "/x" and "a" give "/x/a".
QString joined(const QString& folder, const QString& name)
{
    return (folder.endsWith(u'/') ? folder : folder + u'/') + name;
}

} // namespace

Listing list(const QString& folder, const std::function<bool()>& cancelled)
{
    Listing listing;
    listing.folder = folder;
    const LocalLinks::Reach at = LocalLinks::followPath(folder);
    // A far disk on the way sets both farDisk and error; the chooser reads that pair as "not
    // listed, but choosable".
    if (!at.notChecked.isEmpty()) {
        listing.farDisk = at.notChecked;
        listing.error = QObject::tr("Not opened: %1.").arg(at.notChecked);
        return listing;
    }
    if (!at.reached()) {
        // A failed lookup with no error code is reported as a missing folder.
        listing.error = UserFile::errorText(at.error == 0 ? ENOENT : at.error);
        return listing;
    }
    if (!S_ISDIR(at.status.st_mode)) {
        listing.error = QObject::tr("It is not a folder.");
        return listing;
    }

    FileWalker::WalkOptions options;
    options.maxDepth = 1;
    options.cancel = cancelled;
    int rootError = 0;
    // The walk runs on the resolved path. Rows still use the path as asked, so they keep the
    // user's spelling of it.
    const QString physical = QFile::decodeName(at.path);
    // The folder itself, when it cannot be opened or read to its end; an entry that cannot be looked at is
    // simply not shown.
    const QString physicalFolder = physical.endsWith(u'/') ? physical : physical + u'/';
    // Records only errors on the folder itself, whether spelled with or without a trailing slash.
    options.onError = [&](const QString& path, int error) {
        if (path == physical || path == physicalFolder)
            rootError = error;
    };
    const FileWalker::WalkResult walk = FileWalker::walk(
        physical,
        [&](const FileWalker::Entry& entry) {
            const QString name = entry.fileName();
            // Hidden entries give no row.
            if (name.startsWith(u'.'))
                return FileWalker::Visit::SkipChildren;
            if (entry.type() == FileWalker::EntryType::Directory) {
                listing.folders.append({name, joined(folder, name), {}});
            } else if (entry.type() == FileWalker::EntryType::Symlink) {
                // Where the link leads is found one name at a time, each in the mount table first.
                const LocalLinks::Reach target = LocalLinks::follow(at.path, name);
                if (!target.notChecked.isEmpty())
                    listing.folders.append({name, joined(folder, name), target.notChecked});
                else if (target.reached() && S_ISDIR(target.status.st_mode))
                    listing.folders.append({name, joined(folder, name), {}});
            }
            return FileWalker::Visit::SkipChildren;
        },
        options);
    // A failure on the folder itself discards any rows gathered so far.
    if (rootError != 0) {
        listing.error = UserFile::errorText(rootError);
        return listing;
    }
    // The disks mounted here that may not answer: known by their place in the mount table alone.
    for (const Mounts::Point& point : walk.leftOut) {
        // The row is named after the mount point's last component, so "/Volumes/Share" becomes
        // "Share".
        const QString name = point.mountPoint.mid(point.mountPoint.lastIndexOf(u'/') + 1);
        if (!name.startsWith(u'.'))
            listing.folders.append({name, joined(folder, name), LeftOutDisks::why(point)});
    }
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode sorts "disk2" before "disk10", and case is ignored.
    std::sort(listing.folders.begin(), listing.folders.end(),
              [&](const Folder& a, const Folder& b) { return collator.compare(a.name, b.name) < 0; });
    return listing;
}

} // namespace quillar::FolderChooserListing
