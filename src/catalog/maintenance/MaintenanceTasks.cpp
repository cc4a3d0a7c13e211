/*
 * Builds the eight Maintenance tasks. Each one is made once into a function-local static and
 * returned by reference, either filled field by field or through TB's builders. The snapshot tasks
 * share tmutil: listSnapshots keeps only Time Machine lines, snapshotDate strips them to the part
 * that labels and deletion use, and deleteSnapshots sends every chosen deletion as one privileged
 * batch. Commands that need root go through PrivilegeBroker and are summed up by
 * rootCommandResult. The reports run their commands as the user and turn the output into text.
 */
#include "catalog/maintenance/MaintenanceTasks.h"

#include <algorithm>

#include "catalog/maintenance/DsStoreScan.h"
#include "catalog/maintenance/TimeMachineReport.h"
#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/privilege/PrivilegeBroker.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/PathUtil.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::MaintenanceTasks {

namespace {

const QString kTmutil = u"/usr/bin/tmutil"_s;

// The one shape of a stopped run: the cancelled flag with "Cancelled" as details, and success left
// false.
TaskResult cancelledResult()
{
    TaskResult result;
    result.details = u"Cancelled"_s;
    result.cancelled = true;
    return result;
}

// The result of a task that runs one command as root: cancelled, failed with the command's own
// words, or done with `successDetails`.
TaskResult rootCommandResult(const ShellResult& r, const QString& successDetails)
{
    // Cancellation is checked before success, so a stopped command reads as cancelled rather than
    // failed, and its log is not kept.
    if (r.cancelled)
        return cancelledResult();
    TaskResult result;
    // Kept on failure and success alike, so the command's output is there in both cases.
    result.log = r.logLines();
    if (!r.succeeded()) {
        result.details = r.failureDescription();
        result.failures = 1;
        return result;
    }
    result.success = true;
    result.details = successDetails;
    return result;
}

// ---- Snapshots ----

const QStringList kSnapshotAreas = {u"APFS local snapshots"_s};

TaskAnalysis analyzeSnapshots()
{
    QList<CleanupItem> items;
    const QStringList lines = listSnapshots();
    for (const QString& line : lines) {
        CleanupItem item;
        item.id = line;
        item.label = VisibleText::of(snapshotDate(line));
        item.detail = u"Local snapshot"_s;
        // Left at 0 because the listing gives no sizes, which the first warning tells the user.
        item.size = 0;
        item.count = 1;
        item.requiresAdmin = true;
        items.append(item);
    }
    TaskAnalysis analysis;
    analysis.estimatedFiles = items.size();
    analysis.affectedAreas = kSnapshotAreas;
    // The warnings appear only when there is something to delete.
    if (!items.isEmpty())
        analysis.warnings = {u"Snapshot sizes are not reported by macOS; the space is freed as purgeable."_s,
                             u"Administrator privileges are requested once."_s};
    analysis.items = items;
    return analysis;
}

TaskResult deleteSnapshots(const ExecutionContext& context)
{
    const QList<CleanupItem> selected = context.selectedItems();
    // An empty selection is a success with nothing run, so no administrator prompt appears.
    if (selected.isEmpty()) {
        TaskResult nothing;
        nothing.success = true;
        nothing.details = u"No snapshots selected."_s;
        return nothing;
    }

    QList<PrivilegeBroker::Command> commands;
    // Each item's id is the full listing line, while tmutil wants only the part that snapshotDate
    // strips out of it. The commands keep the order of the selection.
    for (const CleanupItem& item : selected)
        commands.append({kTmutil, {u"deletelocalsnapshots"_s, snapshotDate(item.id)}});
    // One batch, so the user is asked for administrator rights at most once.
    const QList<ShellResult> results = PrivilegeBroker::shared()->runBatch(commands, 120);

    const qsizetype ok =
        std::count_if(results.cbegin(), results.cend(), [](const ShellResult& r) { return r.succeeded(); });
    // Worked case: with 5 commands, a batch that returns 3 answers, all succeeded, gets a total of
    // 5. That gives "Deleted 3 of 5", failures 2 and success false. With 3 answers of which 1
    // failed, the total stays 3.
    qsizetype total = results.size();
    // A batch that stopped early without a failed or cancelled answer has still left snapshots in
    // place: those count as not deleted rather than vanishing from the summary.
    if (ok == results.size() && results.size() < commands.size())
        total = commands.size();

    QStringList log;
    // Selection i pairs with answer i because the commands were built in selection order.
    // Selections that got no answer get no log line.
    const qsizetype pairs = std::min(selected.size(), results.size());
    for (qsizetype i = 0; i < pairs; ++i) {
        const QString label = VisibleText::of(snapshotDate(selected[i].id));
        log.append(label + u": "_s + (results[i].succeeded() ? u"deleted"_s : results[i].failureDescription()));
    }

    TaskResult result;
    // Any deletion at all gives the counted summary, even if others failed.
    if (ok >= 1) {
        result.success = ok == total;
        result.filesProcessed = ok;
        result.details = u"Deleted %1 of %2 local snapshots."_s.arg(ok).arg(total);
        result.failures = total - ok;
        result.log = log;
    } else if (!results.isEmpty() && results.first().cancelled) {
        return cancelledResult();
    } else if (!results.isEmpty()) {
        // The first answer's failure stands for the whole batch, and every command counts as
        // failed.
        result.details = results.first().failureDescription();
        result.failures = total;
        result.log = log;
    } else {
        // A batch that returned no answers leaves only this generic text, with failures left at
        // their default.
        result.details = u"Failed"_s;
    }
    return result;
}

TaskAnalysis analyzeThinning()
{
    TaskAnalysis analysis;
    // Stays empty unless listSnapshots finds tmutil missing or unanswered; then it holds the
    // reason, shown as the only warning.
    QString notAnswered;
    analysis.estimatedFiles = listSnapshots(&notAnswered).size();
    analysis.affectedAreas = kSnapshotAreas;
    // Nothing to thin is no reason to refuse: macOS simply has nothing to do. A listing tmutil did not give
    // says nothing of what there is.
    if (!notAnswered.isEmpty())
        analysis.warnings = {notAnswered};
    else if (analysis.estimatedFiles == 0)
        analysis.warnings = {u"No local snapshots present."_s};
    return analysis;
}

TaskResult thin(const ExecutionContext&)
{
    // 20 GB at urgency 4, the highest the helper admits.
    const ShellResult r =
        PrivilegeBroker::shared()->run(kTmutil, {u"thinlocalsnapshots"_s, u"/"_s, u"20000000000"_s, u"4"_s}, 300);
    // tmutil's own trimmed output becomes the success text when it printed anything; otherwise a
    // fixed sentence is used.
    const QString printed = r.stdout.trimmed();
    return rootCommandResult(r, printed.isEmpty() ? u"Thinning requested."_s : printed);
}

// ---- Unified log ----

const QStringList kUnifiedLogFolders = {u"/private/var/db/diagnostics"_s, u"/private/var/db/uuidtext"_s};

TaskAnalysis analyzeUnifiedLog()
{
    TaskAnalysis analysis;
    // Measured as the user: what root alone may read is left out, so this can be an underestimate.
    for (const QString& folder : kUnifiedLogFolders)
        analysis.estimatedSize += Cleaner::measure(folder).bytes;
    // Shown without the /private prefix, though the same folders were measured through
    // /private/var above.
    analysis.affectedAreas = {u"/var/db/diagnostics"_s, u"/var/db/uuidtext"_s};
    analysis.warnings = {u"Past system logs will no longer be available in Console."_s};
    return analysis;
}

// ---- Software updates ----

QString softwareUpdateProducer()
{
    // Run as the user with a 180-second timeout. softwareUpdateReport judges whether the answer is
    // usable.
    return softwareUpdateReport(ShellRunner::run(u"/usr/sbin/softwareupdate"_s, {u"-l"_s}, ShellRunner::Timeout(180)));
}

} // namespace

