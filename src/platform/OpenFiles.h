#pragma once

// Where an open file or folder lies and which mount it was reached through, as the kernel tells it:
// what a removal compares to keep to the disk of the item it removes.

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "platform/MountTable.h"

namespace quillar::OpenFiles {

// The physical path of the open file or folder fd, as the kernel names it (/proc/self/fd); nothing when
// it cannot say: no /proc, or the file is no longer reachable by a path.
std::optional<QString> physicalPath(int fd);

// The kernel's id of the mount through which fd was opened (statx's mount id, else the mnt_id of
// /proc/self/fdinfo); nothing when neither tells. Unlike the device number it sets a bind mount of a
// folder of the same disk apart.
std::optional<quint64> mountId(int fd);

// The physical path of the open file or folder fd as the kernel's bytes; nothing as physicalPath().
std::optional<QByteArray> physicalBytes(int fd);

// The physical path of the entry `name` of the open folder folderFd; nothing when the folder's is unknown.
std::optional<QByteArray> entryPath(int folderFd, const QByteArray& name);

// The mounts of a mount table made on the entry `name` of the open folder folderFd or anywhere below it,
// that on the entry first, found by path alone: nothing on them is looked at. entry, when given,
// receives the entry's physical path, empty when the folder's path is unknown (and then no mount is
// found).
QList<Mounts::Point> mountsAtOrBelow(const Mounts::Table& table, int folderFd, const QByteArray& name,
                                     QByteArray* entry = nullptr);

} // namespace quillar::OpenFiles
