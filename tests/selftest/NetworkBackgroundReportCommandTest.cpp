/*
 * Runs the report command for each Network and Background task against a simulated Mac built under
 * TMPDIR and compares each printed report with its expected text. It then reads the fake system
 * tools' call log to check that only reading commands ran. The final checks confirm that no agent
 * plist or preference file was removed and no backup folder was made.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/FakeTools.h"
#include "support/FixtureMac.h"
#include "support/QuillarProcess.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// What `Quillar --report ID` prints for each Network and Background task on the simulated Mac, and
// that reports only look: nothing is renewed, flushed, unloaded or removed.
TEST(NetworkBackgroundReportCommand, ReportsEveryNetworkAndBackgroundTaskOfTheSimulatedMac)
{
    // Removing the folder first keeps files from an earlier run out of this fixture.
    const QString base = qEnvironmentVariable("TMPDIR") + u"/netbg-report-mac"_s;
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    const test::FixtureMac mac(base);

    // A fixed English UTF-8 locale keeps tool output and the dashes in the expected texts stable
    // whatever the machine's own locale.
    const QMap<QString, QString> locale = {{u"LC_ALL"_s, u"en_US.UTF-8"_s}, {u"LANG"_s, u"en_US.UTF-8"_s}};

    // The agent lines that both bg.userAgents and bg.orphanedAgents print; gone comes before sync
    // wherever both appear.
    const QString sync = u"com.example.sync — /usr/local/libexec/sync-agent · loaded, runs at login — "
                         u"4 KB\n"_s;
    const QString gone = u"com.example.gone — /Applications/Gone.app/Contents/MacOS/gone · not loaded, kept alive, "
                         u"PROGRAM MISSING — 4 KB\n"_s;
    // Each pair is a task id and the exact text its report prints; net.dnsFlush and net.renewDHCP
    // expect a lone newline, so they print no output line.
    const std::pair<QString, QString> cases[] = {
        {u"net.dnsFlush"_s, u"\n"_s},
        {u"net.renewDHCP"_s, u"\n"_s},
        {u"net.wifiInfo"_s, u"Interfaces:\nen0:\nCard Type: Wi-Fi\nCurrent Network Information:\nHome:\n"
                            u"PHY Mode: 802.11ax\nChannel: 36 (5GHz, 80MHz)\n"_s},
        {u"net.firewallStatus"_s, u"Firewall is enabled. (State = 1)\nFirewall stealth mode is off\n"
                                  u"Firewall has block all state set to disabled.\n"
                                  u"Automatically allow built-in signed software ENABLED.\n"_s},
        {u"net.listeningPorts"_s, u"net.listeningPorts needs administrator privileges; not run by the self-test.\n"_s},
        {u"net.networkReset"_s,
         u"\n\nWarnings: Computer name, network locations, VPNs and interface order are reset. | "
         u"A backup is saved to ~/Desktop/Quillar Network Backup. | Restart the Mac right "
         u"after.\n"_s},
        {u"bg.userAgents"_s, gone + sync +
                                 u"\nWarnings: Nothing is selected by default. Removing an agent an app needs breaks "
                                 u"that app's background features until reinstalled.\n"_s},
        {u"bg.orphanedAgents"_s,
         gone + u"com.vendor.agent — /Library/Vendor/gone-agent · not loaded, PROGRAM MISSING — 4 KB\n"
                u"\nWarnings: System entries need administrator privileges (asked once) and are removed permanently; "
                u"your own entries go to the Trash.\n"_s},
        {u"bg.systemAgents"_s, u"Daemons (root): 1\n  com.vendor.daemon — /Library/Vendor/vendord\n\n"
                               u"Agents (all users): 1\n"
                               u"  com.vendor.agent — /Library/Vendor/gone-agent (not loaded) (PROGRAM MISSING)\n\n"_s},
        {u"bg.loginItems"_s, u"Sync — app (0x2) — [enabled, allowed, visible] (0x3) — /Applications/Sync.app/\n"
                             u"com.vendor.daemon — daemon (0x10) — /Library/Vendor/vendord\n"_s},
        {u"bg.menuBarApps"_s, u"No third-party background apps are running.\n"_s},
    };
    // ids keeps the order of cases, so reports[i] is matched with cases[i].second by index.
    QStringList ids;
    for (const auto& [id, expected] : cases)
        ids.append(id);
    const QStringList reports = test::reportsOf(mac, ids, locale);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i].toStdString());
        EXPECT_EQ(reports[i].toStdString(), cases[i].second.toStdString());
    }

    // launchctl may only print, ipconfig may only call getifaddr, and dscacheutil and killall must
    // not run at all, so a report that renewed, flushed or unloaded anything fails here.
    for (const test::FakeToolCall& call : test::FakeSystemRoot(mac.systemRoot()).calls()) {
        const QString name = call.tool.section(u'/', -1);
        EXPECT_FALSE(name == u"launchctl"_s && call.arguments.value(0) != u"print"_s)
            << call.arguments.join(u' ').toStdString();
        EXPECT_FALSE(name == u"ipconfig"_s && call.arguments.value(0) != u"getifaddr"_s);
        EXPECT_NE(name, u"dscacheutil"_s);
        EXPECT_NE(name, u"killall"_s);
    }
    // The missing program's agent and the network preferences are still in place, and no Desktop
    // folder exists, so no network backup was written.
    EXPECT_TRUE(QFile::exists(mac.home() + u"/Library/LaunchAgents/com.example.gone.plist"_s));
    EXPECT_TRUE(QFile::exists(mac.systemRoot() + u"/Library/Preferences/SystemConfiguration/preferences.plist"_s));
    EXPECT_FALSE(QDir(mac.home() + u"/Desktop"_s).exists());
}

} // namespace
