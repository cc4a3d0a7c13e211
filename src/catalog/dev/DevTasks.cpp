/*
 * Builds the Dev Environment tasks and the reports they show. Each task accessor builds its
 * MaintenanceTask once into a function-local static, either through the TB report or cleanup
 * builders or by filling the fields in a lambda, and all() copies them into one list. The report
 * producers run developer tools through ShellRunner and gather their answers into lines; a tool
 * that does not answer gets a note in place of its output. Docker prune runs in two steps:
 * analyzeDockerPrune checks the command, the configuration it reads and the engine, and then
 * runDockerPrune runs the prune and dockerPruneResult turns its ShellResult into the task's
 * result.
 */
#include "catalog/dev/DevTasks.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "catalog/dev/GitRepos.h"
#include "catalog/dev/NodeModulesScan.h"
#include "core/builders/DeveloperTools.h"
#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/format/RunningApps.h"
#include "core/format/SizeFormatter.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar::DevTasks {

namespace {

using Cleaner::Granularity;
using Cleaner::Target;
using ShellRunner::Timeout;

// The folders the Xcode report weighs, in report order: label, then path.
const QList<std::pair<QString, QString>>& xcodeFolders()
{
    // Paths keep their "~" here and are expanded only when the report loop reaches each folder.
    static const QList<std::pair<QString, QString>> folders = {
        {u"DerivedData"_s, u"~/Library/Developer/Xcode/DerivedData"_s},
        {u"Archives"_s, u"~/Library/Developer/Xcode/Archives"_s},
        {u"iOS DeviceSupport"_s, u"~/Library/Developer/Xcode/iOS DeviceSupport"_s},
        {u"CoreSimulator"_s, u"~/Library/Developer/CoreSimulator"_s},
        {u"Xcode caches"_s, u"~/Library/Caches/com.apple.dt.Xcode"_s},
        {u"SwiftPM cache"_s, u"~/Library/Caches/org.swift.swiftpm"_s},
    };
    return folders;
}

// Blank lines are dropped, so "a\n\nb\n" gives ["a", "b"]; callers can test the result with
// isEmpty() instead of checking for a lone empty string.
QStringList nonEmptyLines(const QString& text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// "DeviceSupport versions: …" from the names in the device-support folder, sorted by code point.
std::optional<QString> deviceSupportLine()
{
    // Listed by the walker, which never looks at a folder on a disk that may not answer.
    QStringList names = TB::entryNames(PathUtil::expand(u"~/Library/Developer/Xcode/iOS DeviceSupport"_s));
    // An absent, unreadable or empty folder gives no line at all, not a bare "DeviceSupport
    // versions: ".
    if (names.isEmpty())
        return std::nullopt;
    // QString comparison goes by UTF-16 code units, so "17.0" sorts before "9.3".
    std::sort(names.begin(), names.end());
    return u"DeviceSupport versions: "_s + names.join(u", "_s);
}

QList<Target> packageCacheTargets()
{
    // Each pair is path then label, the reverse of the pairs in xcodeFolders; the structured
    // binding below relies on this order.
    static const QList<std::pair<QString, QString>> folders = {
        {u"~/Library/Caches/CocoaPods"_s, u"CocoaPods"_s},
        {u"~/Library/Caches/org.carthage.CarthageKit"_s, u"Carthage"_s},
        {u"~/Library/Caches/org.swift.swiftpm"_s, u"Swift Package Manager"_s},
        {u"~/.gradle/caches"_s, u"Gradle caches"_s},
        {u"~/.gradle/daemon"_s, u"Gradle daemon logs"_s},
        {u"~/.m2/repository"_s, u"Maven repository"_s},
        {u"~/.cargo/registry/cache"_s, u"Cargo registry cache"_s},
        {u"~/go/pkg/mod/cache"_s, u"Go module cache"_s},
    };
    QList<Target> targets;
    // Every cache folder becomes one Target that is cleared whole, with the label the cleanup
    // shows for it.
    for (const auto& [path, label] : folders) {
        Target target;
        target.path = path;
        target.granularity = Granularity::whole();
        target.label = label;
        targets.append(target);
    }
    return targets;
}

QStringList packageCacheBlockers()
{
    // Only a running Xcode blocks the cleanup. An empty list lets it go ahead.
    if (RunningApps::bundleIdentifiers().contains(u"com.apple.dt.Xcode"_s))
        return {u"Quit Xcode first (it holds the SwiftPM cache open)."_s};
    return {};
}

// Only the blockers are set; every other field keeps its default.
TaskAnalysis blockedBy(const QString& blocker)
{
    TaskAnalysis analysis;
    analysis.blockers = {blocker};
    return analysis;
}

} // namespace

const QStringList& projectRoots()
{
    // A root that does not exist is skipped by the git search. The search walks the roots in this
    // order and stops once it has found its most repositories, so earlier roots get searched
    // first.
    static const QStringList roots = {
        u"~/Desktop"_s,   u"~/Documents"_s, u"~/Developer"_s, u"~/projects"_s, u"~/progetti"_s,
        u"~/progetti2"_s, u"~/Projects"_s,  u"~/Sites"_s,     u"~/src"_s,      u"~/code"_s,
        u"~/git"_s,       u"~/work"_s,      u"~/dev"_s,
    };
    return roots;
}

// ---- Xcode health ----

std::optional<QString> simulatorsLine(const QString& simctlOutput)
{
    // Text that is not JSON gives a null document, which fails the object test and gives no line.
    const QJsonDocument document = QJsonDocument::fromJson(simctlOutput.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue devices = document.object().value(u"devices"_s);
    if (!devices.isObject())
        return std::nullopt;
    qint64 total = 0;
    qint64 unavailable = 0;
    const QJsonObject runtimes = devices.toObject();
    for (auto runtime = runtimes.constBegin(); runtime != runtimes.constEnd(); ++runtime) {
        // A runtime whose value is not an array, or a device that is not an object, rejects the
        // whole output instead of giving a partial count.
        if (!runtime.value().isArray())
            return std::nullopt;
        for (const QJsonValue& device : runtime.value().toArray()) {
            if (!device.isObject())
                return std::nullopt;
            ++total;
            const QJsonValue available = device.toObject().value(u"isAvailable"_s);
            // A device with no "isAvailable" key, or with a value that is not a boolean, counts
            // toward the total but not as unavailable. Example: {"A": [{"isAvailable": true},
            // {"isAvailable": false}], "B": [{}]} gives "Simulators: 3 (1 unavailable)". An empty
            // "devices" object gives "Simulators: 0 (0 unavailable)".
            if (available.isBool() && !available.toBool())
                ++unavailable;
        }
    }
    return u"Simulators: %1 (%2 unavailable)"_s.arg(total).arg(unavailable);
}

QString xcodeHealthReport()
{
    // A non-empty tools.unknown means the check could not be finished, so the report says Xcode
    // was not checked rather than that it is missing.
    if (const TB::DeveloperTools tools = TB::developerTools(); !tools.installed)
        return tools.unknown.isEmpty() ? u"Xcode or the Command Line Tools are not installed."_s
                                       : u"Xcode was not checked: "_s + tools.unknown;

    // A tool that did not answer is said so, in place of what it would have told; one that is not installed has
    // nothing to tell, and its line is left out.
    QStringList notAnswered;
    // The label built for noAnswer is the tool's last path part plus its arguments, so
    // "/usr/bin/xcode-select" with ["-p"] becomes "xcode-select -p". The result is returned in
    // every case, so callers read its stdout, which may be empty.
    const auto ask = [&notAnswered](const QString& tool, const QStringList& arguments, Timeout timeout) {
        const ShellResult result = ShellRunner::run(tool, arguments, timeout);
        if (ShellRunner::notInstalled(result))
            return result;
        if (const std::optional<QString> failed =
                ShellRunner::noAnswer(tool.section(u'/', -1) + u' ' + arguments.join(u' '), result))
            notAnswered.append(*failed);
        return result;
    };

    QStringList lines;
    // The note count taken before the call tells whether xcode-select added a note. If it did, an
    // empty answer means "unknown"; otherwise an empty answer means no developer folder is set,
    // shown as "none".
    const qsizetype failedBefore = notAnswered.size();
    const QString dir = ask(u"/usr/bin/xcode-select"_s, {u"-p"_s}, Timeout(10)).stdout.trimmed();
    const QString noDir = notAnswered.size() > failedBefore ? u"unknown"_s : u"none"_s;
    lines.append(u"Active developer dir: "_s + (dir.isEmpty() ? noDir : dir));

    // All of xcodebuild's version lines go on one report line, joined with " · ".
    const QString version =
        nonEmptyLines(ask(u"/usr/bin/xcodebuild"_s, {u"-version"_s}, Timeout(30)).stdout).join(u" · "_s);
    if (!version.isEmpty())
        lines.append(u"Version: "_s + version);

    // Only the first non-empty line of swift's version output is kept.
    const QStringList swift = nonEmptyLines(ask(u"/usr/bin/swift"_s, {u"--version"_s}, Timeout(30)).stdout);
    if (!swift.isEmpty())
        lines.append(swift.first());

    // xcrun is looked up before it is asked. If it is absent and every place was searched, nothing
    // is said about simulators. Output that simulatorsLine rejects also adds no line.
    if (const ShellRunner::Lookup xcrun = ShellRunner::lookUp(u"xcrun"_s); xcrun.path) {
        const ShellResult simctl = ask(u"xcrun"_s, {u"simctl"_s, u"list"_s, u"devices"_s, u"-j"_s}, Timeout(60));
        if (const std::optional<QString> simulators = simulatorsLine(simctl.stdout))
            lines.append(*simulators);
    } else if (!xcrun.leftOut.isEmpty()) {
        // Simulators are only left uncounted for want of xcrun once every place it could be was searched.
        notAnswered.append(u"Simulators not counted: "_s + xcrun.missingText(u"xcrun"_s) + u'.');
    }
    // Notes for tools that did not answer come after the tool lines and before the folder sizes.
    lines.append(notAnswered);

    // The empty string becomes a blank line between the tool section and the folder section in the
    // joined text.
    lines.append(QString());
    for (const auto& [label, path] : xcodeFolders()) {
        const QString expanded = PathUtil::expand(path);
        // A folder that is not there has no line; one not reached for another reason is named as left out.
        if (!LocalLinks::followPathNamingUnreached(SystemRoot::physical(expanded), expanded).reached())
            continue;
        // Cleaner::measure gives the folder's total bytes, which SizeFormatter turns into a
        // file-size text.
        lines.append(label + u": "_s + SizeFormatter::file(Cleaner::measure(expanded).bytes));
    }
    if (const std::optional<QString> versions = deviceSupportLine())
        lines.append(*versions);
    return lines.join(u'\n');
}

// ---- Homebrew health ----

QString homebrewReportFrom(const ShellResult& doctor, const ShellResult& outdated)
{
    // Each case below writes a fixed line after the heading. For example, a doctor run that ended
    // on its own, printed nothing and has no failure note gives "Your system is ready to brew.".
    QStringList lines{u"brew doctor:"_s};
    const QString findings = doctor.output();
    // brew doctor exits with an error when it has findings, and prints them; one stopped at its time-out, or one
    // that printed nothing with its error, did not say the system is ready.
    const bool doctorStopped = !doctor.endedOnItsOwn();
    // A doctor run stopped at its time-out keeps what it printed and adds the failure note after
    // it. A run that ended on its own with findings shows them, whatever its exit status.
    if (doctorStopped || findings.isEmpty()) {
        const std::optional<QString> failed = ShellRunner::noAnswer(u"brew doctor"_s, doctor);
        if (doctorStopped && !findings.isEmpty())
            lines.append(findings);
        lines.append(failed.value_or(u"Your system is ready to brew."_s));
    } else {
        lines.append(findings);
    }
    lines.append(QString());
    // Packages come from stdout only. With none, a failure note replaces "No outdated packages.";
    // with some, the count heads them (two lines give "Outdated (2):") and any failure note
    // follows them.
    const QStringList packages = nonEmptyLines(outdated.stdout);
    const std::optional<QString> outdatedFailed = ShellRunner::noAnswer(u"brew outdated"_s, outdated);
    if (packages.isEmpty()) {
        lines.append(outdatedFailed.value_or(u"No outdated packages."_s));
    } else {
        lines.append(u"Outdated ("_s + QString::number(packages.size()) + u"):"_s);
        lines.append(packages);
        if (outdatedFailed)
            lines.append(*outdatedFailed);
    }
    return lines.join(u'\n');
}

QString homebrewReport()
{
    // A brew not found after every place was searched is reported as not installed; otherwise the
    // report names the places that were left out.
    if (const ShellRunner::Lookup brew = ShellRunner::lookUp(u"brew"_s); !brew.path)
        return brew.leftOut.isEmpty() ? u"Homebrew is not installed."_s : brew.missingText(u"Homebrew"_s) + u'.';
    // Both commands always run, one after the other, each with its own 300-second limit.
    const ShellResult doctor = ShellRunner::run(u"brew"_s, {u"doctor"_s}, Timeout(300));
    const ShellResult outdated = ShellRunner::run(u"brew"_s, {u"outdated"_s, u"--verbose"_s}, Timeout(300));
    return homebrewReportFrom(doctor, outdated);
}

// ---- Docker ----

// Docker's configuration folder, which every docker command reads: $DOCKER_CONFIG as docker is given it (a
// relative one from the home folder, its working folder), else ~/.docker.
QString dockerConfigFolder()
{
    // An empty or unset DOCKER_CONFIG gives home + "/.docker". "/etc/d" is kept as it is, and
    // "cfg" becomes home + "/cfg".
    const QString configured = ShellRunner::environment().value(u"DOCKER_CONFIG"_s);
    if (configured.isEmpty())
        return PathUtil::home() + u"/.docker"_s;
    return configured.startsWith(u'/') ? configured : PathUtil::home() + u'/' + configured;
}

// What every docker command reads: its configuration folder, the configuration file in it and the contexts it
// keeps, each of which may be a link of its own.
QStringList dockerReads()
{
    // The analysis and the run both check these three paths before docker is started.
    const QString folder = dockerConfigFolder();
    return {folder, folder + u"/config.json"_s, folder + u"/contexts"_s};
}

TaskAnalysis analyzeDockerPrune()
{
    // The checks run in a fixed order: first the command, then the places docker reads, then
    // whether the engine answers. The first check that fails becomes the only blocker.
    if (const ShellRunner::Lookup docker = ShellRunner::lookUp(u"docker"_s); !docker.path)
        return blockedBy(docker.leftOut.isEmpty() ? u"Docker CLI not found."_s : docker.missingText(u"docker"_s) + u'.');
    // docker would wait on its configuration on a disk that may not answer, or go on without one it may not read,
    // and nothing then says whether the engine runs.
    if (const QStringList far = ShellRunner::unreadablePlaces(dockerReads()); !far.isEmpty())
        return blockedBy(u"Docker was not asked; "_s + LeftOutDisks::placesNotSearched(far.size()) + u'.');
    const ShellResult df = ShellRunner::run(u"docker"_s, {u"system"_s, u"df"_s}, Timeout(60));
    // docker's answer that the engine does not run: "Cannot connect to the Docker daemon at …", exit 1. Any other
    // failure (a crash, another error, a stop) said nothing about the engine.
    if (df.endedWith(1) && df.stderr.contains(u"Cannot connect to the Docker daemon"_s))
        return blockedBy(u"Docker is not running."_s);
    if (!df.succeeded())
        return blockedBy(ShellRunner::noAnswer(u"docker system df"_s, df).value_or(QString()));
    // A successful analysis shows docker system df's output as its report and warns that volumes
    // stay.
    TaskAnalysis analysis;
    analysis.affectedAreas = {u"Docker engine"_s};
    analysis.warnings = {u"Volumes are not removed."_s};
    analysis.report = df.stdout;
    return analysis;
}

TaskResult dockerPruneResult(const ShellResult& prune)
{
    TaskResult result;
    // A cancelled prune returns before its log is copied, with only the cancelled flag and details
    // set.
    if (prune.cancelled) {
        result.details = u"Cancelled"_s;
        result.cancelled = true;
        return result;
    }
    // The log is kept for failed runs and successful runs alike.
    result.log = prune.logLines();
    if (!prune.succeeded()) {
        result.details = prune.failureDescription();
        result.failures = 1;
        return result;
    }
    const QStringList lines = nonEmptyLines(prune.stdout);
    // The first non-empty line that mentions "reclaimed", such as "Total reclaimed space: …",
    // becomes the details; otherwise a generic completion text is used.
    const auto reclaimed =
        std::find_if(lines.cbegin(), lines.cend(), [](const QString& line) { return line.contains(u"reclaimed"_s); });
    result.success = true;
    result.details = reclaimed != lines.cend() ? *reclaimed : u"Docker prune completed."_s;
    return result;
}

TaskResult runDockerPrune()
{
    // The places are checked again at run time; here the failure lists the places themselves,
    // joined with "; ", instead of counting them.
    if (const QStringList far = ShellRunner::unreadablePlaces(dockerReads()); !far.isEmpty())
        return TaskResult::failure(u"Docker was not asked: "_s + far.join(u"; "_s));
    // -f keeps docker from asking for confirmation; the prune may run for up to 900 seconds.
    return dockerPruneResult(ShellRunner::run(u"docker"_s, {u"system"_s, u"prune"_s, u"-f"_s}, Timeout(900)));
}

// ---- The catalogue ----

const MaintenanceTask& xcodeHealth()
{
    // The report builder takes the producer function; the task is built once, on first call.
    static const MaintenanceTask task = TB::report({
        .id = u"dev.xcodeHealth"_s,
        .name = u"Xcode Health"_s,
        .category = TaskCategory::DevEnvironment,
        .icon = u"hammer"_s,
        .summary = u"Active Xcode, command line tools, simulators, DerivedData and archive footprint"_s,
        .explanation = u"One screen with what matters: which Xcode xcode-select points to, its version, how many "
                       u"simulators exist, and how much DerivedData, Archives, DeviceSupport and CoreSimulator "
                       u"weigh."_s,
        .whenUseful = u"When builds pick the wrong Xcode, or before deciding which developer data to clean up."_s,
        .admin = false,
        .producer = xcodeHealthReport,
    });
    return task;
}

const MaintenanceTask& homebrewHealth()
{
    static const MaintenanceTask task = TB::report({
        .id = u"dev.homebrewHealth"_s,
        .name = u"Homebrew Health"_s,
        .category = TaskCategory::DevEnvironment,
        .icon = u"stethoscope"_s,
        .summary = u"brew doctor plus outdated formulae and casks"_s,
        .explanation = u"Runs brew doctor (it can take a minute) and lists packages with a newer version available. "
                       u"Nothing is installed or upgraded."_s,
        .whenUseful = u"When brew commands fail or warn, or before upgrading your packages."_s,
        .admin = false,
        .producer = homebrewReport,
    });
    return task;
}

const MaintenanceTask& nodeModules()
{
    // This task is filled field by field so that its execute can use the ExecutionContext with the
    // selected items.
    static const MaintenanceTask task = [] {
        MaintenanceTask t;
        t.id = u"dev.nodeModules"_s;
        t.name = u"node_modules Folders"_s;
        t.category = TaskCategory::DevEnvironment;
        t.icon = u"shippingbox.fill"_s;
        t.summary = u"Find node_modules folders in your projects and delete the ones you pick"_s;
        t.explanation = u"Every JavaScript project carries its own node_modules, often hundreds of megabytes. They "
                        u"are fully regenerated with npm install. Quillar lists them with size and the project's "
                        u"last activity so you can drop the ones from projects you are not working on."_s;
        t.whenUseful = u"When old JavaScript projects you no longer work on still hold gigabytes of "
                       u"dependencies."_s;
        t.riskLevel = RiskLevel::Safe;
        t.requiresAdmin = false;
        t.reversible = false;
        t.kind = TaskKind::Cleanup;
        t.deletion = DeletionMode::Permanent;
        t.analyze = analyzeNodeModules;
        // Always for good, whatever the Trash setting: the folders are rebuilt by an install.
        t.execute = [](const ExecutionContext& context) {
            // The same Permanent mode is passed to both the deletion and the result, so the
            // summary matches what was done.
            const Cleaner::Outcome outcome =
                Cleaner::deleteItems(context.selectedItems(), DeletionMode::Permanent, context);
            return Cleaner::result(outcome, DeletionMode::Permanent, u"node_modules folders"_s, context);
        };
        return t;
    }();
    return task;
}

const MaintenanceTask& packageCaches()
{
    // The cleanup builder gets the blocker check and the target list as functions, not as fixed
    // values.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"dev.packageCaches"_s,
        .name = u"Build Tool Caches"_s,
        .category = TaskCategory::DevEnvironment,
        .icon = u"archivebox"_s,
        .summary = u"Clear CocoaPods, Carthage, Swift Package Manager, Gradle and Maven caches"_s,
        .explanation = u"Dependency managers keep every downloaded package. Clearing them costs one re-download per "
                       u"project. Project files and installed tools are not touched."_s,
        .whenUseful = u"When dependency caches have grown to gigabytes, or a corrupt download breaks a build."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"cache folders"_s,
        .areas = {u"CocoaPods"_s, u"Carthage"_s, u"SwiftPM"_s, u"Gradle"_s, u"Maven"_s},
        .blockers = packageCacheBlockers,
        .targets = packageCacheTargets,
    });
    return task;
}

