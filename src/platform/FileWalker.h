#pragma once

// The one tree walker of the product: measuring, scanning and removing all go through it. It works
// relative to open folders (openat, fdopendir, fstatat with AT_SYMLINK_NOFOLLOW), takes the entry
// type from the listing so that only regular files are stat'ed, never follows a symbolic link below
// the starting path, and polls the caller's cancellation check as it goes. Hidden entries are
// included. Every function is blocking and may be called from any thread.
//
// Each walk asks the mount table of its scan (Mounts::Table::current) and never looks at a network, FUSE
// or automounted disk at or below its root: such a root, or a mount point below it, is known by its path
// before any call on it, is not handed to the caller and is reported in the result (and to the analysis's
// LeftOutDisks, when one is open). Local disks mounted below are walked; a measure enters no mount point
// at all. Every folder a walk or a measure could not open or list (a folder the account may not enter, one
// swapped for a link, any error but its being gone) is named, with the error, to the LeftOutDisks open on
// the thread that started it: what was not looked at is never taken for empty.
//
// This header holds the types every part of the walker shares, the walk on one thread and its
// measure. FileWalkerParallel.h shares a measure or a collection among the threads of the walk pool;
// FileWalkerRemoval.h removes trees.

#include <functional>
#include <optional>

#include <sys/stat.h>

#include <QByteArrayView>
#include <QList>
#include <QString>

#include "platform/Mounts.h"

namespace quillar::FileWalker {

// Returns true when the walk should stop; an empty function never cancels.
using CancelCheck = std::function<bool()>;

enum class EntryType {
    Directory,
    RegularFile,
    Symlink,
    Other, // fifo, socket, device
};

EntryType typeOfMode(mode_t mode);

// What measure() found.
struct Measurement {
    // Allocated bytes (st_blocks × 512) of the regular files below the path; for a path that is not
    // a folder or a link, the item's own allocated bytes. Folders and links add nothing. A file with
    // several names below the path (hard links) adds its blocks once, as they are stored once.
    qint64 bytes = 0;
    // Regular files counted, every name of a hard-linked file included (the path itself when it is one).
    qint64 files = 0;
    // Every entry below the path: folders, files, links and others.
    qint64 entries = 0;
    // The type of the path itself (a final link is not followed); nothing when it cannot be read.
    std::optional<EntryType> rootType;
    // Entries or folders that could not be read and were skipped.
    qint64 unreadable = 0;
    bool cancelled = false;
    // The disks mounted below the path, none of them entered: an item's size is that of its own disk.
    QList<Mounts::Point> leftOut;
};

// Measures the item at path. A link counts as a link: it is never followed, adds no bytes and, when
// it is the path itself, yields rootType Symlink with zero bytes and files. A disk mounted below the
// path (a bind mount of the same disk included) adds nothing and is not looked at. Cancelling returns
// the partial sums with cancelled set.
Measurement measure(const QString& path, const CancelCheck& cancel = {});

class MountFence;

// One entry met by walk(); valid only during the callback.
class Entry {
public:
    // The file name as stored (bytes) and decoded for display and paths.
    QByteArrayView nameBytes() const { return m_name; }
    QString fileName() const;
    // The path below the walk's root ("sub/dir/name") and the full path (root + "/" + relative).
    QString relativePath() const;
    QString path() const;
    // 1 for the root's direct entries.
    int depth() const { return m_depth; }
    EntryType type() const { return m_type; }
    // The entry's own status (a link is not followed), read on first use relative to the open folder;
    // nullptr when it cannot be read.
    const struct stat* stat() const;
    // The open folder that holds the entry, for fd-relative work during the callback.
    int folderFd() const { return m_folderFd; }
    // Whether the path `below` inside this folder entry ("Contents", "Contents/Info.plist") is a disk
    // that this walk keeps off, so that a look there must not be made.
    bool isKeptOff(QByteArrayView below) const;

private:
    friend struct EntryAccess;
    Entry() = default;
    const MountFence* m_fence = nullptr;
    QByteArrayView m_name;
    QByteArrayView m_relative;
    const QString* m_root = nullptr;
    int m_depth = 0;
    EntryType m_type = EntryType::Other;
    int m_folderFd = -1;
    mutable bool m_statTried = false;
    mutable bool m_statOk = false;
    mutable struct stat m_stat {};
};

enum class Visit {
    Continue,     // go on; descend into a folder
    SkipChildren, // do not descend into this folder (no effect on other entries)
    Stop,         // end the walk now
};

struct WalkOptions {
    CancelCheck cancel;
    // Entries deeper than this are not listed; 0 or less means no limit.
    int maxDepth = 0;
    // Called for every folder or entry that cannot be read (full path, errno).
    std::function<void(const QString& path, int error)> onError;
};

struct WalkResult {
    std::optional<EntryType> rootType;
    qint64 errors = 0;
    bool stopped = false;
    bool cancelled = false;
    // The disks mounted below the root that may not answer: never looked at, nor handed to visit.
    QList<Mounts::Point> leftOut;
};

// Calls visit for every entry below root, a folder before its contents, in listing order. A root
// that is not a folder (or is a link) yields no entries; its type is in the result. A network, FUSE or
// automounted disk mounted below root is left out (see WalkResult::leftOut); a local one is walked.
WalkResult walk(const QString& root, const std::function<Visit(const Entry&)>& visit, const WalkOptions& options = {});

// Test support: a function asked with the full path of every folder a walk, a measure or a parallel walk
// is about to open (its starting folder included): a non-zero errno makes that open fail with it, as a
// folder the account may not enter does (EACCES) whoever runs the test. Pass an empty function to clear.
void setFolderRefusalForTesting(std::function<int(const QString& path)> refusal);

// Test support: a function called with the full path of every folder just before a walk, a measure
// or a removal opens it below the starting item. Lets a test swap a folder for a link at the worst
// moment. Pass an empty function to clear.
void setBeforeOpenFolderHookForTesting(std::function<void(const QString& path)> hook);

} // namespace quillar::FileWalker
