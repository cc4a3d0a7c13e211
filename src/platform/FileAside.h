#pragma once

#include <optional>

#include <QString>

namespace quillar::FileAside {

// Renames a file the product could not read beside itself, as "<path>.corrupt-<UTC time>" ("-2", "-3", …
// added when that name is taken), so that what it holds stays on disk before anything replaces it; a file
// the product will not use for another reason takes that reason's word (`why`) in place of "corrupt".
// Never replaces an existing file. The new path, or nothing when the rename failed (errno says why).
std::optional<QString> setAside(const QString& path, QStringView why = u"corrupt");

// A copy of a file that is still in use, kept beside it under the same kind of name, written whole before
// it takes its name. A copy of the same bytes kept earlier is used again rather than made twice.
struct Copy {
    QString path;  // where the bytes are kept
    QString error; // why no copy could be kept; empty when it was
};
Copy keepCopy(const QString& path, const QByteArray& bytes);

} // namespace quillar::FileAside
