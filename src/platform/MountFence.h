#pragma once

// Which entries of a walk are disks mounted below its root, known from the mount table by path before any
// call on them: a disk that may not answer blocks even the status read of its top folder.

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/MountTable.h"

namespace quillar::FileWalker {

// The mount points below one walk's root that the walk keeps out of, by name in the folder that holds
// each, so that a walk pays one look-up per folder that holds one and nothing elsewhere. Read-only once
// built: the threads of a walk share it.
class MountFence {
public:
    enum class Off {
        MayWait, // network, FUSE and automounted disks: what a walk or a collection keeps off
        All,     // every disk but the root's own: what a measure keeps off, so a size is what a removal frees
    };
    using Names = std::unordered_map<std::string, Mounts::Point>;

    // Nothing fenced.
    MountFence() = default;
    // The fence below the open folder rootFd, from the scan's mount table (Mounts::Table::current). The root's physical
    // path comes from the kernel's name of the open folder, so looking it up touches no disk. Nothing is fenced when
    // the table or the name cannot be read.
    static MountFence below(int rootFd, Off off);
    // The same from a mount table and the root's physical path.
    static MountFence fromTable(const Mounts::Table& table, const QByteArray& physicalRoot, Off off);

    bool isEmpty() const { return m_folders.empty(); }
    // The fenced names in the folder at `relative` below the root ("" for the root); null when none.
    const Names* namesIn(std::string_view relative) const;
    // The mount at `name` of a folder whose fenced names are `names`; null when it is none.
    static const Mounts::Point* find(const Names* names, const char* name);

private:
    std::unordered_map<std::string, Names> m_folders;
};

} // namespace quillar::FileWalker
