#pragma once

#include "platform/StandardFolders.h"

namespace quillar {

// Application Support is the XDG data folder + "/Quillar"; the temporary folder is $TMPDIR, else a
// private 0700 folder of this user that is checked before use (owner, mode, not a link).
class StandardFoldersLinux final : public StandardFolders {
public:
    QString applicationSupport() const override;
    QString temporary() const override;

    // Makes sure path is a folder owned by this user, not a link, not open to others; creates it if absent.
    static bool ensurePrivateFolder(const QString& path);
};

} // namespace quillar
