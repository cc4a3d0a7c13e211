#pragma once

// What the file walker's parts share: the walk, the parallel walks and the tree removal all list
// folders, open them and read entry types the same way, through these helpers. Only the walker's own
// files include this header; callers use FileWalker.h, FileWalkerParallel.h and FileWalkerRemoval.h.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QByteArrayView>
#include <QString>

#include "platform/FileWalker.h"
#include "platform/LeftOutDisks.h"
#include "platform/MountFence.h"

namespace quillar::FileWalker {

namespace detail {

// Every folder below a starting item is opened relative to its parent and never through a link.
inline constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// root + "/" + relative, the relative part decoded as a file name.
QString joinPath(const QString& root, std::string_view relative);

// Calls the test hook (setBeforeOpenFolderHookForTesting), if one is set, with the full path of the
// folder about to be opened.
void runHook(const QString& root, std::string_view relative);

inline bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The type the listing reports; nothing when the file system does not say (DT_UNKNOWN).
inline std::optional<EntryType> typeOfDirent(unsigned char type)
{
    switch (type) {
    case DT_DIR:
        return EntryType::Directory;
    case DT_REG:
        return EntryType::RegularFile;
    case DT_LNK:
        return EntryType::Symlink;
    case DT_UNKNOWN:
        return std::nullopt;
    default:
        return EntryType::Other;
    }
}

inline qint64 allocatedBytes(const struct stat& st)
{
    return qint64(st.st_blocks) * 512;
}

// Names the disks that may not answer among those a walk left out to the analysis's LeftOutDisks.
void noteLeftOut(const QList<Mounts::Point>& leftOut);

// Names to `list` (the analysis's LeftOutDisks, taken on the thread that started the walk; may be null) the
// folder root + "/" + relative that the walk could not open (listing false) or list (listing true), with
// the error. A folder that is gone since it was listed (ENOENT), or is no folder now (ENOTDIR), is nothing
// left out.
void noteUnreadable(LeftOutDisks* list, const QString& root, std::string_view relative, int error, bool listing);

// The folder part of a relative path ("a/b" for "a/b/c"; "" for "c").
std::string_view folderOf(std::string_view relative);

// The error a test makes the opening of the folder at this full path fail with; 0 for none.
int refusalForTesting(const QString& path);

// Opens the folder `name` of folderFd without following a link; a DIR stream that owns the fd.
DIR* openFolderAt(int folderFd, const char* name, int* error);

// The same for a folder below a walk's starting item (root + "/" + relative): the test hook runs first.
DIR* openFolderBelow(int folderFd, const char* name, const QString& root, std::string_view relative, int* error);

// lstat of the item, then its folder opened without following a link. Nothing when the item is
// not a folder or cannot be opened (rootType tells which). The item is first found in the mount table
// (LocalLinks::locate): one that is, or lies below, a disk that may not answer is not touched, and that
// disk goes to leftOut.
DIR* openRoot(const QString& path, std::optional<EntryType>* rootType, struct stat* st, int* error,
              QList<Mounts::Point>* leftOut);

// The files with more than one name seen so far in one measurement: such a file occupies its blocks
// once, however many of its names lie below the measured folder.
class HardLinks {
public:
    // True when the blocks of this file have not been counted yet.
    bool firstSighting(const struct stat& st)
    {
        if (st.st_nlink <= 1)
            return true;
        return m_seen.insert(Key{st.st_dev, st.st_ino}).second;
    }

private:
    struct Key {
        dev_t dev;
        ino_t ino;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return std::hash<ino_t>()(k.ino) ^ (std::hash<dev_t>()(k.dev) << 1); }
    };
    std::unordered_set<Key, KeyHash> m_seen;
};

} // namespace detail

// Builds the Entry handed to a visitor or a chooser; Entry's fields are private to it.
struct EntryAccess {
    static Entry make(QByteArrayView name, QByteArrayView relative, const QString* root, int depth, EntryType type,
                      int folderFd, const struct stat* known, const MountFence* fence = nullptr)
    {
        Entry e;
        e.m_fence = fence;
        e.m_name = name;
        e.m_relative = relative;
        e.m_root = root;
        e.m_depth = depth;
        e.m_type = type;
        e.m_folderFd = folderFd;
        if (known) {
            e.m_statTried = true;
            e.m_statOk = true;
            e.m_stat = *known;
        }
        return e;
    }
};

} // namespace quillar::FileWalker
