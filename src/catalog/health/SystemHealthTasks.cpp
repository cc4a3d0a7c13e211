/*
 * Defines the System Health maintenance tasks and the run and analyze functions behind the ones
 * that change something. Each public accessor builds its task once, as a function-local static,
 * through TB::action or TB::report, and all() gathers them in a fixed order. Run functions call
 * system tools through ShellRunner, or through PrivilegeBroker and TB::adminBatch when they need
 * an administrator, and turn each ShellResult into a TaskResult. The icon cache task removes the
 * user's store itself and asks the helper for the system's store. It then restarts the Dock and
 * Finder, which only decides the wording of the details.
 */
#include "catalog/health/SystemHealthTasks.h"

#include <cerrno>
#include <optional>

#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/privilege/PrivilegeBroker.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/FileWalkerRemoval.h"
#include "platform/PathUtil.h"
#include "platform/RemovalVerdict.h"
#include "platform/SystemRoot.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::SystemHealthTasks {

namespace {

using ShellRunner::Timeout;

const QString kLsregister =
    u"/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister"_s;
const QString kMdutil = u"/usr/bin/mdutil"_s;
const QString kQlmanage = u"/usr/bin/qlmanage"_s;
const QString kAtsutil = u"/usr/bin/atsutil"_s;
const QString kKillall = u"/usr/bin/killall"_s;
// The user's store is "~"-expanded with PathUtil::expand before use. The system's store path is
// handed to the privileged helper as written.
const QString kUserIconStore = u"~/Library/Caches/com.apple.iconservices.store"_s;
const QString kSystemIconStore = u"/Library/Caches/com.apple.iconservices.store"_s;

// Seconds allowed to each administrator batch: the Spotlight rebuild and the font cache removal.
constexpr double kAdminTimeout = 120.0;

// Used only when the lsregister rescan reports it was cancelled. The details read "Cancelled" and
// the cancelled flag is set; success is left at TaskResult's default.
TaskResult cancelledResult()
{
    TaskResult result;
    result.details = u"Cancelled"_s;
    result.cancelled = true;
    return result;
}

// A text as a sentence: with a full stop at its end.
QString asSentence(const QString& text)
{
    // "No matching processes" becomes "No matching processes.", while "Timed out." is left as is.
    return text.endsWith(u'.') ? text : text + u'.';
}

// "Dock and Finder restarted.", or which of them was not restarted and why.
QString restartsText(const QStringList& restarted, const QList<std::pair<QString, QString>>& notRestarted)
{
    // With nothing failed, {Dock, Finder} gives "Dock and Finder restarted.". An empty restarted
    // list here would give " restarted.", but rebuildIconCache always passes two services, so one
    // of the lists is never empty.
    if (notRestarted.isEmpty())
        return restarted.join(u" and "_s) + u" restarted."_s;
    // Both failed for the same reason: one shared clause, "Dock and Finder not restarted:
    // <reason>.".
    if (restarted.isEmpty() && notRestarted.size() == 2 && notRestarted[0].second == notRestarted[1].second)
        return notRestarted[0].first + u" and "_s + notRestarted[1].first + u" not restarted: "_s +
               asSentence(notRestarted[0].second);
    // Mixed outcome, or two different reasons: the restarted services come first, then each one
    // that was not restarted, e.g. "Dock restarted; Finder not restarted: <reason>.".
    QStringList parts;
    for (const QString& service : restarted)
        parts.append(service + u" restarted"_s);
    for (const auto& [service, why] : notRestarted)
        parts.append(service + u" not restarted: "_s + why);
    return asSentence(parts.join(u"; "_s));
}

// ---- Launch Services ----

TaskResult rebuildLaunchServices(const ExecutionContext&)
{
    // A single lsregister rescan over the local, system and user domains, given up to ten minutes.
    const ShellResult rescan =
        ShellRunner::run(kLsregister, {u"-f"_s, u"-r"_s, u"-all"_s, u"local,system,user"_s}, Timeout(600.0));
    // Checked before success, so a cancelled rescan is reported as cancelled rather than as a
    // failure.
    if (rescan.cancelled)
        return cancelledResult();
    if (!rescan.succeeded()) {
        // A failed rescan ends the task with its log, and the compaction is never run.
        TaskResult failed = TaskResult::failure(rescan.failureDescription());
        failed.log = rescan.logLines();
        return failed;
    }
    // Compacting is a tidy-up after a good rescan; its outcome is only logged.
    const ShellResult compact = ShellRunner::run(kLsregister, {u"-gc"_s}, Timeout(120.0));

    TaskResult result;
    result.success = true;
    result.details = u"Launch Services database rescanned and compacted."_s;
    result.servicesRefreshed = {u"Launch Services"_s};
    // The log holds both runs in order. A failed compaction shows only here: success and the
    // details stay as they are.
    result.log = rescan.logLines() + compact.logLines();
    return result;
}

// ---- Spotlight ----

TaskAnalysis analyzeSpotlight()
{
    // Asks for the indexing status of the startup volume, with a 20-second limit.
    const ShellResult status = ShellRunner::run(kMdutil, {u"-s"_s, u"/"_s}, Timeout(20.0));
    TaskAnalysis analysis;
    // The analysis never blocks the run: it only carries the affected area, a warning and the
    // report built below.
    analysis.affectedAreas = {u"Spotlight index of /"_s};
    analysis.warnings = {u"Indexing will run for a while after this."_s};
    // Whatever the status said, the index can still be rebuilt: a missing or failing mdutil is shown,
    // not a blocker.
    const QString output = VisibleText::ofLines(status.output());
    // Only an mdutil that ended on its own gave its status, and a missing one says so itself. One stopped, ended by
    // a signal or never run is said so, whatever it printed first, and none is shown as an empty report.
    const bool answered = status.endedOnItsOwn() || ShellRunner::notInstalled(status);
    // A note is computed when mdutil did not answer, or answered with nothing. Three outcomes
    // follow: output followed by the note, the note alone when there was no output, or the output
    // alone.
    const std::optional<QString> failed =
        !answered || output.isEmpty() ? ShellRunner::noAnswer(u"mdutil -s"_s, status) : std::nullopt;
    analysis.report = failed ? (output.isEmpty() ? *failed : output + u'\n' + *failed) : output;
    return analysis;
}

TaskResult rebuildSpotlight(const ExecutionContext&)
{
    // One administrator batch in this order: indexing is turned on for "/", then the index is
    // erased. TB::adminBatch gets the success text, the refreshed service name and kAdminTimeout.
    return TB::adminBatch({{kMdutil, {u"-i"_s, u"on"_s, u"/"_s}}, {kMdutil, {u"-E"_s, u"/"_s}}},
                          u"Spotlight index erased; macOS is rebuilding it in the background."_s, {u"Spotlight"_s},
                          kAdminTimeout);
}

// ---- Quick Look ----

TaskResult resetQuickLook(const ExecutionContext&)
{
    // The server reset comes first. The cache clear below runs whatever the reset gave.
    const ShellResult server = ShellRunner::run(kQlmanage, {u"-r"_s}, Timeout(30.0));
    // The thumbnail cache is cleared even when the server reset failed.
    const ShellResult cache = ShellRunner::run(kQlmanage, {u"-r"_s, u"cache"_s}, Timeout(30.0));

    TaskResult result;
    result.servicesRefreshed = {u"Quick Look"_s};
    result.log = server.logLines() + cache.logLines();
    // Only when both runs succeeded is the task a success. Both runs' log lines are kept in every
    // case.
    if (server.succeeded() && cache.succeeded()) {
        result.success = true;
        result.details = u"Quick Look server reset and thumbnail cache cleared."_s;
        return result;
    }
    // When both runs failed, the server's failure is the one described. The failure count is 1
    // whether one run failed or both, and success keeps its default.
    const bool serverFailed = !server.succeeded();
    result.details = (serverFailed ? server : cache).failureDescription();
    result.failures = 1;
    return result;
}

// ---- Fonts ----

TaskAnalysis analyzeFontCache()
{
    // A fixed analysis without running any tool: the area touched and the reminder to log out,
    // with no report.
    TaskAnalysis analysis;
    analysis.affectedAreas = {u"Font server caches"_s};
    analysis.warnings = {u"Log out and back in after this task."_s};
    return analysis;
}

TaskResult clearFontCache(const ExecutionContext&)
{
    // A single administrator command that removes the font databases. The user is told to log out
    // to complete.
    return TB::adminBatch({{kAtsutil, {u"databases"_s, u"-remove"_s}}},
                          u"Font caches removed. Log out and back in to complete."_s, {u"Font caches"_s},
                          kAdminTimeout);
}

// ---- Icons ----

TaskResult rebuildIconCache(const ExecutionContext&)
{
    // Removes the user's store as the user, then the system's store through the helper, restarts
    // Dock and Finder, and builds one sentence of details. A cancelled administrator prompt, or a
    // system removal error that is not treated as absence, returns early with no restarts.
    TaskResult result;
    // Places kept because another disk is mounted there, on either side: never taken for a store not found.
    QStringList kept;

    // The user's store goes as the user, for good; a link there is removed as a link. A disk mounted in it,
    // or on it, stays.
    qint64 userStores = 0;
    std::optional<QString> userFailure;
    const QString userStore = PathUtil::expand(kUserIconStore);
    // Removal works on the physical path. The kept places it reports lie under that path and are
    // mapped back to the "~" path further on.
    const QString userPhysical = SystemRoot::physical(userStore);
    const FileWalker::Removal user = FileWalker::removeTree(userPhysical);
    // Gone and Kept count no store. Removed and RemovedInPart count one. Failed keeps the error
    // text for the details and counts as a failure later.
    switch (RemovalVerdict::of(user)) {
    case RemovalVerdict::Kind::Gone:
    case RemovalVerdict::Kind::Kept:
        break;
    case RemovalVerdict::Kind::Removed:
        result.log.append(u"Removed user icon store"_s);
        userStores = 1;
        break;
    case RemovalVerdict::Kind::RemovedInPart:
        result.log.append(u"Removed user icon store in part"_s);
        userStores = 1;
        break;
    case RemovalVerdict::Kind::Failed:
        userFailure = qt_error_string(RemovalVerdict::error(user));
        result.log.append(u"User icon store: "_s + *userFailure);
        break;
    }
    // Shared by the user and system sides: records the place for the kept note and logs why it
    // stayed.
    const auto keep = [&](const QString& shown) {
        kept.append(shown);
        result.log.append(u"Kept "_s + shown + u": another disk is mounted there"_s);
    };
    // A kept place under the physical path is rewritten under the user's path. For example,
    // userPhysical + "/x" becomes userStore + "/x", then abbreviated.
    for (const QString& place : user.kept)
        keep(PathUtil::abbreviate(userStore + place.mid(userPhysical.size())));

    // The system's store is always asked for, whatever the user's store was. The places the helper kept are
    // told as kept, not as errors.
    const PrivilegeBroker::RemovalResult system = PrivilegeBroker::shared()->remove({kSystemIconStore});
    QStringList systemErrors;
    QStringList systemKept;
    // Each helper error line either names a place kept because a disk is mounted there
    // (FileWalker::keptPlace) or is a real error. Kept places are shown by their logical path.
    for (const QString& line : system.errors) {
        if (const std::optional<QString> place = FileWalker::keptPlace(line))
            systemKept.append(PathUtil::abbreviate(SystemRoot::logical(*place)));
        else
            systemErrors.append(line);
    }
    // The log gets one line for the system store: removed, else its first error, else "not
    // present", but only when nothing was kept either.
    if (system.removed >= 1)
        result.log.append(u"Removed system icon store"_s);
    else if (!systemErrors.isEmpty())
        result.log.append(u"System icon store: "_s + systemErrors.first());
    else if (systemKept.isEmpty())
        result.log.append(u"System icon store: not present"_s);
    for (const QString& place : std::as_const(systemKept))
        keep(place);

    // Errors decide the outcome only when the helper removed nothing. The first error is the one
    // examined.
    if (system.removed == 0 && !systemErrors.isEmpty()) {
        const QString& error = systemErrors.first();
        const QString lower = error.toLower();
        // Matched case-insensitively through the lowered copy. Returning here skips the restarts.
        if (lower.contains(u"cancel")) {
            // A dismissed administrator prompt: nothing is restarted.
            result.details = error;
            result.failures = 1;
            return result;
        }
        // A store the rules do not let go, or one that is already gone, counts as absent.
        if (!error.contains(u"Not permitted") && !lower.contains(u"no such file")) {
            // Any other error ends the task as a failure without restarts, with the kept places
            // noted when there are any.
            result.details = u"Could not remove the system icon store: "_s + error;
            if (!kept.isEmpty())
                result.details += u". "_s + Cleaner::keptNote(kept);
            result.failures = 1;
            return result;
        }
    }

    // A service counts as restarted only when killall restarted it: one whose killall could not run (not
    // installed, not checked, stopped at its time-out) or found nothing to stop was not, and the details say
    // so. The restarts only help the new icons show: they never decide whether the run succeeded.
    QStringList restarted;
    QList<std::pair<QString, QString>> notRestarted; // the service, and why
    // Dock first, then Finder, each with a 10-second limit. This order is the order the details
    // name them in.
    for (const QString& service : {u"Dock"_s, u"Finder"_s}) {
        const ShellResult restart = ShellRunner::run(kKillall, {service}, Timeout(10.0));
        result.log.append(restart.logLines());
        if (restart.succeeded())
            restarted.append(service);
        else
            notRestarted.append({service, restart.failureDescription()});
    }

    // At most one user store plus what the helper removed. The space recovered is only the
    // helper's freed count: the user store's size is not added.
    result.filesProcessed = userStores + system.removed;
    result.spaceRecovered = system.freed;
    result.servicesRefreshed = restarted;
    // A store that is there but stayed, failing or with another disk mounted on it, was not cleared.
    const QString done = result.filesProcessed > 0                    ? u"Icon cache cleared; "_s
                         : kept.isEmpty() && !userFailure.has_value() ? u"No icon store found; "_s
                                                                      : u"Icon cache not cleared; "_s;
    result.details = done + restartsText(restarted, notRestarted);
    if (userFailure) {
        result.details += u" Could not remove the user icon store: "_s + *userFailure + u'.';
        result.failures = 1;
    }
    if (!kept.isEmpty())
        result.details += u' ' + Cleaner::keptNote(kept);
    // Success needs no failure, and either a removal or no kept place. For example, both stores
    // absent is a success, while nothing removed with one place kept is not, even though failures
    // stays 0.
    result.success = result.failures == 0 && (result.filesProcessed > 0 || kept.isEmpty());
    return result;
}

} // namespace

