#include "catalog/background/BackgroundTasks.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include <QDir>

#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/privilege/PrivilegeBroker.h"
#include "core/settings/AppSettings.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/FolderListing.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/PathUtil.h"
#include "platform/PlistReader.h"
#include "platform/SystemRoot.h"
#include "platform/Trash.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::BackgroundTasks {

namespace {

using ShellRunner::Timeout;

const QString kLaunchctl = u"/bin/launchctl"_s;
const QString kUserAgents = u"~/Library/LaunchAgents"_s;
const QString kSystemAgents = u"/Library/LaunchAgents"_s;
const QString kSystemDaemons = u"/Library/LaunchDaemons"_s;
const QString kDaemonsPrefix = u"/Library/LaunchDaemons/"_s;
const QString kSystemDomain = u"system"_s;
const QString kDash = u" — "_s;
const QString kDot = u" · "_s;
constexpr Timeout kPrintTimeout{10.0};
constexpr Timeout kBootoutTimeout{15.0};

// launchctl's own answer for a job that is not loaded in the domain: exit 113, "Could not find service".
bool notLoaded(const ShellResult& printed)
{
    return printed.endedWith(113);
}

// Whether a launchctl run answered about the job: it succeeded, said the job is not loaded, or launchctl is simply
// not installed, which loads nothing. One that crashed, failed otherwise, could not be run or was stopped said
// nothing.
bool answeredAboutJob(const ShellResult& result)
{
    return result.succeeded() || notLoaded(result) || ShellRunner::notInstalled(result);
}

// Why a launchctl run that unloads a job gave no answer about it, in ShellRunner::noAnswer()'s words. The reason
// goes with the item that keeps its file; the removal leaves out no place, so none is named.
QString noAnswerAboutJob(const QString& command, const ShellResult& result)
{
    return ShellRunner::noAnswerLine(command, result).value_or(QString());
}

bool isText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

// The job's label as its file gives it now: "Label", else the file name without ".plist".
QString labelOf(const QString& plistPath, const QVariantMap& dictionary)
{
    const QVariant label = dictionary.value(u"Label"_s);
    if (isText(label))
        return label.toString();
    const QString name = plistPath.section(u'/', -1);
    return name.left(name.size() - 6);
}

bool programPresent(const QString& program)
{
    QString path = program;
    if (!program.startsWith(u'/')) {
        // A bare name is missing only when every folder of the search path was searched; the folders left out are
        // named by the lookup, and the program counts as present.
        const ShellRunner::Lookup lookup = ShellRunner::lookUp(program);
        if (!lookup.path)
            return !lookup.leftOut.isEmpty();
        path = *lookup.path;
    }
    // Only a program seen absent is missing. One on a disk that may not answer is never looked at, and one
    // whose way stopped otherwise (a folder above that may not be entered, a loop of links) cannot be told
    // missing: it counts as present, so its agent is never called orphaned on a guess, and the place is
    // named as one not searched.
    const LocalLinks::Reach reach =
        LocalLinks::followPathNamingUnreached(SystemRoot::physical(path), PathUtil::abbreviate(path));
    return !reach.isAbsent();
}

QString programText(const std::optional<QString>& program, const QString& none)
{
    return program ? PathUtil::abbreviate(*program) : none;
}

// What unloading one job came to: the log line, or why the job's state is not known. A job that may still be loaded
// keeps its property list.
struct Bootout {
    QString line;                   // "bootout <label>: ok", "…: not loaded", "…: left alone, …"
    std::optional<QString> unknown; // "launchctl print gui/501/x did not answer: …"
};

// Unloads one job, but only the job launchd loaded from this very file: a label written into a
// user-writable property list must not reach another job of the domain.
Bootout bootOut(const QString& plistPath, const QString& domain)
{
    const QString label = labelOf(plistPath, PlistReader::dictionary(plistPath).value_or(QVariantMap()));
    const QString target = domain + u'/' + label;
    const QString shown = VisibleText::of(label);
    const QString line = u"bootout "_s + shown + u": "_s;
    const ShellResult printed = ShellRunner::run(kLaunchctl, {u"print"_s, target}, kPrintTimeout);
    if (ShellRunner::notInstalled(printed))
        return {line + printed.stderr, std::nullopt};
    if (notLoaded(printed))
        return {line + u"not loaded"_s, std::nullopt};
    if (!answeredAboutJob(printed))
        return {QString(), noAnswerAboutJob(u"launchctl print "_s + VisibleText::of(target), printed)};
    const std::optional<QString> source = loadedFrom(printed.stdout);
    if (!source || QDir::cleanPath(*source) != QDir::cleanPath(plistPath))
        return {line + u"left alone, the loaded job comes from "_s +
                    (source ? PathUtil::abbreviate(*source) : u"another file"_s),
                std::nullopt};
    const ShellResult bootout = ShellRunner::run(kLaunchctl, {u"bootout"_s, target}, kBootoutTimeout);
    if (!answeredAboutJob(bootout))
        return {QString(), noAnswerAboutJob(u"launchctl bootout "_s + VisibleText::of(target), bootout)};
    // Gone between the two questions: not loaded either.
    return {line + (bootout.succeeded() ? u"ok"_s : u"not loaded"_s), std::nullopt};
}

QString trashFailure(const Trash::Result& moved)
{
    if (!moved.message.isEmpty())
        return moved.message;
    if (moved.error)
        return QString::fromLocal8Bit(std::strerror(moved.error));
    return u"could not be moved to the Trash"_s;
}

TaskAnalysis analyzeUserAgents()
{
    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    QList<CleanupItem> items;
    for (const AgentInfo& agent : agents(kUserAgents, userDomain())) {
        if (!snapshot.isProtected(agent.plist))
            items.append(item(agent, false));
    }
    return TB::analysisOf(items, {kUserAgents},
                          {u"Nothing is selected by default. Removing an agent an app needs breaks that app's "
                           u"background features until reinstalled."_s});
}

TaskAnalysis analyzeOrphans()
{
    struct Scan {
        QString folder;
        QString domain;
        bool admin;
    };
    const Scan scans[] = {
        {kUserAgents, userDomain(), false},
        {kSystemAgents, userDomain(), true},
        {kSystemDaemons, kSystemDomain, true},
    };
    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    QList<CleanupItem> items;
    QStringList unread;
    bool anyAdmin = false;
    LeftOutDisks leftOut(LeftOutDisks::current());
    const LeftOutDisks::Scope leftOutScope(&leftOut);
    for (const Scan& scan : scans) {
        for (const AgentInfo& agent : agents(scan.folder, scan.domain)) {
            if (!agent.unreadable.isEmpty())
                unread.append(PathUtil::abbreviate(agent.plist) + u" — cannot be read: "_s + agent.unreadable);
            if (agent.programExists || snapshot.isProtected(agent.plist))
                continue;
            items.append(item(agent, scan.admin));
            anyAdmin = anyAdmin || scan.admin;
        }
    }
    TaskAnalysis analysis;
    analysis.estimatedFiles = items.size();
    analysis.affectedAreas = {kUserAgents, kSystemAgents, kSystemDaemons};
    if (anyAdmin)
        analysis.warnings = {u"System entries need administrator privileges (asked once) and are removed "
                             u"permanently; your own entries go to the Trash."_s};
    // A job whose file cannot be read may be orphaned or not: it is named, and never counted as clean.
    analysis.warnings.append(unread);
    // Nor is a place the scan left out: the report says how many there were.
    const qsizetype notSearched = leftOut.lines().size();
    if (items.isEmpty() && unread.isEmpty() && notSearched == 0) {
        analysis.report = u"No orphaned agents or daemons found."_s;
    } else if (items.isEmpty()) {
        QStringList parts;
        if (!unread.isEmpty())
            parts.append(u"%1 could not be read"_s.arg(unread.size()));
        if (notSearched > 0)
            parts.append(LeftOutDisks::placesNotSearched(notSearched));
        analysis.report = u"No orphaned agents or daemons found among those read; "_s + parts.join(u"; "_s) + u'.';
    }
    analysis.items = items;
    return analysis;
}

MaintenanceTask cleanupTask(QString id, QString name, QString icon, QString summary, QString explanation,
                            QString whenUseful, RiskLevel risk, bool admin, bool reversible,
                            MaintenanceTask::Analyze analyze)
{
    MaintenanceTask task;
    task.id = std::move(id);
    task.name = std::move(name);
    task.category = TaskCategory::Background;
    task.icon = std::move(icon);
    task.summary = std::move(summary);
    task.explanation = std::move(explanation);
    task.whenUseful = std::move(whenUseful);
    task.riskLevel = risk;
    task.requiresAdmin = admin;
    task.reversible = reversible;
    task.kind = TaskKind::Cleanup;
    task.deletion = DeletionMode::Trash;
    task.analyze = std::move(analyze);
    task.execute = [](const ExecutionContext& context) { return removeAgents(context, userDomain()); };
    return task;
}

} // namespace

