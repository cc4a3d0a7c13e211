/*
 * Implements the six Network tasks, each built once as a function-local static through TB::action
 * or TB::report, and the helpers they call. defaultRoute reads which interface carries the default
 * route; analyzeRenewal shows it, and renewLease renews that interface's DHCP lease as root and
 * then reads the new address. The reports run their tools as the user, except the listening-ports
 * report, which asks PrivilegeBroker first and falls back to the user's own lsof. resetNetwork
 * copies each configuration file present into a Desktop folder before the broker removes any, and
 * removes nothing when a copy fails. A tool run that gave no answer is reported through
 * ShellRunner::noAnswer, never read as an absence.
 */
#include "catalog/network/NetworkTasks.h"

#include <condition_variable>
#include <mutex>

#include "core/builders/TB.h"
#include "core/concurrency/Detached.h"
#include "core/privilege/PrivilegeBroker.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar::NetworkTasks {

namespace {

using ShellRunner::Timeout;

const QString kRoute = u"/sbin/route"_s;
const QString kIpconfig = u"/usr/sbin/ipconfig"_s;
const QString kProfiler = u"/usr/sbin/system_profiler"_s;
const QString kFirewall = u"/usr/libexec/ApplicationFirewall/socketfilterfw"_s;
const QString kLsof = u"/usr/sbin/lsof"_s;
const QString kLsofElsewhere = u"/usr/bin/lsof"_s;
// The "~" is expanded by PathUtil::expand in resetNetwork, and the trailing space separates the
// timestamp appended there.
const QString kBackupPrefix = u"~/Desktop/Quillar Network Backup "_s;

constexpr Timeout kShortTimeout{10.0};
constexpr Timeout kLongTimeout{60.0};
// Plain doubles are what PrivilegeBroker::run and TB::adminBatch take here, while ShellRunner::run
// takes the Timeout values above.
constexpr double kRenewTimeout = 30.0;
constexpr double kDnsTimeout = 120.0;
constexpr double kLsofTimeout = 60.0;
// How long renewLease waits before reading the new address; a cancellation cuts it short.
constexpr std::chrono::milliseconds kRenewPause{2000};
// The largest configuration file backed up: the largest seen are well under a MiB.
constexpr qint64 kMaxConfigurationBytes = qint64(16) << 20;

// One socketfilterfw run per entry, each giving one line of the firewall report in this order.
const QStringList& firewallQueries()
{
    static const QStringList queries = {u"--getglobalstate"_s, u"--getstealthmode"_s, u"--getblockall"_s,
                                        u"--getallowsigned"_s};
    return queries;
}

const QStringList& lsofArguments()
{
    // -n and -P keep addresses and ports numeric, -iTCP limits lsof to TCP sockets and
    // -sTCP:LISTEN to those listening.
    static const QStringList arguments = {u"-nP"_s, u"-iTCP"_s, u"-sTCP:LISTEN"_s};
    return arguments;
}

// The address the interface has now, as the user; empty when it has none or ipconfig is missing.
QString addressOf(const QString& interface)
{
    // Only stdout is read and success is not checked, so an error printed on stderr never becomes
    // an address.
    return ShellRunner::run(kIpconfig, {u"getifaddr"_s, interface}, kShortTimeout).stdout.trimmed();
}

// Waits up to `pause`; a cancellation of the calling task ends the wait early and nothing more.
void pauseUnlessCancelled(std::chrono::milliseconds pause)
{
    if (pause <= std::chrono::milliseconds::zero())
        return;
    // Nothing notifies this local condition variable and the predicate is always false, so the
    // wait ends only when `pause` runs out or the current stop token asks to stop, through the
    // stop_token overload of wait_for.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, currentStopToken(), pause, [] { return false; });
}

TaskAnalysis analyzeRenewal()
{
    const DefaultRoute route = defaultRoute();
    TaskAnalysis analysis;
    // A route that gave no answer becomes the only affected area, with its reason; with no default
    // route the interface reads "none" and addressOf is still asked about it.
    if (route.unknown) {
        analysis.affectedAreas = {u"Interface unknown ("_s + *route.unknown + u')'};
        return analysis;
    }
    const QString interface = route.interface.value_or(u"none"_s);
    const QString address = addressOf(interface);
    analysis.affectedAreas = {u"Interface "_s + interface + (address.isEmpty() ? QString() : u" ("_s + address + u')')};
    return analysis;
}

TaskAnalysis analyzeReset()
{
    TaskAnalysis analysis;
    analysis.affectedAreas = {u"/Library/Preferences/SystemConfiguration"_s};
    analysis.warnings = {u"Computer name, network locations, VPNs and interface order are reset."_s,
                         u"A backup is saved to ~/Desktop/Quillar Network Backup."_s,
                         u"Restart the Mac right after."_s};
    return analysis;
}

QString wifiProducer()
{
    return wifiReport(
        ShellRunner::run(kProfiler, {u"SPAirPortDataType"_s, u"-detailLevel"_s, u"basic"_s}, kLongTimeout));
}

} // namespace