const MaintenanceTask& launchServices()
{
    // Built on the first call and returned by reference afterwards. The same pattern holds for
    // every task accessor below.
    static const MaintenanceTask task = TB::action({
        .id = u"health.launchServices"_s,
        .name = u"Rebuild Launch Services"_s,
        .category = TaskCategory::SystemHealth,
        .icon = u"arrow.triangle.2.circlepath"_s,
        .summary = u"Rebuild the database that maps file types to apps and fixes duplicate 'Open With' entries"_s,
        .explanation = u"Launch Services keeps a database of which app opens which file. Old or deleted apps leave "
                       u"duplicates in the Open With menu and wrong default apps. Rebuilding scans the standard "
                       u"application folders again."_s,
        .whenUseful = u"When Open With shows duplicates or the wrong app opens a file type."_s,
        .risk = RiskLevel::Safe,
        .admin = false,
        .reversible = true,
        .run = rebuildLaunchServices,
    });
    return task;
}

const MaintenanceTask& spotlight()
{
    // The only actions with an analyze step are this one and the font cache task; the others run
    // directly.
    static const MaintenanceTask task = TB::action({
        .id = u"health.spotlight"_s,
        .name = u"Rebuild Spotlight Index"_s,
        .category = TaskCategory::SystemHealth,
        .icon = u"magnifyingglass"_s,
        .summary = u"Erase and rebuild the Spotlight index of the startup disk"_s,
        .explanation = u"Spotlight search relies on an index that can become stale or corrupted, making files "
                       u"unfindable. Rebuilding erases it and indexes the disk again in the background. Indexing "
                       u"can take from minutes to a few hours and the Mac may feel busier meanwhile."_s,
        .whenUseful = u"When Spotlight cannot find files that exist, or shows deleted ones."_s,
        .risk = RiskLevel::Moderate,
        .admin = true,
        .reversible = true,
        .analyze = analyzeSpotlight,
        .run = rebuildSpotlight,
    });
    return task;
}

