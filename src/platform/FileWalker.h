#pragma once

#include <functional>
#include <optional>

#include <sys/stat.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace quillar::FileWalker {

// The one tree walker of the product: measuring, scanning and removing all go through it. It works
// relative to open folders (openat, fdopendir, fstatat with AT_SYMLINK_NOFOLLOW), takes the entry
// type from the listing so that only regular files are stat'ed, never follows a symbolic link below
// the starting path, and polls the caller's cancellation check as it goes. Hidden entries are
// included. Every function is blocking and may be called from any thread.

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
};

// Measures the item at path. A link counts as a link: it is never followed, adds no bytes and, when
// it is the path itself, yields rootType Symlink with zero bytes and files. Cancelling returns the
// partial sums with cancelled set.
Measurement measure(const QString& path, const CancelCheck& cancel = {});

// The same sums, with the folders below the path shared among up to `threads` threads of the
// process's walk pool (a folder is the unit of work; never more threads than the pool's budget).
// threads <= 1, or a budget of 1, walks on the calling thread alone. The cancellation check is
// called from several threads and must be thread-safe; a stop ends the walk within a few hundred
// entries with the partial sums.
Measurement measureParallel(const QString& path, int threads, const CancelCheck& cancel = {});
// The same with as many threads as the pool's budget allows.
Measurement measureParallel(const QString& path, const CancelCheck& cancel = {});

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

private:
    friend struct EntryAccess;
    Entry() = default;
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
};

// Calls visit for every entry below root, a folder before its contents, in listing order. A root
// that is not a folder (or is a link) yields no entries; its type is in the result.
WalkResult walk(const QString& root, const std::function<Visit(const Entry&)>& visit, const WalkOptions& options = {});

// What collectParallel()'s chooser decides for an entry.
enum class Pick {
    Continue,     // go on; descend into a folder
    SkipChildren, // do not descend into this folder
    Keep,         // keep this entry (a kept folder is not entered)
};

// An entry collectParallel() kept.
struct KeptEntry {
    QString path;
    QString fileName;
    std::optional<struct stat> status; // its own status (a link not followed); nothing when unreadable
};

struct CollectOptions {
    // Thread-safe: called from every thread of the walk.
    CancelCheck cancel;
    // Entries each thread lists between two calls of cancel.
    qint64 cancelInterval = 256;
    // The walk ends once this many entries are kept; 0 or less means no limit.
    qsizetype limit = 0;
    // At most this many threads of the walk pool (never more than its budget).
    int threads = 8;
};

struct Collection {
    QList<KeptEntry> kept;
    std::optional<EntryType> rootType;
    qint64 errors = 0; // folders or entries that could not be read
    bool cancelled = false;
};

// Walks root with its folders shared among threads of the walk pool and returns the entries pick
// keeps in walk order: exactly the first `limit` entries a walk() over the same tree would keep, as
// if it stopped at the last of them. pick runs on several threads at once and must be thread-safe.
// A cancelled walk returns what it kept so far, in walk order.
Collection collectParallel(const QString& root, const std::function<Pick(const Entry&)>& pick,
                           const CollectOptions& options = {});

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
    bool cancelled = false;
};

// Removes the item at path, a folder with everything inside it, a link as a link (its target is never
// touched). Folders inside are opened with O_NOFOLLOW relative to their parent, so a folder swapped
// for a link during the removal only costs that link. The folders leading to path are opened the
// ordinary way; callers that must not follow links there use openDirectoryNoFollow + removeTreeAt.
Removal removeTree(const QString& path, const CancelCheck& cancel = {});

// Removes the entry `name` of the open folder folderFd. displayPath names the entry in errors.
Removal removeTreeAt(int folderFd, const QByteArray& name, const QString& displayPath, const CancelCheck& cancel = {});

// Opens the folder at an absolute path one component at a time from "/", refusing to follow a link
// anywhere on the way (O_NOFOLLOW | O_DIRECTORY on each step). Returns the fd (O_CLOEXEC), or -1 with
// errno set: ELOOP or ENOTDIR when a component is a link or not a folder.
int openDirectoryNoFollow(const QString& absolutePath);

// Test support: a function called with the full path of every folder just before walk(), measure()
// or removeTree() opens it below the starting item. Lets a test swap a folder for a link at the worst
// moment. Pass an empty function to clear.
void setBeforeOpenFolderHookForTesting(std::function<void(const QString& path)> hook);

} // namespace quillar::FileWalker