QStringList listSnapshots(QString* notAnswered)
{
    // No tmutil, where every place it could be was looked at, makes no snapshots.
    if (const ShellRunner::Lookup tmutil = ShellRunner::lookUp(kTmutil); !tmutil.path) {
        // If some places were left out, the absence of tmutil is not proven, so a caller that
        // passed notAnswered gets the missing text with a full stop. A null notAnswered is never
        // written.
        if (notAnswered && !tmutil.leftOut.isEmpty())
            *notAnswered = tmutil.missingText(u"tmutil"_s) + u'.';
        return {};
    }
    const ShellResult r = ShellRunner::run(kTmutil, {u"listlocalsnapshots"_s, u"/"_s}, ShellRunner::Timeout(30));
    // A tmutil that did not answer listed nothing: the run is named to the analysis, so no snapshots is not
    // taken for none.
    if (const std::optional<QString> failed = ShellRunner::noAnswer(u"tmutil listlocalsnapshots"_s, r);
        failed && notAnswered)
        *notAnswered = *failed;
    QStringList snapshots;
    // Only lines naming com.apple.TimeMachine are kept, so other snapshots of the startup volume
    // are never offered or counted.
    const QStringList lines = r.stdout.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (line.contains(u"com.apple.TimeMachine"_s))
            snapshots.append(line);
    }
    return snapshots;
}

