#pragma once

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArrayView>
#include <QString>

namespace quillar::AccessList {

// The POSIX access control lists of a file, as the kernel gives them in the extended attributes
// system.posix_acl_access (who may use the file) and system.posix_acl_default (what a folder passes on to
// what is made in it): a little-endian version 2, then entries of tag, permissions and id.

// Whether the list lets anyone but `owner` and the members of `ownGroup` write: a named user's entry, or
// the entry of a group other than ownGroup (the file's own group being `group`), with write where the mask
// leaves it; or write for others. An entry naming the owner or ownGroup grants nobody else anything.
// Nothing when the bytes are not a list the kernel writes.
std::optional<bool> grantsWriteToOthers(QByteArrayView list, uid_t owner, gid_t group, gid_t ownGroup);

// Why the open folder, of this status and owned by the user, counts as writable by others through its
// access list, or through the default list it passes on: "other users can write to it (ACL)", or a
// sentence saying that its lists cannot be read; empty when it has no list, or none that lets another
// user or group write. Read from the descriptor, so a folder swapped in by its path is never the one judged.
QString writeFault(int folder, const struct stat& status);

} // namespace quillar::AccessList