const MaintenanceTask& quickLook()
{
    static const MaintenanceTask task = TB::action({
        .id = u"health.quicklook"_s,
        .name = u"Reset Quick Look"_s,
        .category = TaskCategory::SystemHealth,
        .icon = u"eye"_s,
        .summary = u"Reset the Quick Look server and clear its thumbnail cache"_s,
        .explanation = u"Quick Look renders previews and thumbnails in Finder. When it shows blank or outdated "
                       u"previews, resetting its server and cache fixes it."_s,
        .whenUseful = u"When space bar previews or Finder thumbnails are blank or wrong."_s,
        .risk = RiskLevel::Safe,
        .admin = false,
        .reversible = true,
        .run = resetQuickLook,
    });
    return task;
}

const MaintenanceTask& fontCache()
{
    static const MaintenanceTask task = TB::action({
        .id = u"health.fontCache"_s,
        .name = u"Clear Font Caches"_s,
        .category = TaskCategory::SystemHealth,
        .icon = u"textformat"_s,
        .summary = u"Remove the system font caches (log out afterwards)"_s,
        .explanation = u"Corrupted font caches cause garbled text, missing glyphs or apps hanging at launch. This "
                       u"removes the font databases; macOS rebuilds them at the next login, so log out and back in "
                       u"afterwards."_s,
        .whenUseful = u"When text renders wrong or apps hang while loading fonts."_s,
        .risk = RiskLevel::Moderate,
        .admin = true,
        .reversible = true,
        .analyze = analyzeFontCache,
        .run = clearFontCache,
    });
    return task;
}

