#pragma once

#include <QString>

namespace quillar {

// Turns the macOS paths the catalogues name ("/Library/Caches", "/usr/bin/tmutil") into the paths
// this process really opens. With QUILLAR_SYSTEM_ROOT set, paths below the macOS top-level folders
// are looked up below that folder, so tests and demos run against a simulated Mac; otherwise paths
// are used as they are. Home-folder paths and folders made by the stand-ins are never mapped.
namespace SystemRoot {

// The folder named by QUILLAR_SYSTEM_ROOT (without trailing "/"), or empty when unset.
QString root();

// The physical path of a logical one.
QString physical(const QString& logicalPath);

// The logical path of a physical one (the inverse of physical for mapped paths).
QString logical(const QString& physicalPath);

} // namespace SystemRoot
} // namespace quillar