const QStringList& configurationFiles()
{
    // resetNetwork backs these up and hands them to the broker for removal in this order, each
    // joined to kConfigurationFolder.
    static const QStringList files = {u"com.apple.airport.preferences.plist"_s, u"NetworkInterfaces.plist"_s,
                                      u"preferences.plist"_s, u"com.apple.network.eapolclient.configuration.plist"_s};
    return files;
}

std::optional<QString> interfaceFromRoute(const QString& routeOutput)
{
    // Only the first line containing "interface:" counts, even when it names nothing: for "
    // interface: en0", splitting on ':' gives "  interface" and " en0", and the trimmed last piece
    // is "en0".
    const QStringList lines = routeOutput.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.contains(u"interface:"_s))
            continue;
        const QStringList pieces = line.split(u':', Qt::SkipEmptyParts);
        const QString name = pieces.isEmpty() ? QString() : pieces.last().trimmed();
        // "interface:" with nothing after it names no interface.
        if (name.isEmpty())
            return std::nullopt;
        return name;
    }
    return std::nullopt;
}

DefaultRoute defaultRoute()
{
    const ShellResult route = ShellRunner::run(kRoute, {u"-n"_s, u"get"_s, u"default"_s}, kShortTimeout);
    // A successful run can still name no interface, which leaves both fields empty, the same as
    // having no default route.
    if (route.succeeded())
        return {interfaceFromRoute(route.stdout), std::nullopt};
    // route's answer that there is no default route: "route: writing to routing socket: not in table", exit 1.
    // A missing route finds none either.
    if ((route.endedWith(1) && route.output().contains(u"not in table"_s)) || ShellRunner::notInstalled(route))
        return {};
    // Any other outcome keeps the interface empty and puts noAnswer's reason in `unknown`.
    return {std::nullopt, ShellRunner::noAnswer(u"route -n get default"_s, route)};
}

TaskResult renewLease(std::chrono::milliseconds pause)
{
    const DefaultRoute route = defaultRoute();
    if (route.unknown)
        return TaskResult::failure(*route.unknown);
    const std::optional<QString>& interface = route.interface;
    if (!interface)
        return TaskResult::failure(u"No active network interface found."_s);

    // Runs "ipconfig set <interface> DHCP" as root; a route that gave no answer or names no
    // interface has already failed without running anything.
    const ShellResult renewal =
        PrivilegeBroker::shared()->run(kIpconfig, {u"set"_s, *interface, u"DHCP"_s}, kRenewTimeout);
    TaskResult result;
    // A cancelled run returns with only cancelled and details set; failures is left as
    // constructed.
    if (renewal.cancelled) {
        result.details = u"Cancelled"_s;
        result.cancelled = true;
        return result;
    }
    if (!renewal.succeeded()) {
        result.details = renewal.failureDescription();
        result.log = renewal.logLines();
        result.failures = 1;
        return result;
    }

    // The new address takes a moment to arrive.
    pauseUnlessCancelled(pause);
    const QString address = addressOf(*interface);
    result.success = true;
    result.details = u"DHCP lease renewed on "_s + *interface + (address.isEmpty() ? u"."_s : u": "_s + address + u'.');
    result.servicesRefreshed = {*interface};
    return result;
}