QString userDomain()
{
    return u"gui/"_s + QString::number(::getuid());
}

std::optional<QString> programPath(const QVariantMap& plist)
{
    const QVariant program = plist.value(u"Program"_s);
    if (isText(program))
        return program.toString();
    const QVariant arguments = plist.value(u"ProgramArguments"_s);
    if (arguments.typeId() == QMetaType::QVariantList) {
        const QVariantList list = arguments.toList();
        const bool allText = std::all_of(list.cbegin(), list.cend(), isText);
        if (!list.isEmpty() && allText)
            return list.first().toString();
    }
    const QVariant bundleProgram = plist.value(u"BundleProgram"_s);
    if (isText(bundleProgram))
        return bundleProgram.toString();
    return std::nullopt;
}

QList<AgentInfo> agents(const QString& folder, const QString& domain)
{
    const QString expanded = PathUtil::expand(folder);
    // A folder that could not be listed is named to the analysis: its jobs are not called none.
    QStringList names = FolderListing::entryNames(SystemRoot::physical(expanded), PathUtil::abbreviate(expanded));
    std::sort(names.begin(), names.end());

    QList<AgentInfo> jobs;
    for (const QString& name : std::as_const(names)) {
        if (!name.endsWith(u".plist"_s))
            continue;
        AgentInfo job;
        job.plist = expanded + u'/' + name;
        const PlistReader::Reading file = PlistReader::read(job.plist);
        // A file that cannot be read decides nothing: its job is not called orphaned on a guess.
        if (!file.isRead())
            job.unreadable = file.isAbsent() ? u"it is no longer there"_s : file.reason;
        const QVariantMap& dictionary = file.dictionary;
        job.label = labelOf(job.plist, dictionary);
        job.program = programPath(dictionary);
        job.programExists = !job.program || programPresent(*job.program);
        const ShellResult printed =
            ShellRunner::run(kLaunchctl, {u"print"_s, domain + u'/' + job.label}, kPrintTimeout);
        job.loaded = printed.succeeded();
        // Exit 113 ("Could not find service") is launchctl's answer that the job is not loaded, and a missing
        // launchctl loads nothing; a launchctl that crashed, failed otherwise or was stopped said nothing.
        if (!answeredAboutJob(printed)) {
            const QString command = u"launchctl print "_s + VisibleText::of(domain + u'/' + job.label);
            job.loadUnknown = ShellRunner::noAnswer(command, printed).value_or(QString());
        }
        const QVariant runAtLoad = dictionary.value(u"RunAtLoad"_s);
        job.runAtLoad = runAtLoad.typeId() == QMetaType::Bool && runAtLoad.toBool();
        const QVariant keepAlive = dictionary.value(u"KeepAlive"_s);
        job.keepAlive = (keepAlive.typeId() == QMetaType::Bool && keepAlive.toBool()) ||
                        keepAlive.typeId() == QMetaType::QVariantMap;
        jobs.append(job);
    }
    return jobs;
}

