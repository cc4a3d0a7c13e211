#pragma once

// How one item's removal reads, the same wherever a result is built from it: the user's own removals, the
// root helper's reply and the simulated system's. A place kept because another disk is mounted there is
// told whatever else happened to the item.

#include <functional>

#include <QString>
#include <QStringList>

#include "platform/FileWalkerRemoval.h"

namespace quillar::RemovalVerdict {

enum class Kind {
    Gone,          // there was nothing to remove
    Removed,       // the item went whole
    RemovedInPart, // the places kept stay, with the item's folders that hold them; all else went
    Kept,          // nothing went: the item is another disk's mount point, or holds nothing else
    Failed,        // something could not be removed; what went and the places kept are still told
};

Kind of(const FileWalker::Removal& removal);

// The errno a failed removal is told by.
int error(const FileWalker::Removal& removal);

// What a removal as root answers for one item.
struct Reply {
    bool counted = false; // the item went, whole or in part, with nothing failing
    qint64 freed = 0;     // the bytes that went, whatever else happened
    QStringList lines;    // one kept line per place kept (FileWalker::keptLine), then the error line if it failed
};

// The answer for the item `name` of a removal; errorText words an errno for the error line.
Reply reply(const QString& name, const FileWalker::Removal& removal, const std::function<QString(int)>& errorText);

} // namespace quillar::RemovalVerdict
