/*
 * Tests AdminScriptHostPkexec, which runs the administrator script as pkexec /bin/sh -s and feeds
 * the script on standard input. The cases run against a FakeSystemRoot whose fake pkexec can run
 * its arguments, print, exit with a chosen code or sleep. The host turns pkexec's refusal codes
 * and messages into the same results the AppleScript host gives, so callers see a dismissed or
 * denied prompt as a cancelled authorization. The last case reads the polkit policy file from the
 * built app bundle and checks that its message and exec annotations match the prompt text and the
 * command the host starts.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>

#include "core/privilege/AdminPrompt.h"
#include "core/privilege/AdminScriptHostPkexec.h"
#include "support/QtPrinters.h"
#include "support/FakeTools.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::FakeSystemRoot;

namespace {

// The fixed location the host starts pkexec from; FakeSystemRoot records every call made to it.
const QString kPkexec = u"/usr/bin/pkexec"_s;

} // namespace

TEST(AdminScriptHostPkexec, RunsTheScriptWithPkexecShOnStandardInput)
{
    FakeSystemRoot mac;
    // exec "$@" makes the fake pkexec run its arguments as the test's user, so the script really
    // executes.
    mac.tool(kPkexec).runs(u"exec \"$@\""_s);
    AdminScriptHostPkexec host;
    const QList<ShellResult> results = AdminPrompt::runBatchWithAuthorization(
        host, {{u"/bin/echo"_s, {u"it's"_s}}, {u"/bin/sh"_s, {u"-c"_s, u"exit 3"_s}}}, 10);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0], (ShellResult{u"it's\n"_s, QString(), 0, false, false}));
    EXPECT_EQ(results[1].exitCode, 3);
    // The script is not an argument: it travels on standard input.
    ASSERT_EQ(mac.calls(kPkexec).size(), 1);
    // Only the shell and -s are arguments, so the script's words never appear in pkexec's command
    // line.
    EXPECT_EQ(mac.calls(kPkexec)[0].arguments, (QStringList{u"/bin/sh"_s, u"-s"_s}));
}

TEST(AdminScriptHostPkexec, PkexecRefusalsReadAsTheScriptingHostReportsThem)
{
    const struct {
        int exitCode;
        QByteArray message;
        qint32 expectedCode;
        QString expectedDescription;
    } cases[] = {
        {126, "Error executing command as another user: Request dismissed\n", 1,
         u"Administrator authorization was cancelled."_s},
        {127, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n", 1,
         u"Administrator authorization was cancelled."_s},
        // No dialog was shown at all: pkexec's own words are the better explanation.
        {127, "Error executing command as another user: No authentication agent found.\n", 127,
         u"Error executing command as another user: No authentication agent found."_s},
    };
    for (const auto& c : cases) {
        FakeSystemRoot mac;
        // Each case gets its own fake system; the refusal must be copied to every command of the
        // batch.
        mac.tool(kPkexec).printsError(c.message).exitsWith(c.exitCode);
        AdminScriptHostPkexec host;
        const QList<ShellResult> results =
            AdminPrompt::runBatchWithAuthorization(host, {{u"/bin/true"_s, {}}, {u"/bin/true"_s, {}}}, 10);
        ASSERT_EQ(results.size(), 2);
        for (const ShellResult& r : results) {
            EXPECT_EQ(r.exitCode, c.expectedCode) << c.message.constData();
            // In the no-agent case the description is pkexec's own message without its trailing
            // newline.
            EXPECT_EQ(r.failureDescription(), c.expectedDescription) << c.message.constData();
        }
    }
}

TEST(AdminScriptHostPkexec, AMissingPkexecOrAHungPromptFailsEveryCommand)
{
    {
        // Without pkexec nothing runs: each command reports the missing tool with exit code -1.
        FakeSystemRoot mac; // no pkexec in it
        AdminScriptHostPkexec host;
        const auto results =
            AdminPrompt::runBatchWithAuthorization(host, {{u"/bin/true"_s, {}}, {u"/bin/true"_s, {}}}, 10);
        ASSERT_EQ(results.size(), 2);
        for (const ShellResult& r : results)
            EXPECT_EQ(r, (ShellResult{QString(), u"/usr/bin/pkexec is not installed"_s, -1, false, false}));
    }
    {
        FakeSystemRoot mac;
        // The fake pkexec sleeps 20 s, far past the 0.5 s allowance, so the host must stop it and
        // mark every command timed out.
        mac.tool(kPkexec).sleeps(20);
        AdminScriptHostPkexec host;
        // 2 commands × 0.1 s, plus 0.3 s for the prompt itself.
        const auto results =
            AdminPrompt::runBatchWithAuthorization(host, {{u"/bin/true"_s, {}}, {u"/bin/true"_s, {}}}, 0.1, 0.3);
        ASSERT_EQ(results.size(), 2);
        for (const ShellResult& r : results) {
            EXPECT_TRUE(r.timedOut);
            EXPECT_EQ(r.failureDescription(), u"The command did not finish in time and was stopped."_s);
        }
    }
}

TEST(AdminScriptHostPkexec, ThePolkitActionInTheBundleMatchesThePrompt)
{
    // The policy file inside the built app bundle, located from the build folder given in the
    // environment.
    QFile file(qEnvironmentVariable("QUILLAR_BUILD_DIR") +
               u"/Quillar.app/Contents/Resources/io.corvastell.quillar.policy"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QXmlStreamReader xml(&file);
    QString message;
    QMap<QString, QString> annotations;
    // Only start elements matter: message keeps its text and each annotate element is stored under
    // its key attribute.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"message")
            message = xml.readElementText();
        else if (xml.name() == u"annotate") {
            const QString key = xml.attributes().value(QLatin1StringView("key")).toString();
            annotations.insert(key, xml.readElementText());
        }
    }
    // A malformed file fails here rather than passing with empty values.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(message, AdminPrompt::kPromptText.toString());
    // pkexec picks the action by the program and its first argument: what the host runs.
    const AdminScriptHostPkexec::Config config;
    EXPECT_EQ(annotations.value(u"org.freedesktop.policykit.exec.path"_s), config.shell);
    EXPECT_EQ(annotations.value(u"org.freedesktop.policykit.exec.argv1"_s), u"-s"_s);
}
