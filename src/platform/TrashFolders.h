#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillar {

namespace FileWalker {
class Entry;
}

// Where the user's Trash is on the home volume. What the user trashed lies in two kinds of folder:
// ~/.Trash, a Mac's own, and files/ of the freedesktop home trash (<XDG data folder>/Trash), where
// Trash::moveToTrash puts items and keeps each one's restore record as info/<name>.trashinfo. Paths are
// physical: they are made by the stand-ins and never mapped through the system root.
namespace TrashFolders {

// The freedesktop home trash, <XDG data folder>/Trash; empty when there is no data folder.
QString freedesktopRoot();

// The folders whose entries are the user's trashed items: ~/.Trash, then files/ of the freedesktop
// home trash. Listed whether they exist or not; one that is a link to a folder is listed as the folder
// it leads to, and a folder met twice is listed once.
QStringList itemFolders();

// After the item at the physical path left the Trash (removed for good, or moved away): when it was an
// entry of the freedesktop trash's files/, its restore record info/<name>.trashinfo goes too. Nothing
// else is touched.
void forgetItem(const QString& physicalPath);

// Tells a walk below the home folder which folders hold the user's Trash: ~/.Trash and the whole
// freedesktop home trash, whatever path the walk reaches them by. Made once per walk; its questions
// are thread-safe.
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
};

} // namespace TrashFolders
} // namespace quillar
