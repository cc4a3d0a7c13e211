/*
 * Empties the blocking pool's queue of unstarted work, then reports whether started work still
 * runs.
 */
#include "core/concurrency/DetachedWork.h"

#include <QThreadPool>

#include "core/concurrency/Detached.h"

namespace quillar::DetachedWork {

bool stillRunningAtExit()
{
    QThreadPool& pool = detail::blockingPool();
    // Cleared first, so only work already started is counted below.
    pool.clear();
    return pool.activeThreadCount() > 0;
}

} // namespace quillar::DetachedWork
