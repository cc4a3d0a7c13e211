#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace quillar::PlistReader {

// Property-list values become QVariant: dictionary -> QVariantMap, array -> QVariantList,
// string -> QString, integer -> qint64, real -> double, boolean -> bool (kept apart from numbers),
// date -> QDateTime (UTC), data -> QByteArray.

// Parses XML, binary and the old text ("{ key = value; }") forms, in time in proportion to the bytes and
// the values they stand for; a UTF-8 byte-order mark before the XML is passed over. Every form is held to the
// bounds of PlistLimits: nothing on a parse error, for a file nesting deeper than 256 levels or standing for
// more than 131,072 values (every array, dictionary, key and scalar; a shared binary object once per
// reference, as the parser copies it out), for a binary file holding anything its check cannot read exactly
// or whose shared objects would stand for more than 32 MiB (see BinaryPlistCheck), for an XML file that
// declares entities or attributes of its own, refers to an entity other than XML's five or gives an element
// more attributes than a property list has (see XmlPlistCheck). Each is refused before any parser recurses
// through it, expands it or copies anything; `why`, when given, then says why, as a clause that follows
// "cannot be read: " ("it nests deeper than 256 levels").
std::optional<QVariant> parse(const QByteArray& bytes, QString* why = nullptr);

// The largest file dictionary() reads: the largest preference files seen are a few MiB.
inline constexpr qint64 kMaxFileBytes = qint64(16) << 20;

// A property-list file's top-level dictionary, or why there is none.
struct Reading {
    enum class State {
        Absent,     // no file there, as UserFile::read sees it
        Read,       // dictionary holds the file's values
        Unreadable, // reason says why: not a file, on a disk that may not answer, too large, does not parse…
    };
    State state = State::Absent;
    QVariantMap dictionary;
    QString reason; // a clause that follows "cannot be read: "

    bool isRead() const { return state == State::Read; }
    bool isAbsent() const { return state == State::Absent; }
};

// Reads the file at a logical path ("~" expanded, mapped through the system root) through UserFile::read.
Reading read(const QString& path);

// The same for a path that is already physical.
Reading readAtPhysicalPath(const QString& path);

// Reads the file at a logical path ("~" expanded, mapped through the system root) and returns its
// top-level dictionary. Nothing when the file cannot be read (not a regular file, larger than
// kMaxFileBytes), does not parse, or is not a dictionary.
std::optional<QVariantMap> dictionary(const QString& path);

// The same for a path that is already physical (the helper, which never maps paths).
std::optional<QVariantMap> dictionaryAtPhysicalPath(const QString& path);

} // namespace quillar::PlistReader
