#include "platform/PlistReader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include <QDateTime>

#include <plist/plist.h>

#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar::PlistReader {

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01 00:00:00 UTC).
constexpr qint64 kPlistEpochOffset = 978307200;
// Deep nesting in a hostile file must not exhaust the stack.
constexpr int kMaxDepth = 256;
// More values than any property list of a few MiB holds, far fewer than exhaust the memory.
constexpr quint64 kMaxValues = quint64(1) << 21;
// The bytes a binary property list may stand for once every shared object is copied out: twice the largest
// file read, so that a file of unshared values always fits.
constexpr quint64 kMaxExpandedBytes = quint64(32) << 20;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

QString takeString(char* raw)
{
    QString s = raw ? QString::fromUtf8(raw) : QString();
    std::free(raw);
    return s;
}

std::optional<QVariant> convert(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        char* raw = nullptr;
        plist_get_string_val(node, &raw);
        return QVariant(takeString(raw));
    }
    case PLIST_KEY: {
        char* raw = nullptr;
        plist_get_key_val(node, &raw);
        return QVariant(takeString(raw));
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 ms = (kPlistEpochOffset + sec) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_DATA: {
        char* raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        QByteArray data(raw, static_cast<qsizetype>(length));
        std::free(raw);
        return QVariant(data);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i) {
            auto item = convert(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            list.append(*item);
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return QVariant(map);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            const QString name = takeString(key);
            auto converted = convert(value, depth + 1);
            if (!converted) {
                std::free(iter);
                return std::nullopt;
            }
            map.insert(name, *converted);
        }
        std::free(iter);
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

// The old text form: { key = value; ... }, ( a, b ), "quoted strings", bare words, <hex data>.
// All scalars are strings in this form.
class TextParser {
public:
    explicit TextParser(const QString& text) : m_text(text) {}

    std::optional<QVariant> parseDocument()
    {
        auto value = parseValue(0);
        if (!value)
            return std::nullopt;
        skipSpace();
        if (m_pos != m_text.size())
            return std::nullopt;
        return value;
    }

private:
    static bool isBareChar(QChar c)
    {
        return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' ||
               c == u'-';
    }

    bool atEnd() const { return m_pos >= m_text.size(); }

    void skipSpace()
    {
        while (!atEnd()) {
            const QChar c = m_text[m_pos];
            if (c.isSpace()) {
                ++m_pos;
            } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'/') {
                while (!atEnd() && m_text[m_pos] != u'\n')
                    ++m_pos;
            } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'*') {
                const qsizetype end = m_text.indexOf(u"*/"_s, m_pos + 2);
                m_pos = end < 0 ? m_text.size() : end + 2;
            } else {
                break;
            }
        }
    }

    std::optional<QVariant> parseValue(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        skipSpace();
        if (atEnd())
            return std::nullopt;
        const QChar c = m_text[m_pos];
        if (c == u'{')
            return parseDictionary(depth);
        if (c == u'(')
            return parseArray(depth);
        if (c == u'<')
            return parseData();
        if (c == u'"' || c == u'\'')
            return parseQuoted();
        if (isBareChar(c)) {
            const qsizetype start = m_pos;
            while (!atEnd() && isBareChar(m_text[m_pos]))
                ++m_pos;
            return QVariant(m_text.mid(start, m_pos - start));
        }
        return std::nullopt;
    }

    std::optional<QVariant> parseDictionary(int depth)
    {
        ++m_pos; // '{'
        QVariantMap map;
        for (;;) {
            skipSpace();
            if (atEnd())
                return std::nullopt;
            if (m_text[m_pos] == u'}') {
                ++m_pos;
                return QVariant(map);
            }
            auto key = parseValue(depth + 1);
            if (!key || key->typeId() != QMetaType::QString)
                return std::nullopt;
            skipSpace();
            if (atEnd() || m_text[m_pos] != u'=')
                return std::nullopt;
            ++m_pos;
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            skipSpace();
            if (atEnd() || m_text[m_pos] != u';')
                return std::nullopt;
            ++m_pos;
            map.insert(key->toString(), *value);
        }
    }

    std::optional<QVariant> parseArray(int depth)
    {
        ++m_pos; // '('
        QVariantList list;
        for (;;) {
            skipSpace();
            if (atEnd())
                return std::nullopt;
            if (m_text[m_pos] == u')') {
                ++m_pos;
                return QVariant(list);
            }
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
            skipSpace();
            if (atEnd())
                return std::nullopt;
            if (m_text[m_pos] == u',')
                ++m_pos;
            else if (m_text[m_pos] != u')')
                return std::nullopt;
        }
    }

    std::optional<QVariant> parseData()
    {
        ++m_pos; // '<'
        QByteArray hex;
        while (!atEnd() && m_text[m_pos] != u'>') {
            const QChar c = m_text[m_pos++];
            if (c.isSpace())
                continue;
            // Range first: isxdigit is only defined for values of an unsigned char.
            if (c.unicode() > 0x7f || !isxdigit(c.unicode()))
                return std::nullopt;
            hex.append(static_cast<char>(c.unicode()));
        }
        if (atEnd() || hex.size() % 2 != 0)
            return std::nullopt;
        ++m_pos; // '>'
        return QVariant(QByteArray::fromHex(hex));
    }

    std::optional<QVariant> parseQuoted()
    {
        const QChar quote = m_text[m_pos++];
        QString out;
        while (!atEnd()) {
            const QChar c = m_text[m_pos++];
            if (c == quote)
                return QVariant(out);
            if (c != u'\\') {
                out.append(c);
                continue;
            }
            if (atEnd())
                return std::nullopt;
            const QChar e = m_text[m_pos++];
            switch (e.unicode()) {
            case 'n':
                out.append(u'\n');
                break;
            case 't':
                out.append(u'\t');
                break;
            case 'r':
                out.append(u'\r');
                break;
            case 'a':
                out.append(QChar(7));
                break;
            case 'b':
                out.append(QChar(8));
                break;
            case 'f':
                out.append(QChar(12));
                break;
            case 'v':
                out.append(QChar(11));
                break;
            case 'U': {
                if (m_pos + 4 > m_text.size())
                    return std::nullopt;
                bool ok = false;
                const ushort code = m_text.mid(m_pos, 4).toUShort(&ok, 16);
                if (!ok)
                    return std::nullopt;
                out.append(QChar(code));
                m_pos += 4;
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    int code = e.unicode() - '0';
                    for (int i = 0; i < 2 && !atEnd() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'7'; ++i)
                        code = code * 8 + (m_text[m_pos++].unicode() - '0');
                    out.append(QChar(code));
                } else {
                    out.append(e);
                }
            }
        }
        return std::nullopt;
    }

    QString m_text;
    qsizetype m_pos = 0;
};

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool looksLikeXmlOrBinary(const QByteArray& bytes)
{
    if (bytes.startsWith("bplist"))
        return true;
    const QByteArray head = bytes.left(256).trimmed();
    return head.startsWith("<?xml") || head.startsWith("<plist") || head.startsWith("<!DOCTYPE");
}

