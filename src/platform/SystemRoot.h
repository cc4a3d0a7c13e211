#pragma once

#include <QString>

namespace quillar {

// Turns the macOS paths the catalogues name ("/Library/Caches", "/usr/bin/tmutil") into the paths
// this process really opens. With QUILLAR_SYSTEM_ROOT set, paths below the macOS top-level folders
// are looked up below that folder, so tests and demos run against a simulated Mac; otherwise paths
// are used as they are, but for the folders macOS keeps in /private (see onThisMachine). Home-folder
// paths and folders made by the stand-ins are never mapped.
namespace SystemRoot {

// The folder named by QUILLAR_SYSTEM_ROOT (without trailing "/"), or empty when unset.
QString root();

// The physical path of a logical one.
QString physical(const QString& logicalPath);

// The logical path of a physical one (the inverse of physical for paths below the simulated root).
QString logical(const QString& physicalPath);

// macOS keeps "var", "tmp" and "etc" in /private and links "/var", "/tmp" and "/etc" there. A machine
// without a /private folder (Linux) keeps them at the top: there "/private/var", "/private/tmp",
// "/private/etc" and what lies below them are "/var", "/tmp" and "/etc"; any other path, and every path
// on a machine that has /private, stays as it is. Reads no simulated root: the helper places the paths
// it is sent with this alone.
QString onThisMachine(const QString& logicalPath);

// Whether the paths this process opens keep those folders at the top: no simulated root is set and the
// machine has no /private folder (looked for once per process).
bool privateFoldersAtTop();

// The one name of a folder macOS keeps in /private, where the paths this process opens keep those folders
// at the top: "/private/var/log" is "/var/log" there, and paths compare in this form. Any other path, and
// every path elsewhere, is returned as it is.
QString topLevelForm(const QString& path);

} // namespace SystemRoot
} // namespace quillar
