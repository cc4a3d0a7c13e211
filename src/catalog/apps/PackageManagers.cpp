// Homebrew's own cleanup and the download caches of npm, Yarn and pnpm: the tools clean up after
// themselves; Quillar measures their caches beforehand and reports what the tools said.

#include <algorithm>
#include <optional>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "catalog/apps/AppsTasks.h"
#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar::AppsTasks {

namespace {

using ShellRunner::Timeout;

constexpr Timeout kLocationTimeout{30.0};
constexpr Timeout kDryRunTimeout{180.0};
constexpr Timeout kCleanupTimeout{600.0};
constexpr Timeout kCacheCleanTimeout{300.0};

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
    QStringList cleanArguments;
    QString logPrefix;
    QString successWord;
    // npm is never asked where its cache is: npm makes that folder whenever it starts. Its configuration
    // files say it instead.
    bool readsOwnConfiguration = false;
};

// ---- npm's configuration, read as npm reads it ----

constexpr qint64 kNpmrcLimit = 1024 * 1024;

// A value of npm's configuration with "${NAME}" replaced from the environment npm is given ("${NAME?}" by
// nothing when NAME is unset, "${NAME}" kept as written), a backslash before "$" escaping it.
QString npmEnvReplaced(const QString& value, const QMap<QString, QString>& environment)
{
    static const QRegularExpression expression(uR"((?<!\\)(\\*)\$\{([^${}?]+)(\?)?\})"_s);
    QString replaced;
    qsizetype last = 0;
    for (QRegularExpressionMatchIterator it = expression.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        replaced += value.mid(last, match.capturedStart() - last);
        const QString escapes = match.captured(1);
        const QString name = match.captured(2);
        if (escapes.size() % 2 == 1) {
            replaced += match.captured(0).mid((escapes.size() + 1) / 2);
        } else {
            const QString fallback = match.captured(3).isEmpty() ? u"${"_s + name + u'}' : QString();
            replaced += escapes.left(escapes.size() / 2) + environment.value(name, fallback);
        }
        last = match.capturedEnd();
    }
    return replaced + value.mid(last);
}

// A path of npm's configuration as npm takes it: variables replaced, "~/" the home folder, a relative one
// from the home folder (npm's working folder here).
QString npmPath(const QString& value, const QMap<QString, QString>& environment)
{
    const QString path = npmEnvReplaced(value, environment);
    if (path.startsWith(u"~/"_s))
        return QDir::cleanPath(PathUtil::home() + path.mid(1));
    return QDir::cleanPath(path.startsWith(u'/') ? path : PathUtil::home() + u'/' + path);
}

// The settings at the top of an npmrc, before any [section], as npm's ini reader takes them: the last line
// that sets a key wins; a value in double quotes is taken as a JSON string, one in single quotes inside them,
// any other up to a ";" or "#" that starts a comment.
QMap<QString, QString> npmrcSettings(const QByteArray& bytes)
{
    QMap<QString, QString> settings;
    for (const QString& raw : QString::fromUtf8(bytes).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'['))
            break;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            const QJsonDocument parsed = QJsonDocument::fromJson((u'[' + value + u']').toUtf8());
            value = parsed.isArray() ? parsed.array().at(0).toString(value) : value;
        } else if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
            value = value.mid(1, value.size() - 2);
        } else {
            // A backslash keeps a ";", "#" or "\\" that follows it; before any other character it stays.
            QString unescaped;
            bool escaped = false;
            for (const QChar c : std::as_const(value)) {
                if (escaped) {
                    if (c != u';' && c != u'#' && c != u'\\')
                        unescaped += u'\\';
                    unescaped += c;
                    escaped = false;
                } else if (c == u';' || c == u'#') {
                    break;
                } else if (c == u'\\') {
                    escaped = true;
                } else {
                    unescaped += c;
                }
            }
            if (escaped)
                unescaped += u'\\';
            value = unescaped.trimmed();
        }
        settings.insert(key, value);
    }
    return settings;
}

// Where npm keeps its cache, as its own configuration says, and the files that said so.
struct NpmCache {
    std::optional<QString> folder; // nothing when a configuration file could not be read
    QStringList configurationFiles;
    QStringList notSearched; // places on a disk that may not answer, already named to the analysis
    QString unreadable;      // why a configuration file could not be read, when that is why
};

