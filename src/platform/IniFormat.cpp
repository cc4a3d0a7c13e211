#include "platform/IniFormat.h"

#include <algorithm>
#include <array>

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QStringConverter>

using namespace Qt::StringLiterals;

namespace quillar::IniFormat {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isHexDigit(uint c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

qsizetype endOfLine(QByteArrayView data, qsizetype from)
{
    while (from < data.size() && !isLineEnd(data[from]))
        ++from;
    return from;
}

qsizetype afterLineEnd(QByteArrayView data, qsizetype at)
{
    if (at >= data.size())
        return data.size();
    if (data[at] == '\r' && at + 1 < data.size() && data[at + 1] == '\n')
        return at + 2;
    return at + 1;
}

// Bytes no writer of this form leaves raw: control characters other than tab and line ends (they are
// written escaped), and text that is not UTF-8. Random data and other encodings always have some.
bool hasForeignBytes(QByteArrayView text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            return true;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoded only to learn whether it decodes (the conversion to text is what decodes).
    const QString decoded = decoder.decode(text);
    Q_UNUSED(decoded)
    return decoder.hasError();
}

// One logical entry line from its first character: it ends at a line end or a ';' outside quotes, and
// a backslash takes the character after it (a line end too) into the line.
struct EntrySpan {
    qsizetype contentEnd = 0;
    qsizetype equals = -1;
    bool unterminatedQuote = false;
};

EntrySpan scanEntry(QByteArrayView data, qsizetype start)
{
    EntrySpan span;
    bool inQuotes = false;
    qsizetype i = start;
    while (i < data.size()) {
        const char c = data[i];
        if (c == '\\') {
            i += 2;
            if (i < data.size() && i >= 2) {
                const char escaped = data[i - 1];
                if ((escaped == '\n' && data[i] == '\r') || (escaped == '\r' && data[i] == '\n'))
                    ++i;
            }
            continue;
        }
        if (c == '"')
            inQuotes = !inQuotes;
        else if (c == '=' && !inQuotes && span.equals < 0)
            span.equals = i;
        else if ((isLineEnd(c) || c == ';') && !inQuotes)
            break;
        ++i;
    }
    span.contentEnd = std::min(i, data.size());
    span.unterminatedQuote = inQuotes;
    return span;
}

// Whether bytes written right after this line would be read as part of it: its last line end is escaped,
// it ends in a backslash with no line end, or a quote in it is still open. Only an entry-like line can
// continue; a ';' comment, a group header and a blank line end at their line end.
bool continues(const Line& line)
{
    if (line.kind == Line::Kind::Blank || line.kind == Line::Kind::Section)
        return false;
    QByteArray probe = line.raw;
    qsizetype start = probe.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (start < probe.size() && isBlank(probe[start]))
        ++start;
    if (start < probe.size() && probe[start] == ';')
        return false;
    if (!probe.endsWith('\n') && !probe.endsWith('\r'))
        probe += '\n';
    probe += 'x';
    return scanEntry(probe, start).contentEnd == probe.size();
}

QString unescapedKey(QByteArrayView key)
{
    const QString decoded = QString::fromUtf8(key);
    QString result;
    result.reserve(decoded.size());
    qsizetype i = 0;
    while (i < decoded.size()) {
        const QChar c = decoded.at(i);
        if (c == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (c != u'%' || i == decoded.size() - 1) {
            result += c;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded.at(first) == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code =
            first + digits <= decoded.size() ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

QByteArray escapedKey(const QString& key)
{
    QByteArray result;
    for (const QChar qc : key) {
        uint c = qc.unicode();
        if (c == '/') {
            result += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == '.') {
            result += char(c);
        } else if (c <= 0xFF) {
            result += '%';
            result += kHexDigits[c / 16];
            result += kHexDigits[c % 16];
        } else {
            result += "%U";
            char code[4];
            for (int j = 3; j >= 0; --j) {
                code[j] = kHexDigits[c % 16];
                c >>= 4;
            }
            result.append(code, 4);
        }
    }
    return result;
}

// The key a line that does not read was written for: the name before its first '=', when that much reads.
QString damagedKey(QByteArrayView line, const QString& prefix)
{
    const qsizetype equals = line.indexOf('=');
    const QByteArrayView name = equals < 0 ? QByteArrayView() : line.first(equals).trimmed();
    if (name.isEmpty() || hasForeignBytes(name) || name.contains('\n') || name.contains('\r'))
        return {};
    return prefix + unescapedKey(name);
}

// The lines a backslash before a line end took into the logical line [start, end): no writer of the form
// leaves a line end unescaped inside a value, so a joined line that would stand on its own (a `key=value`,
// a group header) is a slip of a hand edit, not part of the value. Each is named by its key, when it has one.
struct Joined {
    bool any = false;
    bool header = false;
    QStringList keys;
};

Joined joinedLines(QByteArrayView data, qsizetype start, qsizetype end, const QString& prefix)
{
    Joined joined;
    qsizetype i = start;
    while (i + 1 < end) {
        if (data[i] != '\\') {
            ++i;
            continue;
        }
        if (!isLineEnd(data[i + 1])) {
            i += 2; // an escaped character, a backslash too
            continue;
        }
        const qsizetype from = afterLineEnd(data, i + 1);
        const qsizetype to = std::min(endOfLine(data, from), end);
        const QByteArrayView text = data.sliced(from, to - from).trimmed();
        if (text.startsWith('[')) {
            joined.any = true;
            joined.header = true;
        } else if (const QString key = damagedKey(text, prefix); !key.isEmpty()) {
            joined.any = true;
            if (!joined.keys.contains(key))
                joined.keys.append(key);
        }
        i = from;
    }
    return joined;
}

QString sectionPrefix(QByteArrayView name)
{
    const QByteArrayView trimmed = name.trimmed();
    if (trimmed.compare("general", Qt::CaseInsensitive) == 0)
        return {};
    if (trimmed.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(trimmed.sliced(1)) + u'/';
    return unescapedKey(trimmed) + u'/';
}

QByteArray sectionHeader(const QString& prefix)
{
    if (prefix.isEmpty())
        return "[General]";
    const QByteArray name = escapedKey(prefix.chopped(1));
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return "[%General]";
    return '[' + name + ']';
}

// A "@Variant(...)" payload is decoded only for plain types: reading an arbitrary stored object would
// trust its stated sizes and names.
bool isPlainStoredType(quint32 type)
{
    static constexpr std::array<quint32, 8> kPlain = {
        QMetaType::Bool,      QMetaType::Int,    QMetaType::UInt,    QMetaType::LongLong,
        QMetaType::ULongLong, QMetaType::Double, QMetaType::QString, QMetaType::QByteArray,
    };
    return std::find(kPlain.begin(), kPlain.end(), type) != kPlain.end();
}

QVariant storedObject(const QString& text, int offset, QDataStream::Version version)
{
    QByteArray payload = QStringView(text).sliced(offset).chopped(1).toLatin1();
    if (payload.size() < 4)
        return QVariant::fromValue(ForeignValue{text});
    const quint32 type = (quint32(uchar(payload[0])) << 24) | (quint32(uchar(payload[1])) << 16) |
                         (quint32(uchar(payload[2])) << 8) | quint32(uchar(payload[3]));
    if (!isPlainStoredType(type))
        return QVariant::fromValue(ForeignValue{text});
    QDataStream stream(&payload, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant result;
    stream >> result;
    if (stream.status() != QDataStream::Ok || !result.isValid())
        return QVariant::fromValue(ForeignValue{text});
    return result;
}

QVariant textToVariant(const QString& text)
{
    if (text.startsWith(u'@')) {
        if (text.endsWith(u')')) {
            if (text.startsWith(u"@ByteArray("))
                return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
            if (text.startsWith(u"@String("))
                return QVariant(QStringView(text).sliced(8).chopped(1).toString());
            if (text.startsWith(u"@Variant("))
                return storedObject(text, 9, QDataStream::Qt_4_0);
            if (text.startsWith(u"@DateTime(") || text.startsWith(u"@Rect(") || text.startsWith(u"@Size(") ||
                text.startsWith(u"@Point("))
                return QVariant::fromValue(ForeignValue{text});
            if (text == u"@Invalid()")
                return QVariant();
        }
        if (text.startsWith(u"@@"))
            return QVariant(text.mid(1));
    }
    return QVariant(text);
}

QVariant listToVariant(const QStringList& texts)
{
    QStringList plain = texts;
    for (QString& text : plain) {
        if (!text.startsWith(u'@'))
            continue;
        if (text.size() < 2 || text.at(1) != u'@') {
            QVariantList values;
            for (const QString& each : texts)
                values.append(textToVariant(each));
            return values;
        }
        text.remove(0, 1);
    }
    return plain;
}

void chopTrailingBlanks(QString& text, qsizetype limit)
{
    while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
}

QString variantToText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return u"@Invalid()"_s;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return u"@ByteArray("_s + QLatin1StringView(bytes) + u')';
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        if (text.contains(QChar::Null))
            return u"@String("_s + text + u')';
        if (text.startsWith(u'@'))
            text.prepend(u'@');
        return text;
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<ForeignValue>())
        return value.value<ForeignValue>().text;
    const bool date = value.typeId() == QMetaType::QDateTime;
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(date ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << value;
    }
    return (date ? u"@DateTime("_s : u"@Variant("_s) + QLatin1StringView(bytes) + u')';
}

void appendEscaped(const QString& text, QByteArray& out)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    const bool utf8 =
        !(text.startsWith(u"@ByteArray(") || text.startsWith(u"@Variant(") || text.startsWith(u"@DateTime("));
    const qsizetype start = out.size();
    QString run; // plain characters waiting to be written as UTF-8
    const auto flush = [&] {
        out += run.toUtf8();
        run.clear();
    };
    for (const QChar qc : text) {
        const uint c = qc.unicode();
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(c)) {
            flush();
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfDigit = false;
        const char* escape = nullptr;
        switch (c) {
        case '\0':
            escape = "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            escape = "\\a";
            break;
        case '\b':
            escape = "\\b";
            break;
        case '\f':
            escape = "\\f";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\r':
            escape = "\\r";
            break;
        case '\t':
            escape = "\\t";
            break;
        case '\v':
            escape = "\\v";
            break;
        case '"':
            escape = "\\\"";
            break;
        case '\\':
            escape = "\\\\";
            break;
        default:
            break;
        }
        if (escape) {
            flush();
            out += escape;
        } else if (c <= 0x1F || (c >= 0x7F && !utf8)) {
            flush();
            out += "\\x" + QByteArray::number(c, 16);
            escapeNextIfDigit = true;
        } else if (utf8) {
            run += qc;
        } else {
            out += char(c);
        }
    }
    flush();
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QByteArray lineEndOf(const Document& document)
{
    for (const Line& line : document.lines) {
        if (line.raw.endsWith("\r\n"))
            return "\r\n";
        if (line.raw.endsWith('\n') || line.raw.endsWith('\r'))
            return "\n";
    }
    return "\n";
}

} // namespace

QVariant readValue(const QByteArray& text)
{
    static constexpr std::array<std::pair<char, char>, 11> kEscapes = {{
        {'a', '\a'},
        {'b', '\b'},
        {'f', '\f'},
        {'n', '\n'},
        {'r', '\r'},
        {'t', '\t'},
        {'v', '\v'},
        {'"', '"'},
        {'?', '?'},
        {'\'', '\''},
        {'\\', '\\'},
    }};
    QString current;
    QStringList list;
    bool isList = false;
    bool inQuotes = false;
    bool currentQuoted = false;
    qsizetype chopLimit = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto skipBlanks = [&] {
        while (i < n && isBlank(text[i]))
            ++i;
        chopLimit = current.size();
    };
    skipBlanks();
    while (i < n) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
            if (i >= n)
                break;
            const char e = text[i++];
            const auto known =
                std::find_if(kEscapes.begin(), kEscapes.end(), [e](auto pair) { return pair.first == e; });
            if (known != kEscapes.end()) {
                current += QLatin1Char(known->second);
                chopLimit = current.size();
                continue;
            }
            if (e == 'x' || (e >= '0' && e <= '7')) {
                const bool hex = e == 'x';
                char16_t code = hex ? 0 : char16_t(e - '0');
                bool any = !hex;
                while (i < n) {
                    const char d = text[i];
                    if (hex && isHexDigit(uchar(d))) {
                        const int digit = d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10;
                        code = char16_t((code << 4) + digit);
                    } else if (!hex && d >= '0' && d <= '7') {
                        code = char16_t((code << 3) + (d - '0'));
                    } else {
                        break;
                    }
                    any = true;
                    ++i;
                }
                if (any)
                    current += QChar(code);
            } else if (isLineEnd(e)) {
                if (i < n && isLineEnd(text[i]) && text[i] != e)
                    ++i;
            }
            // Any other escaped character is dropped, as the form has always done.
            chopLimit = current.size();
            continue;
        }
        if (c == '"') {
            ++i;
            currentQuoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!currentQuoted)
                chopTrailingBlanks(current, chopLimit);
            isList = true;
            list.append(current);
            current.clear();
            currentQuoted = false;
            ++i;
            skipBlanks();
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && text[j] != '\\' && text[j] != '"' && text[j] != ',')
            ++j;
        current += QString::fromUtf8(text.constData() + i, j - i);
        i = j;
    }
    if (!currentQuoted)
        chopTrailingBlanks(current, chopLimit);
    if (!isList)
        return textToVariant(current);
    list.append(current);
    return listToVariant(list);
}

QByteArray valueText(const QVariant& value)
{
    QByteArray out;
    const bool list = value.typeId() == QMetaType::QStringList ||
                      (value.typeId() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!list) {
        appendEscaped(variantToText(value), out);
        return out;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty())
        return "@Invalid()";
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ", ";
        appendEscaped(variantToText(items.at(i)), out);
    }
    return out;
}

Document parse(const QByteArray& bytes)
{
    Document document;
    const QByteArrayView data(bytes);
    const qsizetype n = data.size();
    QString prefix;
    qsizetype pos = 0;
    // A byte-order mark is no part of the first line.
    qsizetype skip = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (pos < n) {
        qsizetype i = pos + skip;
        skip = 0;
        while (i < n && isBlank(data[i]))
            ++i;
        Line line;
        qsizetype next = 0;
        if (i >= n || isLineEnd(data[i])) {
            line.kind = Line::Kind::Blank;
            next = afterLineEnd(data, i);
        } else if (data[i] == ';') {
            line.kind = Line::Kind::Comment;
            next = afterLineEnd(data, endOfLine(data, i));
        } else if (data[i] == '#') {
            // Not a comment to every reader of the form, so it ends where an entry would.
            line.kind = Line::Kind::Comment;
            const EntrySpan span = scanEntry(data, i);
            qsizetype end = span.unterminatedQuote ? endOfLine(data, i) : span.contentEnd;
            if (!span.unterminatedQuote) {
                // A note that swallows the lines after it takes them from every reader.
                if (Joined joined = joinedLines(data, i, span.contentEnd, prefix); joined.any) {
                    line.kind = Line::Kind::Malformed;
                    line.joinedKeys = std::move(joined.keys);
                    line.joinsHeader = joined.header;
                }
            }
            if (end < n && data[end] == ';')
                end = endOfLine(data, end);
            next = afterLineEnd(data, end);
        } else if (data[i] == '[') {
            const qsizetype end = endOfLine(data, i);
            const QByteArrayView text = data.sliced(i, end - i);
            const qsizetype close = text.indexOf(']');
            line.kind = Line::Kind::Section;
            // A header without its ']' still opens the group it names, as it always has: the lines after
            // it stay in that group.
            line.broken = close < 0 || hasForeignBytes(text);
            line.key = sectionPrefix(close < 0 ? text.sliced(1) : text.sliced(1, close - 1));
            prefix = line.key;
            next = afterLineEnd(data, end);
        } else {
            const EntrySpan span = scanEntry(data, i);
            if (span.unterminatedQuote) {
                // An open quote would take every later line into this value: the line alone is lost.
                line.kind = Line::Kind::Malformed;
                const qsizetype end = endOfLine(data, i);
                line.key = damagedKey(data.sliced(i, end - i), prefix);
                next = afterLineEnd(data, end);
            } else {
                qsizetype end = span.contentEnd;
                if (end < n && data[end] == ';')
                    end = endOfLine(data, end);
                next = afterLineEnd(data, end);
                const QByteArrayView content = data.sliced(i, span.contentEnd - i);
                const QByteArrayView key =
                    span.equals < 0 ? QByteArrayView() : data.sliced(i, span.equals - i).trimmed();
                Joined joined = joinedLines(data, i, span.contentEnd, prefix);
                if (hasForeignBytes(content) || (span.equals >= 0 && key.isEmpty()) || joined.any) {
                    line.kind = Line::Kind::Malformed;
                    line.key = damagedKey(content, prefix);
                    line.joinedKeys = std::move(joined.keys);
                    line.joinsHeader = joined.header;
                } else if (span.equals < 0) {
                    // Text without '=' is skipped by every reader of the form, as a note of the user's.
                    line.kind = Line::Kind::Comment;
                } else {
                    line.kind = Line::Kind::Entry;
                    line.key = prefix + unescapedKey(key);
                    const qsizetype valueStart = span.equals + 1;
                    document.values.insert(
                        line.key, readValue(data.sliced(valueStart, span.contentEnd - valueStart).toByteArray()));
                }
            }
        }
        if (line.kind == Line::Kind::Malformed || line.broken)
            ++document.malformedLines;
        if (line.kind == Line::Kind::Malformed && !line.key.isEmpty())
            document.damagedKeys.insert(line.key);
        for (const QString& joinedKey : std::as_const(line.joinedKeys))
            document.damagedKeys.insert(joinedKey);
        line.raw = data.sliced(pos, next - pos).toByteArray();
        document.lines.append(std::move(line));
        pos = next;
    }
    return document;
}

QByteArray render(const Document& document, const QString& key, const std::optional<QVariant>& value,
                  bool keepMalformed)
{
    const QByteArray eol = lineEndOf(document);
    const qsizetype slash = key.indexOf(u'/');
    const QString prefix = slash < 0 ? QString() : key.left(slash + 1);
    const QString name = slash < 0 ? key : key.mid(slash + 1);
    const QByteArray entry = value ? escapedKey(name) + '=' + valueText(*value) + eol : QByteArray();

    // A line that did not read goes when it is the key's alone (the key is written whole), or when it is not
    // kept; one that also holds other keys stays with them, and so does one that joins a group header, or the
    // keys after the header would be in the group before it for good.
    const auto dropped = [&](const Line& line) {
        if (line.kind != Line::Kind::Malformed)
            return false;
        const bool ownKey = line.key.isEmpty() || line.key == key;
        if ((line.key == key || line.joinedKeys.contains(key)) && ownKey &&
            std::all_of(line.joinedKeys.cbegin(), line.joinedKeys.cend(),
                        [&key](const QString& joined) { return joined == key; }))
            return true;
        return !keepMalformed && !line.joinsHeader;
    };

    // Only the last line can continue into what follows it (any other would have taken the next line in).
    // Nothing is written after it: an entry is written again whole, any other line goes last.
    const qsizetype lastLine = document.lines.size() - 1;
    const bool lastContinues = lastLine >= 0 && continues(document.lines.at(lastLine));

    // Where the new entry goes: in place of the key's last entry, else after the last line of its group. A
    // line that did not read and stays holds the key too: the entry goes after it, so that it is the key's
    // last line for every reader.
    qsizetype lastOccurrence = -1;
    qsizetype lastKept = -1;
    qsizetype anchor = -1;
    QString current;
    for (qsizetype i = 0; i < document.lines.size(); ++i) {
        const Line& line = document.lines.at(i);
        if (line.kind == Line::Kind::Section) {
            current = line.key;
            if (current == prefix)
                anchor = i;
        } else if (line.kind == Line::Kind::Entry && current == prefix) {
            anchor = i;
            if (line.key == key)
                lastOccurrence = i;
        } else if (line.kind == Line::Kind::Malformed && current == prefix && !dropped(line) &&
                   (line.key == key || line.joinedKeys.contains(key)) && !(i == lastLine && lastContinues)) {
            lastKept = i;
        }
    }
    const bool replacing = lastOccurrence >= 0 && lastOccurrence > lastKept;
    const qsizetype writeAt = replacing ? lastOccurrence : (lastKept >= 0 ? lastKept : anchor);

    QByteArray out;
    const auto append = [&](const QByteArray& text) {
        out += text;
        if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
            out += eol;
    };
    QByteArray deferred;
    current.clear();
    for (qsizetype i = 0; i < document.lines.size(); ++i) {
        const Line& line = document.lines.at(i);
        if (line.kind == Line::Kind::Section)
            current = line.key;
        if (dropped(line))
            continue;
        if (line.kind == Line::Kind::Entry && line.key == key) {
            if (i == writeAt)
                out += entry;
            continue;
        }
        if (line.kind == Line::Kind::Section && line.broken && !keepMalformed)
            append(sectionHeader(line.key));
        else if (i == lastLine && lastContinues && line.kind == Line::Kind::Entry)
            append(escapedKey(line.key.mid(current.size())) + '=' + valueText(document.values.value(line.key)));
        else if (i == lastLine && lastContinues)
            deferred = line.raw;
        else
            append(line.raw);
        if (i == writeAt && !replacing)
            out += entry;
    }
    if (writeAt < 0 && value) {
        if (!out.isEmpty())
            out += eol;
        out += sectionHeader(prefix) + eol + entry;
    }
    out += deferred;
    return out;
}

} // namespace quillar::IniFormat
