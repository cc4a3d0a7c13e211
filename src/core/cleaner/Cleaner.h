#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/model/CleanupItem.h"
#include "core/model/ExecutionContext.h"
#include "core/model/TaskKinds.h"
#include "core/model/TaskResult.h"

namespace quillar {

// The application's one file-cleaning engine: turns targets into proposed items, measures paths, and
// removes the items the user selected. Every operation is blocking and may run on any thread. Paths
// are logical (what users see); the file system is reached through the system root.
namespace Cleaner {

// Whether a target's path is one item, or a folder whose direct entries are items.
class Granularity {
public:
    enum class Kind {
        Whole,
        Children,
        ChildrenMatching,
    };
    using Predicate = std::function<bool(const QString& name)>;

    static Granularity whole() { return Granularity(Kind::Whole, {}); }
    static Granularity children() { return Granularity(Kind::Children, {}); }
    // Like children, but only entries whose name the predicate accepts are considered.
    static Granularity childrenMatching(Predicate predicate)
    {
        return Granularity(Kind::ChildrenMatching, std::move(predicate));
    }

    Kind kind() const { return m_kind; }
    const Predicate& predicate() const { return m_predicate; }

private:
    Granularity(Kind kind, Predicate predicate) : m_kind(kind), m_predicate(std::move(predicate)) {}
    Kind m_kind;
    Predicate m_predicate;
};

// A folder or file to look at, with its filters.
struct Target {
    QString path; // may begin with "~"
    Granularity granularity = Granularity::whole();
    std::optional<QString> label;
    std::optional<int> olderThanDays; // only what has not changed for this many days
    QSet<QString> excludeNames;       // exact, case-sensitive; children granularities only
    QStringList excludePrefixes;      // case-sensitive; children granularities only
    bool requiresAdmin = false;       // copied into every item
    qint64 minSize = 0;               // bytes; smaller items are not proposed
    // Children granularities: every entry is proposed, one that holds nothing (an empty folder) and a
    // .DS_Store too, as what is left in a Trash must all go when it is emptied.
    bool everyEntry = false;
};

// Allocated bytes and regular files at a path.
struct Measurement {
    qint64 bytes = 0;
    qint64 files = 0;
    bool operator==(const Measurement&) const = default;
};

// What a deletion did.
struct Outcome {
    qint64 removed = 0;   // own and administrator removals together
    qint64 freed = 0;     // recorded sizes of the items removed here plus the bytes of those that went in part
                          // and the broker's bytes
    QStringList failures; // one text per item that could not be removed
    QStringList log;      // the lines of the deletion, in order
    qint64 skipped = 0;   // items left alone because the never-touch list protects them
    // Places kept because another disk is mounted there (display paths): inside an item, whatever else of it
    // failed, or the item itself. An item counts as removed when all else of it went, with the bytes actually
    // freed; one of which nothing went is no failure, yet the run is no success when nothing else went.
    QStringList kept;
    // What holds items the run could not take or did not look at, and why (deleteItems starts from what its
    // analysis left out): the result names each and is then never "clean".
    QList<LeftOutPlace> leftOut;
};

// The proposed items of all targets, largest first (stable for equal sizes). Nothing on the user's
// never-touch list is proposed, nor anything that holds an entry of it. A target seen absent (ENOENT,
// ENOTDIR, for its own path as for every folder above it) offers nothing; one not reached for any other
// reason is named, at the place that stopped it, to the LeftOutDisks open on this thread. Stops early, with
// what it found, when the detached task running it is cancelled.
QList<CleanupItem> scan(const QList<Target>& targets);
// The same, with the moment the age cut-offs count back from given (for tests).
QList<CleanupItem> scan(const QList<Target>& targets, const QDateTime& now);

// Allocated bytes and regular files at the path (not expanded: callers expand "~" first).
Measurement measure(const QString& path);

// The modification date of the item itself (a final link is not followed); nothing when unreadable.
std::optional<QDateTime> modificationDate(const QString& path);

// The names of the direct entries of the folder at path, in listing order, as scans list a target: a
// link at the path itself is followed to the folder it names, nothing below it is. Nothing when the
// path is no folder or cannot be listed; one that could not be reached or listed for any reason but its
// absence is named to the LeftOutDisks open on this thread. The path is not expanded.
std::optional<QStringList> entryNames(const QString& path);

// Removes the given items (trash, or for good in any other mode), honouring the never-touch list (an
// item on it, below it or holding an entry of it is skipped) and the context's cancellation and
// progress; items that need root go to the privilege broker in one call after all others. An item that
// cannot be read for any reason but its absence is a failure with the reason. ("delete" is a C++
// keyword.)
Outcome deleteItems(const QList<CleanupItem>& items, DeletionMode mode, const ExecutionContext& context);

// Removes the given items for good as deleteItems does, each an entry of one of the user's Trash folders:
// the item is removed relative to that folder, opened from the Trash's own folder down without following
// a link (TrashFolders::openItem), and its restore record goes with it. A path whose folder is not such a
// Trash folder any more, or has become a link, is a failure that removes nothing.
Outcome emptyTrash(const QList<CleanupItem>& items, const ExecutionContext& context);

// The standard cleanup summary of an outcome. The noun is the plural the task names its items by. A run
// that skipped protected items says so; one that skipped them all succeeds without claiming all was clean.
// Places kept because another disk is mounted there are named; a run that removed nothing else does not
// succeed, and one that went in part before failing says what went. Places left out are carried as data
// and named in the summary and the log (one line each for the first few, the rest counted); they alone make
// no failure, as the analysis warned of them and the run was never asked to touch anything there, but a run
// with nothing else to do says "Nothing removed:" with the place, never "already clean".
TaskResult result(const Outcome& outcome, DeletionMode mode, const QString& noun, const ExecutionContext& context);

// The sentence every removal's summary adds for the items it left alone on the never-touch list.
QString neverTouchNote(qint64 skipped);

// The sentence every removal's summary adds for the places it kept because another disk is mounted there
// (display paths); empty for none.
QString keptNote(const QStringList& kept);

// What a run following the context's analysis left out: the places its analysis could not look at, as data.
// Every cleanup's outcome starts from these, and the engine names them in any run's result.
QList<LeftOutPlace> leftOutPlaces(const ExecutionContext& context);
// The same as lines ("~/Library/Caches — not searched: …").
QStringList leftOut(const ExecutionContext& context);

// The sentence a run's summary adds for what it left out: "Left out: <first line> (and N more)."; empty for
// none.
QString leftOutNote(const QList<LeftOutPlace>& leftOut);

// Names in the result what it does not name yet of the places left out: a "Left out: " log line for each of
// the first few and one that counts the rest, and the summary's sentence when it gained any. The result
// carries them all as data.
void nameLeftOut(TaskResult& result, const QList<LeftOutPlace>& leftOut);
// The same for places given by their lines.
void nameLeftOut(TaskResult& result, const QStringList& leftOut);

} // namespace Cleaner

namespace CacheExclusions {

// Cache folder names the user-cache task never proposes.
const QSet<QString>& alwaysKeep();

} // namespace CacheExclusions
} // namespace quillar
