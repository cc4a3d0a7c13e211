#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace quillar::PlistReader {

// Property-list values become QVariant: dictionary -> QVariantMap, array -> QVariantList,
// string -> QString, integer -> qint64, real -> double, boolean -> bool (kept apart from numbers),
// date -> QDateTime (UTC), data -> QByteArray.

// Parses XML, binary and the old text ("{ key = value; }") forms. Nothing on a parse error.
std::optional<QVariant> parse(const QByteArray& bytes);

// The largest file dictionary() reads: the largest preference files seen are a few MiB.
inline constexpr qint64 kMaxFileBytes = qint64(16) << 20;

// Reads the file at a logical path ("~" expanded, mapped through the system root) and returns its
// top-level dictionary. Nothing when the file cannot be read (not a regular file, larger than
// kMaxFileBytes), does not parse, or is not a dictionary.
std::optional<QVariantMap> dictionary(const QString& path);

// The same for a path that is already physical (the helper, which never maps paths).
std::optional<QVariantMap> dictionaryAtPhysicalPath(const QString& path);

} // namespace quillar::PlistReader
