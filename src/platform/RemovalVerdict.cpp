/*
 * Sorts one item's removal into a verdict and builds the root reply from it: errors decide first,
 * then kept places, then whether the item went.
 */
#include "platform/RemovalVerdict.h"

#include <cerrno>

using namespace Qt::StringLiterals;

namespace quillar::RemovalVerdict {

Kind of(const FileWalker::Removal& removal)
{
    if (!removal.errors.isEmpty())
        return Kind::Failed;
    if (!removal.kept.isEmpty())
        return removal.entries > 0 ? Kind::RemovedInPart : Kind::Kept;
    if (removal.removed)
        return Kind::Removed;
    // Still there though nothing failed: it did not go, and nothing says why.
    return removal.rootType ? Kind::Failed : Kind::Gone;
}

int error(const FileWalker::Removal& removal)
{
    // The first recorded error's errno is told; a Failed verdict with no error recorded is told as
    // EIO.
    return removal.errors.isEmpty() ? EIO : removal.errors.first().error;
}

Reply reply(const QString& name, const FileWalker::Removal& removal, const std::function<QString(int)>& errorText)
{
    Reply answer;
    const Kind kind = of(removal);
    answer.counted = kind == Kind::Removed || kind == Kind::RemovedInPart;
    answer.freed = removal.bytes;
    for (const QString& place : removal.kept)
        answer.lines.append(FileWalker::keptLine(name, place));
    if (kind == Kind::Failed)
        answer.lines.append(name + u": "_s + errorText(error(removal)));
    return answer;
}

} // namespace quillar::RemovalVerdict