const MaintenanceTask& dockerPrune()
{
    // The deletion mode is None because docker removes its own data; no files go through Cleaner.
    static const MaintenanceTask task = [] {
        MaintenanceTask t;
        t.id = u"dev.dockerPrune"_s;
        t.name = u"Docker Prune"_s;
        t.category = TaskCategory::DevEnvironment;
        t.icon = u"cube.transparent"_s;
        t.summary = u"Remove stopped containers, dangling images, unused networks and build cache"_s;
        t.explanation = u"Runs docker system prune -f: it removes what nothing references any more. Images in use "
                        u"and named volumes are kept. Docker must be running."_s;
        t.whenUseful = u"When Docker's disk image keeps growing with old containers, images and build cache."_s;
        t.riskLevel = RiskLevel::Moderate;
        t.requiresAdmin = false;
        t.reversible = false;
        t.kind = TaskKind::Action;
        t.deletion = DeletionMode::None;
        t.analyze = analyzeDockerPrune;
        // The context is not used: the prune always covers the whole engine.
        t.execute = [](const ExecutionContext&) { return runDockerPrune(); };
        return t;
    }();
    return task;
}

const MaintenanceTask& gitRepos()
{
    static const MaintenanceTask task = TB::report({
        .id = u"dev.gitRepos"_s,
        .name = u"Git Repositories"_s,
        .category = TaskCategory::DevEnvironment,
        .icon = u"arrow.triangle.branch"_s,
        .summary = u"Find repositories with uncommitted changes or commits not pushed"_s,
        .explanation = u"Scans your project folders for Git repositories and reports the ones with local changes, "
                       u"untracked files, or commits ahead of their remote. Good before a backup or a reinstall."_s,
        .whenUseful = u"Before wiping or handing over a Mac, or to find work you never committed or pushed."_s,
        .admin = false,
        .producer = [] { return gitReposReport(projectRoots()); },
    });
    return task;
}

const QList<MaintenanceTask>& all()
{
    // Each accessor builds its own static task first; the list holds copies, in the display order
    // the header gives.
    static const QList<MaintenanceTask> tasks = {
        xcodeHealth(), homebrewHealth(), nodeModules(), packageCaches(), dockerPrune(), gitRepos(),
    };
    return tasks;
}

} // namespace quillar::DevTasks
