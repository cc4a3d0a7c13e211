/*
 * Turns the parameter structs declared in TB.h into complete MaintenanceTask values and holds
 * helpers the catalogues share. Each builder copies the texts through taskWithTexts, sets the
 * flags, and installs analyze and execute lambdas that capture the caller's behaviours by value,
 * so the task stays usable after the parameters are gone. Cleanup tasks scan with Cleaner::scan,
 * total the items in analysisOf, and delete through deleteSelection. deleteSelection reads the
 * Trash setting again at execution time through effectiveMode. The remaining helpers run root
 * commands through the privilege broker, list running applications, ask xcode-select about the
 * developer tools, and probe paths through LocalLinks on their physical form.
 */
#include "core/builders/TB.h"
#include "core/builders/DeveloperTools.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>

#include <QFile>

#include "core/concurrency/Detached.h"
#include "core/format/MediumDateFormatter.h"
#include "core/format/TextLines.h"
#include "core/model/Totals.h"
#include "core/settings/AppSettings.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/LocalLinks.h"
#include "platform/PathUtil.h"
#include "platform/RunningApplications.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar::TB {

namespace {

// Fills only the seven identity and text fields every parameter struct shares; each builder then
// sets risk, admin, reversibility, kind, deletion mode and behaviours itself.
MaintenanceTask taskWithTexts(const QString& id, const QString& name, TaskCategory category, const QString& icon,
                              const QString& summary, const QString& explanation, const QString& whenUseful)
{
    MaintenanceTask task;
    task.id = id;
    task.name = name;
    task.category = category;
    task.icon = icon;
    task.summary = summary;
    task.explanation = explanation;
    task.whenUseful = whenUseful;
    return task;
}

// Builds one log line per command, and a signal wins over the exit code: for example, "/bin/rm"
// with arguments "-rf" and "x" that exits 0 gives "$ /bin/rm -rf x → exit 0".
QString commandLine(const PrivilegeBroker::Command& command, const ShellResult& result)
{
    const QString end = result.signal != 0 ? u"ended by "_s + ShellResult::signalName(result.signal)
                                           : u"exit "_s + QString::number(result.exitCode);
    return u"$ "_s + command.first + u' ' + command.second.join(u' ') + u" → "_s + end;
}

} // namespace

MaintenanceTask cleanup(Cleanup p)
{
    MaintenanceTask task = taskWithTexts(p.id, p.name, p.category, p.icon, p.summary, p.explanation, p.whenUseful);
    task.riskLevel = p.risk;
    task.requiresAdmin = false;
    task.reversible = p.reversible;
    task.kind = TaskKind::Cleanup;
    task.deletion = p.deletion;

    // Copied into locals so the lambdas below capture values rather than the parameter object,
    // which dies when the builder returns.
    const DeletionMode deletion = p.deletion;
    const Texts blockers = p.blockers;

    task.analyze = [deletion, targets = p.targets, plan = p.plan, warnings = p.warnings, blockers, areas = p.areas] {
        // A planner takes precedence over targets; with neither set, the scan gets an empty list
        // and the analysis is empty. The planner's warnings come first, then those from
        // warnings(), then the Trash warning.
        const Plan planned = plan ? plan() : Plan{targets ? targets() : QList<Cleaner::Target>{}, {}};
        const QList<CleanupItem> items = Cleaner::scan(planned.targets);
        QStringList warningTexts = planned.warnings;
        if (warnings)
            warningTexts.append(warnings());
        // The Trash warning uses the same test as effectiveMode, so it appears exactly when a
        // trash-mode task would really trash.
        if (deletion == DeletionMode::Trash && AppSettings::snapshot().trashInsteadOfDelete)
            warningTexts.append(kTrashWarning.toString());
        const QStringList blockerTexts = blockers ? blockers() : QStringList{};
        return analysisOf(items, areas, warningTexts, blockerTexts);
    };

    task.execute = [deletion, blockers, noun = p.noun](const ExecutionContext& context) {
        // Something may have changed since the analysis (an application started): ask again.
        const QStringList blockerTexts = blockers ? blockers() : QStringList{};
        // Any blocker stops the run before anything is deleted, and every blocker text is joined
        // into one space-separated detail.
        if (!blockerTexts.isEmpty())
            return TaskResult::failure(blockerTexts.join(u' '));
        return deleteSelection(context, deletion, noun);
    };
    return task;
}

