#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/types.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "support/FakeTools.h"
#include "support/FixtureMac.h"
#include "support/ProcessEnds.h"
#include "support/QuillarProcess.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// What `Quillar --report ID` prints for each Security task on the simulated Mac, and that a report
// changes nothing.
TEST(SecurityReportCommand, ReportsEverySecurityTaskOfTheSimulatedMac)
{
    const QString base = qEnvironmentVariable("TMPDIR") + u"/security-report-mac"_s;
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    const test::FixtureMac mac(base);

    const std::pair<QString, QString> cases[] = {
        {u"sec.overview"_s, u"FileVault: ON\n"
                            u"System Integrity Protection: enabled\n"
                            u"Gatekeeper: enabled\n"
                            u"Application firewall: on\n"
                            u"Stealth mode: off\n"
                            u"Automatic login: off\n"
                            u"Guest account: disabled\n"
                            u"Automatic update checks: on\n"
                            u"Install security responses automatically: OFF — System Settings → General → Software "
                            u"Update\n"
                            u"Remote Login (SSH): ON — System Settings → General → Sharing\n"
                            u"Screen Sharing: off\n"
                            u"Remote Management: off\n"
                            u"macOS: 14.4.1\n"_s},
        {u"sec.sshPermissions"_s, u"~/.ssh — mode 755 → 700 — 0 bytes\n"
                                  u"id_ed25519 — mode 644 → 600 — 0 bytes\n"_s},
        {u"sec.exposedCredentials"_s,
         u"Files that contain credentials in plain text. Keep them out of backups you share and out of Git.\n"
         u"~/.aws/credentials — AWS access keys\n"
         u"~/.npmrc — npm auth token — readable by others (mode 644)\n"
         u"\n"
         u"Project secret files (1):\n"
         u"~/projects/site/.env\n"_s},
        {u"sec.gpgKeys"_s, u"Key 1A2B3C4D5E6F7A8B (22 255 bit), no expiry\n"
                           u"    Test User <test@example.com>\n"_s},
    };
    QStringList ids;
    for (const auto& [id, expected] : cases)
        ids.append(id);
    const qsizetype compared = ids.size(); // the quarantine audit is checked below
    ids.append(u"sec.quarantine"_s);
    const QStringList reports = test::reportsOf(mac, ids);
    for (qsizetype i = 0; i < compared; ++i) {
        SCOPED_TRACE(ids[i].toStdString());
        EXPECT_EQ(reports[i].toStdString(), cases[i].second.toStdString());
    }

    // The applications are listed in the folder's own order.
    QStringList audit = reports.last().split(u'\n');
    ASSERT_EQ(audit.size(), 5);
    EXPECT_EQ(audit[0], u"3 of 4 apps need attention:"_s);
    audit = audit.mid(1, 3);
    audit.sort();
    EXPECT_EQ(audit, (QStringList{u"Notes.app — rejected by Gatekeeper"_s, u"Tool.app — not notarized"_s,
                                  u"Tool.app — unsigned"_s}));

    // Reports only look: nothing was run but the reading commands, and the SSH modes are unchanged.
    for (const test::FakeToolCall& call : test::FakeSystemRoot(mac.systemRoot()).calls()) {
        const QString tool = call.tool.section(u'/', -1);
        if (tool == u"defaults") {
            EXPECT_EQ(call.arguments.value(0), u"read"_s);
        }
        if (tool == u"spctl") {
            EXPECT_TRUE(call.arguments.value(0) == u"--status" || call.arguments.value(0) == u"-a");
        }
    }
    EXPECT_EQ(QFile::permissions(mac.home() + u"/.ssh/id_ed25519"_s) & QFile::ReadOther, QFile::ReadOther);
}

// Ctrl+C or SIGTERM while the report waits on gpg: gpg and what it started end with Quillar, their whole process
// group (SIGTERM, and SIGKILL for one that ignores it), so that none is left running on its own; Quillar itself then
// ends by the signal, as it would have uncaught.
TEST(SecurityReportCommand, ASignalEndsTheReportTogetherWithTheToolsItStarted)
{
    const QString base = qEnvironmentVariable("TMPDIR") + u"/security-report-signal"_s;
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    const test::FixtureMac mac(base);
    test::FakeSystemRoot root(mac.systemRoot());
    const QString gpgPid = base + u"/gpg.pid"_s;
    const QString helperPid = base + u"/gpg-helper.pid"_s;
    test::FakeTool& gpg = root.tool(u"/opt/homebrew/bin/gpg"_s);
    gpg.runs(u"echo $$ > '%1'\nsleep 60 &\necho $! > '%2'"_s.arg(gpgPid, helperPid)).sleeps(60);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> variables = mac.environment();
    variables.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        QFile::remove(gpgPid);
        QFile::remove(helperPid);
        if (signal == SIGINT)
            gpg.ignoresTerm(); // and so does what it started
        QProcess quillar;
        quillar.setProcessEnvironment(environment);
        quillar.setWorkingDirectory(mac.home());
        quillar.start(qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app/Contents/MacOS/Quillar"_s,
                      {u"--report"_s, u"sec.gpgKeys"_s});
        ASSERT_TRUE(quillar.waitForStarted(30'000));
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo(helperPid).size() == 0 && clock.elapsed() < 60'000 && quillar.state() == QProcess::Running)
            QThread::msleep(20);
        ASSERT_GT(QFileInfo(helperPid).size(), 0) << "gpg did not start";

        ASSERT_EQ(::kill(pid_t(quillar.processId()), signal), 0);
        ASSERT_TRUE(quillar.waitForFinished(60'000));
        EXPECT_EQ(quillar.exitStatus(), QProcess::CrashExit); // ended by the signal
        EXPECT_TRUE(test::processEnds(gpgPid));
        EXPECT_TRUE(test::processEnds(helperPid));
    }
}

} // namespace
