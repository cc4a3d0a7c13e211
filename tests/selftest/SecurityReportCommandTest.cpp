#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/FakeTools.h"
#include "support/FixtureMac.h"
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

} // namespace