CleanupItem item(const AgentInfo& agent, bool admin)
{
    QStringList states = {!agent.loadUnknown.isEmpty() ? u"load state unknown"_s
                          : agent.loaded               ? u"loaded"_s
                                                       : u"not loaded"_s};
    if (agent.runAtLoad)
        states.append(u"runs at login"_s);
    if (agent.keepAlive)
        states.append(u"kept alive"_s);
    if (!agent.programExists)
        states.append(u"PROGRAM MISSING"_s);

    CleanupItem result;
    result.id = agent.plist;
    result.label = VisibleText::of(agent.label);
    const QString program = agent.unreadable.isEmpty() ? programText(agent.program, u"no program"_s)
                                                       : u"property list cannot be read: "_s + agent.unreadable;
    result.detail = program + kDot + states.join(u", "_s);
    result.path = agent.plist;
    result.size = Cleaner::measure(agent.plist).bytes;
    result.count = 1;
    result.modified = Cleaner::modificationDate(agent.plist);
    result.requiresAdmin = admin;
    return result;
}

std::optional<QString> loadedFrom(const QString& printOutput)
{
    const QStringList lines = printOutput.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (t.startsWith(u"path = "_s)) {
            const QString path = t.mid(7).trimmed();
            return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        }
    }
    return std::nullopt;
}

