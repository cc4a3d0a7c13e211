/*
 * Reads property lists in the binary, XML and old text forms into QVariant values held to the
 * bounds of PlistLimits. parse() picks the form from the bytes themselves: "bplist" goes through
 * BinaryPlistCheck to libplist and convert(), XML through XmlPlistCheck to XmlPlistReader, and
 * anything else to TextParser. The file readers load bytes with UserFile::read, parse them and
 * keep only a top-level dictionary; the logical-path readers first expand "~" and map the path
 * through the system root.
 */
#include "platform/PlistReader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include <QDateTime>

#include <plist/plist.h>

#include "platform/BinaryPlistCheck.h"
#include "platform/PathUtil.h"
#include "platform/PlistLimits.h"
#include "platform/SystemRoot.h"
#include "platform/UserFile.h"
#include "platform/XmlPlistCheck.h"
#include "platform/XmlPlistReader.h"

using namespace Qt::StringLiterals;

namespace quillar::PlistReader {

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01 00:00:00 UTC).
constexpr qint64 kPlistEpochOffset = 978307200;
using PlistLimits::kMaxDepth;
using PlistLimits::kMaxValues;

// Lets a unique_ptr hold a libplist root as void* and free the whole tree with plist_free when it
// goes out of scope.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// Takes ownership of a string libplist allocated: it is copied as UTF-8, then freed with
// std::free; a null pointer gives an empty string.
QString takeString(char* raw)
{
    QString s = raw ? QString::fromUtf8(raw) : QString();
    std::free(raw);
    return s;
}

