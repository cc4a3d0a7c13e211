#pragma once

#include <QString>

namespace quillar::FileMove {

enum class Result {
    Moved,
    DestinationExists, // nothing was changed
    Failed,            // nothing was changed; errno tells why
};

// Gives a file a new name in the same file system without ever replacing a file that holds the
// new name: a check followed by a rename could lose a file created in between.
Result renameWithoutReplacing(const QString& from, const QString& to);

} // namespace quillar::FileMove
