// Homebrew's own cleanup and the download caches of npm, Yarn and pnpm: the tools clean up after
// themselves; Quillar measures their caches beforehand and reports what the tools said.

#include <algorithm>

#include "catalog/apps/AppsTasks.h"
#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/shell/ShellRunner.h"
#include "platform/PathUtil.h"

using namespace Qt::StringLiterals;

namespace quillar::AppsTasks {

namespace {

using ShellRunner::Timeout;

constexpr Timeout kLocationTimeout{30.0};
constexpr Timeout kDryRunTimeout{180.0};
constexpr Timeout kCleanupTimeout{600.0};
constexpr Timeout kCacheCleanTimeout{300.0};

bool succeeded(const ShellResult& result)
{
    return result.exitCode == 0 && !result.cancelled && !result.timedOut;
}

// The first line containing any of the markers, exactly as printed; empty when none does.
QString firstLineContaining(const QString& text, const QStringList& markers)
{
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        for (const QString& marker : markers) {
            if (line.contains(marker))
                return line;
        }
    }
    return {};
}

// One JavaScript package manager and how its cache is found and cleaned.
struct JavaScriptTool {
    QString executable;
    QStringList locationArguments;
    QString areaPrefix;
    bool expandsTilde; // only npm prints a "~/" path that means the home folder
    QStringList cleanArguments;
    QString logPrefix;
    QString successWord;
    // Where the tool keeps its cache when nothing configures it, for a tool that makes its cache folder
    // whenever it starts; empty for the others.
    QString defaultCache = {};
};

// Whether asking npm where its cache is would make a folder: npm makes its cache folder as it starts,
// so with no cache at the default place and nothing that could move it (the user's .npmrc, npm
// variables in the environment), its cache is that empty default and npm is not asked.
bool npmWouldMakeItsCache(const QString& defaultCache)
{
    if (!TB::seenAbsent(defaultCache) || !TB::seenAbsent(u"~/.npmrc"_s))
        return false;
    const QMap<QString, QString> environment = ShellRunner::environment();
    return std::none_of(environment.keyBegin(), environment.keyEnd(), [](const QString& name) {
        return name.compare(u"npm_config_cache"_s, Qt::CaseInsensitive) == 0 ||
               name.compare(u"npm_config_userconfig"_s, Qt::CaseInsensitive) == 0;
    });
}

const QList<JavaScriptTool>& javaScriptTools()
{
    static const QList<JavaScriptTool> tools = {
        // Asked with its debug log and its update check off: either would write beside the cache.
        {u"npm"_s,
         {u"config"_s, u"get"_s, u"cache"_s, u"--logs-max=0"_s, u"--update-notifier=false"_s},
         u"npm: "_s,
         true,
         {u"cache"_s, u"clean"_s, u"--force"_s},
         u"npm: "_s,
         u"cleared"_s,
         u"~/.npm"_s},
        {u"yarn"_s, {u"cache"_s, u"dir"_s}, u"Yarn: "_s, false, {u"cache"_s, u"clean"_s}, u"yarn: "_s, u"cleared"_s},
        {u"pnpm"_s, {u"store"_s, u"path"_s}, u"pnpm: "_s, false, {u"store"_s, u"prune"_s}, u"pnpm: "_s, u"pruned"_s},
    };
    return tools;
}

TaskAnalysis analyzeHomebrew()
{
    if (const ShellRunner::Lookup brew = ShellRunner::lookUp(u"brew"_s); !brew.path) {
        TaskAnalysis blocked;
        blocked.blockers = {brew.leftOut.isEmpty() ? u"Homebrew is not installed."_s
                                                   : brew.missingText(u"Homebrew"_s) + u'.'};
        return blocked;
    }
    const QString cachePath = ShellRunner::run(u"brew"_s, {u"--cache"_s}, kLocationTimeout).stdout.trimmed();
    const qint64 cacheSize = cachePath.isEmpty() ? 0 : Cleaner::measure(cachePath).bytes;

    const QString dryRun =
        ShellRunner::run(u"brew"_s, {u"cleanup"_s, u"-n"_s, u"--prune=all"_s}, kDryRunTimeout).stdout;
    const QString summary = homebrewSummaryLine(dryRun);

    TaskAnalysis analysis;
    analysis.estimatedSize = cacheSize;
    analysis.affectedAreas = {cachePath.isEmpty() ? u"Homebrew cache"_s : PathUtil::abbreviate(cachePath)};
    if (!summary.isEmpty())
        analysis.warnings = {summary};
    if (!dryRun.isEmpty())
        analysis.report = dryRun;
    return analysis;
}

TaskResult runHomebrew(const ExecutionContext&)
{
    const ShellResult result = ShellRunner::run(u"brew"_s, {u"cleanup"_s, u"--prune=all"_s, u"-s"_s}, kCleanupTimeout);
    TaskResult outcome;
    if (result.cancelled) {
        outcome.details = u"Cancelled"_s;
        outcome.cancelled = true;
        return outcome;
    }
    outcome.log = result.logLines();
    if (result.exitCode != 0) {
        outcome.details = result.failureDescription();
        outcome.failures = 1;
        return outcome;
    }
    const QString freed = firstLineContaining(result.stdout, {u"freed"_s});
    outcome.success = true;
    outcome.details = freed.isEmpty() ? u"Homebrew cleanup completed."_s : freed;
    return outcome;
}

TaskAnalysis analyzeJavaScriptCaches()
{
    TaskAnalysis analysis;
    for (const JavaScriptTool& tool : javaScriptTools()) {
        if (!ShellRunner::which(tool.executable))
            continue;
        if (!tool.defaultCache.isEmpty() && npmWouldMakeItsCache(tool.defaultCache)) {
            analysis.affectedAreas.append(tool.areaPrefix + tool.defaultCache);
            continue;
        }
        const QString printed =
            ShellRunner::run(tool.executable, tool.locationArguments, kLocationTimeout).stdout.trimmed();
        if (printed.isEmpty())
            continue;
        analysis.affectedAreas.append(tool.areaPrefix + PathUtil::abbreviate(printed));
        analysis.estimatedSize += Cleaner::measure(tool.expandsTilde ? PathUtil::expand(printed) : printed).bytes;
    }
    if (analysis.affectedAreas.isEmpty()) {
        TaskAnalysis blocked;
        blocked.blockers = {u"No npm, Yarn or pnpm found."_s};
        return blocked;
    }
    return analysis;
}

TaskResult runJavaScriptCaches(const ExecutionContext&)
{
    TaskResult outcome;
    for (const JavaScriptTool& tool : javaScriptTools()) {
        if (!ShellRunner::which(tool.executable))
            continue;
        const ShellResult result = ShellRunner::run(tool.executable, tool.cleanArguments, kCacheCleanTimeout);
        if (succeeded(result)) {
            outcome.log.append(tool.logPrefix + tool.successWord);
        } else {
            outcome.log.append(tool.logPrefix + result.failureDescription());
            ++outcome.failures;
        }
    }
    outcome.success = outcome.failures == 0 && !outcome.log.isEmpty();
    outcome.details = outcome.log.join(u" · "_s);
    return outcome;
}

} // namespace

