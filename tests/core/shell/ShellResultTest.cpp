/*
 * Fixes the text and the verdicts that ShellResult derives from a finished command: its stdout,
 * stderr, exit code, cancelled and timed-out flags, and the signal that ended it.
 * failureDescription takes the first branch that fits, and the table of rows pins that precedence.
 * succeeded, endedWith and endedOnItsOwn count only an exit the command made by itself. output and
 * logLines shape the two streams for display and for the log.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <QString>
#include <QStringList>

#include "core/shell/ShellResult.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Builds a result from the five leading fields and leaves the signal field at its default. The
// defaults give a plain exit with code 1 that was neither cancelled nor timed out.
ShellResult result(const QString& out, const QString& err, qint32 exitCode = 1, bool cancelled = false,
                   bool timedOut = false)
{
    return ShellResult{out, err, exitCode, cancelled, timedOut};
}

} // namespace

// Traced rows: the stderr "\n\n   first line\nsecond\n\nthird\nfourth\nfifth\n" gives the first
// three non-empty lines, "   first line", "second" and "third", joined with spaces and then
// trimmed only at the ends. "a\n  b\n" gives "a" + " " + "  b" = "a   b". "-1280" matches because
// "-128" is looked for as a substring.
TEST(ShellResult, FailureDescriptionTakesTheFirstBranchThatApplies)
{
    // Each row carries the name it is reported under, the result, and the exact text it must
    // describe.
    struct Case {
        const char* name;
        ShellResult result;
        QString expected;
    } cases[] = {
        {"time-out wins over everything", result(u"out"_s, u"User canceled"_s, 15, true, true),
         u"The command did not finish in time and was stopped."_s},
        {"cancelled wins over stderr", result(u"out"_s, u"boom"_s, 15, true), u"Cancelled."_s},
        {"dismissed prompt, any letter case", result(QString(), u"execution error: USER CANCELED. (-1)"_s),
         u"Administrator authorization was cancelled."_s},
        {"error -128 anywhere in stderr", result(QString(), u"osascript: something else entirely -1280"_s),
         u"Administrator authorization was cancelled."_s},
        {"first three non-empty stderr lines, outer trim only",
         result(u"ignored"_s, u"\n\n   first line\nsecond\n\nthird\nfourth\nfifth\n"_s), u"first line second third"_s},
        {"inner indentation is kept", result(QString(), u"a\n  b\n"_s), u"a   b"_s},
        {"stderr of blanks falls through to stdout", result(u"out 1\nout 2\n"_s, u" \n\t\n"_s), u"out 1 out 2"_s},
        {"first three non-empty stdout lines", result(u"\n1\n2\n\n3\n4\n"_s, QString()), u"1 2 3"_s},
        {"nothing printed", result(QString(), QString(), 2), u"Command failed with exit code 2."_s},
        {"nothing printed, negative code", result(u" \n"_s, QString(), -1), u"Command failed with exit code -1."_s},
        // A CR LF pair is one character, not a line break; bare line feeds still break.
        {"CR LF breaks no line", result(QString(), u"one\r\ntwo\r\n\r\nthree\r\nfour\r\n"_s),
         u"one\r\ntwo\r\n\r\nthree\r\nfour"_s},
        {"CR LF among bare line feeds", result(u"a\r\nb\nc\n\nd\ne"_s, QString()), u"a\r\nb c d"_s},
        // A signal is named, whatever the command printed before; its error text says why, when there is one.
        {"ended by a signal", ShellResult{u"partial"_s, QString(), -1, false, false, SIGSEGV},
         u"The command was ended by SIGSEGV."_s},
        {"ended by a signal, with a reason", ShellResult{QString(), u"assertion failed\n"_s, -1, false, false, SIGABRT},
         u"The command was ended by SIGABRT: assertion failed"_s},
        {"a signal the system has no name for", ShellResult{QString(), QString(), -1, false, false, 77},
         u"The command was ended by signal 77."_s},
        {"time-out wins over the signal that ended it", ShellResult{QString(), QString(), -1, false, true, SIGKILL},
         u"The command did not finish in time and was stopped."_s},
        {"could not be run, nothing printed", result(QString(), QString(), 127),
         u"The command could not be run (exit code 127)."_s},
        {"could not be run, with the reason", result(QString(), u"sh: 1: tool: not found"_s, 127),
         u"sh: 1: tool: not found"_s},
        {"not executable", result(QString(), QString(), 126), u"The command could not be run (exit code 126)."_s},
        // The exit code is not looked at: a caller asks only once it judged the result a failure.
        {"exit code 0 is described all the same", result(u"fine"_s, QString(), 0), u"fine"_s},
    };
    // The row name is streamed into the failure message, so a mismatch names the branch it
    // concerns.
    for (const auto& c : cases)
        EXPECT_EQ(c.result.failureDescription(), c.expected) << c.name;
}

// Only a command that exited by itself with that status ended with it; an exit and a signal of the same number differ.
TEST(ShellResult, EndedWithIsAnExitOnItsOwn)
{
    // Each row lists the expected verdicts for endedWith(0), which must equal succeeded(), for
    // endedWith(11) and for endedOnItsOwn(). The 126 and 127 rows count as never run, matching
    // their "could not be run" text.
    struct Case {
        const char* name;
        ShellResult result;
        bool endedWith0;
        bool endedWith11;
        bool onItsOwn;
    } cases[] = {
        {"exit 0", result(QString(), QString(), 0), true, false, true},
        {"exit 11", result(QString(), QString(), 11), false, true, true},
        {"ended by SIGSEGV", ShellResult{QString(), QString(), -1, false, false, SIGSEGV}, false, false, false},
        {"exit 0 after the time-out", result(QString(), QString(), 0, false, true), false, false, false},
        {"exit 0, cancelled", result(QString(), QString(), 0, true), false, false, false},
        {"never ran", result(QString(), u"tool is not installed"_s, -1), false, false, false},
        {"exit 127", result(QString(), QString(), 127), false, false, false},
        {"exit 126", result(QString(), QString(), 126), false, false, false},
    };
    // SCOPED_TRACE attaches the row name to all four expectations below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.succeeded(), c.endedWith0);
        EXPECT_EQ(c.result.endedWith(0), c.endedWith0);
        EXPECT_EQ(c.result.endedWith(11), c.endedWith11);
        EXPECT_EQ(c.result.endedOnItsOwn(), c.onItsOwn);
    }
    // -1 is the exit code a result carries when the command never exited by itself, so asking for
    // -1 must not count as a match.
    EXPECT_FALSE(result(QString(), QString(), -1).endedWith(-1));
    // signalName gives the system's name for a signal number. The "signal 77" row shows
    // failureDescription falling back to the bare number when no name exists.
    EXPECT_EQ(ShellResult::signalName(SIGKILL), u"SIGKILL"_s);
}

// output trims each stream and joins the two with one line feed, leaving out a stream that trims
// to nothing. Traced: "  out \n" and "\n err\n\n" give "out\nerr". Blank lines inside a stream
// stay.
TEST(ShellResult, OutputJoinsTheTrimmedStreams)
{
    struct Case {
        QString out;
        QString err;
        QString expected;
    } cases[] = {
        {u"  out \n"_s, u"\n err\n\n"_s, u"out\nerr"_s},
        {u"\tout\n"_s, u" \n"_s, u"out"_s},
        {QString(), u"err\n"_s, u"err"_s},
        {u"\n"_s, u"  "_s, QString()},
        {u"a\n\nb"_s, QString(), u"a\n\nb"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(result(c.out, c.err).output(), c.expected) << c.out.toStdString() << "|" << c.err.toStdString();
}

TEST(ShellResult, LogLinesAreTheNonEmptyLinesOfOutputCappedAt400)
{
    QString thousand;
    for (int i = 1; i <= 1000; ++i)
        thousand += u"line %1\n"_s.arg(i);
    // The cap keeps the first 400 lines and drops the rest.
    const QStringList lines = result(thousand, QString()).logLines();
    ASSERT_EQ(lines.size(), 400);
    EXPECT_EQ(lines.first(), u"line 1"_s);
    EXPECT_EQ(lines.last(), u"line 400"_s);

    // The cap counts lines of both streams together, stdout first.
    const QStringList mixed = result(thousand, u"error line"_s).logLines();
    EXPECT_EQ(mixed.size(), 400);
    EXPECT_FALSE(mixed.contains(u"error line"_s));

    // Streams that hold nothing but line breaks give no lines at all, stderr's lone CR LF
    // included.
    EXPECT_TRUE(result(QString(), QString()).logLines().isEmpty());
    EXPECT_TRUE(result(u"\n\n"_s, u"\r\n"_s).logLines().isEmpty());

    // Only bare line feeds break lines: CR LF output stays whole, a lone CR is an ordinary character.
    EXPECT_EQ(result(u"a\r\n\r\n  b \r\nc\rd\n"_s, u"e"_s).logLines(),
              (QStringList{u"a\r\n\r\n  b \r\nc\rd"_s, u"e"_s}));
    // Traced: "x\n\r\ny\r\r\nz\n" breaks only at its two bare line feeds, giving "x" and then
    // "\r\ny\r\r\nz" with its leading CR LF left in place.
    EXPECT_EQ(result(u"x\n\r\ny\r\r\nz\n"_s, QString()).logLines(), (QStringList{u"x"_s, u"\r\ny\r\r\nz"_s}));
}
