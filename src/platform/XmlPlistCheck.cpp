/*
 * Screens the bytes of an XML property list for what a plain reader should not be given: a
 * declared encoding other than UTF-8, a reference to any entity but XML's five, a DOCTYPE with an
 * internal subset, any other "<!" declaration, more than PlistLimits::kMaxAttributes attributes on
 * one element, or markup left unclosed. Check walks the bytes once, handing each construct to a
 * helper that returns the index just past it, or -1 after fail() has stored the reason that run()
 * then returns. Comments, CDATA sections, processing instructions and end tags are skipped to
 * their terminators without looking inside them.
 */
#include "platform/XmlPlistCheck.h"

#include <QByteArrayView>

#include "platform/PlistLimits.h"

using namespace Qt::StringLiterals;

namespace quillar::XmlPlistCheck {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isAsciiNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

class Check {
public:
    explicit Check(const QByteArray& xml) : m_xml(xml), m_size(xml.size()) {}

    std::optional<QString> run()
    {
        // Only "<?xml" followed by whitespace is a declaration, so "<?xml-stylesheet" is not taken
        // for one; m_size > 5 keeps m_xml[5] in range.
        if (m_xml.startsWith("<?xml") && m_size > 5 && isSpace(m_xml[5]) && !declarationReadable())
            return m_why;
        qsizetype at = 0;
        while (at < m_size) {
            const char c = m_xml[at];
            // A reference in text between tags; references inside attribute values are checked by
            // startTag() and those inside comments or CDATA are never looked at.
            if (c == '&') {
                at = reference(at);
            } else if (c != '<') {
                ++at;
                continue;
            } else if (startsAt(at, "<!--")) {
                at = past(at + 4, "-->");
            } else if (startsAt(at, "<![CDATA[")) {
                at = past(at + 9, "]]>");
            } else if (startsAt(at, "<?")) {
                at = past(at + 2, "?>");
            } else if (startsAt(at, "<!DOCTYPE")) {
                at = doctype(at + 9);
            } else if (startsAt(at, "</")) {
                at = past(at + 2, ">");
            } else if (startsAt(at, "<!")) {
                // Any other declaration ("<!ELEMENT", "<!ENTITY" and the like) outside a DOCTYPE
                // is refused as unreadable.
                at = broken();
            } else {
                at = startTag(at + 1);
            }
            // Every helper that fails has set m_why through fail() before returning -1.
            if (at < 0)
                return m_why;
        }
        return std::nullopt;
    }

private:
    bool startsAt(qsizetype at, QByteArrayView text) const { return QByteArrayView(m_xml).sliced(at).startsWith(text); }

    qsizetype fail(const QString& why)
    {
        m_why = why;
        return -1;
    }

    qsizetype broken() { return fail(u"it is not a property list that can be read"_s); }

    // Just past the next `end` from `at`; -1 when there is none.
    qsizetype past(qsizetype at, QByteArrayView end)
    {
        const qsizetype found = QByteArrayView(m_xml).indexOf(end, at);
        // For "<!--x-->" at 0, past(4, "-->") finds "-->" at 5 and returns 8, the index just after
        // it.
        return found < 0 ? broken() : found + end.size();
    }

    // The declaration names UTF-8 or no encoding: the pass reads the bytes as the reader then reads its text.
    bool declarationReadable()
    {
        const qsizetype end = QByteArrayView(m_xml).indexOf("?>", 5);
        if (end < 0) {
            broken();
            return false;
        }
        const QByteArrayView declaration = QByteArrayView(m_xml).sliced(0, end);
        // Searched only before "?>", so an "encoding" later in the document is never taken for the
        // declaration's.
        qsizetype at = declaration.indexOf("encoding");
        if (at < 0)
            return true;
        at += 8;
        while (at < end && (isSpace(m_xml[at]) || m_xml[at] == '='))
            ++at;
        const qsizetype close =
            at < end && (m_xml[at] == '"' || m_xml[at] == '\'') ? declaration.indexOf(m_xml[at], at + 1) : -1;
        if (close < 0) {
            broken();
            return false;
        }
        // Case, hyphens and underscores are dropped before comparing: "UTF-8", "utf_8" and "Utf8"
        // all become "utf8"; a declaration without a quoted value is refused as broken.
        QByteArray name = declaration.sliced(at + 1, close - at - 1).toByteArray().toLower();
        name.removeIf([](char c) { return c == '-' || c == '_'; });
        if (name == "utf8")
            return true;
        fail(u"it is written in an encoding other than UTF-8"_s);
        return false;
    }

