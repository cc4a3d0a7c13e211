#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace quillar::Mounts {

// One mounted file system.
struct Mount {
    QString mountPoint; // physical path of its top folder
    QString type;       // "ext4", "tmpfs", "vfat", ...

    bool operator==(const Mount&) const = default;
};

// The local disks, in mount order: the mounted file systems that hold the user's files on this
// machine. Left out are kernel and pseudo file systems (proc, sysfs, cgroup, devpts, ...); network and
// FUSE file systems, whose top can block on a server that is gone or wake one; and whatever is mounted
// on or below an autofs mount point, which looking at would mount. From the table of the scan open on
// this thread (Table::current); empty when the mount table cannot be read.
QList<Mount> list();

// The local disks of a mount table as the kernel writes /proc/self/mountinfo, left out as list()
// leaves them out. Lines it cannot read are skipped.
QList<Mount> parseMountInfo(QByteArrayView text);

// Whether a file system of this type never holds the user's files.
bool isPseudoFileSystem(QByteArrayView type);

// Whether a file system of this type is a network or FUSE one: nfs, nfs4, cifs, smb3, smbfs, ncpfs, afs,
// ceph, glusterfs, 9p, davfs, lustre, gpfs, beegfs, virtiofs, fuse and every fuse.<name> (fuseblk, a disk
// of the machine's own read through FUSE, is none).
bool isRemoteFileSystem(QByteArrayView type);

// The file system that holds a path, as the mount table says.
struct Holder {
    Mount mount;
    QByteArray path; // the mount point's bytes, as the kernel gives them
    int id = -1;     // the kernel's mount id
    // Mounted on or below an autofs mount point: looking at it would mount it, or keep it mounted.
    bool automounted = false;

    // Whether looking at a path on it can wait on a server or a program, or mount a disk: it is a network
    // or FUSE file system (isRemoteFileSystem), or an automount. These are the disks list() leaves out
    // for that reason.
    bool mayWait() const;

    bool operator==(const Holder&) const = default;
};

// The file system of a mount table (as /proc/self/mountinfo writes it) that a physical path (absolute,
// with no link, "." or ".." in it) lies on: of the mounts made on the path or on a folder above it, the
// last, which hides those before it. Looks at no file. Nothing for a relative path or a table without
// its root.
std::optional<Holder> holderOf(QByteArrayView mountInfo, const QString& physicalPath);

// A mount made on a folder, as one line of the mount table gives it.
struct Point {
    QString mountPoint; // physical path of the folder it is mounted on
    QString type;
    int id = -1; // the kernel's mount id (the first field of the line), as statx's stx_mnt_id gives it
    // Looking at it can wait on a server or a program, or mount a disk (Holder::mayWait).
    bool mayWait = false;
    QByteArray path; // the mount point's bytes, as the kernel gives them: what a walk compares

    bool operator==(const Point&) const = default;
};

// The mounts of a mount table (as /proc/self/mountinfo writes it) made strictly below a physical folder
// (absolute, with no link, "." or ".." in it), in the table's order; a bind mount of a folder of the same
// disk included. Looks at no file. What a walk or a removal of that folder must not enter without
// knowing it.
QList<Point> pointsBelow(QByteArrayView mountInfo, const QString& physicalFolder);

// Test support: list() answers this list instead of the machine's while it is set; nothing clears it.
void setListForTesting(std::optional<QList<Mount>> mounts);

} // namespace quillar::Mounts
