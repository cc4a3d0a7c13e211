#pragma once

// The tree removal the root helper relies on: it never follows a link below the item it removes, never
// leaves the item's disk, and openDirectoryNoFollow opens the folder it starts from without following a
// link on the way.

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/FileWalker.h"

namespace quillar::FileWalker {

// One entry that removeTree could not remove, or a folder it could not open.
struct RemovalError {
    QString path;
    int error = 0; // errno
};

struct Removal {
    // The item itself no longer exists because this call removed it.
    bool removed = false;
    // Allocated bytes of the regular files removed (the item's own when it is not a folder); a link
    // adds nothing.
    qint64 bytes = 0;
    // Entries removed, the item itself included.
    qint64 entries = 0;
    // The item's type before removal; nothing when it did not exist or could not be read.
    std::optional<EntryType> rootType;
    QList<RemovalError> errors;
    // Mount points met inside the item (display paths), each kept with all below it and the item's folders
    // that hold it, as `rm --one-file-system` keeps them; what else the item held is removed. Only the
    // item itself when it is a mount point: then nothing is removed.
    QStringList kept;
    bool cancelled = false;
};

// Removes the item at path, a folder with everything inside it, a link as a link (its target is never
// touched). Folders inside are opened with O_NOFOLLOW relative to their parent, so a folder swapped
// for a link during the removal only costs that link. The folders leading to path are opened the
// ordinary way, once the mount table says none is a disk that may not answer (else nothing is touched
// and the error is EREMOTE); callers that must not follow links there use openDirectoryNoFollow +
// removeTreeAt.
// Nothing on another disk is removed: a mount point the mount table names inside the item (read once,
// by path, so that a disk that never answers is not touched) is kept without a look at it, and so is a
// folder reached through another mount than the item's (one mounted since, or a bind mount of a folder
// of the same disk, which the device number does not tell).
Removal removeTree(const QString& path, const CancelCheck& cancel = {});

// Removes the entry `name` of the open folder folderFd. displayPath names the entry in errors.
Removal removeTreeAt(int folderFd, const QByteArray& name, const QString& displayPath, const CancelCheck& cancel = {});

// The line by which a removal as root reports a place it kept inside the item `name` (its kept entry):
// "<name>: kept <place>: another disk is mounted there". The item counts as removed when anything else
// of it went; isKeptLine tells such a line from an error.
QString keptLine(const QString& name, const QString& place);
bool isKeptLine(const QString& line);
// The place a kept line names; nothing for any other line.
std::optional<QString> keptPlace(const QString& line);

// Opens the folder at an absolute path one component at a time from "/", refusing to follow a link
// anywhere on the way (O_NOFOLLOW | O_DIRECTORY on each step). Returns the fd (O_CLOEXEC), or -1 with
// errno set: ELOOP or ENOTDIR when a component is a link or not a folder.
int openDirectoryNoFollow(const QString& absolutePath);

} // namespace quillar::FileWalker
