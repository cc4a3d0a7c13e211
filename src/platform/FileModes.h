#pragma once

#include <functional>
#include <optional>

#include <sys/stat.h>

#include <QString>

namespace quillar::FileModes {

// What setMode did: the mode it set, or why it set none.
struct ModeChange {
    // The entry is not a regular file or a folder, or `choose` declined it: nothing was changed.
    bool refused = false;
    // The errno of a failure to reach or change the entry; 0 otherwise.
    int error = 0;
    // The mode set.
    mode_t mode = 0;

    bool changed() const { return !refused && error == 0; }
};

// Sets the permission bits of the regular file or folder that path leads to, symbolic links followed.
// The entry is pinned, never opened for reading, before `choose` sees its status, so the mode chosen for
// it is set on that very entry even when the path is changed meanwhile. A device, pipe or socket is
// refused without asking `choose`; `choose` refuses an entry by returning no mode.
ModeChange setMode(const QString& path, const std::function<std::optional<mode_t>(const struct stat&)>& choose);

} // namespace quillar::FileModes