    // A reference at `at` ('&'): one of XML's five entities or a character reference ("#" and its digits);
    // just past its ';'.
    qsizetype reference(qsizetype at)
    {
        constexpr qsizetype kLongestName = 32;
        qsizetype end = at + 1;
        // The name is capped at 32 characters, so a stray '&' in a long run of name characters
        // fails without scanning far. For "&amp;" at 0 the loop stops at the ';' at 4, the name is
        // "amp" and 5 is returned.
        while (end < m_size && end - at <= kLongestName && (isAsciiNameChar(m_xml[end]) || m_xml[end] == '#'))
            ++end;
        if (end >= m_size || m_xml[end] != ';')
            return broken();
        const QByteArrayView name = QByteArrayView(m_xml).sliced(at + 1, end - at - 1);
        if (name.startsWith('#'))
            return isCharacter(name) ? end + 1 : broken();
        if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot")
            return end + 1;
        // A name that is neither a character reference nor one of the five, such as an entity a
        // DOCTYPE would declare, is refused and named.
        return fail(u"it refers to an entity other than XML's own (&%1;)"_s.arg(QString::fromLatin1(name)));
    }

    static bool isCharacter(QByteArrayView name)
    {
        if (name.size() < 2)
            return false;
        // Only the form is checked: "#65" decimal, "#x41" hexadecimal with a lower-case x; "#x"
        // with no digits fails. The value itself is not checked.
        const bool hex = name[1] == 'x';
        const QByteArrayView digits = name.sliced(hex ? 2 : 1);
        if (digits.isEmpty())
            return false;
        for (const char c : digits) {
            const bool decimal = c >= '0' && c <= '9';
            const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!decimal && !(hex && letter))
                return false;
        }
        return true;
    }

    // The rest of a DOCTYPE after "<!DOCTYPE": its name and external identifier, quoted literals passed
    // over; just past its '>'. An internal subset ('[') is refused.
    qsizetype doctype(qsizetype at)
    {
        while (at < m_size) {
            const char c = m_xml[at];
            // Quoted literals are skipped whole, so a '[' or '>' inside a public or system
            // identifier neither ends the DOCTYPE nor counts as an internal subset.
            if (c == '"' || c == '\'') {
                const qsizetype close = m_xml.indexOf(c, at + 1);
                if (close < 0)
                    return broken();
                at = close + 1;
            } else if (c == '[') {
                return fail(u"it declares entities or attributes of its own"_s);
            } else if (c == '>') {
                return at + 1;
            } else {
                ++at;
            }
        }
        return broken();
    }

    // The rest of a start tag after '<': its name and attributes, each value's references checked; just past
    // its '>'.
    qsizetype startTag(qsizetype at)
    {
        // Passes over the element name; its characters are not checked.
        while (at < m_size && !isSpace(m_xml[at]) && m_xml[at] != '>' && m_xml[at] != '/')
            ++at;
        int attributes = 0;
        for (;;) {
            while (at < m_size && isSpace(m_xml[at]))
                ++at;
            if (at >= m_size)
                return broken();
            if (m_xml[at] == '>')
                return at + 1;
            if (startsAt(at, "/>"))
                return at + 2;
            if (++attributes > PlistLimits::kMaxAttributes)
                return fail(u"an element holds more than %1 attributes"_s.arg(PlistLimits::kMaxAttributes));
            // name = "value"
            while (at < m_size && m_xml[at] != '=' && m_xml[at] != '>' && m_xml[at] != '<')
                ++at;
            // An attribute must reach '=' before any '<' or '>', else the tag is refused.
            if (at >= m_size || m_xml[at] != '=')
                return broken();
            ++at;
            while (at < m_size && isSpace(m_xml[at]))
                ++at;
            if (at >= m_size || (m_xml[at] != '"' && m_xml[at] != '\''))
                return broken();
            const char quote = m_xml[at++];
            while (at < m_size && m_xml[at] != quote) {
                if (m_xml[at] == '<')
                    return broken();
                // A reference in a value is checked as in text; reference() returns -1 on failure,
                // which stops the tag.
                at = m_xml[at] == '&' ? reference(at) : at + 1;
                if (at < 0)
                    return -1;
            }
            if (at >= m_size)
                return broken();
            ++at;
        }
    }

    // Refers to the caller's bytes: a Check must not outlive the QByteArray it was made from.
    const QByteArray& m_xml;
    const qsizetype m_size;
    QString m_why;
};

} // namespace

// Nothing means nothing was found to refuse; otherwise the reason, a clause in the manner of "it
// is not a property list that can be read".
std::optional<QString> refusal(const QByteArray& xml)
{
    return Check(xml).run();
}

} // namespace quillar::XmlPlistCheck
