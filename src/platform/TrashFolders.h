#pragma once

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/UniqueFd.h"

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

// A Trash that cannot be used while something is in it: its folder of items (files/ of a freedesktop
// trash, or ~/.Trash) has an entry, or stands there as something that cannot be looked into without
// following a link or that cannot be read. Looking never follows a link.
struct LeftOut {
    QString root;       // the Trash's own folder: ~/.Trash, the home trash, or a disk's trash
    QString mountPoint; // the top of its disk for a disk's trash; empty for the home folder's
    QString why;        // a sentence naming the folder at fault and why: "the Trash cannot be used (...)"

    bool operator==(const LeftOut&) const = default;
};

// The folders whose entries are the user's trashed items on the home folder's disk: ~/.Trash, then
// files/ of the freedesktop home trash. Each is listed when it does not exist yet or is one of the user's
// own Trash folders (ownFolderFault, with files/ and info/ real folders of the user's on the home trash's
// disk); the home trash itself may be reached through links in the home folder, as the move reaches it.
// A ~/.Trash that is a link is listed only when it leads to files/ of the home trash, and then once, as
// that folder: emptying a link that leads anywhere else would remove what lies there, so such a link is
// left out (it is not followed to see whether it holds anything).
// Each of the two that cannot be used while something is in it (LeftOut) is added to leftOut when given.
QStringList itemFolders(QList<LeftOut>* leftOut = nullptr);

// The user's own Trash at the top of a disk: <top>/.Trash/<uid>, or <top>/.Trash-<uid>.
struct DiskTrash {
    QString root;       // the trash folder, holding files/ and info/
    QString mountPoint; // the top of its disk
};

// The user's Trash folders at the tops of the local disks (Mounts::list) that exist: <top>/.Trash/<uid>
// when <top>/.Trash is a shared trash folder (isSharedTrashFolder), and <top>/.Trash-<uid>; each a
// real folder of the user's (ownFolderFault) on that disk, whose files/ and info/ are, when they exist,
// real folders of the user's on that disk too; listed once, in mount order, the home trash left out.
// Each of those that exists but cannot be used while something is in it is added to leftOut when given.
// Looks at the top of every such disk: only Empty Trash asks.
QList<DiskTrash> diskTrashes(QList<LeftOut>* leftOut = nullptr);

// Why the open Trash folder of this status (a link not followed) cannot be the user's own: "not a
// folder", "someone else's folder", "other users can write to it" (a write bit for others, or for a
// group other than the user's own), "other users can write to it (ACL)" (its access list lets another
// user or group write, or its default list would let them write to what is made in it), or that its
// access list cannot be read; empty when it is a real folder the user owns that only the user may write
// to. The move and Empty Trash both judge by it. The shared <top>/.Trash is not judged by this: it is
// everybody's (isSharedTrashFolder).
QString ownFolderFault(int folder, const struct stat& status);

// Whether the status of <top>/.Trash (a link not followed) makes it a folder every user may keep a
// Trash in: a real folder with the sticky bit, so that no user can remove another's trash.
bool isSharedTrashFolder(const struct stat& status);

// The freedesktop trash (the home trash or a disk's) whose files/ folder holds the item at the physical
// path, found from the item's own place; empty when it is in none. Looks only at the item's folder and
// the folders above it.
QString trashHolding(const QString& physicalPath);

// An entry of one of the user's Trash folders, with that folder opened for its removal.
struct OpenItem {
    UniqueFd folder;   // the folder that holds the item: files/ of a freedesktop trash, ~/.Trash, or a
                       // volume's .Trashes/<uid>
    UniqueFd info;     // info/ of a freedesktop trash, when it has one
    QByteArray name;   // the item's name in folder
    QString trashRoot; // the freedesktop trash holding files/ and info/; empty for the others
};

// Opens the Trash folder that holds the item at the physical path, as Empty Trash removes it: the path
// names an entry of ~/.Trash, of files/ of the home trash or of a disk's Trash (<top>/.Trash-<uid> or
// <top>/.Trash/<uid>, <top> the top of its disk), or of a volume's <volume>/.Trashes/<uid>. The folders
// down to the Trash's own folder are opened as the move opens them; from there down every folder is
// opened without following a link and must be a real folder of the user's (ownFolderFault) on the
// Trash's disk, so that what is removed relative to `folder` lies inside that Trash whatever was swapped
// in since the path was listed. Nothing, with why set to a sentence naming the folder at fault, when the
// path names no entry of such a folder or the folder cannot be used.
std::optional<OpenItem> openItem(const QString& physicalPath, QString* why = nullptr);

// Whether the folder at the physical path is one of the folders of trashed items that openItem opens, and
// can be opened so now.
bool isItemFolder(const QString& physicalFolder);

// After the item at the physical path left the Trash (removed for good, or moved away): when it was an
// entry of files/ of a freedesktop trash (the home trash or a disk's), its restore record
// info/<name>.trashinfo goes too, removed from info/ opened as openItem opens it. Nothing else is touched.
void forgetItem(const QString& physicalPath);

// The same for an item opened by openItem and removed from its folder: its record goes from the same
// open info/, when the trash has one.
void forgetItem(const OpenItem& item);

// A restore record must be at least this old when a run starts for clearOrphanRecords to take it:
// another tool's move writes its record before it renames its item, and file times can be coarse (two
// seconds on FAT).
constexpr int kOrphanRecordMarginSeconds = 60;

// Removes the restore records of the freedesktop trash at trashRoot whose item is no longer in its
// files/ folder and which were written kOrphanRecordMarginSeconds or more before runStarted; younger
// ones wait for the next run. The trash is opened as openItem opens it; an item on which a disk that may
// not answer is mounted (as the mount table says) is never looked at, and its record stays. The number
// removed.
int clearOrphanRecords(const QString& trashRoot, const struct timespec& runStarted);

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
