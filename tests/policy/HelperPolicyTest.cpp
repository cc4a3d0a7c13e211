/*
 * Checks the helper policy's fixed allow-lists by calling its static predicates with tables of
 * inputs and expected verdicts. isAllowed judges an executable path and its argument list
 * together. argumentsWithinLimits bounds the list's count and byte sizes, and parsesAsInt64 and
 * canonical are the smaller checks the rules are tested against. isRemovalAllowed judges a path
 * and a caller-given name for deletion. Each table-driven test loops over its rows with EXPECT, so
 * every wrong verdict is reported, and the last tests check the table sizes and that concurrent
 * first callers see the tables fully built.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>

#include "policy/HelperPolicy.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// One row of the command table: the exact executable path, the whole argument list in order, and
// whether isAllowed must accept that pair.
struct CommandCase {
    QString executable;
    QStringList arguments;
    bool allowed;
};

// Renders a row as path [a|b|c] for the failure message; an empty list and a list holding one
// empty string both print as [], so the two purge rows are told apart only by their expected
// verdict.
std::string describe(const CommandCase& c)
{
    return (c.executable + u" ["_s + c.arguments.join(u"|"_s) + u"]"_s).toStdString();
}

} // namespace

// Each rule compares the whole argument list, not a prefix: an extra or missing argument, a
// changed letter case, a trailing newline or a non-ASCII digit is refused. The executable must
// equal its key character for character, so relative, dot-dot, trailing-slash or upper-case
// spellings of an allowed path find no rule.
TEST(HelperPolicy, CommandAllowList)
{
    // In the tmutil thinning rows the size argument goes through a signed integer check (signs
    // accepted, a unit suffix refused), while the final argument is bounded, with 4 accepted and 5
    // refused here.
    const CommandCase cases[] = {
        // mdutil: three exact lists
        {u"/usr/bin/mdutil"_s, {u"-E"_s, u"/"_s}, true},
        {u"/usr/bin/mdutil"_s, {u"-i"_s, u"on"_s, u"/"_s}, true},
        {u"/usr/bin/mdutil"_s, {u"-s"_s, u"/"_s}, true},
        {u"/usr/bin/mdutil"_s, {u"-i"_s, u"off"_s, u"/"_s}, false},
        {u"/usr/bin/mdutil"_s, {u"-E"_s, u"/"_s, u"/"_s}, false},
        {u"/usr/bin/mdutil"_s, {u"-E"_s}, false},
        // tmutil
        {u"/usr/bin/tmutil"_s, {u"listlocalsnapshots"_s, u"/"_s}, true},
        {u"/usr/bin/tmutil"_s, {u"listlocalsnapshots"_s, u"/Volumes/x"_s}, false},
        {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"2024-05-01-123456"_s}, true},
        {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"2024-05-01"_s}, false},
        {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"bogus"_s}, false},
        {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"2024-05-01-123456\n"_s}, false},
        {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"x2024-05-01-123456"_s}, false},
        {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"2024-05-01-1234567"_s}, false},
        // Arabic-Indic digits are decimal digits, but not ASCII ones.
        {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"2024-05-01-12345\u0663"_s}, false},
        {u"/usr/bin/tmutil"_s, {u"thinlocalsnapshots"_s, u"/"_s, u"10000000000"_s, u"4"_s}, true},
        {u"/usr/bin/tmutil"_s, {u"thinlocalsnapshots"_s, u"/"_s, u"0"_s, u"1"_s}, true},
        {u"/usr/bin/tmutil"_s, {u"thinlocalsnapshots"_s, u"/"_s, u"-5"_s, u"2"_s}, true},
        {u"/usr/bin/tmutil"_s, {u"thinlocalsnapshots"_s, u"/"_s, u"+5"_s, u"3"_s}, true},
        {u"/usr/bin/tmutil"_s, {u"thinlocalsnapshots"_s, u"/"_s, u"10000000000"_s, u"5"_s}, false},
        {u"/usr/bin/tmutil"_s, {u"thinlocalsnapshots"_s, u"/"_s, u"10GB"_s, u"4"_s}, false},
        {u"/usr/bin/tmutil"_s, {u"thinlocalsnapshots"_s, u"/x"_s, u"1"_s, u"4"_s}, false},
        {u"/usr/bin/tmutil"_s, {u"thinlocalsnapshots"_s, u"/"_s, u"1"_s}, false},
        {u"/usr/bin/tmutil"_s, {}, false},
        // one-list tools
        {u"/usr/sbin/diskutil"_s, {u"verifyVolume"_s, u"/"_s}, true},
        {u"/usr/sbin/diskutil"_s, {u"eraseDisk"_s, u"/"_s}, false},
        {u"/usr/bin/dscacheutil"_s, {u"-flushcache"_s}, true},
        {u"/usr/bin/killall"_s, {u"-HUP"_s, u"mDNSResponder"_s}, true},
        {u"/usr/bin/killall"_s, {u"-HUP"_s, u"Finder"_s}, false},
        {u"/usr/bin/atsutil"_s, {u"databases"_s, u"-remove"_s}, true},
        {u"/usr/bin/log"_s, {u"erase"_s, u"--all"_s}, true},
        {u"/usr/bin/log"_s, {u"erase"_s}, false},
        {u"/usr/sbin/lsof"_s, {u"-nP"_s, u"-iTCP"_s, u"-sTCP:LISTEN"_s}, true},
        {u"/usr/sbin/lsof"_s, {u"-nP"_s}, false},
        {u"/usr/bin/lsof"_s, {u"-nP"_s, u"-iTCP"_s, u"-sTCP:LISTEN"_s}, true},
        {u"/usr/bin/lsof"_s, {u"-iTCP"_s}, false},
        // purge: no arguments at all
        {u"/usr/sbin/purge"_s, {}, true},
        {u"/usr/sbin/purge"_s, {u""_s}, false},
        {u"/usr/sbin/purge"_s, {u"-f"_s}, false},
        // ipconfig
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"en1"_s, u"DHCP"_s}, true},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"bridge10"_s, u"DHCP"_s}, true},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"en1; rm -rf /"_s, u"DHCP"_s}, false},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"EN1"_s, u"DHCP"_s}, false},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"en1"_s, u"dhcp"_s}, false},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"en1\n"_s, u"DHCP"_s}, false},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"e1"_s, u"DHCP"_s}, false},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"abcdefg1"_s, u"DHCP"_s}, false},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"en123"_s, u"DHCP"_s}, false},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"en\u0661"_s, u"DHCP"_s}, false},
        {u"/usr/sbin/ipconfig"_s, {u"get"_s, u"en1"_s, u"DHCP"_s}, false},
        // no rule, or a path that is not the exact key
        {u"/bin/rm"_s, {u"-rf"_s, u"/"_s}, false},
        {u"/bin/rm"_s, {}, false},
        {u"/usr/sbin/../sbin/purge"_s, {}, false},
        {u"/usr/sbin/purge/"_s, {}, false},
        {u"usr/sbin/purge"_s, {}, false},
        {u"/USR/SBIN/PURGE"_s, {}, false},
    };
    // A failing row prints its path and arguments through describe, and the loop goes on, so
    // several wrong verdicts show up in one run.
    for (const auto& c : cases)
        EXPECT_EQ(HelperPolicy::isAllowed(c.executable, c.arguments), c.allowed) << describe(c);
}

// argumentsWithinLimits bounds both the number of arguments and each argument's UTF-8 length; the
// empty list passes.
TEST(HelperPolicy, ArgumentLimits)
{
    // 16 arguments and 512 UTF-8 bytes per argument are the last accepted values.
    EXPECT_TRUE(HelperPolicy::argumentsWithinLimits(QStringList(16, u"x"_s)));
    // One past the count limit: 17 one-byte arguments are refused even though each is tiny.
    EXPECT_FALSE(HelperPolicy::argumentsWithinLimits(QStringList(17, u"x"_s)));
    EXPECT_TRUE(HelperPolicy::argumentsWithinLimits({}));

    // Bytes, not characters: "é" is two bytes in UTF-8, so 256 of them are exactly 512 bytes.
    const QString exactly512 = QString(256, QChar(0x00E9));
    // 257 characters and 513 bytes: one ASCII byte over the limit.
    const QString bytes513 = exactly512 + u"a"_s;
    // ASSERT rather than EXPECT, because if this encoding assumption failed the next two checks
    // would test the wrong boundary.
    ASSERT_EQ(exactly512.toUtf8().size(), 512);
    EXPECT_TRUE(HelperPolicy::argumentsWithinLimits({u"a"_s, exactly512}));
    // Only the second argument is oversized, yet the whole list is refused.
    EXPECT_FALSE(HelperPolicy::argumentsWithinLimits({u"a"_s, bytes513}));
    // A supplementary-plane character is four bytes (two UTF-16 units).
    EXPECT_TRUE(HelperPolicy::argumentsWithinLimits({u"\U0001F600"_s.repeated(128)}));
    // 128 four-byte characters are 512 bytes but only 256 UTF-16 units, so a limit on
    // QString::size() would accept this 513-byte argument; the refusal shows the bytes are
    // counted.
    EXPECT_FALSE(HelperPolicy::argumentsWithinLimits({u"\U0001F600"_s.repeated(128) + u"a"_s}));
}

// isAllowed applies the same limits as argumentsWithinLimits in addition to each tool's own rule.
TEST(HelperPolicy, LimitsRefuseAnOtherwiseAcceptedCommand)
{
    // tmutil's size argument accepts any number of digits, so its rule would accept both lists:
    // only the byte limit separates them.
    const QString size512 = u"-"_s + QString(511, u'0');
    // A minus sign and 512 zeros make 513 bytes; leading zeros keep the value at zero, so the
    // integer check still passes and only the length differs.
    const QString size513 = u"-"_s + QString(512, u'0');
    const QString tmutil = u"/usr/bin/tmutil"_s;
    EXPECT_TRUE(HelperPolicy::isAllowed(tmutil, {u"thinlocalsnapshots"_s, u"/"_s, size512, u"1"_s}));
    EXPECT_FALSE(HelperPolicy::isAllowed(tmutil, {u"thinlocalsnapshots"_s, u"/"_s, size513, u"1"_s}));
}

// The accepted form is one optional sign followed by ASCII digits whose value fits a signed 64-bit
// integer, with no whitespace, exponent, hex prefix, unit or non-ASCII digits; the boundary rows
// sit exactly at the int64 maximum and minimum.
TEST(HelperPolicy, IntegerParse)
{
    const struct {
        QString text;
        bool parses;
    } cases[] = {
        {u"0"_s, true},
        {u"-0"_s, true},
        {u"+0"_s, true},
        {u"10000000000"_s, true},
        {u"9223372036854775807"_s, true},
        {u"9223372036854775808"_s, false},
        {u"-9223372036854775808"_s, true},
        {u"-9223372036854775809"_s, false},
        {u"+9223372036854775807"_s, true},
        {u"99999999999999999999999"_s, false},
        {u"000000000000000000000000001"_s, true},
        {u""_s, false},
        {u"+"_s, false},
        {u"-"_s, false},
        {u"+-1"_s, false},
        {u" 1"_s, false},
        {u"1 "_s, false},
        {u"1\n"_s, false},
        {u"1e3"_s, false},
        {u"0x10"_s, false},
        {u"10GB"_s, false},
        {u"\u0661\u0662"_s, false}, // Arabic-Indic digits
        {u"\uFF11"_s, false},       // full-width one
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelperPolicy::parsesAsInt64(c.text), c.parses) << c.text.toStdString();
}

// canonical prefixes /private to paths below /var/, /tmp/ and /etc/ and keeps any trailing slash;
// the bare folders /var and /tmp, lookalikes such as /variable, paths already under /private, and
// relative or empty paths come back unchanged.
TEST(HelperPolicy, Canonical)
{
    const struct {
        QString path;
        QString canonical;
    } cases[] = {
        {u"/var/log"_s, u"/private/var/log"_s},
        {u"/var/log/"_s, u"/private/var/log/"_s},
        {u"/tmp/x"_s, u"/private/tmp/x"_s},
        {u"/etc/hosts"_s, u"/private/etc/hosts"_s},
        {u"/private/var/log"_s, u"/private/var/log"_s},
        {u"/var"_s, u"/var"_s},
        {u"/tmp"_s, u"/tmp"_s},
        {u"/variable/x"_s, u"/variable/x"_s},
        {u"/Library/Caches/x"_s, u"/Library/Caches/x"_s},
        {u"var/log"_s, u"var/log"_s},
        {u""_s, u""_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelperPolicy::canonical(c.path), c.canonical) << c.path.toStdString();
}

// A path is removable only strictly below a removal prefix, matched case-sensitively as a whole
// folder name. The /tmp and /private/tmp spellings are both accepted, and the caller's name must
// not be a protected one, whatever folder the path is in.
TEST(HelperPolicy, RemovalRules)
{
    const struct {
        QString path;
        QString name;
        bool allowed;
    } cases[] = {
        {u"/var/log/system.log.0.gz"_s, u"system.log.0.gz"_s, true},
        {u"/private/var/log/asl/2026.asl"_s, u"2026.asl"_s, true},
        {u"/Library/Logs/DiagnosticReports/a.crash"_s, u"a.crash"_s, true},
        {u"/Library/Caches/x"_s, u"x"_s, true},
        {u"/Library/Caches/a/b/c/d"_s, u"d"_s, true},
        {u"/private/var/folders/ab/cd/T/x"_s, u"x"_s, true},
        {u"/var/folders/ab/x"_s, u"x"_s, true},
        {u"/Library/LaunchAgents/com.x.plist"_s, u"com.x.plist"_s, true},
        {u"/Library/LaunchDaemons/com.x.plist"_s, u"com.x.plist"_s, true},
        {u"/Library/Preferences/SystemConfiguration/NetworkInterfaces.plist"_s, u"NetworkInterfaces.plist"_s, true},
        {u"/var/tmp/x"_s, u"x"_s, true},
        {u"/tmp/abc"_s, u"abc"_s, true},
        // The shortest accepted path is a direct child of /private/tmp/.
        {u"/private/tmp/a"_s, u"a"_s, true},
        {u"/private/tmp/"_s, u""_s, false},
        {u"/private/tmp"_s, u"tmp"_s, false},
        {u"/"_s, u""_s, false},
        {u"/Users/me/Documents/x"_s, u"x"_s, false},
        {u"/home/me/x"_s, u"x"_s, false},
        {u"/Library/Caches"_s, u"Caches"_s, false},
        // The prefix folder itself, with its trailing slash, is never a removal target.
        {u"/Library/Caches/"_s, u""_s, false},
        {u"/Library/Caches//"_s, u""_s, false},
        {u"/Library/CachesOld/x"_s, u"x"_s, false},
        {u"/library/caches/x"_s, u"x"_s, false},
        {u"/private/etc/hosts"_s, u"hosts"_s, false},
        {u"/etc/hosts"_s, u"hosts"_s, false},
        {u"Library/Caches/x"_s, u"x"_s, false},
        // Protected names, in an allowed folder and anywhere else.
        {u"/Library/Preferences/SystemConfiguration/com.apple.Boot.plist"_s, u"com.apple.Boot.plist"_s, false},
        {u"/Library/Caches/com.apple.smb.server.plist"_s, u"com.apple.smb.server.plist"_s, false},
        {u"/tmp/com.apple.PowerManagement.plist"_s, u"com.apple.PowerManagement.plist"_s, false},
        // The name is the caller's, not the resolved path's last component.
        {u"/Library/Caches/target"_s, u"com.apple.Boot.plist"_s, false},
        {u"/Library/Caches/com.apple.Boot.plist"_s, u"other"_s, true},
        // Exact, case-sensitive name match.
        {u"/Library/Caches/com.apple.boot.plist"_s, u"com.apple.boot.plist"_s, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelperPolicy::isRemovalAllowed(c.path, c.name), c.allowed) << c.path.toStdString();
}

// Below /private/tmp/ one accented letter passes, and below /tmp/ a letter followed by a combining
// accent passes; /private/tmp itself, without its slash, stays refused.
TEST(HelperPolicy, MinimumLengthCountsCharactersNotCodeUnits)
{
    // Every removal prefix is at least 13 characters long, so the length rule can only matter for
    // text whose characters are built of several code points; such paths below a prefix pass.
    EXPECT_TRUE(HelperPolicy::isRemovalAllowed(u"/private/tmp/\u00e9"_s, u"\u00e9"_s));
    EXPECT_TRUE(HelperPolicy::isRemovalAllowed(u"/tmp/e\u0301"_s, u"e\u0301"_s));
    EXPECT_FALSE(HelperPolicy::isRemovalAllowed(u"/private/tmp"_s, u"tmp"_s));
}

TEST(HelperPolicy, TablesHoldTheFixedEntries)
{
    // 11 command rules, 3 protected names and 9 removal prefixes; changing any table means
    // updating these counts.
    EXPECT_EQ(HelperPolicy::rules().size(), 11);
    EXPECT_EQ(HelperPolicy::protectedNames().size(), 3);
    EXPECT_EQ(HelperPolicy::removalPrefixes().size(), 9);
    // Because each prefix ends in a slash, /Library/CachesOld/x matches no prefix and
    // /Library/Caches on its own is not below one.
    for (const QString& prefix : HelperPolicy::removalPrefixes())
        EXPECT_TRUE(prefix.endsWith(u'/')) << prefix.toStdString();
}

// Eight threads each make 200 rounds of three calls whose answers are fixed; every wrong answer
// increments the counter, which is read only after all threads have joined.
TEST(HelperPolicy, SafeFromManyThreadsAtFirstUse)
{
    // The tables are built once on first use; concurrent first callers must all see them whole.
    std::vector<std::thread> threads;
    // Atomic because all eight threads may increment it at the same time.
    std::atomic<int> wrong = 0;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                if (!HelperPolicy::isAllowed(u"/usr/sbin/purge"_s, {}) ||
                    HelperPolicy::isRemovalAllowed(u"/tmp/com.apple.Boot.plist"_s, u"com.apple.Boot.plist"_s) ||
                    !HelperPolicy::isAllowed(u"/usr/sbin/ipconfig"_s, {u"set"_s, u"en0"_s, u"DHCP"_s}))
                    ++wrong;
            }
        });
    }
    // Joining first makes every increment visible before the check and stops a joinable
    // std::thread from being destroyed, which would call std::terminate.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}