// npm's cache as npm finds it: the environment (npm_config_cache, in any letter case), the user's npmrc
// (~/.npmrc, or npm_config_userconfig), the global npmrc (npm_config_globalconfig, the user's globalconfig,
// else etc/npmrc below npm's prefix), and ~/.npm when none of them sets it. Each file is found in the mount
// table before it is read; nothing is run and nothing is written.
NpmCache npmCache(const QString& npmExecutable)
{
    const QMap<QString, QString> environment = ShellRunner::environment();
    QMap<QString, QString> fromEnvironment;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (it.key().startsWith(u"npm_config_"_s, Qt::CaseInsensitive) && !it.value().isEmpty())
            fromEnvironment.insert(it.key().mid(11).replace(u'_', u'-').toLower(), it.value());
    }
    NpmCache cache;
    // One configuration file: its settings, or nothing when it could not be read (and why is kept).
    const auto settingsOf = [&](const QString& file) -> std::optional<QMap<QString, QString>> {
        cache.configurationFiles.append(file);
        if (const QStringList far = ShellRunner::farPlaces({file}); !far.isEmpty()) {
            cache.notSearched += far;
            return std::nullopt;
        }
        const UserFile::Reading reading = UserFile::read(SystemRoot::physical(file), kNpmrcLimit);
        if (reading.isAbsent())
            return QMap<QString, QString>{};
        if (!reading.isRead()) {
            cache.unreadable = PathUtil::abbreviate(file) + u" cannot be read: "_s + reading.reason;
            return std::nullopt;
        }
        return npmrcSettings(reading.bytes);
    };

    const QString userFile = fromEnvironment.contains(u"userconfig"_s)
                                 ? npmPath(fromEnvironment.value(u"userconfig"_s), environment)
                                 : PathUtil::home() + u"/.npmrc"_s;
    const std::optional<QMap<QString, QString>> user = settingsOf(userFile);
    if (!user)
        return cache;
    // The global npmrc lies below npm's prefix unless it is named; npm's own prefix is that of the node
    // beside it (…/bin/node → …).
    QString globalFile;
    if (fromEnvironment.contains(u"globalconfig"_s)) {
        globalFile = npmPath(fromEnvironment.value(u"globalconfig"_s), environment);
    } else if (user->contains(u"globalconfig"_s)) {
        globalFile = npmPath(user->value(u"globalconfig"_s), environment);
    } else {
        QString prefix;
        if (fromEnvironment.contains(u"prefix"_s))
            prefix = npmPath(fromEnvironment.value(u"prefix"_s), environment);
        else if (user->contains(u"prefix"_s))
            prefix = npmPath(user->value(u"prefix"_s), environment);
        else if (!environment.value(u"PREFIX"_s).isEmpty())
            prefix = npmPath(environment.value(u"PREFIX"_s), environment);
        else {
            // The node npm runs with is the first on the search path: with a folder before it left out, the one
            // found may not be that node, and nothing says where the global npmrc is.
            const ShellRunner::Lookup node = ShellRunner::lookUp(u"node"_s);
            if (!node.leftOut.isEmpty()) {
                cache.unreadable = u"its global npmrc is not known: "_s + node.missingText(u"node"_s);
                return cache;
            }
            prefix = QDir::cleanPath(node.path.value_or(npmExecutable) + u"/../.."_s);
        }
        globalFile = prefix + u"/etc/npmrc"_s;
    }
    const std::optional<QMap<QString, QString>> global = settingsOf(globalFile);
    if (!global)
        return cache;

    if (fromEnvironment.contains(u"cache"_s))
        cache.folder = npmPath(fromEnvironment.value(u"cache"_s), environment);
    else if (user->contains(u"cache"_s))
        cache.folder = npmPath(user->value(u"cache"_s), environment);
    else if (global->contains(u"cache"_s))
        cache.folder = npmPath(global->value(u"cache"_s), environment);
    else
        cache.folder = PathUtil::home() + u"/.npm"_s;
    cache.notSearched = ShellRunner::farPlaces({*cache.folder});
    return cache;
}

