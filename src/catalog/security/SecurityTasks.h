#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/MaintenanceTask.h"
#include "core/shell/ShellResult.h"

// The five tasks of the Security category: an overview of the machine's protections, the permissions
// of the SSH folder, plain-text credential files, the GnuPG secret keys and a Gatekeeper audit of the
// installed applications. None needs administrator rights and none removes anything; only the SSH
// task changes something (file modes the user selected). Every task is built once, on first use.
namespace quillar::SecurityTasks {

const MaintenanceTask& overview();
const MaintenanceTask& sshPermissions();
const MaintenanceTask& exposedCredentials();
const MaintenanceTask& gpgKeys();
const MaintenanceTask& quarantineAudit();

// The five tasks in display order.
const QList<MaintenanceTask>& all();

// Runs one command as the user and returns its result; the report producers take one so that tests
// can answer without processes.
using CommandRunner = std::function<ShellResult(const QString& executable, const QStringList& arguments)>;

// ---- Security overview ----

// The thirteen status lines, from the eleven commands run one after another through `run`.
QString overviewReport(const CommandRunner& run);
// The same through the shell runner, each command with a 10 s time-out.
QString overviewReport();

// ---- SSH key permissions ----

// The system's text for an errno value, as the SSH and credentials tasks show it.
QString errorText(int error);

// The permission bits of what the path leads to, symbolic links followed; 0 when they cannot be read.
int mode(const QString& path);

TaskAnalysis analyzeSshPermissions();
TaskResult fixSshPermissions(const ExecutionContext& context);

// ---- Exposed credentials ----

// The lines of project secret files (".env" and the like) below the usual project folders; the
// folders of the user's Trash are never searched. A project folder that is a link onto a disk that may
// not answer, or a folder that could not be searched, is named to the analysis's LeftOutDisks.
QStringList findEnvFiles();
QString exposedCredentialsReport();

// ---- GPG keys ----

// The key and identity lines of gpg's colon listing, in its order.
QStringList gpgKeyLines(const QString& colonListing);
QString gpgReport();

// ---- Downloaded apps audit ----

// The most assessments that run at once.
inline constexpr int kAuditConcurrency = 6;

// The logical paths of the *.app bundles in /Applications, then in ~/Applications, in listing order.
QStringList applicationList();

// The verdict of one assessment, nothing when the application is in order. The application's own
// path is taken out of the text first, so a file name cannot decide the verdict.
std::optional<QString> auditVerdict(const ShellResult& assessment, const QString& applicationPath);

// The report's first line: how many of the apps checked need attention. While `notSearched` places that
// may hold apps were left out, it never says all or none are in order, and says how many places those are.
QString quarantineAuditHeadline(qsizetype flagged, qsizetype total, qsizetype notSearched);

// Assesses every application of the list through `assess`, at most kAuditConcurrency at once, each on a
// worker of its own, and writes the report in list order.
QString quarantineAuditReport(const QStringList& applications,
                              const std::function<ShellResult(const QString& path)>& assess, qsizetype notSearched = 0);
QString quarantineAuditReport();

} // namespace quillar::SecurityTasks