TaskResult removeAgents(const ExecutionContext& context, const QString& domainForUser)
{
    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    qint64 removed = 0;
    qint64 failed = 0;
    qint64 skipped = 0;
    bool stopped = false;
    QStringList log;
    QStringList adminPaths;

    for (const CleanupItem& selected : context.selectedItems()) {
        if (!selected.path)
            continue;
        if (context.isCancelled()) {
            stopped = true;
            break;
        }
        const QString& path = *selected.path;
        // Neither unloaded nor moved: a protected property list keeps its job as it is.
        if (snapshot.isProtected(path)) {
            ++skipped;
            log.append(u"Skipped (Never touch): "_s + PathUtil::abbreviate(path));
            continue;
        }
        if (!path.startsWith(kDaemonsPrefix)) {
            const Bootout unloaded = bootOut(path, domainForUser);
            // A job that may still be loaded is left as it is, property list and all.
            if (unloaded.unknown) {
                ++failed;
                log.append(u"Failed: "_s + VisibleText::of(path) + kDash + *unloaded.unknown + u" Left in place."_s);
                continue;
            }
            log.append(unloaded.line);
        }
        if (selected.requiresAdmin) {
            adminPaths.append(path);
            continue;
        }
        const Trash::Result moved = Trash::shared()->moveToTrash(SystemRoot::physical(path));
        if (moved.ok) {
            ++removed;
            log.append(u"Moved to Trash: "_s + PathUtil::abbreviate(path));
        } else {
            ++failed;
            log.append(u"Failed: "_s + VisibleText::of(path) + kDash + trashFailure(moved));
        }
    }

    if (!stopped && !adminPaths.isEmpty()) {
        if (context.isCancelled()) {
            stopped = true;
        } else {
            const PrivilegeBroker::RemovalResult removal = PrivilegeBroker::shared()->remove(adminPaths);
            const bool daemons = std::any_of(adminPaths.cbegin(), adminPaths.cend(),
                                             [](const QString& p) { return p.startsWith(kDaemonsPrefix); });
            log.append(u"Administrator: removed "_s + QString::number(removal.removed) + u" plist(s)"_s +
                       (daemons ? u" (daemons stop at the next restart)"_s : QString()));
            log.append(removal.errors);
            removed += removal.removed;
            failed += removal.errors.size();
        }
    }

    TaskResult result;
    if (removed == 0 && failed == 0) {
        result.details =
            skipped > 0 ? u"Nothing removed: "_s + Cleaner::neverTouchNote(skipped) : u"Nothing selected."_s;
    } else {
        result.details = u"Removed "_s + QString::number(removed) + u" agent(s)."_s;
        if (failed >= 1)
            result.details += u' ' + QString::number(failed) + u" failed."_s;
        if (skipped > 0)
            result.details += u' ' + Cleaner::neverTouchNote(skipped);
    }
    result.success = failed == 0;
    result.filesProcessed = removed;
    result.log = log;
    result.failures = failed;
    // A run the user stopped says so; the engine records it only when something was removed.
    result.cancelled = stopped;
    return result;
}

QString systemAgentsReport()
{
    struct Section {
        QString folder;
        QString domain;
        QString title;
    };
    const Section sections[] = {
        {kSystemDaemons, kSystemDomain, u"Daemons (root)"_s},
        {kSystemAgents, userDomain(), u"Agents (all users)"_s},
    };
    QStringList lines;
    for (const Section& section : sections) {
        LeftOutDisks leftOut(LeftOutDisks::current());
        QList<AgentInfo> jobs;
        {
            const LeftOutDisks::Scope leftOutScope(&leftOut);
            jobs = agents(section.folder, section.domain);
        }
        // A section whose folder, or a job's file, was left out is never counted as if it had been read.
        const qsizetype notSearched = leftOut.lines().size();
        if (notSearched == 0)
            lines.append(section.title + u": "_s + QString::number(jobs.size()));
        else if (jobs.isEmpty())
            lines.append(section.title + u": "_s + LeftOutDisks::placesNotSearched(notSearched));
        else
            lines.append(section.title + u": "_s + QString::number(jobs.size()) + u" listed; "_s +
                         LeftOutDisks::placesNotSearched(notSearched));
        for (const AgentInfo& job : jobs) {
            lines.append(u"  "_s + VisibleText::of(job.label) + kDash + programText(job.program, u"?"_s) +
                         (!job.loadUnknown.isEmpty() ? u" (load state unknown)"_s
                          : job.loaded               ? QString()
                                                     : u" (not loaded)"_s) +
                         (job.programExists ? QString() : u" (PROGRAM MISSING)"_s));
        }
        lines.append(QString());
    }
    return lines.join(u'\n');
}

