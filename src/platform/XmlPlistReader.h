#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace quillar::XmlPlistReader {

// The value of a property list in its XML form, as PlistReader::parse gives it, read in one pass without
// recursion: time in proportion to the document, however many values an array or a dictionary holds.
// Nothing for a document that is not well formed, holds an element or text a property list does not, a
// value that cannot be read exactly (an integer past 64 bits, a date, a real or data that does not parse),
// elements nested deeper than `maxDepth` or more than PlistLimits::kMaxValues values; `why` then says why, as a
// clause that follows "cannot be read: ". The bytes must have passed XmlPlistCheck first: the stream reader
// expands entities and compares an element's attributes pairwise.
std::optional<QVariant> read(const QByteArray& xml, int maxDepth, QString* why);

} // namespace quillar::XmlPlistReader
