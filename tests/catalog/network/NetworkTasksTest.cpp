/*
 * Tests the network maintenance tasks by calling NetworkTasks entry points against a
 * FakeSystemRoot and a FakePrivilegeBroker. The entry points are the catalogue, analyze and
 * execute on tasks, and helpers such as defaultRoute, wifiReport and resetNetwork. FakeSystemRoot
 * decides which tool paths exist and what they print or exit with. The broker is installed as the
 * shared PrivilegeBroker; it records every root batch, its timeout and every removal request, and
 * answers through onRunBatch and onRemove. NetworkResetTest adds a fixed UTC instant and the
 * SystemConfiguration folder, so backup folder names and removed paths can be spelled out exactly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include "catalog/network/NetworkTasks.h"
#include "platform/PathUtil.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Output of route -n get default with an interface line; several tests use it so that the default
// interface resolves to en0.
const QByteArray kRouteOutput = "   route to: default\n"
                                "destination: default\n"
                                "       mask: default\n"
                                "    gateway: 192.168.1.1\n"
                                "  interface: en0\n"
                                "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n";

// Builds a ShellResult with only exit code, stdout and stderr filled in; callers set the cancelled
// or timedOut flags afterwards when a case needs them.
ShellResult finished(int exitCode, const QString& out = {}, const QString& err = {})
{
    ShellResult r;
    r.exitCode = exitCode;
    r.stdout = out;
    r.stderr = err;
    return r;
}

// Each case has a simulated Mac without tools and a broker that answers as told.
class NetworkTasksTest : public ::testing::Test {
protected:
    // Each case gets a reset home and a new broker, so batches, timeouts and removals recorded by
    // one case never show up in the next.
    void SetUp() override
    {
        resetHome(home);
        broker = std::make_shared<FakePrivilegeBroker>();
        PrivilegeBroker::setShared(broker);
    }
    void TearDown() override
    {
        // The shared broker is cleared before home is reset, so code run after the test cannot
        // reach this case's broker.
        PrivilegeBroker::setShared(nullptr);
        resetHome(home);
    }

    // Read once when the fixture is built; NetworkResetTest builds the expected backup folder path
    // from it.
    const QString home = PathUtil::home();
    FakeSystemRoot mac;
    std::shared_ptr<FakePrivilegeBroker> broker;
};

// The rows array is the expected display order, so comparing index by index checks the order as
// well as each field.
TEST_F(NetworkTasksTest, CatalogueListsTheSixTasksInDisplayOrder)
{
    struct Row {
        QString id;
        QString name;
        QString icon;
        RiskLevel risk;
        bool admin;
        bool reversible;
        TaskKind kind;
        QString summary;
    };
    const Row rows[] = {
        {u"net.dnsFlush"_s, u"Flush DNS Cache"_s, u"arrow.clockwise.circle"_s, RiskLevel::Safe, true, true,
         TaskKind::Action, u"Clear the DNS resolver cache and restart mDNSResponder"_s},
        {u"net.renewDHCP"_s, u"Renew DHCP Lease"_s, u"antenna.radiowaves.left.and.right"_s, RiskLevel::Safe, true, true,
         TaskKind::Action, u"Ask the router for a fresh IP address on the active interface"_s},
        {u"net.wifiInfo"_s, u"Wi-Fi Diagnostics"_s, u"wifi"_s, RiskLevel::Safe, false, true, TaskKind::Report,
         u"Show the current Wi-Fi network, signal, channel, security and known networks"_s},
        {u"net.firewallStatus"_s, u"Firewall Status"_s, u"flame"_s, RiskLevel::Safe, false, true, TaskKind::Report,
         u"Show whether the application firewall and stealth mode are on"_s},
        {u"net.listeningPorts"_s, u"Listening Ports"_s, u"point.3.connected.trianglepath.dotted"_s, RiskLevel::Safe,
         true, true, TaskKind::Report, u"List processes accepting incoming TCP connections"_s},
        {u"net.networkReset"_s, u"Reset Network Configuration"_s, u"arrow.counterclockwise"_s, RiskLevel::Elevated,
         true, false, TaskKind::Action, u"Back up and remove the system network configuration files, then restart"_s},
    };
    const QList<MaintenanceTask>& all = NetworkTasks::all();
    // Stops before rows is indexed out of range when the catalogue has a different size.
    ASSERT_EQ(all.size(), 6);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const MaintenanceTask& task = all[i];
        const Row& row = rows[i];
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(task.id, row.id);
        EXPECT_EQ(task.name, row.name);
        EXPECT_EQ(task.icon, row.icon);
        EXPECT_EQ(task.category, TaskCategory::Network);
        EXPECT_EQ(task.riskLevel, row.risk);
        EXPECT_EQ(task.requiresAdmin, row.admin);
        EXPECT_EQ(task.reversible, row.reversible);
        EXPECT_EQ(task.kind, row.kind);
        // Every network task has no deletion mode, non-empty explanation and whenUseful texts, and
        // neither a readState nor a setState hook.
        EXPECT_EQ(task.deletion, DeletionMode::None);
        EXPECT_EQ(task.summary, row.summary);
        EXPECT_FALSE(task.explanation.isEmpty());
        EXPECT_FALSE(task.whenUseful.isEmpty());
        EXPECT_FALSE(task.readState || task.setState);
    }
}

TEST_F(NetworkTasksTest, DefaultInterfaceComesFromTheRouteLine)
{
    // The cases show that a bare line without leading spaces is still parsed. A route error, an
    // interface key with only spaces after it, and empty output all give nullopt.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QString::fromUtf8(kRouteOutput), u"en0"_s},
        {u"interface: utun3"_s, u"utun3"_s},
        {u"route: writing to routing socket: not in table\n"_s, std::nullopt},
        {u"  interface:   \n"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(NetworkTasks::interfaceFromRoute(output), expected) << output.toStdString();

    // defaultRoute runs route with -n get default; a clean answer fills interface and leaves
    // unknown empty.
    mac.tool(u"/sbin/route"_s).when({u"-n"_s, u"get"_s, u"default"_s}).prints(kRouteOutput);
    EXPECT_EQ(NetworkTasks::defaultRoute().interface, u"en0"_s);
    EXPECT_FALSE(NetworkTasks::defaultRoute().unknown);
    // route's own answer that there is no default route.
    mac.tool(u"/sbin/route"_s).printsError("route: writing to routing socket: not in table\n").exitsWith(1);
    EXPECT_FALSE(NetworkTasks::defaultRoute().interface);
    EXPECT_FALSE(NetworkTasks::defaultRoute().unknown);
    // A route that crashed said nothing of the route, even what it printed first.
    mac.tool(u"/sbin/route"_s).printsError("").exitsWith(0).runs(u"echo 'interface: en0'; kill -SEGV $$"_s);
    EXPECT_FALSE(NetworkTasks::defaultRoute().interface);
    EXPECT_EQ(NetworkTasks::defaultRoute().unknown,
              u"route -n get default did not answer: The command was ended by SIGSEGV."_s);
}

TEST_F(NetworkTasksTest, RenewalAnalysisNamesTheInterfaceAndItsAddress)
{
    // No route tool: no interface, and ipconfig is asked about "none".
    mac.tool(u"/usr/sbin/ipconfig"_s)
        .when({u"getifaddr"_s, u"en0"_s})
        .prints("192.168.1.23\n")
        .otherwise()
        .exitsWith(1);
    // With no route tool the area reads "Interface none", and ipconfig is still asked about
    // "none". Its exit code 1 means no address is added in parentheses.
    EXPECT_EQ(NetworkTasks::renewDHCP().analyze().affectedAreas, QStringList{u"Interface none"_s});
    EXPECT_EQ(mac.calls().last().arguments, (QStringList{u"getifaddr"_s, u"none"_s}));

    mac.tool(u"/sbin/route"_s).prints(kRouteOutput);
    const TaskAnalysis analysis = NetworkTasks::renewDHCP().analyze();
    // Once route yields en0, the address ipconfig prints is trimmed and added in parentheses.
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"Interface en0 (192.168.1.23)"_s});
    EXPECT_TRUE(analysis.items.isEmpty() && analysis.warnings.isEmpty() && analysis.blockers.isEmpty());
    // The renewal analysis lists only its area; it carries no report text.
    EXPECT_FALSE(analysis.report);
}

TEST_F(NetworkTasksTest, RenewalRunsIpconfigAsRootAndReportsTheNewAddress)
{
    struct Case {
        const char* name;
        bool route;
        ShellResult rootAnswer;
        QByteArray address;
        bool success;
        QString details;
        qint64 failures;
        bool cancelled;
    };
    // Cancellation and timeout are both built from exit code -1 and told apart only by their
    // flags.
    ShellResult cancelled = finished(-1);
    cancelled.cancelled = true;
    ShellResult timedOut = finished(-1);
    timedOut.timedOut = true;
    // Each case lists the root answer and the address printed afterwards, then the expected
    // success, details, failures and cancelled flag. A missing default route fails before any root
    // batch. An empty address drops the colon part of the message. A refusal uses the trimmed
    // stderr. A cancellation gives "Cancelled" with zero failures.
    const Case cases[] = {
        {"no default route", false, finished(0), "", false, u"No active network interface found."_s, 1, false},
        {"renewed", true, finished(0), "192.168.1.23\n", true, u"DHCP lease renewed on en0: 192.168.1.23."_s, 0, false},
        {"renewed, no address yet", true, finished(0), "", true, u"DHCP lease renewed on en0."_s, 0, false},
        {"refused", true, finished(1, {}, u"ipconfig: bad interface\n"_s), "", false, u"ipconfig: bad interface"_s, 1,
         false},
        {"timed out", true, timedOut, "", false, u"The command did not finish in time and was stopped."_s, 1, false},
        {"cancelled", true, cancelled, "", false, u"Cancelled"_s, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A local root per case, so the ipconfig call count checked below holds only this case's
        // calls.
        FakeSystemRoot system;
        if (c.route)
            system.tool(u"/sbin/route"_s).prints(kRouteOutput);
        system.tool(u"/usr/sbin/ipconfig"_s).prints(c.address);
        broker->batches.clear();
        // Captures the case by reference and answers the single ipconfig command with one result.
        broker->onRunBatch = [&c](const QList<PrivilegeBroker::Command>&, double) {
            return QList<ShellResult>{c.rootAnswer};
        };

        const TaskResult result = NetworkTasks::renewLease(std::chrono::milliseconds(0));
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.details, c.details);
        EXPECT_EQ(result.failures, c.failures);
        EXPECT_EQ(result.cancelled, c.cancelled);
        // en0 is listed as refreshed only when the renewal succeeded.
        EXPECT_EQ(result.servicesRefreshed, c.success ? QStringList{u"en0"_s} : QStringList{});
        if (!c.route) {
            EXPECT_TRUE(broker->batches.isEmpty());
            continue;
        }
        // With a route there is exactly one root batch: ipconfig set en0 DHCP, sent with a 30
        // second timeout.
        ASSERT_EQ(broker->batches.size(), 1);
        EXPECT_EQ(broker->batches[0],
                  (QList<PrivilegeBroker::Command>{{u"/usr/sbin/ipconfig"_s, {u"set"_s, u"en0"_s, u"DHCP"_s}}}));
        EXPECT_EQ(broker->timeouts.last(), 30.0);
        // The address is read only after a renewal that worked.
        EXPECT_EQ(system.calls(u"/usr/sbin/ipconfig"_s).size(), c.success ? 1 : 0);
    }
}

TEST_F(NetworkTasksTest, DnsFlushIsOneAdministratorBatch)
{
    // With no onRunBatch set, the broker's default answers count as success.
    TaskResult result = NetworkTasks::dnsFlush().execute(ExecutionContext{});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"DNS cache flushed."_s);
    EXPECT_EQ(result.servicesRefreshed, QStringList{u"mDNSResponder"_s});
    ASSERT_EQ(broker->batches.size(), 1);
    // Both commands travel in one root batch in this order: flush the cache, then send HUP to
    // mDNSResponder; the batch timeout is 120 seconds.
    EXPECT_EQ(broker->batches[0],
              (QList<PrivilegeBroker::Command>{{u"/usr/bin/dscacheutil"_s, {u"-flushcache"_s}},
                                               {u"/usr/bin/killall"_s, {u"-HUP"_s, u"mDNSResponder"_s}}}));
    EXPECT_EQ(broker->timeouts[0], 120.0);
    // Flushing has nothing to inspect beforehand, so its analysis equals TaskAnalysis::empty().
    EXPECT_EQ(NetworkTasks::dnsFlush().analyze(), TaskAnalysis::empty());

    // The first command succeeds and the second fails. One failure is enough for success to be
    // false, and details becomes that command's trimmed stderr.
    broker->onRunBatch = [](const QList<PrivilegeBroker::Command>&, double) {
        return QList<ShellResult>{finished(0), finished(1, {}, u"No matching processes were found\n"_s)};
    };
    result = NetworkTasks::dnsFlush().execute(ExecutionContext{});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"No matching processes were found"_s);
    EXPECT_EQ(result.failures, 1);
}

TEST_F(NetworkTasksTest, WifiReportKeepsTheInterfaceSectionOnly)
{
    // Sample output with a software versions block before Interfaces. It also has Supported lines,
    // a neighbour list after the current network, and a second interface awdl0.
    const QString profiler = u"Wi-Fi:\n"
                             u"\n"
                             u"      Software Versions:\n"
                             u"          CoreWLAN: 16.0 (1657)\n"
                             u"      Interfaces:\n"
                             u"        en0:\n"
                             u"          Card Type: Wi-Fi  (0x14E4, 0x4387)\n"
                             u"          MAC Address: a4:83:e7:00:11:22\n"
                             u"          Supported PHY Modes: 802.11 a/b/g/n/ac/ax\n"
                             u"          Supported Channels: 1 (2GHz), 2 (2GHz), 36 (5GHz)\n"
                             u"          Current Network Information:\n"
                             u"            <redacted>:\n"
                             u"              PHY Mode: 802.11ax\n"
                             u"              Channel: 36 (5GHz, 80MHz)\n"
                             u"              Signal / Noise: -52 dBm / -94 dBm\n"
                             u"          Other Local Wi-Fi Networks:\n"
                             u"            Neighbour:\n"
                             u"              PHY Mode: 802.11n\n"
                             u"        awdl0:\n"
                             u"          MAC Address: 11:22:33:44:55:66\n"_s;
    ShellResult ok = finished(0, profiler);
    // The report starts at the Interfaces line and strips each line's indentation. It drops the
    // Supported lines and stops at the neighbour list. Because the text contains <redacted>, it
    // appends a blank line and a note about Location Services.
    EXPECT_EQ(NetworkTasks::wifiReport(ok).toStdString(),
              "Interfaces:\nen0:\nCard Type: Wi-Fi  (0x14E4, 0x4387)\nMAC Address: a4:83:e7:00:11:22\n"
              "Current Network Information:\n<redacted>:\nPHY Mode: 802.11ax\nChannel: 36 (5GHz, 80MHz)\n"
              "Signal / Noise: -52 dBm / -94 dBm\n\n"
              "Note: macOS hides the network name (<redacted>) unless Location Services are enabled for System "
              "Information.");

    // An awdl0 line ends the walk even before any neighbour list; no <redacted>, no note.
    ok.stdout = u"Interfaces:\n  en0:\n    Status: Connected\n  awdl0:\n    Status: Connected\n"_s;
    EXPECT_EQ(NetworkTasks::wifiReport(ok), u"Interfaces:\nen0:\nStatus: Connected"_s);

    // Without the section the command's own output stands, or a sentence when there is none.
    EXPECT_EQ(NetworkTasks::wifiReport(finished(0, u"Wi-Fi:\n\n"_s, u"  no hardware\n"_s)), u"Wi-Fi:\nno hardware"_s);
    // An empty stdout and stderr give a fixed sentence instead of an empty report.
    EXPECT_EQ(NetworkTasks::wifiReport(finished(0)), u"No Wi-Fi interface information available."_s);

    // The task asks system_profiler for the basic detail level; a missing tool is its own report.
    EXPECT_EQ(NetworkTasks::wifiInfo().analyze().report, u"/usr/sbin/system_profiler is not installed"_s);
    mac.tool(u"/usr/sbin/system_profiler"_s).prints("Interfaces:\n  en0:\n");
    EXPECT_EQ(NetworkTasks::wifiInfo().analyze().report, u"Interfaces:\nen0:"_s);
    EXPECT_EQ(mac.calls().last().arguments, (QStringList{u"SPAirPortDataType"_s, u"-detailLevel"_s, u"basic"_s}));
}

TEST_F(NetworkTasksTest, FirewallReportHasOneLinePerQueryWhateverTheAnswers)
{
    // A tool that is not there is said once.
    EXPECT_EQ(NetworkTasks::firewallReport(), u"/usr/libexec/ApplicationFirewall/socketfilterfw is not installed"_s);

    // Each of the four queries gets a different answer: a status line, empty output, a failure
    // with stderr, and another status line.
    mac.tool(u"/usr/libexec/ApplicationFirewall/socketfilterfw"_s)
        .when({u"--getglobalstate"_s})
        .prints("Firewall is enabled. (State = 1)\n")
        .when({u"--getstealthmode"_s})
        .prints("")
        .when({u"--getblockall"_s})
        .printsError("Permission denied\n")
        .exitsWith(1)
        .when({u"--getallowsigned"_s})
        .prints("Automatically allow built-in signed software ENABLED.\n");
    // An answered query contributes its trimmed line. Empty output becomes "<flag>: unknown". A
    // failure adds "; socketfilterfw <flag> did not answer:" plus its trimmed stderr and a period.
    // So there are always four lines, in query order.
    EXPECT_EQ(NetworkTasks::firewallStatus().analyze().report,
              u"Firewall is enabled. (State = 1)\n--getstealthmode: unknown\n"
              u"--getblockall: unknown; socketfilterfw --getblockall did not answer: Permission denied.\n"
              u"Automatically allow built-in signed software ENABLED."_s);
    // Gathering the arguments of every call shows that each flag was asked exactly once, in a
    // fixed order.
    QStringList queries;
    for (const FakeToolCall& call : mac.calls())
        queries += call.arguments;
    EXPECT_EQ(queries,
              (QStringList{u"--getglobalstate"_s, u"--getstealthmode"_s, u"--getblockall"_s, u"--getallowsigned"_s}));
}

TEST_F(NetworkTasksTest, ListeningPortsFallBackToTheUsersOwnProcesses)
{
    // A header plus one listening socket, standing for what root lsof prints.
    const QString table = u"COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
                          u"sshd      101 root    3u  IPv4 0x1      0t0  TCP *:22 (LISTEN)\n"_s;
    struct Case {
        const char* name;
        ShellResult root;
        QByteArray userOutput;
        QString report;
        bool userAsked;
    };
    // The user output "x" would show up in the report if the unprivileged lsof were asked when it
    // should not be. Root output is used whenever it is non-empty, even with a nonzero exit and a
    // warning on stderr. Only an empty root stdout with a failure falls back to the user's own
    // processes, with the "(your processes only)" prefix.
    const Case cases[] = {
        {"root lists everything", finished(0, table), "x", table, false},
        {"root finds nothing", finished(0), "x", u"No listening TCP ports."_s, false},
        {"root fails but printed", finished(1, table, u"lsof: WARNING\n"_s), "x", table, false},
        {"root fails silently, user lists", finished(1, {}, u"denied"_s), "node 7 me 3u IPv4 TCP *:3000 (LISTEN)\n",
         u"(your processes only)\nnode 7 me 3u IPv4 TCP *:3000 (LISTEN)\n"_s, true},
        {"root fails silently, user finds nothing", finished(1), "",
         u"(your processes only)\nNo listening TCP ports."_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystemRoot system;
        // The user lsof always exits 1, yet its output is still reported. An unprivileged run's
        // exit status does not make its listing fail.
        system.tool(u"/usr/sbin/lsof"_s).prints(c.userOutput).exitsWith(1);
        broker->batches.clear();
        broker->onRunBatch = [&c](const QList<PrivilegeBroker::Command>&, double) {
            return QList<ShellResult>{c.root};
        };
        EXPECT_EQ(NetworkTasks::listeningPortsReport(), c.report);
        // The root batch is always a single lsof command with -nP -iTCP -sTCP:LISTEN.
        ASSERT_EQ(broker->batches.size(), 1);
        EXPECT_EQ(broker->batches[0],
                  (QList<PrivilegeBroker::Command>{{u"/usr/sbin/lsof"_s, {u"-nP"_s, u"-iTCP"_s, u"-sTCP:LISTEN"_s}}}));
        const QList<FakeToolCall> userCalls = system.calls();
        ASSERT_EQ(userCalls.size(), c.userAsked ? 1 : 0);
        if (c.userAsked) {
            // The user fallback repeats exactly the root arguments.
            EXPECT_EQ(userCalls[0].arguments, (QStringList{u"-nP"_s, u"-iTCP"_s, u"-sTCP:LISTEN"_s}));
        }
    }
}

// lsof is asked where it is: /usr/sbin on a Mac, /usr/bin elsewhere; a crashed lsof lists nothing.
TEST_F(NetworkTasksTest, ListeningPortsAskTheLsofThatIsThere)
{
    // Root always fails with no stdout, so every block below reaches the user fallback.
    broker->onRunBatch = [](const QList<PrivilegeBroker::Command>&, double) {
        return QList<ShellResult>{ShellResult{.stderr = u"denied"_s, .exitCode = 1}};
    };
    {
        FakeSystemRoot system;
        // Only /usr/bin/lsof exists, so both the root command and the fallback use that path.
        system.tool(u"/usr/bin/lsof"_s).prints("node 7 me 3u IPv4 TCP *:3000 (LISTEN)\n");
        broker->batches.clear();
        EXPECT_EQ(NetworkTasks::listeningPortsReport(),
                  u"(your processes only)\nnode 7 me 3u IPv4 TCP *:3000 (LISTEN)\n"_s);
        ASSERT_EQ(broker->batches.size(), 1);
        EXPECT_EQ(broker->batches[0].at(0).first, u"/usr/bin/lsof"_s);
    }
    {
        FakeSystemRoot system;
        // /usr/sbin/lsof exists but crashes; it is still chosen over /usr/bin/lsof, whose "not
        // asked" text must never appear.
        system.tool(u"/usr/sbin/lsof"_s).runs(u"kill -SEGV $$"_s);
        system.tool(u"/usr/bin/lsof"_s).prints("not asked\n");
        broker->batches.clear();
        EXPECT_EQ(NetworkTasks::listeningPortsReport(),
                  u"(your processes only)\nlsof did not answer: The command was ended by SIGSEGV."_s);
        EXPECT_EQ(broker->batches[0].at(0).first, u"/usr/sbin/lsof"_s);
        EXPECT_TRUE(system.calls(u"/usr/bin/lsof"_s).isEmpty());
    }
    {
        FakeSystemRoot system; // neither: the Mac's is named
        // With neither path present, the report names the /usr/sbin path as not installed.
        EXPECT_EQ(NetworkTasks::listeningPortsReport(), u"(your processes only)\n/usr/sbin/lsof is not installed"_s);
    }
}

// ---- Network reset ----

class NetworkResetTest : public NetworkTasksTest {
protected:
    // A fixed UTC instant makes the backup folder name exact. Colons in the time become hyphens
    // and the name ends with Z.
    const QDateTime now{QDate(2026, 12, 9), QTime(10, 2, 7), QTimeZone::utc()};
    const QString backup = home + u"/Desktop/Quillar Network Backup 2026-12-09T10-02-07Z"_s;
    // The trailing slash lets writeConfiguration and the removal checks append bare file names.
    const QString folder = u"/Library/Preferences/SystemConfiguration/"_s;

    // Writes each file with its own name as contents, at the path mac.physical gives for it, so
    // backup copies can be compared byte for byte.
    void writeConfiguration(const QStringList& names)
    {
        for (const QString& name : names)
            writeContent(mac.physical(folder + name), name.toUtf8());
    }
};

TEST_F(NetworkResetTest, AnalysisIsFixed)
{
    // No configuration files exist here, so the areas and warnings do not depend on what is on
    // disk.
    const TaskAnalysis analysis = NetworkTasks::networkReset().analyze();
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"/Library/Preferences/SystemConfiguration"_s});
    EXPECT_EQ(
        analysis.warnings,
        (QStringList{u"Computer name, network locations, VPNs and interface order are reset."_s,
                     u"A backup is saved to ~/Desktop/Quillar Network Backup."_s, u"Restart the Mac right after."_s}));
    EXPECT_TRUE(analysis.items.isEmpty() && analysis.blockers.isEmpty());
    // The same instant shown one hour ahead of UTC yields the UTC name. The timestamp is converted
    // to UTC before formatting.
    EXPECT_EQ(NetworkTasks::backupTimestamp(now.toTimeZone(QTimeZone(3600))), u"2026-12-09T10-02-07Z"_s);
}

TEST_F(NetworkResetTest, BacksUpThenRemovesWhatExistsInOrder)
{
    // The files are written in a different order from the expected log. Backups and removals
    // follow the task's own fixed list of names, skipping any that are absent.
    writeConfiguration({u"preferences.plist"_s, u"com.apple.airport.preferences.plist"_s,
                        u"com.apple.network.eapolclient.configuration.plist"_s});
    const TaskResult result = NetworkTasks::resetNetwork(now);

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"Network configuration reset. Backup in ~/Desktop/Quillar Network Backup "
                              u"2026-12-09T10-02-07Z. Restart now."_s);
    // filesProcessed counts the removed files, here 3; spaceRecovered stays 0.
    EXPECT_EQ(result.filesProcessed, 3);
    EXPECT_EQ(result.spaceRecovered, 0);
    EXPECT_EQ(result.log,
              (QStringList{u"Backed up com.apple.airport.preferences.plist"_s, u"Backed up preferences.plist"_s,
                           u"Backed up com.apple.network.eapolclient.configuration.plist"_s, u"Removed 3 files"_s}));
    // All removals go to the broker in one request, as full system paths in the same order as the
    // backups.
    ASSERT_EQ(broker->removals.size(), 1);
    EXPECT_EQ(broker->removals[0],
              (QStringList{folder + u"com.apple.airport.preferences.plist"_s, folder + u"preferences.plist"_s,
                           folder + u"com.apple.network.eapolclient.configuration.plist"_s}));
    QFile copy(backup + u"/preferences.plist"_s);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("preferences.plist"));
    // The backup folder holds exactly the three copied files.
    EXPECT_EQ(QDir(backup).entryList(QDir::Files).size(), 3);
}

TEST_F(NetworkResetTest, BrokerOutcomesDecideTheResult)
{
    struct Case {
        const char* name;
        PrivilegeBroker::RemovalResult removal;
        bool success;
        qint64 files;
        qint64 failures;
        QString details;
    };
    const QString done = u"Network configuration reset. Backup in ~/Desktop/Quillar Network Backup "
                         u"2026-12-09T10-02-07Z. Restart now."_s;
    // A partial removal still has success false and failures 1, not one failure per error, and it
    // keeps the normal completion text. When nothing is removed, details becomes the first broker
    // error, or "Failed" when the broker gives none.
    const Case cases[] = {
        {"two of three", {2, 900, {u"preferences.plist: Operation not permitted"_s}}, false, 2, 1, done},
        {"none, with an error",
         {0, 0, {u"Administrator authorization was cancelled."_s, u"second"_s}},
         false,
         0,
         1,
         u"Administrator authorization was cancelled."_s},
        {"none, silently", {0, 0, {}}, false, 0, 1, u"Failed"_s},
    };
    writeConfiguration(
        {u"NetworkInterfaces.plist"_s, u"preferences.plist"_s, u"com.apple.network.eapolclient.configuration.plist"_s});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the backup folder each time means every case backs up into a fresh folder.
        QDir(backup).removeRecursively();
        broker->onRemove = [&c](const QStringList&) { return c.removal; };
        const TaskResult result = NetworkTasks::resetNetwork(now);
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.filesProcessed, c.files);
        EXPECT_EQ(result.failures, c.failures);
        EXPECT_EQ(result.details, c.details);
        // spaceRecovered stays 0 whatever the removal result's second field holds.
        EXPECT_EQ(result.spaceRecovered, 0);
        // The first three log entries are the backup lines. After them comes "Removed N files",
        // with N taken from the broker, and then each broker error in order.
        EXPECT_EQ(result.log.mid(3),
                  QStringList{u"Removed "_s + QString::number(c.removal.removed) + u" files"_s} + c.removal.errors);
    }
}

TEST_F(NetworkResetTest, NothingToResetAndAFailedBackupRemoveNothing)
{
    // With no configuration files present, the reset succeeds, logs nothing and sends no removal
    // request.
    TaskResult result = NetworkTasks::resetNetwork(now);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"No configuration files found; nothing to reset."_s);
    EXPECT_TRUE(result.log.isEmpty());
    EXPECT_TRUE(broker->removals.isEmpty());

    // A file where the backup folder belongs: the first copy fails and nothing is removed.
    QDir(backup).removeRecursively();
    // A plain file at the backup folder's path makes creating the folder, and so the first copy,
    // fail.
    writeContent(backup, "in the way");
    writeConfiguration({u"NetworkInterfaces.plist"_s, u"preferences.plist"_s});
    result = NetworkTasks::resetNetwork(now);
    EXPECT_FALSE(result.success);
    // NetworkInterfaces.plist comes first in the task's list, so its copy is the one that fails
    // and is named in details.
    EXPECT_TRUE(result.details.startsWith(u"Could not back up NetworkInterfaces.plist: "_s))
        << result.details.toStdString();
    EXPECT_TRUE(result.details.endsWith(u". Nothing was changed."_s));
    EXPECT_EQ(result.failures, 1);
    EXPECT_TRUE(result.log.isEmpty());
    EXPECT_TRUE(broker->removals.isEmpty());
    // The failed backup leaves every source file in place.
    EXPECT_TRUE(QFile::exists(mac.physical(folder + u"NetworkInterfaces.plist"_s)));
}

// The backup is read as every file is and written whole, with the original's mode; anything but a regular
// file in place of a configuration file stops the reset before anything is removed, saying why.
TEST_F(NetworkResetTest, TheBackupKeepsTheModeAndWhatCannotBeReadStopsTheReset)
{
    writeConfiguration({u"NetworkInterfaces.plist"_s, u"preferences.plist"_s});
    // Gives the source mode 0640, so the copy's mode can be checked against it.
    QFile::setPermissions(mac.physical(folder + u"preferences.plist"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    TaskResult result = NetworkTasks::resetNetwork(now);
    ASSERT_TRUE(result.success) << result.details.toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(backup + u"/preferences.plist"_s).constData(), &status), 0);
    // Masking with 07777 keeps only the permission and special bits. The copy must carry 0640, the
    // source's mode.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    struct Case {
        const char* name;
        std::function<void(const QByteArray& path)> make;
        QString reason;
    };
    // A named pipe cannot be read to its end without a writer, and /dev/zero never ends. Each must
    // be refused by type, following the link, before any reading starts.
    const Case cases[] = {
        {"a named pipe", [](const QByteArray& path) { ::mkfifo(path.constData(), 0600); },
         u"it is a named pipe, not a file"_s},
        {"a link to an endless device", [](const QByteArray& path) { ::symlink("/dev/zero", path.constData()); },
         u"it is a device, not a file"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(backup).removeRecursively();
        broker->removals.clear();
        // The regular file is unlinked so the case can create a pipe or link under the same name.
        const QByteArray path = QFile::encodeName(mac.physical(folder + u"preferences.plist"_s));
        ::unlink(path.constData());
        c.make(path);
        result = NetworkTasks::resetNetwork(now);
        EXPECT_FALSE(result.success);
        // The reason says the file cannot be read and gives its type. The reset stops with
        // "Nothing was changed." instead of removing anything.
        EXPECT_EQ(result.details, u"Could not back up preferences.plist: it cannot be read: "_s + c.reason +
                                      u". Nothing was changed."_s);
        EXPECT_TRUE(broker->removals.isEmpty());
        // No partial copy of the refused file is left in the backup folder.
        EXPECT_FALSE(QFile::exists(backup + u"/preferences.plist"_s));
    }
}

} // namespace