QString wifiReport(const ShellResult& profiler)
{
    QStringList kept;
    bool inSection = false;
    const QStringList lines = profiler.stdout.split(u'\n', Qt::SkipEmptyParts);
    // Lines are kept, trimmed, from the first "Interfaces:" or "Current Network Information" line,
    // itself included, up to but not including "Other Local Wi-Fi Networks" or "awdl0:". Lines
    // starting with the two "Supported" labels are skipped. A stop line met before any start line
    // ends the scan with nothing kept.
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (t.startsWith(u"Interfaces:"_s) || t.startsWith(u"Current Network Information"_s))
            inSection = true;
        if (t.startsWith(u"Other Local Wi-Fi Networks"_s) || t.startsWith(u"awdl0:"_s))
            break;
        if (t.startsWith(u"Supported Channels"_s) || t.startsWith(u"Supported PHY Modes"_s))
            continue;
        if (inSection && !t.isEmpty())
            kept.append(t);
    }
    // With nothing kept, the raw output is shown as it is; only a run that printed nothing falls
    // to noAnswer or, when that has nothing to say, to the no-information text.
    if (kept.isEmpty()) {
        const QString output = profiler.output();
        if (!output.isEmpty())
            return output;
        // Nothing printed by a failed run is no answer, not an absence of Wi-Fi.
        return ShellRunner::noAnswer(u"system_profiler SPAirPortDataType"_s, profiler)
            .value_or(u"No Wi-Fi interface information available."_s);
    }
    // The hidden network name is explained once, after a blank line, however many lines contain
    // "<redacted>".
    const bool redacted =
        std::any_of(kept.cbegin(), kept.cend(), [](const QString& l) { return l.contains(u"<redacted>"_s); });
    if (redacted) {
        kept.append(QString());
        kept.append(u"Note: macOS hides the network name (<redacted>) unless Location Services are enabled for "
                    u"System Information."_s);
    }
    return kept.join(u'\n');
}

QString firewallReport()
{
    QStringList lines;
    // A missing tool returns that result's stderr alone, dropping any lines gathered for earlier
    // queries.
    for (const QString& query : firewallQueries()) {
        const ShellResult result = ShellRunner::run(kFirewall, {query}, kShortTimeout);
        // A tool that is not there is said once, not once per question.
        if (ShellRunner::notInstalled(result))
            return result.stderr;
        // Only a run that ended by itself answered; whatever one that crashed or was stopped printed is no state.
        const QString output = result.output();
        // A failed "--getstealthmode" run, for example, reads "--getstealthmode: unknown; " plus
        // noAnswer's reason; an answered run is shown as socketfilterfw printed it.
        if (const std::optional<QString> failed = ShellRunner::noAnswer(u"socketfilterfw "_s + query, result))
            lines.append(query + u": unknown; "_s + *failed);
        else
            lines.append(!output.isEmpty() ? output : query + u": unknown"_s);
    }
    return lines.join(u'\n');
}

namespace {

QString lsofPath()
{
    // A Mac keeps lsof in /usr/sbin, most Linux systems in /usr/bin: the report asks the one that is there, and names
    // the Mac's when neither is.
    for (const QString& path : {kLsof, kLsofElsewhere}) {
        if (ShellRunner::lookUp(path).path)
            return path;
    }
    return kLsof;
}

} // namespace

QString listeningPortsReport()
{
    const QString lsof = lsofPath();
    // Root sees every process; a successful run with no output is reported as no listening ports.
    const ShellResult asRoot = PrivilegeBroker::shared()->run(lsof, lsofArguments(), kLsofTimeout);
    if (asRoot.succeeded())
        return asRoot.stdout.isEmpty() ? u"No listening TCP ports."_s : asRoot.stdout;
    // lsof exits with 1 when one of the processes could not be looked at; what it listed is still its answer.
    if (asRoot.endedOnItsOwn() && !asRoot.stdout.isEmpty())
        return asRoot.stdout;

    const ShellResult ownRun = ShellRunner::run(lsof, lsofArguments(), kLongTimeout);
    const QString own = ownRun.stdout;
    // lsof exits with 1 and prints nothing when it finds nothing; one that crashed, could not be run or was stopped
    // found nothing out, and what it printed before is not the whole list.
    if (ownRun.succeeded() || ownRun.endedWith(1) || (ownRun.endedOnItsOwn() && !own.isEmpty()))
        return u"(your processes only)\n"_s + (own.isEmpty() ? u"No listening TCP ports."_s : own);
    const QString why = ShellRunner::noAnswer(u"lsof"_s, ownRun).value_or(QString());
    // With no usable answer, any partial output comes first and noAnswer's reason follows on its
    // own line.
    return u"(your processes only)\n"_s + (own.isEmpty() ? why : own + u'\n' + why);
}

QString backupTimestamp(const QDateTime& now)
{
    // Converted to UTC first, so the name has the form yyyy-MM-ddTHH-mm-ssZ, with every ':' turned
    // into '-' and no time-zone offset.
    return now.toUTC().toString(Qt::ISODate).replace(u':', u'-');
}