// Turns one libplist node and its children into a QVariant, one recursion per level. It gives
// nothing for a null node, a depth past kMaxDepth, a node type not listed here, or any child that
// fails, so one bad value refuses the whole tree.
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
    // A UID comes out as a plain qint64, so it cannot be told apart from an integer afterwards.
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
        // Seconds count from 2001 and the sum is taken in qint64: sec 0 with usec 500000 gives
        // 978307200 * 1000 + 500 = 978307200500 ms, 2001-01-01 00:00:00.500 UTC.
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
        // Walked in order: fetching an element by its index walks the array from its start.
        QVariantList list;
        list.reserve(qsizetype(plist_array_get_size(node)));
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        // An array with no iterator refuses the reading, while a dictionary without one below
        // reads as empty.
        if (!iter)
            return std::nullopt;
        // The iterator is freed with std::free on every return, including the early one for an
        // element that fails.
        const std::unique_ptr<void, decltype(&std::free)> owner(iter, &std::free);
        for (;;) {
            plist_t element = nullptr;
            plist_array_next_item(node, iter, &element);
            if (!element)
                break;
            auto item = convert(element, depth + 1);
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
            // A null value ends the walk; a key handed back with it is still freed.
            if (!value) {
                std::free(key);
                break;
            }
            // The key is taken, and so freed, before its value is converted, so a failing value
            // leaves no key string behind.
            const QString name = takeString(key);
            auto converted = convert(value, depth + 1);
            if (!converted) {
                // This branch has no owner for the iterator, so it is freed by hand here and after
                // the loop.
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

    // The document's value; nothing when it does not parse, `why` then says why when this parser can tell more
    // than that.
    std::optional<QVariant> parseDocument(QString* why)
    {
        // The top value is read at depth 0, and anything but spaces and comments after it fails
        // the document, so "{ a = b; } x" is refused.
        auto value = parseValue(0);
        if (value) {
            skipSpace();
            if (m_pos != m_text.size())
                value.reset();
        }
        // m_why is set only when the depth or value bound is broken; every other failure gets the
        // general clause.
        if (!value && why)
            *why = m_why.isEmpty() ? u"it is not a property list that can be read"_s : m_why;
        return value;
    }

private:
    // Characters of an unquoted word, so "com.apple.finder" or "/usr/bin" need no quotes.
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
        // Both bounds are checked before any character is read, and m_values counts keys and
        // values over the whole document without being reset.
        if (depth > kMaxDepth) {
            m_why = u"it nests deeper than %1 levels"_s.arg(kMaxDepth);
            return std::nullopt;
        }
        // Every key, scalar, array and dictionary is one value.
        if (++m_values > kMaxValues) {
            m_why = u"it stands for more than %1 values"_s.arg(kMaxValues);
            return std::nullopt;
        }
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
        // A bare word is a string like a quoted one, "42" and "YES" included.
        if (isBareChar(c)) {
            const qsizetype start = m_pos;
            while (!atEnd() && isBareChar(m_text[m_pos]))
                ++m_pos;
            return QVariant(m_text.mid(start, m_pos - start));
        }
        return std::nullopt;
    }

    // Reads "key = value;" pairs up to '}'. Each key must be a quoted or bare word (data or a
    // collection is refused), each pair must end in ';', and a repeated key keeps the later value.
    // Keys count toward depth and the value bound too.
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

    // Reads comma-separated values up to ')'; a trailing comma is accepted, as in "( a, b, )", but
    // two values with no comma between them are refused.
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

    // Reads hex digits with spaces anywhere between them: "<0a 1B>" gives the bytes 0x0a and 0x1b.
    // An odd digit count, a non-hex character or a missing '>' refuses the value.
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

    // Reads text up to the same quote it opened with, decoding backslash escapes; text that ends
    // before the closing quote is refused.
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
            // \U takes exactly four hex digits as one UTF-16 unit, so "\U00e9" gives é; fewer
            // characters left, or ones that are not hex, refuse the string.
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
                // Up to three octal digits make one code: "\101" is 65, "A"; the largest, "\777",
                // is 511.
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

    // m_pos is the cursor each step advances; m_values counts values across the whole document;
    // m_why holds the bound that was broken, read by parseDocument().
    QString m_text;
    qsizetype m_pos = 0;
    quint64 m_values = 0;
    QString m_why;
};

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Only the first 256 bytes decide, with leading whitespace trimmed, so an indented declaration
// still counts as XML.
bool looksLikeXml(const QByteArray& bytes)
{
    const QByteArray head = bytes.left(256).trimmed();
    return head.startsWith("<?xml") || head.startsWith("<plist") || head.startsWith("<!DOCTYPE");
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
    // The size must fit the uint32_t length that plist_from_bin takes.
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        return refuse(u"it is too large"_s);
    if (bytes.startsWith("bplist")) {
        // The library's parser recurses once per level without a bound and copies an object once per reference
        // to it: a few hundred bytes could nest past any stack, stand for billions of values, or a few shared
        // strings for gigabytes. Whatever the check cannot read exactly keeps the file from the parser.
        if (const std::optional<QString> refusal = BinaryPlistCheck::refusal(bytes))
            return refuse(*refusal);
        plist_t root = nullptr;
        plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
        // The root is owned before the null check, so the tree is freed on every return, after
        // convert() has copied it out.
        std::unique_ptr<void, PlistDeleter> owner(root);
        if (!root)
            return refuse(u"it is not a property list that can be read"_s);
        std::optional<QVariant> value = convert(root, 0);
        if (!value)
            return refuse(u"it holds a value that cannot be read"_s);
        return value;
    }
    if (looksLikeXml(bytes)) {
        // The stream reader expands entities and compares every pair of an element's attributes: what could
        // make it expand or compare without bound is refused before it reads anything.
        if (const std::optional<QString> refusal = XmlPlistCheck::refusal(bytes))
            return refuse(*refusal);
        // The XML reader gets the same depth bound and fills `why` itself.
        return XmlPlistReader::read(bytes, kMaxDepth, why);
    }
    // QString::fromUtf8 replaces invalid UTF-8 rather than refusing it; the text parser then
    // checks only the grammar.
    return TextParser(QString::fromUtf8(bytes)).parseDocument(why);
}

// Absent only when UserFile::read finds nothing at the path; any other outcome without a
// dictionary is Unreadable, with its reason taken from the read, the parse or the top value's
// type.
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
    // Unreadable is set up front so each early return below carries it.
    reading.state = Reading::State::Unreadable;
    if (!file.isRead()) {
        reading.reason = file.reason;
        return reading;
    }
    const std::optional<QVariant> value = parse(file.bytes, &reading.reason);
    if (!value)
        return reading;
    // A top-level array or string parses, but it is refused here.
    if (value->typeId() != QMetaType::QVariantMap) {
        reading.reason = u"it holds no dictionary"_s;
        return reading;
    }
    reading.state = Reading::State::Read;
    reading.dictionary = value->toMap();
    return reading;
}

// "~/Library/x.plist" becomes home() + "/Library/x.plist" before SystemRoot::physical maps it.
Reading read(const QString& path)
{
    return readAtPhysicalPath(SystemRoot::physical(PathUtil::expand(path)));
}

// An absent file and an unreadable one both give nothing here, so their reasons are dropped.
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
