#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillar {

namespace FileWalker {
class Entry;
}

// Where the user's Trash folders are. What the user trashed lies in three kinds of folder: ~/.Trash, a
// Mac's own; files/ of the freedesktop home trash (<XDG data folder>/Trash), where Trash::moveToTrash
// puts items from the home folder's disk; and files/ of the user's Trash at the top of every other
// disk, where it puts items from that disk. A freedesktop trash keeps each item's restore record as
// info/<name>.trashinfo. Paths are physical: they are made by the stand-ins and never mapped through the
// system root.
namespace TrashFolders {

// The freedesktop home trash, <XDG data folder>/Trash; empty when there is no data folder.
QString freedesktopRoot();

// The folders whose entries are the user's trashed items on the home folder's disk: ~/.Trash, then
// files/ of the freedesktop home trash. Listed whether they exist or not; one that is a link to a
// folder is listed as the folder it leads to, and a folder met twice is listed once.
QStringList itemFolders();

// The user's own Trash at the top of a disk: <top>/.Trash/<uid>, or <top>/.Trash-<uid>.
struct DiskTrash {
    QString root;       // the trash folder, holding files/ and info/
    QString mountPoint; // the top of its disk
};

// The user's Trash folders at the tops of the local disks (Mounts::list) that exist: <top>/.Trash/<uid>
// when <top>/.Trash is a shared trash folder (isSharedTrashFolder), and <top>/.Trash-<uid>; each a
// real folder the user owns, listed once, in mount order, the home trash left out. Looks at the top of
// every such disk: only Empty Trash asks.
QList<DiskTrash> diskTrashes();

// Whether the status of <top>/.Trash (a link not followed) makes it a folder every user may keep a
// Trash in: a real folder with the sticky bit, so that no user can remove another's trash.
bool isSharedTrashFolder(const struct stat& status);

// The freedesktop trash (the home trash or a disk's) whose files/ folder holds the item at the physical
// path, found from the item's own place; empty when it is in none. Looks only at the item's folder and
// the folders above it.
QString trashHolding(const QString& physicalPath);

// After the item at the physical path left the Trash (removed for good, or moved away): when it was an
// entry of files/ of a freedesktop trash (the home trash or a disk's), its restore record
// info/<name>.trashinfo goes too. Nothing else is touched.
void forgetItem(const QString& physicalPath);

// Removes the restore records of the freedesktop trash at trashRoot whose item is no longer in its
// files/ folder and which were written before `before` (a record newer than that may belong to a move
// still under way, which writes the record first). The number removed.
int clearOrphanRecords(const QString& trashRoot, const struct timespec& before);

// Tells a walk which folders hold the user's Trash: ~/.Trash and the whole freedesktop home trash,
// whatever path the walk reaches them by, and the user's Trash at the top of every disk the walk enters
// (where the device changes, or at a root that is a mount's top). Looks at nothing outside the walk but
// the two home trash folders. Made once per walk; its questions are thread-safe.
class WalkGuard {
public:
    WalkGuard();

    // Whether the entry is one of those folders. Only entries with one of their names are stat'ed.
    bool isTrash(const FileWalker::Entry& entry) const;

private:
    struct Folder {
        QByteArray name;
        dev_t device = 0;
        ino_t inode = 0;
    };
    QList<Folder> m_folders;
    QByteArray m_uid;
    QByteArray m_diskTrashName; // .Trash-<uid>
};

} // namespace TrashFolders
} // namespace quillar
