#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::VisibleText {

namespace {

// Which characters an escaping writes out besides the controls.
enum class Keep {
    Nothing,               // of(): one line, the backslash escaped
    LinesAndTabs,          // ofLines(): line feeds and tabs stay, the backslash escaped
    Backslash,             // display(): one line; backslashes are escapes already made
    LinesTabsAndBackslash, // displayLines()
};

// The escape of one UTF-16 code unit, or nothing when it is shown as it is. Every character escaped lies
// in the basic plane, so a surrogate is never one of them.
QString escapeOf(char16_t c)
{
    switch (c) {
    case u'\\':
        return u"\\\\"_s;
    case u'\t':
        return u"\\t"_s;
    case u'\n':
        return u"\\n"_s;
    case u'\r':
        return u"\\r"_s;
    default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return u"\\x"_s + QString::number(c, 16).toUpper().rightJustified(2, u'0');
    const bool separator = c == 0x2028 || c == 0x2029;
    const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (separator || bidi)
        return u"\\u"_s + QString::number(c, 16).toUpper();
    return {};
}

QString escaped(QStringView text, Keep keep)
{
    const bool keepLines = keep == Keep::LinesAndTabs || keep == Keep::LinesTabsAndBackslash;
    const bool keepBackslash = keep == Keep::Backslash || keep == Keep::LinesTabsAndBackslash;
    QString shown;
    qsizetype copied = 0; // text before this index is in `shown`
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (keepLines && (c == u'\n' || c == u'\t'))
            continue;
        if (keepBackslash && c == u'\\')
            continue;
        const QString escape = escapeOf(c);
        if (escape.isEmpty())
            continue;
        if (shown.isNull())
            shown.reserve(text.size() + 8);
        shown += text.mid(copied, i - copied);
        shown += escape;
        copied = i + 1;
    }
    if (copied == 0)
        return text.toString();
    shown += text.mid(copied);
    return shown;
}

} // namespace

QString of(QStringView text)
{
    return escaped(text, Keep::Nothing);
}

QString ofLines(QStringView text)
{
    return escaped(text, Keep::LinesAndTabs);
}

QString display(QStringView text)
{
    return escaped(text, Keep::Backslash);
}

QString displayLines(QStringView text)
{
    return escaped(text, Keep::LinesTabsAndBackslash);
}

} // namespace quillar::VisibleText
