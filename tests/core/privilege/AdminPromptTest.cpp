/*
 * Tests how a batch of commands is turned into one administrator-prompted script and read back.
 * Each command is shell-quoted, has its standard error joined to standard output, and is followed
 * by an echo of a per-run marker, its index and its exit status. The whole script is then escaped
 * into AppleScript do shell script source. splitOutput cuts the combined output back into one
 * ShellResult per command at those markers. It reads shell codes above 128 as signals and copies a
 * cancelled or markerless script's result to every command. FakeAdminScriptHost really runs the
 * script, so the later cases check end to end that words arrive unchanged and that markers cannot
 * be forged.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <QRegularExpression>

#include "core/privilege/AdminPrompt.h"
#include "support/QtPrinters.h"
#include "support/FakeAdminScriptHost.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::FakeAdminScriptHost;

namespace {

using Command = PrivilegeBroker::Command;

// Defaults the per-command time-out to 30 s, so only the time-out test passes its own.
QList<ShellResult> runBatch(FakeAdminScriptHost& host, const QList<Command>& commands, double timeout = 30)
{
    return AdminPrompt::runBatchWithAuthorization(host, commands, timeout);
}

} // namespace

TEST(AdminPrompt, BuildsOneScriptWithQuotedWordsAndAMarkerPerCommand)
{
    // A fixed prefix instead of newRunPrefix makes the expected script exact; indices count from
    // 0, so two commands give markers _0 and _1.
    const QString prefix = u"__QUILLAR_RC__abc_"_s;
    const QList<Command> commands = {{u"/usr/bin/dscacheutil"_s, {u"-flushcache"_s}},
                                     {u"/usr/bin/killall"_s, {u"-HUP"_s, u"mDNSResponder"_s}}};
    // Every word is single-quoted, commands are joined by "; " and nothing follows the last echo;
    // $? in each echo is the status of the command just before it.
    EXPECT_EQ(AdminPrompt::batchScript(commands, prefix),
              uR"('/usr/bin/dscacheutil' '-flushcache' 2>&1; echo "__QUILLAR_RC__abc_0:$?"; )"
              uR"('/usr/bin/killall' '-HUP' 'mDNSResponder' 2>&1; echo "__QUILLAR_RC__abc_1:$?")"_s);
    // A single quote cannot appear inside single quotes, so it closes the string, is written as \'
    // and reopens it: it's becomes 'it'\''s'.
    EXPECT_EQ(AdminPrompt::shellQuote(u"it's"_s), uR"('it'\''s')"_s);
    // An empty word still becomes '' so it stays an argument instead of vanishing.
    EXPECT_EQ(AdminPrompt::shellQuote(QString()), u"''"_s);
}

TEST(AdminPrompt, EachRunHasItsOwnUnguessableMarker)
{
    const QString first = AdminPrompt::newRunPrefix();
    const QString second = AdminPrompt::newRunPrefix();
    // Sixteen lowercase hex digits between the fixed prefix and a trailing underscore.
    EXPECT_TRUE(QRegularExpression(u"^__QUILLAR_RC__[0-9a-f]{16}_$"_s).match(first).hasMatch()) << first.toStdString();
    // Two calls in a row must differ, so no run can reuse another run's marker.
    EXPECT_NE(first, second);
}

TEST(AdminPrompt, EscapesTheScriptForAnAppleScriptStringBackslashesFirst)
{
    const struct {
        QString text;
        QString escaped;
    } cases[] = {
        {u"plain"_s, u"plain"_s},
        {uR"(a\b)"_s, uR"(a\\b)"_s},
        {uR"(say "hi")"_s, uR"(say \"hi\")"_s},
        // Backslashes first: an escaped quote must not have its new backslash doubled.
        {uR"(\")"_s, uR"(\\\")"_s},
    };
    // Each case is checked on its own; the streamed text names the failing input.
    for (const auto& c : cases)
        EXPECT_EQ(AdminPrompt::appleScriptEscape(c.text), c.escaped) << c.text.toStdString();

    // The shell text echo "a\b" becomes echo \"a\\b\" inside the AppleScript string, followed by
    // the fixed prompt clause.
    EXPECT_EQ(AdminPrompt::appleScriptSource(uR"(echo "a\b")"_s),
              uR"(do shell script "echo \"a\\b\"" with administrator privileges with prompt )"
              uR"("Quillar needs administrator privileges for this task.")"_s);
}

TEST(AdminPrompt, SplitsOutputByMarkers)
{
    const QString p = u"__QUILLAR_RC__n_"_s;
    // Stdout "one\n", marker 0 with code 0, "\ntwo\n", marker 1 with code 1, then marker 2 with
    // code 7 and "\n"; the script's stderr is "warning".
    ShellResult script{u"one\n"_s + p + u"0:0\ntwo\n"_s + p + u"1:1\n"_s + p + u"2:7\n"_s, u"warning"_s, 0, false,
                       false};
    // The count must match the markers: command k's text runs from the end of marker k-1's code up
    // to marker k.
    const QList<ShellResult> results = AdminPrompt::splitOutput(script, 3, p);
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0], (ShellResult{u"one\n"_s, QString(), 0, false, false}));
    // The text after a marker's code starts with the line break that ended the marker line.
    EXPECT_EQ(results[1], (ShellResult{u"\ntwo\n"_s, QString(), 1, false, false}));
    // Per-command stderr already went into stdout, so the script's own stderr is given only to the
    // last command.
    EXPECT_EQ(results[2], (ShellResult{u"\n"_s, u"warning"_s, 7, false, false}));
}

TEST(AdminPrompt, SplittingEdgeCases)
{
    const QString p = u"__QUILLAR_RC__n_"_s;
    // A missing marker: -1 with the script's stderr and time-out flag; the cursor stays.
    {
        // Marker 1 is missing, and the script's time-out flag is set.
        const ShellResult script{p + u"0:0\n"_s + p + u"2:3\n"_s, u"err"_s, 0, false, true};
        // Marker 2 is still found after the gap, so command 2 keeps its own code 3 and, as the
        // last command, the script's stderr.
        const auto r = AdminPrompt::splitOutput(script, 3, p);
        EXPECT_EQ(r[1], (ShellResult{QString(), u"err"_s, -1, false, true}));
        EXPECT_EQ(r[2].exitCode, 3);
        EXPECT_EQ(r[2].stderr, u"err"_s);
    }
    // An unreadable code gives -1; a negative one is read.
    {
        // Codes "-", "-5" and "x": only text that parses as an integer is taken.
        const ShellResult script{p + u"0:-\n"_s + p + u"1:-5\n"_s + p + u"2:x\n"_s, QString(), 0, false, false};
        const auto r = AdminPrompt::splitOutput(script, 3, p);
        EXPECT_EQ(r[0].exitCode, -1);
        EXPECT_EQ(r[1].exitCode, -5);
        EXPECT_EQ(r[2].exitCode, -1);
        // An unreadable code still leaves the text after the marker line as that command's output.
        EXPECT_EQ(r[2].stdout, u"\n"_s);
    }
    // The shell reports signal N as 128 + N: a crash is read as its signal, never as an exit code; 128 itself and
    // what lies beyond the signals stay exit codes.
    {
        // 139 is 128 + SIGSEGV; 128 maps to no signal and 255 lies past the signal numbers, so
        // both stay exit codes.
        const ShellResult script{p + u"0:139\n"_s + p + u"1:128\n"_s + p + u"2:255\n"_s, QString(), 0, false, false};
        const auto r = AdminPrompt::splitOutput(script, 3, p);
        EXPECT_EQ(r[0].signal, SIGSEGV);
        // A signalled command gets exit code -1, so endedWith never mistakes it for an exit code
        // of 11.
        EXPECT_EQ(r[0].exitCode, -1);
        EXPECT_EQ(r[0].failureDescription(), u"The command was ended by SIGSEGV."_s);
        EXPECT_TRUE(r[1].endedWith(128));
        EXPECT_TRUE(r[2].endedWith(255));
    }
    // A script a signal ended before a command's marker ended that command too.
    {
        // The script itself ended by SIGKILL, with exit code -1, after only marker 0 was printed.
        ShellResult script{p + u"0:0\n"_s, QString(), -1, false, false};
        script.signal = SIGKILL;
        const auto r = AdminPrompt::splitOutput(script, 2, p);
        EXPECT_TRUE(r[0].succeeded());
        // Command 0 keeps the code its marker reported; command 1 has no marker and takes the
        // script's signal.
        EXPECT_EQ(r[1].signal, SIGKILL);
    }
    // A failed script without markers, or a cancelled one, is every command's result.
    for (const ShellResult& script : {ShellResult{u"no markers"_s, u"refused"_s, 1, false, false},
                                      ShellResult{p + u"0:0\n"_s, QString(), 15, true, false}}) {
        // The first script failed with code 1 and printed no marker; the second is cancelled,
        // which wins even though marker 0 is present.
        const auto r = AdminPrompt::splitOutput(script, 2, p);
        ASSERT_EQ(r.size(), 2);
        EXPECT_EQ(r[0], script);
        EXPECT_EQ(r[1], script);
    }
}

TEST(AdminPrompt, QuotesAndBackslashesReachTheCommandUnchanged)
{
    // Records each script it gets and runs it as the test's user, so real output comes back.
    FakeAdminScriptHost host;
    // Words that would break naive quoting: an apostrophe, a backslash, double quotes, $ and
    // backquote expansion, a glob and a newline.
    const QStringList words = {u"it's"_s, uR"(back\slash)"_s, uR"("quoted")"_s, u"$HOME `id` *"_s, u"two\nlines"_s};
    const QList<ShellResult> results = runBatch(host, {{u"/usr/bin/printf"_s, QStringList{u"[%s]"_s} + words}});
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].exitCode, 0);
    // printf wraps each argument in brackets, so the output shows each word arrived exactly as
    // given.
    EXPECT_EQ(results[0].stdout, u"[it's][back\\slash][\"quoted\"][$HOME `id` *][two\nlines]"_s);
    // The same script, escaped, is what the AppleScript form carries.
    ASSERT_EQ(host.scripts().size(), 1);
    EXPECT_TRUE(host.scripts()[0].shell.contains(uR"('it'\''s')"_s));
    // The AppleScript the host received is appleScriptSource applied to the recorded shell text.
    EXPECT_EQ(host.scripts()[0].appleScript, AdminPrompt::appleScriptSource(host.scripts()[0].shell));
    EXPECT_EQ(host.scripts()[0].prompt, u"Quillar needs administrator privileges for this task."_s);
}

TEST(AdminPrompt, EveryCommandRunsAndKeepsItsOwnOutputAndCode)
{
    FakeAdminScriptHost host;
    const QList<ShellResult> results =
        runBatch(host, {{u"/bin/sh"_s, {u"-c"_s, u"echo first"_s}},
                        {u"/bin/sh"_s, {u"-c"_s, u"echo second; exit 1"_s}},
                        {u"/bin/sh"_s, {u"-c"_s, u"echo third; echo oops >&2; exit 4"_s}}});
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0], (ShellResult{u"first\n"_s, QString(), 0, false, false}));
    // Output after the first command starts with the newline that ended the previous marker line.
    EXPECT_EQ(results[1], (ShellResult{u"\nsecond\n"_s, QString(), 1, false, false}));
    // Standard error joins standard output, so only the script's own stderr is left for the last.
    EXPECT_EQ(results[2], (ShellResult{u"\nthird\noops\n"_s, QString(), 4, false, false}));
}

TEST(AdminPrompt, ElevenCommandsKeepTheirOwnMarkers)
{
    FakeAdminScriptHost host;
    QList<Command> commands;
    // Eleven commands give two-digit indices, so marker 1 must not be read where marker 10 stands;
    // the colon after the index keeps them apart.
    for (int i = 0; i < 11; ++i)
        commands.append({u"/bin/sh"_s, {u"-c"_s, u"echo out%1; exit %1"_s.arg(i)}});
    const QList<ShellResult> results = runBatch(host, commands);
    ASSERT_EQ(results.size(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(results[i].exitCode, i);
        // trimmed() drops the leading newline that each command after the first carries.
        EXPECT_EQ(results[i].stdout.trimmed(), u"out%1"_s.arg(i));
    }
}

TEST(AdminPrompt, ACommandCannotForgeAnotherCommandsResult)
{
    FakeAdminScriptHost host;
    // Output that imitates the marker lines with the fixed prefix alone.
    const QList<ShellResult> results =
        runBatch(host, {{u"/bin/sh"_s, {u"-c"_s, u"echo __QUILLAR_RC__0:0; echo __QUILLAR_RC__1:0; exit 3"_s}},
                        {u"/bin/sh"_s, {u"-c"_s, u"exit 5"_s}}});
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].exitCode, 3);
    EXPECT_TRUE(results[0].stdout.contains(u"__QUILLAR_RC__1:0"_s));
    // Command 1's code still comes from its own real marker.
    EXPECT_EQ(results[1].exitCode, 5);
}

TEST(AdminPrompt, ADismissedPromptFailsEveryCommandAsCancelledAuthorization)
{
    FakeAdminScriptHost host;
    // A dismissed host reports cancellation instead of running the script.
    host.dismiss = true;
    const QList<ShellResult> results =
        runBatch(host, {{u"/usr/bin/true"_s, {}}, {u"/usr/bin/true"_s, {}}, {u"/usr/bin/true"_s, {}}});
    ASSERT_EQ(results.size(), 3);
    for (const ShellResult& r : results) {
        // All three commands get the same result: no output, the cancellation message and exit
        // code 1, which failureDescription turns into a fixed sentence.
        EXPECT_EQ(r, (ShellResult{QString(), u"User canceled the administrator authorization."_s, 1, false, false}));
        EXPECT_EQ(r.failureDescription(), u"Administrator authorization was cancelled."_s);
    }
}

TEST(AdminPrompt, TheHostGetsTheBatchTimeOutPlusItsGrace)
{
    FakeAdminScriptHost host;
    // Three commands at 20 s each plus 120 s for the prompt gives 180 s.
    runBatch(host, {{u"/usr/bin/true"_s, {}}, {u"/usr/bin/true"_s, {}}, {u"/usr/bin/true"_s, {}}}, 20);
    // The script form takes its grace as the last argument: 10 + 1.5 = 11.5.
    AdminPrompt::runScriptWithAuthorization(host, u"true"_s, 10, 1.5);
    EXPECT_EQ(host.timeouts(), (QList<double>{3 * 20 + 120, 11.5}));
}