MaintenanceTask adminCleanup(AdminCleanup p)
{
    MaintenanceTask task = taskWithTexts(p.id, p.name, p.category, p.icon, p.summary, p.explanation, p.whenUseful);
    task.riskLevel = p.risk;
    task.requiresAdmin = true;
    task.reversible = false;
    task.kind = TaskKind::Cleanup;
    // Always permanent, whatever the target: the broker only removes, it never moves to the Trash.
    task.deletion = DeletionMode::Permanent;

    task.analyze = [targets = p.targets, areas = p.areas, warnings = p.warnings] {
        QList<CleanupItem> items = Cleaner::scan(targets ? targets() : QList<Cleaner::Target>{});
        // Even an item the user could remove goes through the broker: these folders belong to root.
        for (CleanupItem& item : items)
            item.requiresAdmin = true;
        return analysisOf(items, areas, warnings, {});
    };
    task.execute = [noun = p.noun](const ExecutionContext& context) {
        return deleteSelection(context, DeletionMode::Permanent, noun);
    };
    return task;
}

MaintenanceTask action(Action p)
{
    MaintenanceTask task = taskWithTexts(p.id, p.name, p.category, p.icon, p.summary, p.explanation, p.whenUseful);
    task.riskLevel = p.risk;
    task.requiresAdmin = p.admin;
    task.reversible = p.reversible;
    task.kind = TaskKind::Action;
    task.deletion = DeletionMode::None;
    // A missing analyze becomes the empty analysis, while run is installed unchanged, even when it
    // is empty.
    task.analyze = p.analyze ? p.analyze : Analyze([] { return TaskAnalysis::empty(); });
    task.execute = p.run;
    return task;
}

MaintenanceTask report(Report p)
{
    MaintenanceTask task = taskWithTexts(p.id, p.name, p.category, p.icon, p.summary, p.explanation, p.whenUseful);
    task.riskLevel = RiskLevel::Safe;
    task.requiresAdmin = p.admin;
    task.reversible = true;
    task.kind = TaskKind::Report;
    task.deletion = DeletionMode::None;

    const ReportProducer producer = p.producer;
    // The producer runs once for the analysis and again on execute, so the executed log reflects
    // the machine at run time, not the analysed text.
    task.analyze = [producer] {
        TaskAnalysis analysis;
        analysis.report = producer ? producer() : QString();
        return analysis;
    };
    task.execute = [producer](const ExecutionContext&) {
        const QString text = producer ? producer() : QString();
        TaskResult result;
        result.success = true;
        result.details = u"Report generated."_s;
        result.log = TextLines::nonEmpty(text);
        return result;
    };
    return task;
}

TaskResult adminBatch(const QList<PrivilegeBroker::Command>& commands, const QString& success,
                      const QStringList& services, double timeout)
{
    // An empty command list never reaches the broker. In that case there are no results, no pairs
    // and no shortfall, so the batch reports success with `success`.
    const QList<ShellResult> results =
        commands.isEmpty() ? QList<ShellResult>{} : PrivilegeBroker::shared()->runBatch(commands, timeout);

    QStringList log;
    // Bounded by both sizes so indexing is valid when the broker answered fewer commands than it
    // was given.
    const qsizetype pairs = std::min(commands.size(), results.size());
    // The whole log is built before any result is judged, so a failure result carries the lines of
    // every answered command, including those after the failing one.
    for (qsizetype i = 0; i < pairs; ++i) {
        log.append(commandLine(commands[i], results[i]));
        log.append(results[i].logLines());
    }

    TaskResult result;
    for (qsizetype i = 0; i < pairs; ++i) {
        const ShellResult& r = results[i];
        if (r.succeeded())
            continue;
        // A cancelled command ends the batch with no log and no failure counted.
        if (r.cancelled) {
            result.details = u"Cancelled"_s;
            result.cancelled = true;
            return result;
        }
        // Only the first failing command is described, and failures stays 1 even if later commands
        // also failed.
        result.details = r.failureDescription();
        result.log = log;
        result.failures = 1;
        return result;
    }

    // A broker answers every command it attempted; fewer answers mean the rest never ran, which must
    // not read as success.
    if (results.size() < commands.size()) {
        if (isCancelled()) {
            result.details = u"Cancelled"_s;
            result.cancelled = true;
            return result;
        }
        // Names the first command left without an answer; for example, with three commands and two
        // results it names commands[2].
        result.details = u"No result for "_s + commands[results.size()].first + u'.';
        result.log = log;
        result.failures = 1;
        return result;
    }

    result.success = true;
    result.servicesRefreshed = services;
    result.details = success;
    result.log = log;
    return result;
}

