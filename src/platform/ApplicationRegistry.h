#pragma once

#include <memory>

#include <QString>
#include <QStringList>

#include "platform/Shared.h"

namespace quillar {

// Which applications the system knows, by bundle identifier. The answer errs towards "installed":
// callers use it to decide that data left in ~/Library belongs to nobody, and a wrong "not
// installed" would offer a live application's documents. Thread-safe: workers ask it directly.
class ApplicationRegistry : public PlatformRole<ApplicationRegistry> {
public:
    virtual ~ApplicationRegistry() = default;

    // True when an application with this bundle identifier is installed, or when that cannot be
    // ruled out. Identifiers compare without regard to letter case, as the system compares them.
    virtual bool isInstalled(const QString& bundleIdentifier) const = 0;

    // What kept the answers from being sure, one line each: an application bundle whose identifier
    // cannot be read ("~/Applications/Code.app — its Info.plist cannot be read: …") or a folder that
    // could not be searched. While any is there, every identifier counts as installed.
    virtual QStringList notRead() const { return {}; }

    static std::shared_ptr<ApplicationRegistry> makeDefault();
};

} // namespace quillar