// The deepest nesting of elements in an XML document, counted without recursion and stopping once past
// kMaxDepth: what the XML parser would recurse through. Declarations, comments, CDATA sections and the
// document type hold no elements.
int xmlDepth(const QByteArray& xml)
{
    int depth = 0;
    int deepest = 0;
    const qsizetype size = xml.size();
    const auto skipPast = [&](qsizetype from, QByteArrayView end) {
        const qsizetype found = xml.indexOf(end, from);
        return found < 0 ? size : found + end.size();
    };
    for (qsizetype at = 0; at < size;) {
        const qsizetype open = xml.indexOf('<', at);
        if (open < 0 || open + 1 >= size)
            break;
        const QByteArrayView rest = QByteArrayView(xml).sliced(open);
        if (rest.startsWith("<?")) {
            at = skipPast(open + 2, "?>");
        } else if (rest.startsWith("<!--")) {
            at = skipPast(open + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            at = skipPast(open + 9, "]]>");
        } else if (rest.startsWith("<!")) {
            // A document type, with or without an internal subset in brackets.
            const qsizetype bracket = xml.indexOf('[', open);
            const qsizetype close = xml.indexOf('>', open);
            at = bracket >= 0 && (close < 0 || bracket < close) ? skipPast(skipPast(bracket, "]"), ">")
                                                                : skipPast(open, ">");
        } else if (rest.startsWith("</")) {
            depth = std::max(depth - 1, 0);
            at = skipPast(open, ">");
        } else {
            // An element's start tag: a quoted attribute value may hold '>' or '/'.
            qsizetype end = open + 1;
            char quote = 0;
            for (; end < size; ++end) {
                const char c = xml[end];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= size || xml[end - 1] != '/')
                deepest = std::max(deepest, ++depth);
            if (deepest > kMaxDepth)
                return deepest;
            at = end + 1;
        }
    }
    return deepest;
}

// A binary property list's deepest nesting of containers, the number of values it stands for and the
// bytes those values take in the file's own encoding, every shared object counted once per reference.
struct BinaryShape {
    int depth = 0;
    quint64 values = 0; // at most kMaxValues + 1
    quint64 bytes = 0;  // at most kMaxExpandedBytes + 1
};

// The shape of a binary property list, found by walking its object table from the top object without
// recursion: each object is worked out once, so shared objects cost one visit however often they are
// referred to, and a walk deeper than kMaxDepth (a chain, or a cycle) stops there. Nothing when the table is
// malformed in a way that makes the shape meaningless; the parser then refuses the file itself.
std::optional<BinaryShape> binaryShape(const QByteArray& plist)
{
    constexpr qsizetype kHeader = 8;
    constexpr qsizetype kTrailer = 32;
    const qsizetype size = plist.size();
    if (size < kHeader + kTrailer)
        return std::nullopt;
    const auto number = [&](qsizetype at, int width) -> std::optional<quint64> {
        if (width < 1 || width > 8 || at < 0 || at + width > size)
            return std::nullopt;
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | quint8(plist[at + i]);
        return value;
    };
    const qsizetype trailer = size - kTrailer;
    const int offsetWidth = quint8(plist[trailer + 6]);
    const int referenceWidth = quint8(plist[trailer + 7]);
    const std::optional<quint64> objects = number(trailer + 8, 8);
    const std::optional<quint64> top = number(trailer + 16, 8);
    const std::optional<quint64> table = number(trailer + 24, 8);
    if (!objects || !top || !table || *objects == 0 || *objects > quint64(size) || *top >= *objects ||
        *table >= quint64(size))
        return std::nullopt;
    const auto offsetOf = [&](quint64 object) -> std::optional<qsizetype> {
        const std::optional<quint64> offset = number(qsizetype(*table) + qsizetype(object) * offsetWidth, offsetWidth);
        if (!offset || *offset >= quint64(trailer))
            return std::nullopt;
        return qsizetype(*offset);
    };
    // A container's references: where they start and how many there are (a dictionary's keys and values);
    // and the bytes the object itself takes, its marker and length included.
    struct Children {
        qsizetype first = 0;
        quint64 count = 0;
        quint64 ownBytes = 1;
    };
    const auto childrenOf = [&](quint64 object) -> std::optional<Children> {
        const std::optional<qsizetype> at = offsetOf(object);
        if (!at)
            return std::nullopt;
        const quint8 marker = quint8(plist[*at]);
        const int kind = marker >> 4;
        const int low = marker & 0x0F;
        switch (kind) {
        case 0x0: // null, booleans, fill
            return Children{};
        case 0x1: // integer, real: 2^low bytes
        case 0x2:
            return Children{0, 0, 1 + (quint64(1) << std::min(low, 4))};
        case 0x3: // date
            return Children{0, 0, 9};
        case 0x8: // UID: low + 1 bytes
            return Children{0, 0, quint64(2 + low)};
        default:
            break;
        }
        // Data, strings and containers give their length in the marker, or in an integer after it.
        quint64 count = quint64(low);
        qsizetype first = *at + 1;
        if (count == 0x0F) {
            if (first >= size || (quint8(plist[first]) >> 4) != 0x1)
                return std::nullopt;
            const int width = 1 << (quint8(plist[first]) & 0x0F);
            const std::optional<quint64> counted = number(first + 1, width);
            if (!counted)
                return std::nullopt;
            count = *counted;
            first += 1 + width;
        }
        if (count > quint64(size))
            return std::nullopt;
        const quint64 header = quint64(first - *at);
        // Data and ASCII strings hold a byte per unit, UTF-16 strings two, UTF-8 strings (0x7) a byte.
        if (kind == 0x4 || kind == 0x5 || kind == 0x7)
            return Children{0, 0, header + count};
        if (kind == 0x6)
            return Children{0, 0, header + 2 * count};
        // Arrays, sets (ordered or not) and dictionaries hold other objects; nothing else does.
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD)
            return Children{};
        if (kind == 0xD)
            count *= 2;
        if (count > quint64(size) || first + qsizetype(count) * referenceWidth > size)
            return std::nullopt;
        return Children{first, count, header + count * quint64(referenceWidth)};
    };

    enum class Seen : quint8 { No, OnPath, Done };
    std::vector<Seen> seen(*objects, Seen::No);
    std::vector<int> height(*objects, 0);
    // How many values each object stands for once every reference is copied out, as the parser copies
    // them; held just past the bound, so that it never overflows.
    std::vector<quint64> values(*objects, 1);
    // The same for the bytes those values take.
    std::vector<quint64> bytes(*objects, 0);
    const auto add = [](quint64& to, quint64 more, quint64 bound) { to = std::min(to + more, bound + 1); };
    struct Frame {
        quint64 object;
        Children children;
        quint64 next = 0;
    };
    std::vector<Frame> path;
    const auto enter = [&](quint64 object) -> bool {
        const std::optional<Children> children = childrenOf(object);
        if (!children)
            return false;
        seen[object] = Seen::OnPath;
        bytes[object] = std::min(children->ownBytes, kMaxExpandedBytes + 1);
        path.push_back({object, *children});
        return true;
    };
    const auto counted = [&](quint64 parent, quint64 child) {
        height[parent] = std::max(height[parent], height[child] + 1);
        add(values[parent], values[child], kMaxValues);
        add(bytes[parent], bytes[child], kMaxExpandedBytes);
    };
    if (!enter(*top))
        return std::nullopt;
    while (!path.empty()) {
        if (int(path.size()) > kMaxDepth)
            return BinaryShape{int(path.size()), values[*top], bytes[*top]};
        Frame& frame = path.back();
        if (frame.next == frame.children.count) {
            seen[frame.object] = Seen::Done;
            const quint64 done = frame.object;
            path.pop_back();
            if (!path.empty())
                counted(path.back().object, done);
            continue;
        }
        const std::optional<quint64> child =
            number(frame.children.first + qsizetype(frame.next) * referenceWidth, referenceWidth);
        ++frame.next;
        if (!child || *child >= *objects)
            return std::nullopt;
        if (seen[*child] == Seen::OnPath)
            return BinaryShape{kMaxDepth + 1, values[*top], bytes[*top]}; // a cycle nests without end
        if (seen[*child] == Seen::Done) {
            counted(frame.object, *child);
            continue;
        }
        if (!enter(*child))
            return std::nullopt;
    }
    return BinaryShape{height[*top], values[*top], bytes[*top]};
}

} // namespace

