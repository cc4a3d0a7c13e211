#pragma once

#include "platform/StandardFolders.h"

namespace quillar {

// Application Support is the XDG data folder + "/Quillar"; the temporary folder is $TMPDIR, else a
// private 0700 folder of this user that is checked before use (owner, mode, not a link). Each is found in
// the mount table before it is looked at: a $TMPDIR on a disk that may not answer is named and not used.
class StandardFoldersLinux final : public StandardFolders {
public:
    QString applicationSupport() const override;
    QString temporary() const override;
};

} // namespace quillar