// Both pieces are removed wherever they occur: "com.apple.TimeMachine.X.local" becomes "X". A line
// without them comes back unchanged.
QString snapshotDate(const QString& line)
{
    QString date = line;
    date.remove(u"com.apple.TimeMachine."_s);
    date.remove(u".local"_s);
    return date;
}

QString softwareUpdateReport(const ShellResult& result)
{
    // softwareupdate's labels are shown as text: escaped once, here, where the report takes them in.
    const QString out = VisibleText::ofLines(result.output());
    // A run that crashed, could not be run or was stopped part way has not said that nothing is left to install,
    // whatever it printed so far.
    if (!result.endedOnItsOwn() && !ShellRunner::notInstalled(result)) {
        // noAnswer may give nothing, in which case only what was printed stands. Otherwise the
        // printed part comes first and the reason follows it.
        const QString failed = ShellRunner::noAnswer(u"softwareupdate -l"_s, result).value_or(QString());
        return out.isEmpty() ? failed : out + u'\n' + failed;
    }
    // Only a run that ended on its own, or one whose tool is not installed, gets this far.
    if (out.contains(u"No new software available"_s))
        return u"macOS is up to date."_s;
    if (!out.isEmpty())
        return out;
    // A finished run that printed nothing reports the no-answer text when ShellRunner gives one,
    // else the run's failure description.
    return ShellRunner::noAnswer(u"softwareupdate -l"_s, result).value_or(result.failureDescription());
}

const MaintenanceTask& tmSnapshots()
{
    // Filled field by field instead of through TB. Deletion is None because the items are tmutil
    // lines, not paths, and deleteSnapshots removes them itself.
    static const MaintenanceTask task = [] {
        MaintenanceTask t;
        t.id = u"maint.tmSnapshots"_s;
        t.name = u"Time Machine Local Snapshots"_s;
        t.category = TaskCategory::Maintenance;
        t.icon = u"clock.arrow.circlepath"_s;
        t.summary = u"List local APFS snapshots and delete the ones you choose"_s;
        t.explanation =
            u"When the backup disk is not connected, Time Machine keeps hourly snapshots on the startup disk. macOS "
            u"thins them automatically when space runs low, but they can hold tens of gigabytes of already-deleted "
            u"data. Deleting a snapshot only affects local restore points; backups on the Time Machine disk are "
            u"untouched."_s;
        t.whenUseful = u"When the disk shows much less free space than expected after deleting large files, or an "
                       u"installer needs room right now."_s;
        t.riskLevel = RiskLevel::Moderate;
        t.requiresAdmin = true;
        t.reversible = false;
        t.kind = TaskKind::Cleanup;
        t.deletion = DeletionMode::None;
        t.analyze = analyzeSnapshots;
        t.execute = deleteSnapshots;
        return t;
    }();
    return task;
}