TaskResult resetNetwork(const QDateTime& now)
{
    // The folder is named to the second of `now`; each file is written into it under its own name.
    const QString backup = PathUtil::expand(kBackupPrefix + backupTimestamp(now));

    TaskResult result;
    QStringList sources;
    for (const QString& name : configurationFiles()) {
        const QString source = kConfigurationFolder + name;
        // Read as every file is: a pipe, a device or a disk that may not answer is never waited on, and
        // only a regular file within the bound is backed up.
        const UserFile::Reading original = UserFile::read(SystemRoot::physical(source), kMaxConfigurationBytes);
        // A file that does not exist gets no backup and is not passed on for removal. Files are
        // read at their SystemRoot::physical path, while the broker later gets the plain path.
        if (original.isAbsent())
            continue;
        // Sets the failure on the shared result, keeping the log of files already copied, and
        // returns a copy; the broker is never called, so nothing is removed, though earlier copies
        // stay in the backup folder.
        const auto fail = [&](const QString& why) {
            result.details = u"Could not back up "_s + name + u": "_s + why + u". Nothing was changed."_s;
            result.failures = 1;
            return result;
        };
        // An unreadable file stops the whole reset before any removal.
        if (!original.isRead())
            return fail(u"it cannot be read: "_s + original.reason);
        // The copy keeps the original's permissions, so it is readable by no one the original was not.
        if (const auto error = UserFile::write(backup + u'/' + name, original.bytes, original.identity.mode & 07777))
            return fail(*error);
        sources.append(source);
        result.log.append(u"Backed up "_s + name);
    }
    // Finding no file at all counts as success: nothing was backed up and nothing needs removing.
    if (sources.isEmpty()) {
        result.success = true;
        result.details = u"No configuration files found; nothing to reset."_s;
        return result;
    }

    const PrivilegeBroker::RemovalResult removal = PrivilegeBroker::shared()->remove(sources);
    result.log.append(u"Removed "_s + QString::number(removal.removed) + u" files"_s);
    result.log.append(removal.errors);
    // One removal is enough to report a reset: with four files, three removed and one error,
    // success is false, filesProcessed is 3 and failures is 1, while details still announce the
    // reset and the backup.
    if (removal.removed >= 1) {
        result.success = removal.errors.isEmpty();
        result.details =
            u"Network configuration reset. Backup in "_s + PathUtil::abbreviate(backup) + u". Restart now."_s;
        result.filesProcessed = removal.removed;
        result.failures = removal.errors.size();
        return result;
    }
    // With no file removed, details hold the first error, or "Failed" when there is none, with a
    // single failure; the backup folder already written is left in place.
    result.details = removal.errors.isEmpty() ? u"Failed"_s : removal.errors.first();
    result.failures = 1;
    return result;
}

const MaintenanceTask& dnsFlush()
{
    static const MaintenanceTask task = TB::action({
        .id = u"net.dnsFlush"_s,
        .name = u"Flush DNS Cache"_s,
        .category = TaskCategory::Network,
        .icon = u"arrow.clockwise.circle"_s,
        .summary = u"Clear the DNS resolver cache and restart mDNSResponder"_s,
        .explanation = u"macOS caches DNS answers. After changing DNS servers, moving a site, or editing /etc/hosts, "
                       u"stale answers can send you to the wrong address. This flushes the cache and signals the "
                       u"resolver."_s,
        .whenUseful = u"When a site does not resolve after a change, or after editing /etc/hosts."_s,
        .risk = RiskLevel::Safe,
        .admin = true,
        .reversible = true,
        .run =
            [](const ExecutionContext&) {
                // Both commands go to TB::adminBatch as one batch, in this order, with
                // kDnsTimeout, together with the success text and "mDNSResponder".
                return TB::adminBatch({{u"/usr/bin/dscacheutil"_s, {u"-flushcache"_s}},
                                       {u"/usr/bin/killall"_s, {u"-HUP"_s, u"mDNSResponder"_s}}},
                                      u"DNS cache flushed."_s, {u"mDNSResponder"_s}, kDnsTimeout);
            },
    });
    return task;
}

