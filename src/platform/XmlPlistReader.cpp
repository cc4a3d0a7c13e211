/*
 * Turns an XML property list into nested QVariants in one loop over the stream reader's tokens,
 * with no recursion. A stack of Open entries holds each array or dictionary still being filled.
 * Key and scalar elements are read whole, their end tags included, so the only end tags the loop
 * meets close plist, array or dict. Each finished value goes through place(): into the innermost
 * open container or, when none is open, into the single result. The first failure stops the pass
 * and leaves in m_why the most specific reason found, if any.
 */
#include "platform/XmlPlistReader.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <QDateTime>
#include <QXmlStreamReader>

#include "platform/PlistLimits.h"

using namespace Qt::StringLiterals;

namespace quillar::XmlPlistReader {

namespace {

// An array or a dictionary still open, with what it holds so far.
struct Open {
    bool dictionary = false;
    QVariantList list;
    QVariantMap map;
    std::optional<QString> key; // a dictionary's key that waits for its value
};

class Reader {
public:
    Reader(const QByteArray& xml, int maxDepth) : m_xml(xml), m_maxDepth(maxDepth) {}

    // When no reason was recorded, as for a token that is not allowed or an unknown element, the
    // generic clause is given instead; `why` may be null.
    std::optional<QVariant> run(QString* why)
    {
        if (!readAll()) {
            if (why)
                *why = m_why.isEmpty() ? u"it is not a property list that can be read"_s : m_why;
            return std::nullopt;
        }
        return std::move(m_result);
    }

private:
    bool readAll()
    {
        int depth = 0; // elements open, the one being read included
        bool inPlist = false;
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::EndDocument:
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
            case QXmlStreamReader::DTD:
                break;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    return false;
                break;
            case QXmlStreamReader::StartElement: {
                // Depth is raised before the element is looked at. With maxDepth 2, a plist
                // holding an array is read, but a string inside that array sits at depth 3 and
                // fails.
                if (++depth > m_maxDepth) {
                    m_why = u"it nests deeper than %1 levels"_s.arg(m_maxDepth);
                    return false;
                }
                const QStringView name = m_xml.name();
                // Only plist escapes the count, since it wraps the value and is no value itself.
                if (name != u"plist" && !counted())
                    return false;
                if (name == u"plist") {
                    // Only around the document's one value.
                    if (depth != 1)
                        return false;
                    inPlist = true;
                } else if (name == u"array" || name == u"dict") {
                    // Pushed empty; the container reaches its parent only when its end tag
                    // arrives.
                    m_open.push_back(Open{name == u"dict", {}, {}, {}});
                } else if (name == u"key") {
                    // A key needs an open dictionary with no key already waiting, so two keys in a
                    // row fail.
                    if (m_open.empty() || !m_open.back().dictionary || m_open.back().key)
                        return false;
                    m_open.back().key = text();
                    if (!m_open.back().key)
                        return false;
                    --depth; // the text read its end
                } else {
                    const std::optional<QVariant> value = scalar(name);
                    if (!value || !place(*value))
                        return false;
                    --depth;
                }
                break;
            }
            case QXmlStreamReader::EndElement: {
                --depth;
                if (m_xml.name() == u"plist") {
                    inPlist = false;
                    break;
                }
                // The end of an array or a dictionary: the reader has matched it with its start.
                Open done = std::move(m_open.back());
                m_open.pop_back();
                // A dictionary that ends after a key but before that key's value is refused.
                if (done.key)
                    return false;
                if (!place(done.dictionary ? QVariant(std::move(done.map)) : QVariant(std::move(done.list))))
                    return false;
                break;
            }
            default: // an entity left unresolved, or the document is not well formed
                return false;
            }
        }
        // A document holding only whitespace and comments leaves m_result invalid and fails here.
        return !m_xml.hasError() && !inPlist && m_open.empty() && m_result.isValid();
    }

