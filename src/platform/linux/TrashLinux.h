#pragma once

#include "platform/Trash.h"

namespace quillar {

// The freedesktop.org Trash: an item on the home folder's disk goes to the home trash under the XDG
// data folder, an item on another disk to the user's trash at the top of that disk; nothing is ever
// copied from one disk to another. Each item's restore record is written and flushed before the item
// is moved, so a move that went through can always be put back from the file manager.
class TrashLinux final : public Trash {
public:
    Result moveToTrash(const QString& path) override;
};

} // namespace quillar