const MaintenanceTask& renewDHCP()
{
    // Runs renewLease with the two-second kRenewPause; analyzeRenewal supplies the interface shown
    // as the affected area.
    static const MaintenanceTask task = TB::action({
        .id = u"net.renewDHCP"_s,
        .name = u"Renew DHCP Lease"_s,
        .category = TaskCategory::Network,
        .icon = u"antenna.radiowaves.left.and.right"_s,
        .summary = u"Ask the router for a fresh IP address on the active interface"_s,
        .explanation = u"Equivalent to 'Renew DHCP Lease' in Network settings. The connection drops for a second "
                       u"while the interface renegotiates its address."_s,
        .whenUseful = u"When the Mac has a self-assigned 169.254.x.x address or after changing router."_s,
        .risk = RiskLevel::Safe,
        .admin = true,
        .reversible = true,
        .analyze = analyzeRenewal,
        .run = [](const ExecutionContext&) { return renewLease(kRenewPause); },
    });
    return task;
}

const MaintenanceTask& wifiInfo()
{
    static const MaintenanceTask task = TB::report({
        .id = u"net.wifiInfo"_s,
        .name = u"Wi-Fi Diagnostics"_s,
        .category = TaskCategory::Network,
        .icon = u"wifi"_s,
        .summary = u"Show the current Wi-Fi network, signal, channel, security and known networks"_s,
        .explanation = u"Reads the same data System Information shows: connected network, PHY mode, channel, "
                       u"signal/noise, transmit rate and the interface's MAC. Useful to judge a poor connection."_s,
        .whenUseful = u"When Wi-Fi is slow or drops."_s,
        .admin = false,
        .producer = wifiProducer,
    });
    return task;
}

const MaintenanceTask& firewallStatus()
{
    static const MaintenanceTask task = TB::report({
        .id = u"net.firewallStatus"_s,
        .name = u"Firewall Status"_s,
        .category = TaskCategory::Network,
        .icon = u"flame"_s,
        .summary = u"Show whether the application firewall and stealth mode are on"_s,
        .explanation = u"The macOS application firewall blocks unsolicited incoming connections; stealth mode makes "
                       u"the Mac ignore probes. Both are set in System Settings → Network → Firewall. This only reads "
                       u"the state."_s,
        .whenUseful = u"On laptops used on public networks."_s,
        .admin = false,
        .producer = firewallReport,
    });
    return task;
}

const MaintenanceTask& listeningPorts()
{
    // Marked admin, though listeningPortsReport still answers when the root run fails, limited to
    // the user's own processes.
    static const MaintenanceTask task = TB::report({
        .id = u"net.listeningPorts"_s,
        .name = u"Listening Ports"_s,
        .category = TaskCategory::Network,
        .icon = u"point.3.connected.trianglepath.dotted"_s,
        .summary = u"List processes accepting incoming TCP connections"_s,
        .explanation = u"Shows every process listening on a TCP port with its address. Unknown listeners are worth a "
                       u"look: they may be a forgotten server or something that should not be there. Reading all "
                       u"processes needs administrator privileges; without them only your own processes are shown."_s,
        .whenUseful = u"Security check, or to find what is occupying a port."_s,
        .admin = true,
        .producer = listeningPortsReport,
    });
    return task;
}

const MaintenanceTask& networkReset()
{
    // Each run stamps its backup folder with the current UTC time; analyzeReset supplies the fixed
    // warnings.
    static const MaintenanceTask task = TB::action({
        .id = u"net.networkReset"_s,
        .name = u"Reset Network Configuration"_s,
        .category = TaskCategory::Network,
        .icon = u"arrow.counterclockwise"_s,
        .summary = u"Back up and remove the system network configuration files, then restart"_s,
        .explanation = u"Removes the SystemConfiguration plists that hold network locations, interface order, Wi-Fi "
                       u"preferences and DNS settings. macOS recreates defaults at the next restart. This also resets "
                       u"the computer name, VPN configurations and interface numbering (en0/en1), which can affect "
                       u"software tied to a specific interface. A backup folder is created on the Desktop first."_s,
        .whenUseful = u"Only when networking is broken and other fixes failed."_s,
        .risk = RiskLevel::Elevated,
        .admin = true,
        .reversible = false,
        .analyze = analyzeReset,
        .run = [](const ExecutionContext&) { return resetNetwork(QDateTime::currentDateTimeUtc()); },
    });
    return task;
}

const QList<MaintenanceTask>& all()
{
    // Copies of the six static tasks, made once on the first call, in display order.
    static const QList<MaintenanceTask> tasks = {
        dnsFlush(), renewDHCP(), wifiInfo(), firewallStatus(), listeningPorts(), networkReset(),
    };
    return tasks;
}

} // namespace quillar::NetworkTasks
