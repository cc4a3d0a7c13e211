#pragma once

#include <memory>

#include <QString>

#include "platform/Shared.h"

namespace quillar {

// Moves items to the user's Trash, where they can be restored from; an item never leaves its disk.
// Paths are physical. Blocking and safe from any thread.
class Trash : public PlatformRole<Trash> {
public:
    struct Result {
        bool ok = false;
        QString location; // where the item went, when known
        int error = 0;    // the errno of a failure when it is known, else 0
        QString message;  // why it failed: the system's text for the errno, or a sentence when no errno says it

        static Result success(QString location) { return {true, std::move(location), 0, {}}; }
        static Result failure(int error, QString message) { return {false, {}, error, std::move(message)}; }
    };

    virtual ~Trash() = default;

    // Moves the item at path (a folder with everything inside it, a link as a link) to the Trash.
    virtual Result moveToTrash(const QString& path) = 0;

    static std::shared_ptr<Trash> makeDefault();
};

} // namespace quillar
