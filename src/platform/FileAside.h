#pragma once

#include <optional>

#include <QString>

namespace quillar::FileAside {

// Renames a file the product could not read beside itself, as "<path>.corrupt-<UTC time>" ("-2", "-3", …
// added when that name is taken), so that what it holds stays on disk before anything replaces it.
// Never replaces an existing file. The new path, or nothing when the rename failed (errno says why).
std::optional<QString> setAside(const QString& path);

} // namespace quillar::FileAside