QStringList runningNames(const QStringList& prefixes)
{
    QStringList names;
    if (prefixes.isEmpty())
        return names;
    const QList<RunningApplication> apps = RunningApplications::shared()->applications();
    for (const RunningApplication& app : apps) {
        // Applications without a bundle identifier can never match a prefix; matching applications
        // with an empty name are dropped too.
        if (!app.bundleIdentifier)
            continue;
        const QString& identifier = *app.bundleIdentifier;
        const bool matches = std::any_of(prefixes.cbegin(), prefixes.cend(),
                                         [&](const QString& prefix) { return identifier.startsWith(prefix); });
        if (matches && !app.localizedName.isEmpty())
            names.append(app.localizedName);
    }
    return names;
}

DeveloperTools developerTools()
{
    const QString tool = u"/usr/bin/xcode-select"_s;
    if (const ShellRunner::Lookup lookup = ShellRunner::lookUp(tool); !lookup.path)
        return {false, lookup.leftOut.isEmpty() ? QString() : lookup.missingText(u"xcode-select"_s)};
    const ShellResult result = ShellRunner::run(tool, {u"-p"_s}, ShellRunner::Timeout(10.0));
    if (result.succeeded())
        return {true, {}};
    // xcode-select's own answer that no developer folder is set: exit 2, "xcode-select: error: unable to get active
    // developer directory…". Any other end (a crash, another error, a stop) answered nothing.
    if (result.endedWith(2) && result.output().contains(u"unable to get active developer directory"_s))
        return {false, {}};
    // If noAnswer yields nothing, unknown stays empty, and the result then reads as plainly not
    // installed.
    return {false, ShellRunner::noAnswer(u"xcode-select -p"_s, result).value_or(QString())};
}

QString formatDate(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid())
        return u"unknown date"_s;
    // Converted to local time before the date is taken, so the shown day is the user's, not UTC's.
    return MediumDateFormatter::string(date->toLocalTime().date());
}

bool canRead(const QString& path)
{
    const QString physical = SystemRoot::physical(PathUtil::expand(path));
    // A link onto a disk that may not answer is not followed: nothing there is looked at.
    const LocalLinks::Reach reach = LocalLinks::followPath(physical);
    // Both a path that was not checked and one that was not reached count as readable, so an
    // absent path also returns true; only a reached folder that opendir refuses gives false.
    if (!reach.notChecked.isEmpty() || !reach.reached())
        return true;
    // raw-fs: opened where the mount table placed it on a local disk, to learn whether it may be read
    DIR* folder = ::opendir(reach.path.constData());
    // Any opendir failure, not just a permission error, reports the path as unreadable.
    if (!folder)
        return false;
    ::closedir(folder);
    return true;
}

bool seenAbsent(const QString& path)
{
    const LocalLinks::Reach reach = LocalLinks::followPath(SystemRoot::physical(PathUtil::expand(path)));
    // Only ENOENT and ENOTDIR count as absence; a permission error, a loop of links or an I/O
    // error leaves the path not seen absent.
    return !reach.reached() && reach.notChecked.isEmpty() && (reach.error == ENOENT || reach.error == ENOTDIR);
}

QStringList entryNames(const QString& folder)
{
    // A folder that cannot be listed and an empty folder both yield an empty list; callers cannot
    // tell them apart.
    return Cleaner::entryNames(folder).value_or(QStringList{});
}

TaskAnalysis analysisOf(const QList<CleanupItem>& items, const QStringList& areas, const QStringList& warnings,
                        const QStringList& blockers)
{
    TaskAnalysis analysis;
    for (const CleanupItem& item : items) {
        // Counts and sizes are summed through Totals::add, the same accumulator the cleaner uses
        // for freed bytes.
        analysis.estimatedFiles = Totals::add(analysis.estimatedFiles, item.count);
        analysis.estimatedSize = Totals::add(analysis.estimatedSize, item.size);
    }
    analysis.affectedAreas = areas;
    analysis.warnings = warnings;
    analysis.items = items;
    analysis.blockers = blockers;
    return analysis;
}

DeletionMode effectiveMode(DeletionMode deletion)
{
    if (deletion != DeletionMode::Trash)
        return deletion;
    // Only Trash is downgraded; Permanent and None pass through unchanged, so turning the setting
    // off makes a trash task delete permanently.
    return AppSettings::snapshot().trashInsteadOfDelete ? DeletionMode::Trash : DeletionMode::Permanent;
}

TaskResult deleteSelection(const ExecutionContext& context, DeletionMode deletion, const QString& noun)
{
    // The mode is resolved at execution time and the same value goes to Cleaner::result, so the
    // summary's verb matches what was actually done even if the setting changed after the
    // analysis.
    const DeletionMode mode = effectiveMode(deletion);
    const Cleaner::Outcome outcome = Cleaner::deleteItems(context.selectedItems(), mode, context);
    return Cleaner::result(outcome, mode, noun, context);
}

} // namespace quillar::TB
