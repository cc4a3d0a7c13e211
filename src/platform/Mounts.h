#pragma once

#include <optional>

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

// The mounted file systems that can hold the user's files, in mount order: kernel and pseudo file
// systems (proc, sysfs, cgroup, devpts, autofs triggers, ...) are left out. Read anew at each call;
// empty when the mount table cannot be read.
QList<Mount> list();

// The mount table as the kernel writes /proc/self/mountinfo, pseudo file systems left out. Lines it
// cannot read are skipped.
QList<Mount> parseMountInfo(QByteArrayView text);

// Whether a file system of this type never holds the user's files.
bool isPseudoFileSystem(QByteArrayView type);

// Test support: list() answers this list instead of the machine's while it is set; nothing clears it.
void setListForTesting(std::optional<QList<Mount>> mounts);

} // namespace quillar::Mounts
