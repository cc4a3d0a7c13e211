/*
 * Reads the scheme and the host straight from the address as written, beside the strict QUrl parse
 * made by the constructor, so their letter case is kept. scheme() takes the text before the first
 * colon only when it is a valid scheme name; host() skips that scheme, requires "//", and cuts out
 * the authority without user information or port.
 */
#include "updater/UpdateAddress.h"

namespace quillar {

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// RFC 3986: a letter, then letters, digits, "+", "-" and ".".
bool isSchemeName(QStringView text)
{
    if (text.isEmpty() || !isAsciiLetter(text.front()))
        return false;
    for (const QChar c : text) {
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return true;
}

} // namespace

UpdateAddress::UpdateAddress(QString text) : m_text(std::move(text)), m_url(m_text, QUrl::StrictMode) {}

QString UpdateAddress::scheme() const
{
    const qsizetype colon = m_text.indexOf(u':');
    if (colon < 0)
        return {};
    const QStringView candidate = QStringView(m_text).left(colon);
    return isSchemeName(candidate) ? candidate.toString() : QString();
}

QString UpdateAddress::host() const
{
    const QString written = scheme();
    // With no scheme, "//host/x" still yields "host".
    QStringView rest = QStringView(m_text).mid(written.isEmpty() ? 0 : written.size() + 1);
    if (!rest.startsWith(u"//"))
        return {};
    rest = rest.mid(2);
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
        ++end;
    QStringView authority = rest.left(end);
    // The last "@" counts, so "a@b@host" yields "host".
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        // "[::1]:443" yields "::1"; with no "]", everything after "[" is returned.
        return close < 0 ? authority.mid(1).toString() : authority.mid(1, close - 1).toString();
    }
    // Only reached without brackets, so "host:8080" yields "host".
    if (const qsizetype colon = authority.lastIndexOf(u':'); colon >= 0)
        authority = authority.left(colon);
    return authority.toString();
}

} // namespace quillar
