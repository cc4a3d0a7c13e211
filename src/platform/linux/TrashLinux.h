#pragma once

#include "platform/Trash.h"

namespace quillar {

// The freedesktop.org trash through QFile::moveToTrash: the home trash under the XDG data folder, or
// the volume's own trash for items on another file system.
class TrashLinux final : public Trash {
public:
    Result moveToTrash(const QString& path) override;
};

} // namespace quillar
