#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QVariantMap>

#include "core/model/CleanupItem.h"
#include "core/model/MaintenanceTask.h"
#include "platform/RunningApplications.h"

// The five tasks of the Background category: launch agents of the user, orphaned agents and daemons
// whose program is gone, third-party system agents and daemons, login items and background apps.
// Every task is built once, on first use, from any thread.
namespace quillar::BackgroundTasks {

const MaintenanceTask& userAgents();
const MaintenanceTask& orphanedAgents();
const MaintenanceTask& systemAgents();
const MaintenanceTask& loginItems();
const MaintenanceTask& menuBarApps();

// The five tasks in display order.
const QList<MaintenanceTask>& all();

// ---- launchd jobs ----

// One launchd job as read from its property list.
struct AgentInfo {
    QString plist;                  // absolute path of the property list
    QString label;                  // "Label", else the file name without ".plist"
    std::optional<QString> program; // as written in the file; none when the job names no program
    bool programExists = true;      // true when the job names no program
    bool loaded = false;            // launchd knows the label in the scanned domain
    bool runAtLoad = false;
    bool keepAlive = false; // KeepAlive true, or a dictionary of conditions
    QString unreadable;     // why the property list cannot be read; then nothing above was read from it
    QString loadUnknown;    // why launchctl could not tell whether the job is loaded ("launchctl print … did not
                            // answer: …"); then `loaded` says nothing

    bool operator==(const AgentInfo&) const = default;
};

// The user's launchd domain, "gui/<uid>".
QString userDomain();

// Every "*.plist" of one folder ("~" expanded), in ascending order of file name, asking launchctl
// in `domain` whether each is loaded. A folder that could not be listed gives nothing and is named to the
// analysis's LeftOutDisks, which the reports count; a property list that cannot be read gives a job named
// after its file, with the reason, whose program counts as present.
QList<AgentInfo> agents(const QString& folder, const QString& domain);

// The program a job's dictionary names: "Program", else the first of "ProgramArguments", else
// "BundleProgram"; nothing otherwise.
std::optional<QString> programPath(const QVariantMap& plist);

// The job as a removable item.
CleanupItem item(const AgentInfo& agent, bool admin);

// The path launchd loaded a job from, from what `launchctl print` wrote; nothing when it names none.
std::optional<QString> loadedFrom(const QString& printOutput);

// Removes the selected jobs: user items are unloaded in `domainForUser` (only when launchd says the
// loaded job comes from that very file) and moved to the Trash; administrator items are removed
// through the privilege broker in one call at the end.
TaskResult removeAgents(const ExecutionContext& context, const QString& domainForUser);

// The third-party system agents and daemons report.
QString systemAgentsReport();

// ---- Login items and background apps ----

// The login-items report from what `sfltool dumpbtm` printed.
QString loginItemsFromDump(const QString& dump);

// The login-items report, asking sfltool.
QString loginItemsReport();

// Percent-decoded text; empty when an escape or the decoded UTF-8 is invalid.
QString percentDecoded(const QString& text);

// The background-apps report for the given running applications and `ps -axo pid=,rss=` output.
QString backgroundAppsReport(const QList<RunningApplication>& running, const QString& psOutput);

// The background-apps report of the applications running now.
QString menuBarAppsReport();

} // namespace quillar::BackgroundTasks