const MaintenanceTask& iconCache()
{
    static const MaintenanceTask task = TB::action({
        .id = u"health.iconCache"_s,
        .name = u"Rebuild Icon Cache"_s,
        .category = TaskCategory::SystemHealth,
        .icon = u"app.dashed"_s,
        .summary = u"Clear the system icon cache and restart the Dock and Finder"_s,
        .explanation = u"Generic or wrong app icons in the Dock and Finder come from a stale icon cache in "
                       u"/Library/Caches/com.apple.iconservices.store. Clearing it and restarting the Dock and "
                       u"Finder makes macOS regenerate the icons."_s,
        .whenUseful = u"When app icons show as generic documents or as an old version."_s,
        .risk = RiskLevel::Safe,
        .admin = true,
        .reversible = true,
        .run = rebuildIconCache,
    });
    return task;
}

const MaintenanceTask& verifyDisk()
{
    // The task's producer is the read-only report function in the Reports namespace, which has the
    // same name as this accessor.
    static const MaintenanceTask task = TB::report({
        .id = u"health.verifyDisk"_s,
        .name = u"Verify Startup Disk"_s,
        .category = TaskCategory::SystemHealth,
        .icon = u"internaldrive"_s,
        .summary = u"Check the APFS startup volume for errors (read-only)"_s,
        .explanation = u"Runs the same verification as Disk Utility's First Aid, without repairing. It reports "
                       u"whether the file system structure is consistent. Repairs require booting into Recovery."_s,
        .whenUseful = u"After a crash or power loss, or when files behave strangely."_s,
        .admin = true,
        .producer = Reports::verifyDisk,
    });
    return task;
}