const QList<JavaScriptTool>& javaScriptTools()
{
    static const QList<JavaScriptTool> tools = {
        {u"npm"_s,
         {},
         u"npm: "_s,
         {u"cache"_s, u"clean"_s, u"--force"_s},
         u"npm: "_s,
         u"cleared"_s,
         true},
        {u"yarn"_s, {u"cache"_s, u"dir"_s}, u"Yarn: "_s, {u"cache"_s, u"clean"_s}, u"yarn: "_s, u"cleared"_s},
        {u"pnpm"_s, {u"store"_s, u"path"_s}, u"pnpm: "_s, {u"store"_s, u"prune"_s}, u"pnpm: "_s, u"pruned"_s},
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
    const ShellResult cache = ShellRunner::run(u"brew"_s, {u"--cache"_s}, kLocationTimeout);
    const QString cachePath = cache.stdout.trimmed();
    const qint64 cacheSize = cachePath.isEmpty() ? 0 : Cleaner::measure(cachePath).bytes;

    const ShellResult dryRunResult =
        ShellRunner::run(u"brew"_s, {u"cleanup"_s, u"-n"_s, u"--prune=all"_s}, kDryRunTimeout);
    const QString dryRun = dryRunResult.stdout;
    const QString summary = homebrewSummaryLine(dryRun);

    TaskAnalysis analysis;
    analysis.estimatedSize = cacheSize;
    analysis.affectedAreas = {cachePath.isEmpty() ? u"Homebrew cache"_s : PathUtil::abbreviate(cachePath)};
    if (!summary.isEmpty())
        analysis.warnings = {summary};
    // A size or a dry run that brew did not give is said so: 0 bytes is then no measure.
    if (cachePath.isEmpty()) {
        if (const std::optional<QString> failed = ShellRunner::noAnswer(u"brew --cache"_s, cache))
            analysis.warnings.append(*failed);
    }
    if (const std::optional<QString> failed = ShellRunner::noAnswer(u"brew cleanup -n"_s, dryRunResult))
        analysis.warnings.append(*failed);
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
    if (!result.succeeded()) {
        outcome.details = result.failureDescription();
        outcome.failures = 1;
        return outcome;
    }
    const QString freed = firstLineContaining(result.stdout, {u"freed"_s});
    outcome.success = true;
    outcome.details = freed.isEmpty() ? u"Homebrew cleanup completed."_s : freed;
    return outcome;
}

// Why npm cannot be asked about its cache: its configuration or its cache lies on a disk
// that may not answer, or a configuration file cannot be read. Nothing when it can.
std::optional<QString> npmNotAsked(const NpmCache& cache)
{
    if (!cache.notSearched.isEmpty())
        return LeftOutDisks::placesNotSearched(cache.notSearched.size());
    if (!cache.unreadable.isEmpty())
        return cache.unreadable;
    return std::nullopt;
}

TaskAnalysis analyzeJavaScriptCaches()
{
    TaskAnalysis analysis;
    // The tools that may be installed but were not checked, each said as a sentence.
    QStringList notChecked;
    for (const JavaScriptTool& tool : javaScriptTools()) {
        const ShellRunner::Lookup lookup = ShellRunner::lookUp(tool.executable);
        if (!lookup.path) {
            if (!lookup.leftOut.isEmpty())
                notChecked.append(lookup.missingText(tool.executable) + u'.');
            continue;
        }
        if (tool.readsOwnConfiguration) {
            const NpmCache cache = npmCache(*lookup.path);
            if (const std::optional<QString> why = npmNotAsked(cache)) {
                notChecked.append(tool.executable + u" was not checked: "_s + *why + u'.');
                continue;
            }
            analysis.affectedAreas.append(tool.areaPrefix + PathUtil::abbreviate(*cache.folder));
            analysis.estimatedSize += Cleaner::measure(*cache.folder).bytes;
            continue;
        }
        const ShellResult location = ShellRunner::run(tool.executable, tool.locationArguments, kLocationTimeout);
        const QString printed = location.stdout.trimmed();
        if (printed.isEmpty()) {
            // A tool that did not say where its cache is was not checked; one that answered with nothing has none.
            if (const std::optional<QString> failed =
                    ShellRunner::noAnswer(tool.executable + u' ' + tool.locationArguments.join(u' '), location))
                notChecked.append(*failed);
            continue;
        }
        analysis.affectedAreas.append(tool.areaPrefix + PathUtil::abbreviate(printed));
        analysis.estimatedSize += Cleaner::measure(printed).bytes;
    }
    if (analysis.affectedAreas.isEmpty()) {
        // "Not found" only when every place a tool could be was searched.
        TaskAnalysis blocked;
        blocked.blockers = notChecked.isEmpty() ? QStringList{u"No npm, Yarn or pnpm found."_s} : notChecked;
        return blocked;
    }
    analysis.warnings = notChecked;
    return analysis;
}

TaskResult runJavaScriptCaches(const ExecutionContext&)
{
    TaskResult outcome;
    for (const JavaScriptTool& tool : javaScriptTools()) {
        const ShellRunner::Lookup lookup = ShellRunner::lookUp(tool.executable);
        std::optional<QString> notAsked;
        if (!lookup.path) {
            if (lookup.leftOut.isEmpty())
                continue;
            notAsked = lookup.missingText(tool.executable);
        } else if (tool.readsOwnConfiguration) {
            const NpmCache cache = npmCache(*lookup.path);
            if (!cache.notSearched.isEmpty())
                notAsked = u"not asked: "_s + cache.notSearched.join(u"; "_s);
            else if (!cache.unreadable.isEmpty())
                notAsked = u"not asked: "_s + cache.unreadable;
        }
        if (notAsked) {
            outcome.log.append(tool.logPrefix + *notAsked);
            ++outcome.failures;
            continue;
        }
        const ShellResult result = ShellRunner::run(tool.executable, tool.cleanArguments, kCacheCleanTimeout);
        if (result.succeeded()) {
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
