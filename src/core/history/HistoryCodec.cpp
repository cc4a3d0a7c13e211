/*
 * Turns the run history into compact JSON and back. encode() writes each entry through a Writer,
 * which fills one preallocated byte buffer, escapes strings itself and uppercases ids. decode()
 * parses with QJsonDocument and passes each element to decodeEntry(), which checks every member's
 * type, the id's 36-character shape and the timestamp's exact form. One refused entry refuses the
 * whole text. formatTimestamp() and parseTimestamp() share one fixed 20-character UTC form.
 */
#include "core/history/HistoryCodec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace quillar::HistoryCodec {

namespace {

// Builds the file's bytes in one buffer: the history is rewritten whole after every run, so the
// writer avoids a temporary per string and a capacity check per byte.
class Writer {
public:
    // Allocates the expected size up front, at least 64 bytes. m_length, not the buffer's size,
    // marks how much is written, and take() cuts off the unused tail.
    explicit Writer(qsizetype expected) { m_buffer.resize(std::max<qsizetype>(expected, 64)); }

    void raw(std::string_view text)
    {
        char* p = reserve(static_cast<qsizetype>(text.size()));
        std::memcpy(p, text.data(), text.size());
        m_length += static_cast<qsizetype>(text.size());
    }

    void raw(char c)
    {
        *reserve(1) = c;
        ++m_length;
    }

    // 24 bytes cover any qint64, which has at most 19 digits and a sign. to_chars's end pointer
    // gives the length written, so -42 adds 3.
    void number(qint64 value)
    {
        char* p = reserve(24);
        m_length += std::to_chars(p, p + 24, value).ptr - p;
    }

    // A JSON string: quotes, backslashes and control characters escaped, the rest as UTF-8.
    void string(QStringView text)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        // Worst case per UTF-16 unit: a six-byte \u00XX escape; a surrogate pair gives four bytes for two.
        char* const start = reserve(text.size() * 6 + 2);
        char* p = start;
        *p++ = '"';
        const char16_t* units = text.utf16();
        const qsizetype count = text.size();
        for (qsizetype i = 0; i < count; ++i) {
            // Each unit from 0x20 to 0x7F other than a quote or a backslash is copied as one byte.
            // All other units fall to the escapes or to UTF-8.
            const char32_t u = units[i];
            if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') [[likely]] {
                *p++ = static_cast<char>(u);
                continue;
            }
            if (u < 0x80) {
                switch (u) {
                case '"':
                    *p++ = '\\';
                    *p++ = '"';
                    break;
                case '\\':
                    *p++ = '\\';
                    *p++ = '\\';
                    break;
                case '\n':
                    *p++ = '\\';
                    *p++ = 'n';
                    break;
                case '\r':
                    *p++ = '\\';
                    *p++ = 'r';
                    break;
                case '\t':
                    *p++ = '\\';
                    *p++ = 't';
                    break;
                case '\b':
                    *p++ = '\\';
                    *p++ = 'b';
                    break;
                case '\f':
                    *p++ = '\\';
                    *p++ = 'f';
                    break;
                default:
                    if (u < 0x20) {
                        const char escaped[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0xF]};
                        std::memcpy(p, escaped, sizeof escaped);
                        p += sizeof escaped;
                    } else {
                        *p++ = static_cast<char>(u);
                    }
                }
                continue;
            }
            char32_t code = u;
            // A high half followed by a low half is one code point and consumes both units: D83D
            // DE00 gives U+1F600, written as four bytes.
            if (QChar::isHighSurrogate(u) && i + 1 < count && QChar::isLowSurrogate(units[i + 1])) {
                code = QChar::surrogateToUcs4(units[i], units[i + 1]);
                ++i;
            } else if (QChar::isSurrogate(u)) {
                code = 0xFFFD; // a lone half of a pair cannot be written as UTF-8
            }
            p = encodeUtf8(p, code);
        }
        *p++ = '"';
        m_length += p - start;
    }

    QByteArray take()
    {
        m_buffer.truncate(m_length);
        return std::move(m_buffer);
    }

