#pragma once

// Where an open file or folder lies and which mount it was reached through, as the kernel tells it:
// what a removal compares to keep to the disk of the item it removes.

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "platform/Mounts.h"

namespace quillar::OpenFiles {

// The physical path of the open file or folder fd, as the kernel names it (/proc/self/fd); nothing when
// it cannot say: no /proc, or the file is no longer reachable by a path.
std::optional<QString> physicalPath(int fd);

// The kernel's id of the mount through which fd was opened (statx's mount id, else the mnt_id of
// /proc/self/fdinfo); nothing when neither tells. Unlike the device number it sets a bind mount of a
// folder of the same disk apart.
std::optional<quint64> mountId(int fd);

// The mounts of a mount table (as /proc/self/mountinfo writes it) made on the entry `name` of the open
// folder folderFd or anywhere below it, found by path alone: nothing on them is looked at. entryPath,
// when given, receives the entry's physical path, empty when the folder's path is unknown (and then no
// mount is found).
QList<Mounts::Point> mountsAtOrBelow(QByteArrayView mountInfo, int folderFd, const QByteArray& name,
                                     QString* entryPath = nullptr);

} // namespace quillar::OpenFiles
