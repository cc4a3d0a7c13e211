#pragma once

#include <memory>

#include <QString>

#include "platform/Shared.h"

namespace quillar {

// Where the application keeps its data and scratch files. Paths are physical (never mapped).
class StandardFolders : public PlatformRole<StandardFolders> {
public:
    virtual ~StandardFolders() = default;

    // The application's folder in the user's Application Support (created on demand).
    virtual QString applicationSupport() const = 0;
    // The per-user temporary folder; never the shared /tmp itself.
    virtual QString temporary() const = 0;

    static std::shared_ptr<StandardFolders> makeDefault();
};

} // namespace quillar
