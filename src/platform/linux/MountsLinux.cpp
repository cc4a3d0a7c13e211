#include "platform/Mounts.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <QFile>

#include "platform/MountTable.h"

namespace quillar::Mounts {

namespace {

std::mutex testingMutex;
std::optional<QList<Mount>> testingList;

} // namespace

bool isPseudoFileSystem(QByteArrayView type)
{
    // autofs is only the trigger of an automount (the file system mounted there has a line of its
    // own); the desktop's own FUSE views hold no files of theirs.
    static constexpr auto kPseudo = std::to_array<QByteArrayView>({
        "proc",       "sysfs",      "devtmpfs", "devpts",   "cgroup",    "cgroup2", "pstore",          "bpf",
        "securityfs", "debugfs",    "tracefs",  "configfs", "fusectl",   "mqueue",  "hugetlbfs",       "binfmt_misc",
        "autofs",     "rpc_pipefs", "nsfs",     "efivarfs", "selinuxfs", "nfsd",    "fuse.gvfsd-fuse", "fuse.portal",
    });
    return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

bool isRemoteFileSystem(QByteArrayView type)
{
    // A FUSE file system is a program of its own, which may wait on a server (sshfs, rclone) or never
    // answer at all.
    static constexpr auto kRemote =
        std::to_array<QByteArrayView>({"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
                                       "9p", "davfs", "lustre", "gpfs", "beegfs", "virtiofs", "fuse"});
    return type.startsWith("fuse.") || std::find(kRemote.begin(), kRemote.end(), type) != kRemote.end();
}

QList<Mount> parseMountInfo(QByteArrayView text)
{
    return Table(text).localDisks();
}

std::optional<Holder> holderOf(QByteArrayView mountInfo, const QString& physicalPath)
{
    return Table(mountInfo).holderOf(QFile::encodeName(physicalPath));
}

QList<Point> pointsBelow(QByteArrayView mountInfo, const QString& physicalFolder)
{
    return Table(mountInfo).pointsBelow(QFile::encodeName(physicalFolder));
}

bool Holder::mayWait() const
{
    return automounted || isRemoteFileSystem(QFile::encodeName(mount.type));
}

QList<Mount> list()
{
    {
        const std::lock_guard lock(testingMutex);
        if (testingList)
            return *testingList;
    }
    return Table::current()->localDisks();
}

void setListForTesting(std::optional<QList<Mount>> mounts)
{
    const std::lock_guard lock(testingMutex);
    testingList = std::move(mounts);
}

} // namespace quillar::Mounts
