#pragma once

// The end of the process and the work it started with detached().

namespace quillar::DetachedWork {

// Drops the detached work that has not started yet and tells whether any still runs. Such work reads
// data that lives as long as the process (paths, the mount table, lists built once), which the exit
// handlers would free under it: a process with work still running ends without them.
bool stillRunningAtExit();

} // namespace quillar::DetachedWork