const MaintenanceTask& thinSnapshots()
{
    // An action with an analysis: analyzeThinning reports the snapshot count and warnings, and
    // thin asks for the thinning as root.
    static const MaintenanceTask task = TB::action({
        .id = u"maint.thinSnapshots"_s,
        .name = u"Thin Local Snapshots"_s,
        .category = TaskCategory::Maintenance,
        .icon = u"arrow.down.right.and.arrow.up.left"_s,
        .summary = u"Ask macOS to free space by removing the oldest local snapshots"_s,
        .explanation = u"Runs the same thinning macOS does under disk pressure, requesting 20 GB with high urgency. "
                       u"Newer snapshots are kept when possible."_s,
        .whenUseful = u"When you need space back quickly but would rather let macOS choose which snapshots go."_s,
        .risk = RiskLevel::Moderate,
        .admin = true,
        .reversible = false,
        .analyze = analyzeThinning,
        .run = thin,
    });
    return task;
}

const MaintenanceTask& diagnosticReports()
{
    // Built by TB::cleanup from one target, the DiagnosticReports folder below the home folder,
    // with permanent deletion.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"maint.diagnosticReports"_s,
        .name = u"Crash & Diagnostic Reports"_s,
        .category = TaskCategory::Maintenance,
        .icon = u"exclamationmark.bubble"_s,
        .summary = u"Remove crash reports, spin reports and diagnostics collected for your account"_s,
        .explanation = u"Every crash, hang or kernel panic writes a report to ~/Library/Logs/DiagnosticReports. They "
                       u"are useful to send to a developer, otherwise they just accumulate."_s,
        .whenUseful = u"When an app that used to crash has been fixed and its old reports are no longer needed."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"reports"_s,
        .areas = {u"~/Library/Logs/DiagnosticReports"_s},
        .targets =
            [] {
                Cleaner::Target reports;
                reports.path = u"~/Library/Logs/DiagnosticReports"_s;
                reports.granularity = Cleaner::Granularity::children();
                reports.label = u"DiagnosticReports"_s;
                return QList<Cleaner::Target>{reports};
            },
    });
    return task;
}

const MaintenanceTask& dsStore()
{
    static const MaintenanceTask task = [] {
        MaintenanceTask t;
        t.id = u"maint.dsStore"_s;
        t.name = u"Remove .DS_Store Files"_s;
        t.category = TaskCategory::Maintenance;
        t.icon = u"doc.badge.gearshape"_s;
        t.summary = u"Delete Finder's hidden .DS_Store files in your home folder"_s;
        t.explanation = u".DS_Store files store Finder view settings per folder. They are harmless but clutter shared "
                        u"folders, Git repositories and archives. Finder recreates them when you customise a folder "
                        u"view. ~/Library is left alone."_s;
        t.whenUseful = u"Before sharing a folder, zipping a project or committing to a repository, so that Finder's "
                       u"settings files do not travel with it."_s;
        t.riskLevel = RiskLevel::Safe;
        t.requiresAdmin = false;
        t.reversible = false;
        t.kind = TaskKind::Cleanup;
        t.deletion = DeletionMode::Permanent;
        // Scans the home folder with the default DsStoreLimits. The analysis shows "Home folder"
        // as its only area.
        t.analyze = [] { return TB::analysisOf(scanDsStore(PathUtil::home()), {u"Home folder"_s}, {}); };
        // Removed for good whatever the Trash setting says: a trashed view-settings file helps nobody.
        t.execute = [](const ExecutionContext& context) {
            return TB::deleteSelection(context, DeletionMode::Permanent, u".DS_Store files"_s);
        };
        return t;
    }();
    return task;
}