std::optional<QVariant> parse(const QByteArray& input, QString* why)
{
    const auto refuse = [why](const QString& reason) -> std::optional<QVariant> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // A byte-order mark before the XML declaration is read as other property-list readers read it.
    const QByteArray bytes = input.startsWith(kByteOrderMark) ? input.mid(3) : input;
    if (bytes.isEmpty())
        return refuse(u"it is empty"_s);
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        return refuse(u"it is too large"_s);
    const QString tooDeep = u"it nests deeper than %1 levels"_s.arg(kMaxDepth);
    if (looksLikeXmlOrBinary(bytes)) {
        // The library's parsers recurse once per level without a bound: a deep file is refused before them.
        if (bytes.startsWith("bplist")) {
            const BinaryShape shape = binaryShape(bytes).value_or(BinaryShape{});
            if (shape.depth > kMaxDepth)
                return refuse(tooDeep);
            // The parser copies an object once per reference to it: a few hundred bytes could stand for
            // billions of values.
            if (shape.values > kMaxValues)
                return refuse(u"it stands for more than %1 values"_s.arg(kMaxValues));
            // Nor may a few shared strings stand for gigabytes once the parser has copied them out.
            if (shape.bytes > kMaxExpandedBytes)
                return refuse(u"its shared values stand for more than %1 MiB"_s.arg(kMaxExpandedBytes >> 20));
        } else if (xmlDepth(bytes) > kMaxDepth) {
            return refuse(tooDeep);
        }
        plist_t root = nullptr;
        plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
        std::unique_ptr<void, PlistDeleter> owner(root);
        if (!root)
            return refuse(u"it is not a property list that can be read"_s);
        std::optional<QVariant> value = convert(root, 0);
        if (!value)
            return refuse(u"it holds a value that cannot be read"_s);
        return value;
    }
    std::optional<QVariant> value = TextParser(QString::fromUtf8(bytes)).parseDocument();
    if (!value)
        return refuse(u"it is not a property list that can be read"_s);
    return value;
}