const MaintenanceTask& userAgents()
{
    static const MaintenanceTask task = cleanupTask(
        u"bg.userAgents"_s, u"User Launch Agents"_s, u"person.crop.circle.badge.clock"_s,
        u"See what starts in the background for your account and remove what you do not want"_s,
        u"~/Library/LaunchAgents holds jobs that launchd starts at login for your user: updaters, helpers, sync tools. "
        u"Each entry shows the program it runs, whether it is loaded now and whether it runs at login. Selected agents "
        u"are unloaded and their plist moved to the Trash (put it back and log in again to restore)."_s,
        u"When something keeps running after you uninstalled its app, or to slim down login."_s, RiskLevel::Moderate,
        false, true, analyzeUserAgents);
    return task;
}

const MaintenanceTask& orphanedAgents()
{
    static const MaintenanceTask task = cleanupTask(
        u"bg.orphanedAgents"_s, u"Orphaned Agents & Daemons"_s, u"xmark.bin"_s,
        u"Find launch agents and daemons whose program no longer exists and remove them"_s,
        u"When an app is deleted by dragging it to the Trash, its LaunchAgents and LaunchDaemons stay behind and fail "
        u"at every login. This finds entries whose executable is missing, in your account and system-wide, and "
        u"removes them."_s,
        u"After uninstalling apps, or when Console shows repeated launchd errors."_s, RiskLevel::Safe, true, false,
        analyzeOrphans);
    return task;
}

const MaintenanceTask& systemAgents()
{
    static const MaintenanceTask task = TB::report({
        .id = u"bg.systemAgents"_s,
        .name = u"Third-Party System Agents & Daemons"_s,
        .category = TaskCategory::Background,
        .icon = u"gearshape.2"_s,
        .summary = u"List background services installed system-wide by third-party software"_s,
        .explanation = u"/Library/LaunchAgents and /Library/LaunchDaemons contain services installed by applications "
                       u"and installers (drivers, updaters, license servers). Apple's own live in /System and are not "
                       u"listed. Each line shows the program and whether it is loaded."_s,
        .whenUseful = u"To audit what runs with root privileges on your Mac."_s,
        .admin = false,
        .producer = systemAgentsReport,
    });
    return task;
}

const MaintenanceTask& loginItems()
{
    static const MaintenanceTask task = TB::report({
        .id = u"bg.loginItems"_s,
        .name = u"Login Items & Background Apps"_s,
        .category = TaskCategory::Background,
        .icon = u"rectangle.stack.badge.person.crop"_s,
        .summary = u"List everything registered under Login Items and 'Allow in the Background'"_s,
        .explanation = u"Reads the same registry System Settings uses (Background Task Management): login items, "
                       u"app-registered agents and daemons, with their status. Enabling or disabling is done in System "
                       u"Settings → General → Login Items; this report tells you what is there."_s,
        .whenUseful = u"When login is slow or an app keeps resurrecting."_s,
        .admin = false,
        .producer = loginItemsReport,
    });
    return task;
}

const MaintenanceTask& menuBarApps()
{
    static const MaintenanceTask task = TB::report({
        .id = u"bg.menuBarApps"_s,
        .name = u"Menu Bar & Background Apps Running Now"_s,
        .category = TaskCategory::Background,
        .icon = u"menubar.rectangle"_s,
        .summary = u"List the apps running without a Dock icon right now, with memory use"_s,
        .explanation = u"Agent apps (menu bar utilities, helpers) run without a Dock icon, so they are easy to forget. "
                       u"This lists the ones currently running with their bundle and resident memory."_s,
        .whenUseful = u"When the Mac feels slow and you want to know what is silently running."_s,
        .admin = false,
        .producer = menuBarAppsReport,
    });
    return task;
}

const QList<MaintenanceTask>& all()
{
    static const QList<MaintenanceTask> tasks = {
        userAgents(), orphanedAgents(), systemAgents(), loginItems(), menuBarApps(),
    };
    return tasks;
}

} // namespace quillar::BackgroundTasks
