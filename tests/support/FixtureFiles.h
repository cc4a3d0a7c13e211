#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

// Small builders of file-system fixtures: files of a chosen size, folders, modification times set
// explicitly, and property lists in either stored form. Failures are reported as test failures.
namespace quillar::test {

// A file of `size` bytes of real data (not sparse, so its allocated size follows), creating the
// folders on the way. Returns the path.
QString writeFile(const QString& path, qint64 size = 0);

// A file with the given content, creating the folders on the way. Returns the path.
QString writeFile(const QString& path, const QByteArray& content);

// A folder and the folders above it. Returns the path.
QString makeFolder(const QString& path);

// Sets the modification (and access) time of the path and, for a folder, of everything below it.
// Links are not followed.
void setModified(const QString& path, const QDateTime& when);

// Now minus the given number of days.
QDateTime daysAgo(double days);

// The allocated bytes of a file (st_blocks × 512).
qint64 allocatedSize(const QString& path);

enum class PlistForm {
    Xml,
    Binary,
};

// A property-list document of a dictionary. Values may be QString, bool, qint64/int, double and
// QDateTime (stored as a date).
QByteArray plist(const QVariantMap& dictionary, PlistForm form);

} // namespace quillar::test