const MaintenanceTask& diskInfo()
{
    static const MaintenanceTask task = TB::report({
        .id = u"health.diskInfo"_s,
        .name = u"Disk Health (SMART)"_s,
        .category = TaskCategory::SystemHealth,
        .icon = u"waveform.path.ecg"_s,
        .summary = u"Show SMART status, media type and capacity of the internal disk"_s,
        .explanation = u"Reads what macOS knows about the physical disk: SMART status (Verified means the drive "
                       u"reports no failure), medium (SSD/NVMe), capacity and APFS container details."_s,
        .whenUseful = u"When the Mac is slow or before relying on a disk for backups."_s,
        .admin = false,
        .producer = Reports::diskInfo,
    });
    return task;
}

const MaintenanceTask& systemReport()
{
    static const MaintenanceTask task = TB::report({
        .id = u"health.systemReport"_s,
        .name = u"System Report"_s,
        .category = TaskCategory::SystemHealth,
        .icon = u"info.circle"_s,
        .summary = u"Hardware, macOS, uptime, battery, memory and kernel extensions at a glance"_s,
        .explanation = u"The essentials from System Information in one page: model and chip, macOS build, uptime "
                       u"and last boot, battery cycle count and condition (laptops), memory, thermal and power "
                       u"state, and third-party kernel extensions."_s,
        .whenUseful = u"Before asking for support, or to check a used Mac."_s,
        .admin = false,
        .producer = Reports::system,
    });
    return task;
}

const QList<MaintenanceTask>& all()
{
    // Each task is copied into the list once, on the first call. This order is the order all()
    // hands out.
    static const QList<MaintenanceTask> tasks = {
        launchServices(), spotlight(), quickLook(), fontCache(), iconCache(), verifyDisk(), diskInfo(), systemReport(),
    };
    return tasks;
}

} // namespace quillar::SystemHealthTasks
