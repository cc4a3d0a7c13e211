#pragma once

#include <functional>

#include <sys/stat.h>

#include <QString>

namespace quillar::FileModes {

// Sets the permission bits of the file or folder at path, symbolic links followed. The entry is pinned
// before `choose` sees its status, so the mode chosen for it is set on that very entry even when the
// path is changed meanwhile. Returns 0 or the errno of the failure.
int setMode(const QString& path, const std::function<mode_t(const struct stat&)>& choose);

} // namespace quillar::FileModes
