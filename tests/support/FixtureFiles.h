#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include "support/FileTree.h"

// Fixture builders beyond FileTree: files with given content, whole trees dated at once, and
// property lists in either stored form. Failures are reported as test failures.
namespace quillar::test {

// A file with the given content, creating the folders on the way.
void writeContent(const QString& path, const QByteArray& content);

// Sets the modification time of the path and, for a folder, of everything below it (links are not
// followed).
void setModifiedTree(const QString& path, const QDateTime& when);

// Leaves a test binary's home folder as the test main made it, for the next case: everything in it
// goes, settings and data included, and the XDG config, data and cache folders come back empty.
void resetHome(const QString& home);

// Now minus the given number of days.
QDateTime daysAgo(double days);

enum class PlistForm {
    Xml,
    Binary,
};

// A property-list document of a dictionary. Values may be QString, bool, qint64/int, double,
// QDateTime (stored as a date), and QVariantList and QVariantMap of these.
QByteArray plist(const QVariantMap& dictionary, PlistForm form);

// A binary property list of one dictionary whose key "k" holds an array of `references` references to one
// string of `stringBytes` bytes, ASCII or UTF-16 (U+4E2D, three bytes in UTF-8): a small file that a parser
// copying every reference makes large. Written by hand, as no writer makes such files.
QByteArray fanOutPlist(quint32 references, quint32 stringBytes, bool utf16 = false);

// A binary property list of `count` arrays, each holding `references` references to the next one (the last holds
// none, or the first again when `cycle`): with two references, 2^count - 1 values once every one is copied out.
QByteArray nestedArraysPlist(quint32 count, int references, bool cycle = false);

// A binary property list of `depth` arrays, each holding the next, the last holding `references` references to
// one `true`: every value as deep as a reader allows.
QByteArray deepFanOutPlist(quint32 depth, quint32 references);

// One large property list in its three forms: a dictionary whose key "k" holds `values` strings "value N",
// N counting from 0 to `distinct` - 1 and again, in an array, or in a dictionary under the keys "key 0",
// "key 1"… The binary form holds each distinct string once and refers to it, as writers share equal values.
struct LargePlist {
    QByteArray binary;
    QByteArray xml;
    QByteArray text; // the old text form
};
enum class PlistContainer {
    Array,
    Dictionary,
};
LargePlist largePlist(PlistContainer container, quint32 values, quint32 distinct);

} // namespace quillar::test
