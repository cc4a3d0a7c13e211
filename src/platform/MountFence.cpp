/*
 * Builds a MountFence from the scan's mount table. below() turns an open root descriptor into its
 * physical path through /proc, and fromTable() files each mount strictly below that path under the
 * folder that holds it. A walk then looks up one folder's fenced names with namesIn() and one
 * entry's mount with find().
 */
#include "platform/MountFence.h"

#include <climits>

#include <unistd.h>

namespace quillar::FileWalker {

MountFence MountFence::below(int rootFd, Off off)
{
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    if (table->isEmpty())
        return {};
    char name[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(rootFd);
    const ssize_t size = ::readlink(link.constData(), name, sizeof name);
    // A name that fills the buffer may have been cut short, and one without a leading slash is no
    // path on a disk, so either leaves the fence empty.
    if (size <= 0 || size_t(size) >= sizeof name || name[0] != '/')
        return {};
    return fromTable(*table, QByteArray(name, size), off);
}

MountFence MountFence::fromTable(const Mounts::Table& table, const QByteArray& physicalRoot, Off off)
{
    MountFence fence;
    // This is the root's length plus its slash, cut from each mount path: for root "/data" and
    // mount "/data/a/b", prefix is 6 and relative is "a/b", filed as name "b" in folder "a".
    const qsizetype prefix = physicalRoot == "/" ? 1 : physicalRoot.size() + 1;
    for (const Mounts::Point& point : table.pointsBelow(physicalRoot)) {
        if (off == Off::MayWait && !point.mayWait)
            continue;
        const QByteArray relative = point.path.mid(prefix);
        const qsizetype slash = relative.lastIndexOf('/');
        // A mount right in the root has no slash in its relative path, so it goes under the empty
        // folder name that namesIn("") asks for.
        const std::string folder = slash < 0 ? std::string() : relative.left(slash).toStdString();
        Names& names = fence.m_folders[folder];
        // Mounts made one over another on the same folder: kept off when any of them may wait.
        const auto [it, added] = names.try_emplace(relative.mid(slash + 1).toStdString(), point);
        if (!added && point.mayWait)
            it->second = point;
    }
    return fence;
}

const MountFence::Names* MountFence::namesIn(std::string_view relative) const
{
    if (m_folders.empty())
        return nullptr;
    const auto it = m_folders.find(std::string(relative));
    return it == m_folders.end() ? nullptr : &it->second;
}

const Mounts::Point* MountFence::find(const Names* names, const char* name)
{
    if (!names)
        return nullptr;
    const auto it = names->find(name);
    return it == names->end() ? nullptr : &it->second;
}

} // namespace quillar::FileWalker
