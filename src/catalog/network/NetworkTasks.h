#pragma once

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/MaintenanceTask.h"
#include "core/shell/ShellResult.h"

// The six tasks of the Network category: flushing the DNS cache, renewing the DHCP lease, reports on
// Wi-Fi, the application firewall and listening TCP ports, and resetting the system network
// configuration after a backup to the Desktop. Every task is built once, on first use, from any thread.
namespace quillar::NetworkTasks {

const MaintenanceTask& dnsFlush();
const MaintenanceTask& renewDHCP();
const MaintenanceTask& wifiInfo();
const MaintenanceTask& firewallStatus();
const MaintenanceTask& listeningPorts();
const MaintenanceTask& networkReset();

// The six tasks in display order.
const QList<MaintenanceTask>& all();

// The network configuration files the reset backs up and removes, in this order.
const QStringList& configurationFiles();
// The folder that holds them, with a trailing "/".
inline const QString kConfigurationFolder = QStringLiteral("/Library/Preferences/SystemConfiguration/");

// ---- Default route ----

// The interface named by the first "interface:" line of `route -n get default`; nothing without one.
std::optional<QString> interfaceFromRoute(const QString& routeOutput);

// What route says of the default route: the BSD name of the interface that carries it ("en0"), nothing when there
// is none (route's own "not in table", or no route tool), or why route gave no answer (it crashed, failed otherwise
// or was stopped: "route -n get default did not answer: …", also named as left out).
struct DefaultRoute {
    std::optional<QString> interface;
    std::optional<QString> unknown;
};
DefaultRoute defaultRoute();

// ---- DHCP ----

// Renews the lease on the default interface as root, then waits `pause` (cut short by cancellation)
// for the new address. The task pauses two seconds.
TaskResult renewLease(std::chrono::milliseconds pause);

// ---- Reports ----

// The Wi-Fi report from what system_profiler printed.
QString wifiReport(const ShellResult& profiler);

// The firewall report: one line per query of socketfilterfw.
QString firewallReport();

// The listening TCP ports, as root, else the user's own.
QString listeningPortsReport();

// ---- Network reset ----

// The backup folder's name suffix for a moment: ISO 8601 in UTC with "-" for ":".
QString backupTimestamp(const QDateTime& now);

// Backs the configuration files up into a Desktop folder named after `now`, then removes them as root.
TaskResult resetNetwork(const QDateTime& now);

} // namespace quillar::NetworkTasks