QString homebrewSummaryLine(const QString& dryRunOutput)
{
    return firstLineContaining(dryRunOutput, {u"would free"_s, u"This operation"_s});
}

const MaintenanceTask& homebrew()
{
    static const MaintenanceTask task = TB::action({
        .id = u"apps.homebrew"_s,
        .name = u"Homebrew Cleanup"_s,
        .category = TaskCategory::Apps,
        .icon = u"shippingbox"_s,
        .summary = u"Remove old versions of installed formulae and the download cache"_s,
        .explanation = u"Runs brew cleanup with --prune=all, removing outdated kegs, old bottles and cached "
                       u"downloads. Installed software is not affected."_s,
        .whenUseful = u"After many brew upgrades, when old versions of formulae and downloaded bottles pile up."_s,
        .risk = RiskLevel::Safe,
        .admin = false,
        .reversible = false,
        .analyze = analyzeHomebrew,
        .run = runHomebrew,
    });
    return task;
}

const MaintenanceTask& npm()
{
    static const MaintenanceTask task = TB::action({
        .id = u"apps.npm"_s,
        .name = u"JavaScript Package Caches"_s,
        .category = TaskCategory::Apps,
        .icon = u"cube.box"_s,
        .summary = u"Clear the npm, Yarn and pnpm download caches"_s,
        .explanation = u"Package managers cache every downloaded tarball forever. Clearing them costs a re-download "
                       u"the next time you install. node_modules folders in your projects are handled by the Dev "
                       u"Environment category."_s,
        .whenUseful = u"When the npm, Yarn or pnpm caches have grown to gigabytes, or an install keeps failing on a "
                      u"corrupt cached package."_s,
        .risk = RiskLevel::Safe,
        .admin = false,
        .reversible = false,
        .analyze = analyzeJavaScriptCaches,
        .run = runJavaScriptCaches,
    });
    return task;
}

} // namespace quillar::AppsTasks
