#pragma once

#include <QtGlobal>

namespace quillar {

// The running system's version as major, minor and patch numbers.
struct OperatingSystemVersion {
    qint64 majorVersion = 0;
    qint64 minorVersion = 0;
    qint64 patchVersion = 0;
    bool operator==(const OperatingSystemVersion&) const = default;
};

namespace SystemVersion {

// The product version the system declares in /System/Library/CoreServices/SystemVersion.plist (read
// through the system root, so a simulated Mac declares its own). A machine without that file runs the
// oldest system the product supports, 14.0, as far as version checks are concerned.
OperatingSystemVersion current();

} // namespace SystemVersion
} // namespace quillar