    // One more value read: an array, a dictionary, a key or a scalar; false past the bound.
    bool counted()
    {
        // m_values is never reset, so the bound covers the whole document: the element after the
        // kMaxValues-th fails.
        if (++m_values <= PlistLimits::kMaxValues)
            return true;
        m_why = u"it stands for more than %1 values"_s.arg(PlistLimits::kMaxValues);
        return false;
    }

    // A leaf element's text, its end read with it; nothing when it holds an element.
    std::optional<QString> text()
    {
        // ErrorOnUnexpectedElement turns a child element into a reader error instead of skipping
        // it, and hasError() catches that.
        QString value = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            return std::nullopt;
        return value;
    }

    bool place(QVariant value)
    {
        if (m_open.empty()) {
            if (m_result.isValid())
                return false; // a second value at the top
            m_result = std::move(value);
            return true;
        }
        Open& into = m_open.back();
        if (!into.dictionary) {
            into.list.append(std::move(value));
            return true;
        }
        if (!into.key)
            return false;
        // A key given twice keeps the later value, because insert replaces the earlier one.
        into.map.insert(*into.key, std::move(value));
        into.key.reset();
        return true;
    }

    std::optional<QVariant> scalar(QStringView name)
    {
        const QString elementName = name.toString(); // the name's text goes with the next token
        const std::optional<QString> content = text();
        if (!content)
            return std::nullopt;
        const QString trimmed = content->trimmed();
        std::optional<QVariant> value;
        if (elementName == u"string") {
            // A string keeps its whitespace; every other kind is read from the trimmed text.
            return QVariant(*content);
        } else if (elementName == u"true" || elementName == u"false") {
            // Checked untrimmed, so <true> </true> with a space inside fails.
            if (!content->isEmpty())
                return std::nullopt;
            return QVariant(elementName == u"true");
        } else if (elementName == u"integer") {
            bool ok = false;
            const qint64 number = trimmed.toLongLong(&ok, 10);
            // For example, 9223372036854775808 fails toLongLong but is all digits, so the overflow
            // reason is kept. 0x10 is not decimal and gets the generic reason below.
            if (ok)
                value = QVariant(number);
            else if (isDecimal(trimmed))
                m_why = u"it holds an integer that does not fit in 64 bits"_s;
        } else if (elementName == u"real") {
            value = real(trimmed);
        } else if (elementName == u"date") {
            const QDateTime date = QDateTime::fromString(trimmed, Qt::ISODate);
            // Only dates ending in Z are taken, such as 2001-01-01T00:00:00Z;
            // 2001-01-01T00:00:00+01:00 fails.
            if (date.isValid() && trimmed.endsWith(u'Z'))
                value = QVariant(date.toUTC());
        } else if (elementName == u"data") {
            QByteArray base64 = trimmed.toLatin1();
            // Spaces, tabs and line breaks between base64 characters are dropped; any other stray
            // character aborts the decoding.
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                value = QVariant(*decoded);
        } else {
            return std::nullopt; // no element of a property list
        }
        // The generic reason is set only when no more specific one came first.
        if (!value && m_why.isEmpty())
            m_why = u"it holds a value that cannot be read"_s;
        return value;
    }

    static bool isDecimal(QStringView text)
    {
        // One leading sign is allowed, so "-" alone or "--5" is not decimal.
        if (text.startsWith(u'-') || text.startsWith(u'+'))
            text = text.sliced(1);
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    }

    static std::optional<QVariant> real(const QString& text)
    {
        const QString lower = text.toLower();
        if (lower == u"infinity" || lower == u"+infinity")
            return QVariant(std::numeric_limits<double>::infinity());
        if (lower == u"-infinity")
            return QVariant(-std::numeric_limits<double>::infinity());
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return QVariant(number);
    }

    QXmlStreamReader m_xml;
    int m_maxDepth;
    std::vector<Open> m_open;
    QVariant m_result;
    quint64 m_values = 0;
    QString m_why;
};

} // namespace

std::optional<QVariant> read(const QByteArray& xml, int maxDepth, QString* why)
{
    return Reader(xml, maxDepth).run(why);
}

} // namespace quillar::XmlPlistReader
