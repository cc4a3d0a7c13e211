/*
 * Checks the fixture that the shell tests build on: FakeSystemRoot plants scripted tools under a
 * scratch root, exported to child processes as QUILLAR_SYSTEM_ROOT, and each tool answers by the
 * argument rules declared on it. Every call, made through ShellRunner, by a child process or by a
 * shell of its own, lands in one log that calls() reads back in call order. A second fixture over
 * the same root appends to that log instead of starting a new one.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "core/shell/ShellRunner.h"
#include "support/FakeTools.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;
using quillar::test::FakeSystemRoot;

// The builder gives a default answer first, then each when() opens a rule for an argument prefix
// matched word by word. Traced: cleanup -s --prune=all fits both the "cleanup -s" and the
// "cleanup" rules, and the one declared first wins, printing "scrub" and exiting 1. cleanup -n
// fits only "cleanup", so it prints to stderr and exits 4.
TEST(FakeTools, AnswersByArgumentPrefixFirstDeclaredFirst)
{
    FakeSystemRoot mac;
    mac.tool(u"/opt/homebrew/bin/brew"_s)
        .prints("default\n")
        .when({u"cleanup"_s, u"-s"_s})
        .prints("scrub\n")
        .when({u"cleanup"_s})
        .printsError("plain cleanup\n")
        .exitsWith(4)
        .when({u"--cache"_s})
        .prints("/cache\n")
        .when({u"cleanup"_s, u"-s"_s}) // returns to the answer declared first
        .exitsWith(1);

    // Each row pairs the arguments with the whole expected ShellResult: stdout, stderr, exit code,
    // cancelled and timed out.
    struct Case {
        QStringList arguments;
        ShellResult expected;
    } cases[] = {
        {{u"cleanup"_s, u"-s"_s, u"--prune=all"_s}, {u"scrub\n"_s, QString(), 1, false, false}},
        {{u"cleanup"_s}, {QString(), u"plain cleanup\n"_s, 4, false, false}},
        {{u"cleanup"_s, u"-n"_s}, {QString(), u"plain cleanup\n"_s, 4, false, false}},
        {{u"--cache"_s}, {u"/cache\n"_s, QString(), 0, false, false}},
        {{u"--cache-dir"_s}, {u"default\n"_s, QString(), 0, false, false}}, // whole words only
        {{u"-s"_s, u"cleanup"_s}, {u"default\n"_s, QString(), 0, false, false}},
        {{}, {u"default\n"_s, QString(), 0, false, false}},
    };
    // run gets the bare name "brew"; it is found under /opt/homebrew/bin inside the fake root,
    // which is the path the rules hang on.
    for (const auto& c : cases)
        EXPECT_EQ(ShellRunner::run(u"brew"_s, c.arguments, 10s), c.expected) << c.arguments.join(u' ').toStdString();

    // The log holds one entry per call, in the order of the calls, so the i-th entry must carry
    // the i-th row's arguments, the empty list included.
    const auto calls = mac.calls(u"/opt/homebrew/bin/brew"_s);
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(calls[qsizetype(i)].arguments, cases[i].arguments);
}

TEST(FakeTools, RecordsChosenVariablesOnlyWhenSet)
{
    FakeSystemRoot mac;
    // records() names the variables to log. QUILLAR_NEVER_SET is cleared first, so the log must
    // leave it out rather than store it as empty. LANG shows the runner's fixed value, not the
    // test's.
    mac.tool(u"/usr/bin/tmutil"_s).records({u"LANG"_s, u"QUILLAR_NEVER_SET"_s});
    qunsetenv("QUILLAR_NEVER_SET");
    ShellRunner::run(u"/usr/bin/tmutil"_s, {u"listlocalsnapshots"_s, u"/"_s}, 10s);
    const auto calls = mac.calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].environment, (QMap<QString, QString>{{u"LANG"_s, u"en_US.UTF-8"_s}}));
    EXPECT_FALSE(calls[0].input.has_value()); // the tool was not asked to read its input
}

TEST(FakeTools, TheSystemRootIsSetForTheFixtureAndRestoredAfter)
{
    // One pass starts with the variable absent and one with "/prev", because restoring must both
    // unset a variable and put a value back.
    for (const std::optional<QByteArray>& before : {std::optional<QByteArray>(), std::optional(QByteArray("/prev"))}) {
        if (before)
            qputenv("QUILLAR_SYSTEM_ROOT", *before);
        else
            qunsetenv("QUILLAR_SYSTEM_ROOT");
        {
            // The constructor points the variable at the fixture's own root, and its destructor at
            // the end of this inner scope must bring back the state from before.
            FakeSystemRoot mac;
            EXPECT_EQ(qEnvironmentVariable("QUILLAR_SYSTEM_ROOT"), mac.root());
        }
        EXPECT_EQ(qEnvironmentVariableIsSet("QUILLAR_SYSTEM_ROOT"), before.has_value());
        EXPECT_EQ(qgetenv("QUILLAR_SYSTEM_ROOT"), before.value_or(QByteArray()));
    }
    // The second pass left "/prev" set, so it is cleared for the tests that follow.
    qunsetenv("QUILLAR_SYSTEM_ROOT");
}

TEST(FakeTools, ToolsWorkForAChildProcessOfTheTest)
{
    // Another program of the test (the application, say) finds the tools through the inherited
    // variable, and its calls land in the same log.
    FakeSystemRoot mac;
    mac.tool(u"/usr/bin/sw_vers"_s).prints("14.5\n");
    QProcess child;
    // The child shell runs the tool by its physical path under the inherited root, not through
    // ShellRunner, yet the log names the tool by its logical path.
    child.start(u"/bin/sh"_s, {u"-c"_s, u"\"$QUILLAR_SYSTEM_ROOT/usr/bin/sw_vers\" -productVersion"_s});
    ASSERT_TRUE(child.waitForFinished(10'000));
    EXPECT_EQ(child.readAllStandardOutput(), QByteArray("14.5\n"));
    const auto calls = mac.calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].tool, u"/usr/bin/sw_vers"_s);
    EXPECT_EQ(calls[0].arguments, QStringList{u"-productVersion"_s});
}

TEST(FakeTools, CallsAtTheSameTimeEachGetTheirOwnLogAndLaterCallsComeAfter)
{
    FakeSystemRoot mac;
    // physicalPath() is where the tool's file lies inside the scratch root; the shell runs it
    // directly as "$0".
    const QString tool = mac.tool(u"/usr/bin/true"_s).physicalPath();
    // Twelve calls started together, then one after they all ended, from a shell of their own.
    QProcess shell;
    // The twelve background calls race one another, so their order in the log is unknown. wait
    // holds back the "last" call until all twelve have exited.
    shell.start(u"/bin/sh"_s,
                {u"-c"_s, u"for i in 1 2 3 4 5 6 7 8 9 10 11 12; do \"$0\" \"$i\" & done; wait; \"$0\" last"_s, tool});
    ASSERT_TRUE(shell.waitForFinished(60'000));
    ASSERT_EQ(shell.exitCode(), 0);

    const auto calls = mac.calls();
    ASSERT_EQ(calls.size(), 13);
    QStringList together;
    for (qsizetype i = 0; i < 12; ++i) {
        ASSERT_EQ(calls[i].arguments.size(), 1);
        together.append(calls[i].arguments[0]);
    }
    // The sort is by string, which puts "10", "11" and "12" before "2"; the expected list follows
    // that order.
    together.sort();
    EXPECT_EQ(together, (QStringList{u"1"_s, u"10"_s, u"11"_s, u"12"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s,
                                     u"8"_s, u"9"_s}));
    EXPECT_EQ(calls[12].arguments, QStringList{u"last"_s});

    // Tools of the same simulated Mac made again later log on after the calls already there.
    FakeSystemRoot again(mac.root());
    again.tool(u"/usr/bin/false"_s);
    ShellRunner::run(u"/usr/bin/false"_s, {u"again"_s}, 10s);
    const auto all = again.calls();
    ASSERT_EQ(all.size(), 14);
    EXPECT_EQ(all[12].arguments, QStringList{u"last"_s});
    EXPECT_EQ(all[13].tool, u"/usr/bin/false"_s);
}