const MaintenanceTask& purgeMemory()
{
    static const MaintenanceTask task = TB::action({
        .id = u"maint.purgeMemory"_s,
        .name = u"Free Inactive Memory"_s,
        .category = TaskCategory::Maintenance,
        .icon = u"memorychip"_s,
        .summary = u"Flush the disk cache held in RAM (the purge command)"_s,
        .explanation = u"macOS keeps recently read files in memory so that they open faster next time. Purging "
                       u"drops that cache at once; the memory is handed back to apps and the cache refills as you "
                       u"work. Nothing on disk changes."_s,
        .whenUseful = u"Before measuring an app's cold-start time, or when memory pressure stays high after closing "
                      u"large apps."_s,
        .risk = RiskLevel::Safe,
        .admin = true,
        .reversible = true,
        .run =
            [](const ExecutionContext&) {
                // purge runs as root with a 60-second timeout. The task is marked reversible
                // because only the in-memory cache is dropped, and it refills with use.
                return rootCommandResult(PrivilegeBroker::shared()->run(u"/usr/sbin/purge"_s, {}, 60),
                                         u"Inactive disk cache flushed."_s);
            },
    });
    return task;
}

const MaintenanceTask& unifiedLog()
{
    static const MaintenanceTask task = TB::action({
        .id = u"maint.unifiedLog"_s,
        .name = u"Erase Unified Log Archive"_s,
        .category = TaskCategory::Maintenance,
        .icon = u"text.book.closed"_s,
        .summary = u"Delete the stored system log database (can be several gigabytes)"_s,
        .explanation = u"The unified logging system keeps a database of system and app messages in "
                       u"/var/db/diagnostics. It can grow to gigabytes. Erasing it removes past log history (Console "
                       u"will start empty) but does not affect crash reports or your files."_s,
        .whenUseful = u"When the log archive has grown to several gigabytes and no problem is being investigated."_s,
        .risk = RiskLevel::Elevated,
        .admin = true,
        .reversible = false,
        .analyze = analyzeUnifiedLog,
        .run =
            [](const ExecutionContext&) {
                // log erase --all runs as root with up to 300 seconds. Any failure comes back in
                // the command's own words through rootCommandResult.
                return rootCommandResult(
                    PrivilegeBroker::shared()->run(u"/usr/bin/log"_s, {u"erase"_s, u"--all"_s}, 300),
                    u"Unified log archive erased."_s);
            },
    });
    return task;
}

const MaintenanceTask& softwareUpdates()
{
    // A report run as the user: the producer's text is the whole result, and no administrator
    // rights are asked for.
    static const MaintenanceTask task = TB::report({
        .id = u"maint.softwareUpdates"_s,
        .name = u"Check Software Updates"_s,
        .category = TaskCategory::Maintenance,
        .icon = u"arrow.down.circle"_s,
        .summary = u"List macOS updates available from Apple"_s,
        .explanation = u"Runs the same check as System Settings → Software Update and lists what is available, "
                       u"including size and whether a restart is required. Installing is done from System "
                       u"Settings."_s,
        .whenUseful = u"When you want to know whether security or system updates are waiting without opening "
                      u"System Settings."_s,
        .admin = false,
        .producer = softwareUpdateProducer,
    });
    return task;
}

const MaintenanceTask& timeMachineStatus()
{
    // The configuration is read first and then turned into text, so the report shows a single
    // reading.
    static const MaintenanceTask task = TB::report({
        .id = u"maint.timeMachineStatus"_s,
        .name = u"Time Machine Status"_s,
        .category = TaskCategory::Maintenance,
        .icon = u"clock.badge.checkmark"_s,
        .summary = u"Backup destinations, latest backup, running backup and exclusions"_s,
        .explanation = u"Reads the Time Machine configuration: configured destinations and whether they are "
                       u"mounted, the date of the latest completed backup, whether a backup is running now, and the "
                       u"exclusion list. Nothing is changed."_s,
        .whenUseful = u"When you are not sure your Mac is still being backed up, or want to see what Time Machine "
                      u"leaves out."_s,
        .admin = false,
        .producer = [] { return timeMachineReport(readTimeMachine()); },
    });
    return task;
}

const QList<MaintenanceTask>& all()
{
    // Copies of the eight statics, built on the first call to all(). C++ makes that first
    // initialisation happen once, even when several threads call at the same time.
    static const QList<MaintenanceTask> tasks = {
        tmSnapshots(), thinSnapshots(), diagnosticReports(), dsStore(),
        purgeMemory(), unifiedLog(),    softwareUpdates(),   timeMachineStatus(),
    };
    return tasks;
}

} // namespace quillar::MaintenanceTasks