Reading readAtPhysicalPath(const QString& path)
{
    Reading reading;
    // Property lists in the user's folders and the system's: a named pipe or a device there never blocks
    // a read, a disk that may not answer is not looked at, and a file past the bound is not loaded.
    const UserFile::Reading file = UserFile::read(path, kMaxFileBytes);
    if (file.isAbsent()) {
        reading.state = Reading::State::Absent;
        return reading;
    }
    reading.state = Reading::State::Unreadable;
    if (!file.isRead()) {
        reading.reason = file.reason;
        return reading;
    }
    const std::optional<QVariant> value = parse(file.bytes, &reading.reason);
    if (!value)
        return reading;
    if (value->typeId() != QMetaType::QVariantMap) {
        reading.reason = u"it holds no dictionary"_s;
        return reading;
    }
    reading.state = Reading::State::Read;
    reading.dictionary = value->toMap();
    return reading;
}

Reading read(const QString& path)
{
    return readAtPhysicalPath(SystemRoot::physical(PathUtil::expand(path)));
}

std::optional<QVariantMap> dictionaryAtPhysicalPath(const QString& path)
{
    Reading reading = readAtPhysicalPath(path);
    if (!reading.isRead())
        return std::nullopt;
    return std::move(reading.dictionary);
}

std::optional<QVariantMap> dictionary(const QString& path)
{
    return dictionaryAtPhysicalPath(SystemRoot::physical(PathUtil::expand(path)));
}

} // namespace quillar::PlistReader
