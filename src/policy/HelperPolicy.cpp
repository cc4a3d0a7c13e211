/*
 * Decides whether the privileged helper may run a command or delete a path, from fixed tables
 * built once on first use. isAllowed looks the executable up by exact path, then checks argument
 * count and size, then that executable's own rule; an unknown executable is refused.
 * isRemovalAllowed rewrites /var, /tmp and /etc paths to their /private form, requires a minimum
 * length in graphemes, rejects protected names, and lets the first matching prefix decide. The
 * argument checks are anchored patterns and a hand-written 64-bit parser that must consume the
 * whole text.
 */
#include "policy/HelperPolicy.h"

#include <array>
#include <limits>

#include <QRegularExpression>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace quillar::HelperPolicy {

namespace {

// Both patterns take the strict reading: digits are ASCII digits only, and the match must end at the
// very end of the argument (\z), so a trailing line break or a non-ASCII digit never reaches a tool.
const QRegularExpression& snapshotDatePattern()
{
    static const QRegularExpression pattern(u"\\A[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\z"_s);
    return pattern;
}

const QRegularExpression& interfacePattern()
{
    static const QRegularExpression pattern(u"\\A[a-z]{2,6}[0-9]{1,2}\\z"_s);
    return pattern;
}

// Accepts an argument list only when it equals one of the given lists exactly, in count and order,
// so anyOf({QStringList{}}) accepts only an empty list.
Rule anyOf(QList<QStringList> lists)
{
    return [lists = std::move(lists)](const QStringList& arguments) { return lists.contains(arguments); };
}

// Three forms: thinlocalsnapshots / <int64> <1 to 4>, deletelocalsnapshots <snapshot date>, and
// listlocalsnapshots / with nothing after it.
bool tmutilRule(const QStringList& a)
{
    if (a.size() == 4 && a[0] == u"thinlocalsnapshots" && a[1] == u"/" && parsesAsInt64(a[2]) &&
        (a[3] == u"1" || a[3] == u"2" || a[3] == u"3" || a[3] == u"4"))
        return true;
    if (a.size() == 2 && a[0] == u"deletelocalsnapshots" && isSnapshotDate(a[1]))
        return true;
    return a == QStringList{u"listlocalsnapshots"_s, u"/"_s};
}

bool ipconfigRule(const QStringList& a)
{
    return a.size() == 3 && a[0] == u"set" && a[2] == u"DHCP" && isInterfaceName(a[1]);
}

// Only what lies below a prefix folder may go, never the folder itself: "/Library/Caches/" (or
// "/Library/Caches//") names the whole system cache folder.
bool isBelowPrefix(const QString& path, const QString& prefix)
{
    // The caller has already matched the prefix, so only the rest is scanned: "/Library/Caches/x"
    // finds 'x' and returns true, while "/Library/Caches//" reaches the end and returns false.
    for (qsizetype i = prefix.size(); i < path.size(); ++i) {
        if (path[i] != u'/')
            return true;
    }
    return false;
}

qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each step moves to the next grapheme boundary after the start, so the count equals the
    // number of clusters; empty text gives 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

const QHash<QString, Rule>& rules()
{
    static const QHash<QString, Rule> table = {
        {u"/usr/bin/mdutil"_s, anyOf({{u"-E"_s, u"/"_s}, {u"-i"_s, u"on"_s, u"/"_s}, {u"-s"_s, u"/"_s}})},
        {u"/usr/bin/tmutil"_s, tmutilRule},
        {u"/usr/sbin/diskutil"_s, anyOf({{u"verifyVolume"_s, u"/"_s}})},
        {u"/usr/bin/dscacheutil"_s, anyOf({{u"-flushcache"_s}})},
        {u"/usr/bin/killall"_s, anyOf({{u"-HUP"_s, u"mDNSResponder"_s}})},
        {u"/usr/bin/atsutil"_s, anyOf({{u"databases"_s, u"-remove"_s}})},
        {u"/usr/sbin/ipconfig"_s, ipconfigRule},
        {u"/usr/bin/log"_s, anyOf({{u"erase"_s, u"--all"_s}})},
        {u"/usr/sbin/purge"_s, anyOf({QStringList{}})},
        {u"/usr/sbin/lsof"_s, anyOf({{u"-nP"_s, u"-iTCP"_s, u"-sTCP:LISTEN"_s}})},
        // Where lsof lives on Linux: the same listing.
        {u"/usr/bin/lsof"_s, anyOf({{u"-nP"_s, u"-iTCP"_s, u"-sTCP:LISTEN"_s}})},
    };
    return table;
}

const QSet<QString>& protectedNames()
{
    static const QSet<QString> names = {u"com.apple.Boot.plist"_s, u"com.apple.smb.server.plist"_s,
                                        u"com.apple.PowerManagement.plist"_s};
    return names;
}

const QStringList& removalPrefixes()
{
    static const QStringList prefixes = {
        u"/private/var/log/"_s,
        u"/Library/Logs/"_s,
        u"/Library/Caches/"_s,
        u"/private/var/folders/"_s,
        u"/Library/LaunchAgents/"_s,
        u"/Library/LaunchDaemons/"_s,
        u"/Library/Preferences/SystemConfiguration/"_s,
        u"/private/var/tmp/"_s,
        u"/private/tmp/"_s,
    };
    return prefixes;
}

bool isAllowed(const QString& executable, const QStringList& arguments)
{
    const auto rule = rules().constFind(executable);
    if (rule == rules().constEnd())
        return false;
    // The size limits run before the rule, so a rule never sees more than maxArguments arguments
    // or an over-long one.
    return argumentsWithinLimits(arguments) && (*rule)(arguments);
}

bool argumentsWithinLimits(const QStringList& arguments)
{
    if (arguments.size() > maxArguments)
        return false;
    for (const QString& argument : arguments) {
        if (argument.toUtf8().size() > maxArgumentUtf8Bytes)
            return false;
    }
    return true;
}

QString canonical(const QString& path)
{
    static const std::array<QString, 3> prefixes = {u"/var/"_s, u"/tmp/"_s, u"/etc/"_s};
    // Only the trailing-slash forms match: "/tmp/x" becomes "/private/tmp/x", while "/tmp" or
    // "/variable" stay unchanged.
    for (const QString& prefix : prefixes) {
        if (path.startsWith(prefix))
            return u"/private"_s + path;
    }
    return path;
}

bool isRemovalAllowed(const QString& resolvedPath, const QString& originalName)
{
    const QString c = canonical(resolvedPath);
    // Measured after the /private rewrite, so "/tmp/ab" counts as "/private/tmp/ab", 15 graphemes,
    // and passes the minimum of 13.
    if (graphemeCount(c) < minRemovalPathCharacters)
        return false;
    if (protectedNames().contains(originalName))
        return false;
    for (const QString& prefix : removalPrefixes()) {
        // The first prefix that matches decides; the prefix itself, or the prefix followed only by
        // slashes, is refused.
        if (c.startsWith(prefix))
            return isBelowPrefix(c, prefix);
    }
    return false;
}

bool parsesAsInt64(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // An empty text or a lone sign is refused.
    if (i == text.size())
        return false;
    // Accumulate towards the negative side, which holds one more value than the positive side.
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        if (ch < u'0' || ch > u'9')
            return false;
        const int digit = ch - u'0';
        // Refuses before value * 10 - digit would go below the lowest value; division truncates
        // towards zero, so (lowest + digit) / 10 is the smallest value that still fits.
        if (value < (lowest + digit) / 10)
            return false;
        value = value * 10 - digit;
    }
    // value == lowest is valid only with a minus sign: "-9223372036854775808" passes, but
    // "9223372036854775808" is one beyond the largest positive value and fails.
    return negative || value != lowest;
}

bool isSnapshotDate(const QString& text)
{
    return snapshotDatePattern().match(text).hasMatch();
}

bool isInterfaceName(const QString& text)
{
    return interfacePattern().match(text).hasMatch();
}

} // namespace quillar::HelperPolicy
