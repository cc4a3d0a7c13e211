#pragma once

// The walks shared among the threads of the process's walk pool: the measure, and a collection of
// the entries a chooser keeps, returned in walk order. A folder is the unit of work; never more
// threads take part than the pool's budget.

#include <functional>
#include <optional>

#include <sys/stat.h>

#include <QList>
#include <QString>

#include "platform/FileWalker.h"

namespace quillar::FileWalker {

// The sums of measure(), with the folders below the path shared among up to `threads` threads of the
// process's walk pool (a folder is the unit of work; never more threads than the pool's budget).
// threads <= 1, or a budget of 1, walks on the calling thread alone. The cancellation check is
// called from several threads and must be thread-safe; a stop ends the walk within a few hundred
// entries with the partial sums.
Measurement measureParallel(const QString& path, int threads, const CancelCheck& cancel = {});
// The same with as many threads as the pool's budget allows.
Measurement measureParallel(const QString& path, const CancelCheck& cancel = {});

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
    // The disks mounted below the root that may not answer: never looked at, nor handed to pick.
    QList<Mounts::Point> leftOut;
};

// Walks root with its folders shared among threads of the walk pool and returns the entries pick
// keeps in walk order: exactly the first `limit` entries a walk() over the same tree would keep, as
// if it stopped at the last of them. pick runs on several threads at once and must be thread-safe.
// A cancelled walk returns what it kept so far, in walk order.
Collection collectParallel(const QString& root, const std::function<Pick(const Entry&)>& pick,
                           const CollectOptions& options = {});

} // namespace quillar::FileWalker