private:
    // Called only with code points of 0x80 and above, so there is no one-byte form. U+00E9 gives
    // C3 A9, U+20AC gives E2 82 AC, and anything from U+10000 up takes four bytes.
    static char* encodeUtf8(char* p, char32_t code)
    {
        if (code < 0x800) {
            *p++ = static_cast<char>(0xC0 | (code >> 6));
        } else if (code < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (code >> 12));
            *p++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (code >> 18));
            *p++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (code & 0x3F));
        return p;
    }

    // Room for `more` bytes after the written ones; returns where they go.
    char* reserve(qsizetype more)
    {
        // The buffer grows to at least double its size, so many small writes cost few
        // reallocations. A growth moves the data, so each writer calls reserve once and writes
        // only inside the room it got.
        if (m_length + more > m_buffer.size())
            m_buffer.resize(std::max(m_buffer.size() * 2, m_length + more));
        return m_buffer.data() + m_length;
    }

    QByteArray m_buffer;
    qsizetype m_length = 0;
};

// Writes the members in the fixed order the header gives. placesLeftOut is written only when it is
// known, and log only when present; an empty log is written as [].
void writeEntry(Writer& out, const HistoryEntry& entry)
{
    out.raw(R"({"id":")");
    // The 36 characters are uppercased one by one into a fixed buffer, so the stored ids use
    // capital hex. No terminator is needed because the string_view carries the length.
    char id[37];
    const QByteArray uuid = entry.id.toByteArray(QUuid::WithoutBraces);
    for (int i = 0; i < 36; ++i)
        id[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(uuid[i])));
    out.raw(std::string_view(id, 36));
    out.raw(R"(","taskId":)");
    out.string(entry.taskId);
    out.raw(R"(,"taskName":)");
    out.string(entry.taskName);
    out.raw(R"(,"categoryRaw":)");
    out.string(entry.categoryRaw);
    // The timestamp holds only digits, '-', 'T', ':' and 'Z', so it goes in raw, without escaping.
    out.raw(R"(,"timestamp":")");
    out.raw(formatTimestamp(entry.timestamp).toStdString());
    out.raw(R"(","success":)");
    out.raw(entry.success ? std::string_view("true") : std::string_view("false"));
    out.raw(R"(,"spaceRecovered":)");
    out.number(entry.spaceRecovered);
    out.raw(R"(,"filesProcessed":)");
    out.number(entry.filesProcessed);
    out.raw(R"(,"details":)");
    out.string(entry.details);
    if (entry.placesLeftOut) {
        out.raw(R"(,"placesLeftOut":)");
        out.number(*entry.placesLeftOut);
    }
    if (entry.log) {
        out.raw(R"(,"log":[)");
        for (qsizetype i = 0; i < entry.log->size(); ++i) {
            if (i > 0)
                out.raw(',');
            out.string(entry.log->at(i));
        }
        out.raw(']');
    }
    out.raw('}');
}

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The 36-character form only: 8-4-4-4-12 hexadecimal digits, no braces.
std::optional<QUuid> parseUuid(const QString& text)
{
    // The shape is checked first, so braces, a 32-digit form and stray characters fail here. Hex
    // digits of either case pass.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != u'-' : !isHex(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

// For example, 2.5 gives 0 and 1 and is refused, while a stored 0 gives 0 both times and is kept.
// Strings and booleans are refused up front.
std::optional<qint64> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger falls back to its argument when the number is not a whole qint64: two different
    // fallbacks tell a real value from the fallback.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

std::optional<QString> string(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Every required member must be present with its JSON type, or the entry, and with it the whole
// history, is unreadable. spaceRecovered and filesProcessed need only be whole numbers, negatives
// included.
std::optional<HistoryEntry> decodeEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    const auto idText = string(object, "id"_L1);
    const auto taskId = string(object, "taskId"_L1);
    const auto taskName = string(object, "taskName"_L1);
    const auto categoryRaw = string(object, "categoryRaw"_L1);
    const auto timestampText = string(object, "timestamp"_L1);
    const auto details = string(object, "details"_L1);
    const QJsonValue success = object.value("success"_L1);
    const auto spaceRecovered = integer(object.value("spaceRecovered"_L1));
    const auto filesProcessed = integer(object.value("filesProcessed"_L1));
    if (!idText || !taskId || !taskName || !categoryRaw || !timestampText || !details || !success.isBool() ||
        !spaceRecovered || !filesProcessed)
        return std::nullopt;

    const auto id = parseUuid(*idText);
    const auto timestamp = parseTimestamp(*timestampText);
    if (!id || !timestamp)
        return std::nullopt;

    HistoryEntry entry;
    entry.id = *id;
    entry.taskId = *taskId;
    entry.taskName = *taskName;
    entry.categoryRaw = *categoryRaw;
    entry.timestamp = *timestamp;
    entry.success = success.toBool();
    entry.spaceRecovered = *spaceRecovered;
    entry.filesProcessed = *filesProcessed;
    entry.details = *details;

    // Written since runs record what they left out; an older entry has none, which is not known.
    const QJsonValue placesLeftOut = object.value("placesLeftOut"_L1);
    // Absent and null both leave the count unknown. A value of -1, 2.5 or a string makes the entry
    // unreadable rather than guessed.
    if (!placesLeftOut.isUndefined() && !placesLeftOut.isNull()) {
        const auto count = integer(placesLeftOut);
        if (!count || *count < 0)
            return std::nullopt;
        entry.placesLeftOut = *count;
    }

    const QJsonValue log = object.value("log"_L1);
    // Absent or null means no log, and [] means an empty one. A non-string line, or any other type
    // in place of the array, refuses the entry.
    if (log.isArray()) {
        QStringList lines;
        const QJsonArray array = log.toArray();
        lines.reserve(array.size());
        for (const QJsonValue& line : array) {
            if (!line.isString())
                return std::nullopt;
            lines.append(line.toString());
        }
        entry.log = std::move(lines);
    } else if (!log.isUndefined() && !log.isNull()) {
        return std::nullopt;
    }
    return entry;
}

// Reads `count` decimal digits starting at `from`, giving -1 at the first non-digit: "09" gives 9
// and "0x" gives -1. The callers read at most four digits, so the int cannot overflow.
int digits(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

// The buffer is sized for about a kilobyte per entry plus the brackets, and it grows when entries
// run longer. No whitespace is written.
QByteArray encode(const QList<HistoryEntry>& entries)
{
    Writer out(entries.size() * 1024 + 2);
    out.raw('[');
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out.raw(',');
        writeEntry(out, entries[i]);
    }
    out.raw(']');
    return out.take();
}

std::optional<QList<HistoryEntry>> decode(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A parse error, a top-level object and a bare value all give nothing. An empty array reads as
    // an empty history.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<HistoryEntry> entries;
    entries.reserve(array.size());
    for (const QJsonValue& value : array) {
        // One refused entry refuses the whole text, so a caller never gets a history with entries
        // quietly dropped.
        auto entry = decodeEntry(value);
        if (!entry)
            return std::nullopt;
        entries.append(std::move(*entry));
    }
    return entries;
}

// The time is converted to UTC first and only whole fields are written: 10:51:17.900 at UTC+1
// gives T09:51:17Z, with the milliseconds cut off rather than rounded.
QString formatTimestamp(const QDateTime& time)
{
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    const QTime clock = utc.time();
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", date.year(), date.month(),
                                     date.day(), clock.hour(), clock.minute(), clock.second());
    return QString::fromLatin1(text, length);
}

// The length and separators are checked first, then the six digit fields are read. After that,
// QDate and QTime refuse impossible values such as month 13 or February 30.
std::optional<QDateTime> parseTimestamp(QStringView text)
{
    // yyyy-MM-ddTHH:mm:ssZ
    if (text.size() != 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' ||
        text[16] != u':' || text[19] != u'Z')
        return std::nullopt;
    const int fields[] = {digits(text, 0, 4),  digits(text, 5, 2),  digits(text, 8, 2),
                          digits(text, 11, 2), digits(text, 14, 2), digits(text, 17, 2)};
    for (const int field : fields) {
        if (field < 0)
            return std::nullopt;
    }
    const QDate date(fields[0], fields[1], fields[2]);
    const QTime clock(fields[3], fields[4], fields[5]);
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    return QDateTime(date, clock, Qt::UTC);
}

} // namespace quillar::HistoryCodec
