#pragma once

#include <QDateTime>
#include <QString>

namespace quillar::test {

// Small builders for temporary trees. Each reports a FixtureFailure (a failed test under the test runner) when the
// file system refuses, so a broken fixture never passes silently.

// A file of `size` bytes, every byte `fill`; the folders above it are created.
void writeFile(const QString& path, qint64 size, char fill = 'q');
void makeFolder(const QString& path);
void makeSymlink(const QString& target, const QString& link);
void makeHardLink(const QString& existing, const QString& link);
// Sets the modification date of the item itself (a link is not followed), to the nanosecond of the
// date's milliseconds.
void setModified(const QString& path, const QDateTime& when);

// What the item itself occupies on disk: st_blocks × 512 (a link is not followed); -1 when missing.
qint64 allocatedBytes(const QString& path);
// Whether anything, a dangling link included, exists at the path.
bool existsNoFollow(const QString& path);

} // namespace quillar::test
