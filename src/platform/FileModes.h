#pragma once

#include <functional>

#include <sys/stat.h>

#include <QString>

namespace quillar::FileModes {

// Sets the permission bits of the entry at path without ever following it: when the entry itself is a
// symbolic link nothing is changed and the call fails with ELOOP, so a link cannot choose the file
// whose mode changes. The folders leading to the entry are opened the ordinary way. `choose` receives
// the entry's own status and returns the mode to set (only when the entry is not a link). Returns 0 or
// the errno of the failure.
int setModeNoFollow(const QString& path, const std::function<mode_t(const struct stat&)>& choose);

} // namespace quillar::FileModes
