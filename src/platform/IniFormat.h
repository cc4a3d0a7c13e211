#pragma once

// The INI form the settings file has always had (as Qt's QSettings reads and writes it): "[General]" for
// keys outside any group, ';' comments, values that may be quoted and escaped, comma-separated lists, and
// "@Type(...)" for values that are not text. Read line by line, so that one bad line costs only itself,
// and written back in the file's own order with every line it did not change kept as it was.

#include <optional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace quillar::IniFormat {

// A stored value of a type the product does not read ("@Rect(...)", a "@Variant(...)" of a type other
// than plain text, a number, a date or bytes): present, but neither text nor a number nor a list.
struct ForeignValue {
    QString text;
    bool operator==(const ForeignValue&) const = default;
};

struct Line {
    enum class Kind {
        Blank,
        Comment,
        Section,
        Entry,
        Malformed, // neither of the above, or an entry whose text no writer of this form makes
    };
    Kind kind = Kind::Blank;
    QByteArray raw; // the bytes as in the file, its line end included
    // Entry: the whole key ("group/name" inside a group); Section: its prefix ("" or "group/"); Malformed: the
    // key the line was written for when its name before '=' still reads, else empty.
    QString key;
    // Malformed: the keys of the lines a stray continuation (a '\\' before a line end) took into this one.
    // The line is theirs as much as its own key's: what the file means for each of them is unknown.
    QStringList joinedKeys;
    // Malformed: a stray continuation took a group header into this line. Every reader puts the keys after it
    // in the group before it; the line keeps what the user meant for them, so it stays at every write but one
    // of the keys it holds.
    bool joinsHeader = false;
    bool broken = false; // Section: a header without its ']' or with bytes no writer makes; it still opens its group
};

struct Document {
    QList<Line> lines;
    QMap<QString, QVariant> values; // every entry that read well; a later one of the same key wins
    int malformedLines = 0;
    // Keys with a line that did not read: what the file means for them is unknown, whatever their other
    // lines read (another reader may take the damaged line for the value).
    QSet<QString> damagedKeys;
};

Document parse(const QByteArray& bytes);

// The text of one value, after '=', as a value is stored: a list of texts as "a, b" ("@Invalid()" when
// empty, the text alone when it has one entry), "@@" before text beginning with '@', quotes where the
// text has ',' ';' '=' or spaces at an end, escapes for the rest.
QByteArray valueText(const QVariant& value);
// What a stored value's text reads as: the inverse of valueText.
QVariant readValue(const QByteArray& text);

// The document with `key` set to `value` (removed when there is none), every other line as it was. A
// key not in the file goes at the end of its group, or after the last kept line that did not parse and
// holds the key too, so that it is the key's last line for every reader. Lines that did not parse are
// dropped unless `keepMalformed`, except one that joins a group header; those of `key` alone always are, as
// the key is written whole.
QByteArray render(const Document& document, const QString& key, const std::optional<QVariant>& value,
                  bool keepMalformed);

} // namespace quillar::IniFormat

Q_DECLARE_METATYPE(quillar::IniFormat::ForeignValue)
