#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/cleaner/Cleaner.h"
#include "core/model/MaintenanceTask.h"
#include "core/privilege/PrivilegeBroker.h"

// The task builders every catalogue writes its tasks with, and a few operations the catalogues share.
// A builder takes a task's texts and flags plus small blocking behaviours and returns a complete
// MaintenanceTask whose analyse and execute follow one fixed pattern:
//
//     TB::cleanup({.id = u"storage.userLogs"_s, .name = u"User Logs"_s, ..., .targets = [] { ... }});
//
// The behaviours run on the engine's worker threads, one after another; they must be thread-safe and
// keep no state between runs. Every task made here has no readState or setState.
namespace quillar::TB {

using Targets = std::function<QList<Cleaner::Target>()>;
using Texts = std::function<QStringList()>;
using Analyze = std::function<TaskAnalysis()>;
using Run = std::function<TaskResult(const ExecutionContext&)>;
// Produces a report's text; never fails (problems are written into the text).
using ReportProducer = std::function<QString()>;

// The warning a trash-mode cleanup adds while the Trash setting is on.
inline constexpr QStringView kTrashWarning = u"Items are moved to the Trash; empty the Trash to free the space.";

// The warning a task adds when a protected folder cannot be read.
inline constexpr QStringView kFullDiskAccessWarning =
    u"This folder is protected: grant Quillar Full Disk Access in System Settings → Privacy & Security if items "
    u"are missing.";

// A cleanup's targets and the warnings that come with them, worked out together from one look at the
// machine, so that a warning names exactly what the targets leave out.
struct Plan {
    QList<Cleaner::Target> targets;
    QStringList warnings;
};
using Planner = std::function<Plan()>;

struct Cleanup {
    QString id;
    QString name;
    TaskCategory category = TaskCategory::Storage;
    QString icon;
    QString summary;
    QString explanation;
    QString whenUseful;
    RiskLevel risk = RiskLevel::Safe;
    bool reversible = false;
    DeletionMode deletion = DeletionMode::Permanent;
    QString noun;        // plural naming the items in summaries: "cache folders"
    QStringList areas;   // affected areas shown to the user
    Texts warnings = {}; // evaluated at every analysis; empty: none
    Texts blockers = {}; // evaluated at every analysis and again before deleting; empty: none
    Targets targets;
    Planner plan = {}; // in place of targets when set; its warnings come before those of `warnings`
};

struct AdminCleanup {
    QString id;
    QString name;
    TaskCategory category = TaskCategory::Storage;
    QString icon;
    QString summary;
    QString explanation;
    QString whenUseful;
    RiskLevel risk = RiskLevel::Safe;
    QString noun;
    QStringList areas;
    QStringList warnings;
    Targets targets;
};

struct Action {
    QString id;
    QString name;
    TaskCategory category = TaskCategory::Storage;
    QString icon;
    QString summary;
    QString explanation;
    QString whenUseful;
    RiskLevel risk = RiskLevel::Safe;
    bool admin = false;
    bool reversible = false;
    Analyze analyze = {}; // empty: the empty analysis
    Run run;
};

struct Report {
    QString id;
    QString name;
    TaskCategory category = TaskCategory::Storage;
    QString icon;
    QString summary;
    QString explanation;
    QString whenUseful;
    bool admin = false;
    ReportProducer producer;
};

// Analyse: scan the targets (largest first), the warnings (plus the Trash warning where it applies),
// the blockers. Execute: the blockers again (any stops the run, nothing deleted), then delete exactly
// the selected items of the analysis, trashing only for a trash-mode task while the setting is on.
MaintenanceTask cleanup(Cleanup parameters);

// Like cleanup, but every item is removed as root through the privilege broker, permanently.
MaintenanceTask adminCleanup(AdminCleanup parameters);

// The given behaviours, unchanged.
MaintenanceTask action(Action parameters);

// Analyse carries the producer's text; execute runs the producer again and logs its non-empty lines.
MaintenanceTask report(Report parameters);

// Runs the commands as root through PrivilegeBroker::shared() and turns them into one result: the
// first failing command decides the details, a cancellation gives "Cancelled", otherwise `success`
// with `services` refreshed. `timeout` is seconds per command.
TaskResult adminBatch(const QList<PrivilegeBroker::Command>& commands, const QString& success,
                      const QStringList& services, double timeout);

// The names of the running applications whose bundle identifier begins with any of the prefixes, in
// the platform's order, duplicates kept. Safe from any thread.
QStringList runningNames(const QStringList& prefixes);

// A date in the user's locale, medium style without time; "unknown date" when absent.
QString formatDate(const std::optional<QDateTime>& date);

// False only for a path that exists but whose entries cannot be listed; "~" is expanded. A link onto a disk
// that may not answer counts as readable and is not looked at.
bool canRead(const QString& path);

// True only when the path was looked at and nothing is there; "~" is expanded. A path on a disk that may
// not answer is not looked at, so it is never seen absent.
bool seenAbsent(const QString& path);

// The names of a folder's direct entries at a logical path, in listing order, hidden ones included,
// listed as the cleaner lists a target: a folder reached through a link at the path itself (a backup
// folder moved to another disk) is listed like any other. Nothing when the folder does not exist or
// cannot be listed.
QStringList entryNames(const QString& folder);

// The analysis of a cleanup: the items with their summed file counts and sizes.
TaskAnalysis analysisOf(const QList<CleanupItem>& items, const QStringList& areas, const QStringList& warnings,
                        const QStringList& blockers = {});

// The mode a cleanup really deletes in: trash only while the Trash setting is on.
DeletionMode effectiveMode(DeletionMode deletion);

// Deletes the context's selected items in the effective mode and writes the standard summary.
TaskResult deleteSelection(const ExecutionContext& context, DeletionMode deletion, const QString& noun);

} // namespace quillar::TB
