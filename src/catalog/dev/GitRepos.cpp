#include "catalog/dev/GitRepos.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <pwd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include "catalog/dev/ProjectFolders.h"
#include "core/builders/DeveloperTools.h"
#include "core/builders/TB.h"
#include "core/concurrency/Detached.h"
#include "core/shell/ToolAnswers.h"
#include "platform/FileWalker.h"
#include "platform/FolderListing.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/MountTable.h"
#include "platform/Mounts.h"
#include "platform/Packages.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/TrashFolders.h"
#include "platform/UserFile.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::DevTasks {

namespace {

// A ".git" file or a "commondir" file holds one path; anything longer is no such file.
constexpr qint64 kGitFileLimit = 64 * 1024;

bool isNeverEntered(QByteArrayView name)
{
    return name == "node_modules" || name == "Library" || name == ".build" || name == "Pods" || name == "DerivedData";
}

// git's own reason for ending at once, as it gave it ("fatal: detected dubious ownership in repository at '…'"): the
// text of its first "fatal:" line, its control characters made visible; empty when it ended otherwise. Its hint
// lines that follow are left out.
QString fatalReason(const ShellResult& result)
{
    if (!result.endedWith(128))
        return {};
    for (const QString& line : result.stderr.split(u'\n')) {
        if (line.startsWith(u"fatal: "_s))
            return VisibleText::of(line.mid(7).trimmed());
    }
    return {};
}

// The most warnings of git a repository's line quotes; the rest are counted.
constexpr qsizetype kWarningsQuoted = 3;

// What git wrote to its standard error while it answered: each line once, its control characters made visible.
QStringList warningsOf(const ShellResult& result)
{
    QStringList lines;
    for (const QString& line : result.stderr.split(u'\n', Qt::SkipEmptyParts)) {
        const QString shown = VisibleText::of(line.trimmed());
        if (!shown.isEmpty() && !lines.contains(shown))
            lines.append(shown);
    }
    return lines;
}

// The warnings as one repository's line quotes them.
QString quotedWarnings(const QStringList& warnings)
{
    QString text = warnings.mid(0, kWarningsQuoted).join(u"; "_s);
    if (warnings.size() > kWarningsQuoted)
        text += u" (and %1 more)"_s.arg(warnings.size() - kWarningsQuoted);
    return text;
}

// What a status says about its repository: nothing when it is clean, else the parts of its line.
QStringList attentionParts(const QString& status)
{
    static const QRegularExpression aheadCount(u"ahead (\\d+)"_s);
    const QStringList lines = status.split(u'\n', Qt::SkipEmptyParts);
    const qsizetype changes = std::max<qsizetype>(lines.size() - 1, 0);
    const QString branch = lines.isEmpty() ? QString() : lines.first();
    const QRegularExpressionMatch ahead = aheadCount.match(branch);
    const bool hasUpstream = branch.contains(u"..."_s);

    QStringList parts;
    if (changes > 0)
        parts.append(QString::number(changes) + u" changed/untracked"_s);
    if (ahead.hasMatch())
        parts.append(ahead.captured(0));
    if (!hasUpstream)
        parts.append(u"no remote"_s);
    return parts;
}

// A Mac, real or simulated, has a git in /usr/bin that is only a stub until the developer tools are
// installed, so git counts as there when they are, or when Homebrew's own git is. Linux has no such
// stub: git on the search path is git. Nothing when git is there; else what the report says instead:
// "not installed" only when every place it could be was looked at.
std::optional<QString> gitMissing()
{
    if (SystemRoot::root().isEmpty()) {
        const ShellRunner::Lookup git = ShellRunner::lookUp(u"git"_s);
        if (git.path)
            return std::nullopt;
        if (!git.leftOut.isEmpty())
            return git.missingText(u"git"_s) + u'.';
        return u"git is not installed (no Xcode Command Line Tools)."_s;
    }
    const TB::DeveloperTools tools = TB::developerTools();
    if (tools.installed)
        return std::nullopt;
    const ShellRunner::Lookup homebrewGit = ShellRunner::lookUp(u"/opt/homebrew/bin/git"_s);
    if (homebrewGit.path)
        return std::nullopt;
    QStringList unknown = homebrewGit.leftOut;
    if (!tools.unknown.isEmpty())
        unknown.prepend(tools.unknown);
    if (!unknown.isEmpty()) {
        const QString text = u"git was not checked: "_s + unknown.join(u"; "_s);
        return text.endsWith(u'.') ? text : text + u'.';
    }
    return u"git is not installed (no Xcode Command Line Tools)."_s;
}

// Whether the mount table puts the physical path on a disk that may not answer; such a disk is named to
// the analysis with the path.
bool onDiskThatMayNotAnswer(const Mounts::Table& table, QByteArrayView physical, const QString& shown)
{
    const std::optional<Mounts::Point> disk = table.farDiskOf(physical);
    if (!disk)
        return false;
    LeftOutDisks::note(LeftOutDisks::line(shown, LeftOutDisks::why(*disk)));
    return true;
}

// The path a git file of one line holds after `prefix` ("gitdir:" in a ".git" file that points elsewhere, as a
// linked work tree or a submodule has it; nothing in a "commondir" file), a relative one taken from `from`;
// nothing when the file holds no such line or cannot be read.
std::optional<QString> pathInGitFile(const QString& file, const QString& prefix, const QString& from)
{
    const UserFile::Reading reading = UserFile::read(SystemRoot::physical(file), kGitFileLimit);
    if (!reading.isRead())
        return std::nullopt;
    const QString line = QString::fromUtf8(reading.bytes).section(u'\n', 0, 0).trimmed();
    if (!line.startsWith(prefix))
        return std::nullopt;
    const QString path = line.mid(prefix.size()).trimmed();
    if (path.isEmpty())
        return std::nullopt;
    return path.startsWith(u'/') ? path : from + u'/' + path;
}

// The git folders of one repository, as git finds them.
struct GitFolders {
    QString gitFolder;             // its ".git", or the git folder a ".git" file points to
    std::optional<QString> common; // the shared git folder of a linked work tree ("commondir")
};

// The repository's git folders; nothing when git, asked about the repository, would read what lies on a disk that
// may not answer: its ".git", the git folder a ".git" file points to and the shared git folder of a linked work tree.
// Each is found in the mount table before it is read, and one on such a disk is named to the analysis.
std::optional<GitFolders> nearGitFolders(const QString& repository)
{
    const QString dotGit = repository + u"/.git"_s;
    if (!ShellRunner::farPlaces({dotGit}).isEmpty())
        return std::nullopt;
    const std::optional<QString> gitFolder = pathInGitFile(dotGit, u"gitdir:"_s, repository);
    if (!gitFolder)
        return GitFolders{dotGit, pathInGitFile(dotGit + u"/commondir"_s, QString(), dotGit)};
    const QString commonDir = *gitFolder + u"/commondir"_s;
    if (!ShellRunner::farPlaces({*gitFolder, commonDir}).isEmpty())
        return std::nullopt;
    const std::optional<QString> common = pathInGitFile(commonDir, QString(), *gitFolder);
    if (common && !ShellRunner::farPlaces({*common}).isEmpty())
        return std::nullopt;
    return GitFolders{*gitFolder, common};
}

// What git reads its configuration from: the user's own files (GIT_CONFIG_GLOBAL in their place when it is set) and
// the system's (GIT_CONFIG_SYSTEM in its place; none under GIT_CONFIG_NOSYSTEM), as the environment git runs with
// says; and its own folder beside them, which holds the files it reads when no configuration names others.
struct GitGlobalFiles {
    QStringList configurations;
    QString ownFolder;
};

bool gitEnvironmentTrue(const QString& value)
{
    const QString lower = value.trimmed().toLower();
    if (lower.isEmpty() || lower == u"false"_s || lower == u"no"_s || lower == u"off"_s)
        return false;
    bool number = false;
    const int n = lower.toInt(&number);
    return !number || n != 0;
}

GitGlobalFiles gitGlobalFiles()
{
    const QMap<QString, QString> environment = ShellRunner::environment();
    const QString xdg = environment.value(u"XDG_CONFIG_HOME"_s);
    const QString home = PathUtil::home();
    GitGlobalFiles files;
    files.ownFolder = (xdg.startsWith(u'/') ? xdg : home + u"/.config"_s) + u"/git"_s;
    if (environment.contains(u"GIT_CONFIG_GLOBAL"_s))
        files.configurations.append(environment.value(u"GIT_CONFIG_GLOBAL"_s));
    else
        files.configurations += {home + u"/.gitconfig"_s, files.ownFolder + u"/config"_s};
    if (!gitEnvironmentTrue(environment.value(u"GIT_CONFIG_NOSYSTEM"_s)))
        files.configurations.append(environment.value(u"GIT_CONFIG_SYSTEM"_s, u"/etc/gitconfig"_s));
    return files;
}

// The home folder of the account `name`, from the account database as git asks it; nothing when there is no such
// account.
std::optional<QString> accountHome(const QString& name)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(name.toLocal8Bit().constData(), &entry, buffer, sizeof buffer, &found) != 0 || !found ||
        !found->pw_dir)
        return std::nullopt;
    return QFile::decodeName(found->pw_dir);
}

// A path as git expands it in a configuration value: "~" and "~/" from the home folder, "~user/" from that account's
// home folder. Nothing when git cannot expand it (no such account: git stops and says so itself).
std::optional<QString> expandedPath(const QString& value)
{
    if (value == u"~"_s)
        return PathUtil::home();
    if (value.startsWith(u"~/"_s))
        return PathUtil::home() + value.mid(1);
    if (!value.startsWith(u'~'))
        return value;
    const qsizetype slash = value.indexOf(u'/');
    const std::optional<QString> home = accountHome(value.mid(1, slash < 0 ? -1 : slash - 1));
    if (!home)
        return std::nullopt;
    return slash < 0 ? *home : *home + value.mid(slash);
}

// A value as git reads it: quotes joined, escapes taken, a comment after it dropped, the ends trimmed.
QString configValue(QStringView raw)
{
    QString value;
    bool quoted = false;
    qsizetype keptUpTo = 0; // the value's length up to its last character that is not an unquoted blank
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u'"') {
            quoted = !quoted;
            keptUpTo = value.size();
        } else if (c == u'\\' && i + 1 < raw.size()) {
            const QChar next = raw[++i];
            value += next == u'n' ? u'\n' : next == u't' ? u'\t' : next == u'b' ? u'\b' : next;
            keptUpTo = value.size();
        } else if (!quoted && (c == u'#' || c == u';')) {
            break;
        } else {
            value += c;
            if (quoted || !c.isSpace())
                keptUpTo = value.size();
        }
    }
    return value.left(keptUpTo).trimmed();
}

// The lines of a configuration file as git reads them: a line of a value that ends in an unescaped backslash goes on
// in the next one.
QStringList configLines(const QByteArray& config)
{
    QStringList lines;
    QString pending;
    bool continued = false;
    for (const QByteArray& raw : config.split('\n')) {
        QString line = QString::fromUtf8(raw);
        if (line.endsWith(u'\r'))
            line.chop(1);
        qsizetype backslashes = 0;
        while (backslashes < line.size() && line[line.size() - 1 - backslashes] == u'\\')
            ++backslashes;
        const QString trimmed = line.trimmed();
        const bool goesOn =
            backslashes % 2 == 1 && !trimmed.startsWith(u'[') && !trimmed.startsWith(u'#') && !trimmed.startsWith(u';');
        pending += goesOn ? line.left(line.size() - 1) : line;
        continued = goesOn;
        if (!goesOn) {
            lines.append(pending);
            pending.clear();
        }
    }
    if (continued)
        lines.append(pending);
    return lines;
}

// What git's include conditions and its per-repository files are decided from, for one repository.
struct RepoContext {
    QString workTree;              // the repository folder
    QString gitFolder;             // its git folder (a ".git" file's target for a linked work tree or a submodule)
    QStringList gitFolderTexts;    // the git folder's physical path, with its links followed and as written
    bool branchKnown = false;      // whether HEAD could be read
    std::optional<QString> branch; // the branch checked out; nothing when HEAD is detached
};

RepoContext repoContext(const QString& repository, const GitFolders& folders)
{
    RepoContext context;
    context.workTree = repository;
    context.gitFolder = folders.gitFolder;
    const QString physical = QDir::cleanPath(SystemRoot::physical(context.gitFolder));
    const LocalLinks::Reach real = LocalLinks::followPath(physical);
    if (real.reached())
        context.gitFolderTexts.append(QFile::decodeName(real.path));
    if (!context.gitFolderTexts.contains(physical))
        context.gitFolderTexts.append(physical);
    constexpr qint64 kHeadLimit = 4096;
    const UserFile::Reading head = UserFile::read(SystemRoot::physical(context.gitFolder + u"/HEAD"_s), kHeadLimit);
    if (head.isRead()) {
        context.branchKnown = true;
        const QString line = QString::fromUtf8(head.bytes).section(u'\n', 0, 0).trimmed();
        const QString prefix = u"ref: refs/heads/"_s;
        if (line.startsWith(prefix))
            context.branch = line.mid(prefix.size());
    }
    return context;
}

// Whether the text matches the wildcard pattern as git matches include conditions (wildmatch with path names):
// "*" and "?" stay within one name, "**/" stands for any folders, "[…]" for one character of a set.
bool wildMatches(const QString& pattern, const QString& text, bool ignoreCase)
{
    QString expression;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        const bool atNameStart = i == 0 || pattern[i - 1] == u'/';
        if (c == u'*' && i + 1 < pattern.size() && pattern[i + 1] == u'*') {
            const bool nameEnds = i + 2 == pattern.size() || pattern[i + 2] == u'/';
            if (atNameStart && nameEnds) {
                if (i + 2 == pattern.size()) {
                    expression += u".*"_s;
                    i += 1;
                } else {
                    expression += u"(?:.*/)?"_s;
                    i += 2;
                }
                continue;
            }
            expression += u"[^/]*"_s;
            ++i;
        } else if (c == u'*') {
            expression += u"[^/]*"_s;
        } else if (c == u'?') {
            expression += u"[^/]"_s;
        } else if (c == u'\\' && i + 1 < pattern.size()) {
            expression += QRegularExpression::escape(QString(pattern[++i]));
        } else if (c == u'[') {
            qsizetype end = i + 1;
            if (end < pattern.size() && (pattern[end] == u'!' || pattern[end] == u'^'))
                ++end;
            if (end < pattern.size() && pattern[end] == u']')
                ++end;
            while (end < pattern.size() && pattern[end] != u']')
                ++end;
            if (end >= pattern.size()) {
                expression += QRegularExpression::escape(u"["_s);
                continue;
            }
            QString set = pattern.mid(i + 1, end - i - 1);
            const bool negated = set.startsWith(u'!') || set.startsWith(u'^');
            if (negated)
                set.remove(0, 1);
            QString escaped;
            for (const QChar member : std::as_const(set))
                escaped += member == u'-' ? QString(member) : QRegularExpression::escape(QString(member));
            expression += (negated ? u"(?!/)[^"_s : u"["_s) + escaped + u']';
            i = end;
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    const QRegularExpression regex(QRegularExpression::anchoredPattern(expression),
                                   ignoreCase ? QRegularExpression::CaseInsensitiveOption
                                              : QRegularExpression::NoPatternOption);
    return regex.isValid() && regex.match(text).hasMatch();
}

// Whether git, asked about the repository, follows an include whose condition this is, found in `file`: a "gitdir:"
// (or "gitdir/i:") pattern matched against the repository's git folder, an "onbranch:" pattern against its branch.
// A condition that cannot be decided here ("hasconfig:", a HEAD that cannot be read) is taken as followed; one git
// does not know is never followed, as git never follows it.
bool includeFollowed(const QString& condition, const QString& file, const RepoContext& repo)
{
    const bool ignoreCase = condition.startsWith(u"gitdir/i:"_s);
    if (ignoreCase || condition.startsWith(u"gitdir:"_s)) {
        const std::optional<QString> expanded = expandedPath(condition.mid(condition.indexOf(u':') + 1));
        if (!expanded)
            return false; // git cannot expand it: the condition does not hold
        QString pattern = *expanded;
        if (pattern.startsWith(u"./"_s)) {
            const QString physical = SystemRoot::physical(file);
            const LocalLinks::Reach real = LocalLinks::followPath(physical);
            const QString path = real.reached() ? QFile::decodeName(real.path) : physical;
            pattern = path.left(path.lastIndexOf(u'/')) + pattern.mid(1);
        } else if (!pattern.startsWith(u'/')) {
            pattern.prepend(u"**/"_s);
        }
        if (pattern.endsWith(u'/'))
            pattern += u"**"_s;
        return std::any_of(repo.gitFolderTexts.begin(), repo.gitFolderTexts.end(),
                           [&](const QString& text) { return wildMatches(pattern, text, ignoreCase); });
    }
    if (condition.startsWith(u"onbranch:"_s)) {
        if (!repo.branchKnown)
            return true;
        if (!repo.branch)
            return false;
        QString pattern = condition.mid(9);
        if (pattern.endsWith(u'/'))
            pattern += u"**"_s;
        return wildMatches(pattern, *repo.branch, false);
    }
    return condition.startsWith(u"hasconfig:"_s);
}

// The configuration files git reads for one repository, each read once for all the repositories of a report: what
// stands in the way of reading one (its lines, named to the analysis when first met), or its bytes. git's own folder,
// the same for every repository, is looked at once as well.
class ConfigFiles {
public:
    struct Entry {
        QStringList notReadable;         // the lines naming what kept it from being read
        std::optional<QByteArray> bytes; // the file's bytes; nothing when it is absent or was not read
    };

    const Entry& read(const QString& file)
    {
        const auto found = m_entries.constFind(file);
        if (found != m_entries.cend())
            return *found;
        constexpr qint64 kConfigLimit = 1024 * 1024;
        Entry entry;
        // A file git finds absent, a link to nothing included, it passes over in silence: so does this.
        entry.notReadable = ShellRunner::unreadablePlaces({file});
        const LocalLinks::Reach reach = LocalLinks::followPath(SystemRoot::physical(file));
        if (entry.notReadable.isEmpty() && !reach.isAbsent()) {
            const UserFile::Reading reading = UserFile::read(SystemRoot::physical(file), kConfigLimit);
            if (reading.isRead()) {
                entry.bytes = reading.bytes;
            } else if (!reading.isAbsent()) {
                entry.notReadable.append(LeftOutDisks::line(file, u"cannot be read: "_s + reading.reason));
                LeftOutDisks::note(file, u"cannot be read: "_s + reading.reason);
            }
        }
        return *m_entries.insert(file, entry);
    }

    // Whether git's own folder, or its ignore and attributes files, cannot be read or lie on a disk that may not
    // answer (each named to the analysis the first time it is asked).
    bool ownFolderNotReadable(const QString& ownFolder)
    {
        if (!m_ownFolderNotReadable) {
            bool notReadable = !ShellRunner::unreadablePlaces({ownFolder}).isEmpty();
            notReadable |= !ShellRunner::farPlaces({ownFolder + u"/ignore"_s, ownFolder + u"/attributes"_s}).isEmpty();
            m_ownFolderNotReadable = notReadable;
        }
        return *m_ownFolderNotReadable;
    }

private:
    QHash<QString, Entry> m_entries;
    std::optional<bool> m_ownFolderNotReadable;
};

// The lines naming what git, asked about the repository, would read from the configuration files given that lies
// on a disk that may not answer or cannot be read: the files, each file they include whose condition holds for the
// repository (to kGitIncludeDepth levels), and the excludes and attributes files they name. git says itself when
// it cannot read an excludes or attributes file, so of those only a disk that may not answer is named here.
QStringList configurationNotReadable(const QStringList& files, const RepoContext& repo, ConfigFiles& configs)
{
    QStringList lines;
    QStringList seen;
    std::function<void(const QString&, int)> visit = [&](const QString& file, int depth) {
        if (depth > kGitIncludeDepth || seen.contains(file))
            return;
        seen.append(file);
        const ConfigFiles::Entry entry = configs.read(file);
        lines += entry.notReadable;
        if (!entry.bytes)
            return;
        const GitConfigPaths named = gitConfigPaths(*entry.bytes, file.left(file.lastIndexOf(u'/')));
        for (const GitInclude& include : named.includes) {
            if (include.condition.isEmpty() || includeFollowed(include.condition, file, repo))
                visit(include.path, depth + 1);
        }
        for (const QString& read : named.excludesFiles + named.attributesFiles)
            lines += ShellRunner::farPlaces({read.startsWith(u'/') ? read : repo.workTree + u'/' + read});
        for (const QString& unplaced : named.unplaced) {
            const QString why = u"named in "_s + PathUtil::abbreviate(file) + u", and where it lies is not known"_s;
            lines.append(LeftOutDisks::line(unplaced, why));
            LeftOutDisks::note(unplaced, why);
        }
    };
    for (const QString& file : files) {
        if (!file.isEmpty())
            visit(file, 0);
    }
    lines.removeDuplicates();
    return lines;
}

// Whether git's configuration for the repository, or what it names, lies on a disk that may not answer or cannot be
// read (each named to the analysis): the user's and the system's files, the repository's own "config" (and the
// shared one of a linked work tree), and the excludes and attributes files git reads when none is named.
bool configurationNotReadable(const QString& repository, const GitFolders& folders, const GitGlobalFiles& global,
                              ConfigFiles& configs)
{
    const RepoContext repo = repoContext(repository, folders);
    QStringList files = global.configurations;
    files.append(repo.gitFolder + u"/config"_s);
    if (folders.common)
        files.append(*folders.common + u"/config"_s);
    bool notReadable = !configurationNotReadable(files, repo, configs).isEmpty();
    notReadable |= configs.ownFolderNotReadable(global.ownFolder);
    return notReadable;
}

} // namespace

GitConfigPaths gitConfigPaths(const QByteArray& config, const QString& folder)
{
    GitConfigPaths paths;
    QString section;
    QString subsection;
    const auto take = [&](QStringView keyLine) {
        const QStringView line = keyLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            return;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return; // a key with no value is a boolean, never a path
        const QString key = line.left(equals).trimmed().toString().toLower();
        // include.path, includeIf.<condition>.path, core.excludesFile and core.attributesFile, and no other key.
        const bool include = key == u"path"_s && ((section == u"include"_s && subsection.isEmpty()) ||
                                                  (section == u"includeif"_s && !subsection.isEmpty()));
        const bool core = section == u"core"_s && subsection.isEmpty();
        const bool excludes = core && key == u"excludesfile"_s;
        const bool attributes = core && key == u"attributesfile"_s;
        if (!include && !excludes && !attributes)
            return;
        const QString value = configValue(line.mid(equals + 1));
        if (value.isEmpty())
            return;
        if (value.startsWith(u"%("_s)) {
            paths.unplaced.append(value);
            return;
        }
        // A "~user/" git cannot expand stops git, which says so itself.
        const std::optional<QString> expanded = expandedPath(value);
        if (!expanded)
            return;
        if (include) {
            const QString path = expanded->startsWith(u'/') ? *expanded : folder + u'/' + *expanded;
            paths.includes.append({path, section == u"includeif"_s ? subsection : QString()});
        } else {
            (excludes ? paths.excludesFiles : paths.attributesFiles).append(*expanded);
        }
    };
    for (const QString& text : configLines(config)) {
        const QStringView line = QStringView(text).trimmed();
        if (!line.startsWith(u'[')) {
            take(line);
            continue;
        }
        // "[section]", "[section \"subsection\"]" or the old "[section.subsection]".
        qsizetype close = -1;
        bool quoted = false;
        for (qsizetype i = 1; i < line.size(); ++i) {
            if (quoted && line[i] == u'\\') {
                ++i;
            } else if (line[i] == u'"') {
                quoted = !quoted;
            } else if (!quoted && line[i] == u']') {
                close = i;
                break;
            }
        }
        if (close < 0)
            continue;
        const QStringView header = line.mid(1, close - 1).trimmed();
        qsizetype end = 0;
        while (end < header.size() && !header[end].isSpace() && header[end] != u'.' && header[end] != u'"')
            ++end;
        section = header.left(end).toString().toLower();
        const QStringView rest = header.mid(end).trimmed();
        subsection.clear();
        if (rest.startsWith(u'.')) {
            subsection = rest.mid(1).toString();
        } else if (rest.startsWith(u'"')) {
            for (qsizetype i = 1; i < rest.size() && rest[i] != u'"'; ++i)
                subsection += rest[i] == u'\\' && i + 1 < rest.size() ? rest[++i] : rest[i];
        }
        take(line.mid(close + 1));
    }
    return paths;
}

QStringList askableRepos(const QStringList& repositories)
{
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    // git reads its configuration, and what it names, for every repository; what an include's condition decides,
    // for each repository on its own.
    const GitGlobalFiles global = gitGlobalFiles();
    ConfigFiles configs;
    QStringList askable;
    for (const QString& repository : repositories) {
        const QString physical = SystemRoot::physical(repository);
        // Asked before its path is looked at, then again where its links lead.
        if (onDiskThatMayNotAnswer(*table, QFile::encodeName(physical), repository))
            continue;
        const LocalLinks::Reach reach = LocalLinks::followPathNamingUnreached(physical, repository);
        if (!reach.reached())
            continue;
        if (onDiskThatMayNotAnswer(*table, reach.path, repository))
            continue;
        bool holdsOne = false;
        for (const Mounts::Point& point : table->pointsBelow(reach.path)) {
            if (point.mayWait) {
                LeftOutDisks::note(point);
                holdsOne = true;
            }
        }
        if (holdsOne)
            continue;
        const std::optional<GitFolders> folders = nearGitFolders(repository);
        if (folders && !configurationNotReadable(repository, *folders, global, configs))
            askable.append(repository);
    }
    return askable;
}

QStringList findRepos(const QStringList& roots, const GitSearchLimits& limits)
{
    QStringList repositories;
    // A working copy in the Trash is on its way out: it needs no status.
    const TrashFolders::WalkGuard trash;
    for (const QString& root : roots) {
        const QString folder = PathUtil::expand(root);
        if (!ProjectFolders::folderIdentity(folder))
            continue;
        qint64 entries = 0;
        const QString walked = ProjectFolders::walkablePath(folder);
        FileWalker::WalkOptions options;
        // The entries one level below the deepest examined are still counted, as the search has
        // always counted them, but never entered.
        options.maxDepth = limits.maxLevel + 1;
        // A folder that could not be searched may hold working copies: it is named to the analysis.
        options.onError = [&](const QString& path, int error) {
            if (!FolderListing::isAbsence(error))
                LeftOutDisks::note(folder + path.mid(walked.size()), LeftOutDisks::whyUnreadable(error));
        };
        FileWalker::walk(
            walked,
            [&](const FileWalker::Entry& entry) {
                if (++entries > limits.entriesPerRoot || isCancelled())
                    return FileWalker::Visit::Stop;
                const QByteArrayView name = entry.nameBytes();
                if (entry.depth() > limits.maxLevel || isNeverEntered(name) || trash.isTrash(entry))
                    return FileWalker::Visit::SkipChildren;
                if (name == ".git") {
                    const QString relative = entry.relativePath();
                    const qsizetype slash = relative.lastIndexOf(u'/');
                    repositories.append(slash < 0 ? folder : folder + u'/' + relative.left(slash));
                    return repositories.size() >= limits.maxRepositories ? FileWalker::Visit::Stop
                                                                         : FileWalker::Visit::SkipChildren;
                }
                if (entry.type() == FileWalker::EntryType::Directory && name.contains('.') &&
                    Packages::isPackageName(entry.fileName()))
                    return FileWalker::Visit::SkipChildren;
                return FileWalker::Visit::Continue;
            },
            options);
        if (repositories.size() >= limits.maxRepositories || isCancelled())
            break;
    }
    return repositories;
}

ShellRunner::Process gitStatusProcess(const QString& git, const QString& repository)
{
    ShellRunner::Process process;
    process.executable = git;
    // No optional locks: status neither rewrites the index (so no index hook runs and the user's own
    // git commands never meet our lock) nor changes what it reports. The file-system monitor and hooks
    // are the repository's programs; switched off, the status reads the same.
    process.arguments = {u"--no-optional-locks"_s,      u"-c"_s,     u"core.fsmonitor=false"_s, u"-c"_s,
                         u"core.hooksPath=/dev/null"_s, u"status"_s, u"--porcelain"_s,          u"--branch"_s,
                         u"--untracked-files=normal"_s};
    process.environment = ShellRunner::environment();
    // The repository is the working folder's own: variables inherited from a shell must not point git
    // elsewhere, and a broken ".git" must not make it report a repository further up instead.
    for (const QString& variable : {u"GIT_DIR"_s, u"GIT_WORK_TREE"_s, u"GIT_INDEX_FILE"_s, u"GIT_OBJECT_DIRECTORY"_s,
                                    u"GIT_ALTERNATE_OBJECT_DIRECTORIES"_s, u"GIT_COMMON_DIR"_s, u"GIT_NAMESPACE"_s})
        process.environment.remove(variable);
    process.environment.insert(u"GIT_CEILING_DIRECTORIES"_s,
                               SystemRoot::physical(repository.left(repository.lastIndexOf(u'/'))));
    process.workingDirectory = repository;
    return process;
}

QList<RepoStatus> gitStatuses(const QStringList& repositories)
{
    const qsizetype count = repositories.size();
    std::vector<RepoStatus> results(size_t(count), RepoStatus{});
    std::atomic<qsizetype> next = 0;
    const std::stop_token task = currentStopToken();

    // Each worker asks one repository at a time, so no more than kGitConcurrency git processes run
    // at once and a new one starts only when one has finished. The workers run under the task's own
    // stop token, so cancelling the task stops their git processes too.
    const auto worker = [&] {
        const detail::StopTokenScope scope(task);
        for (bool first = true;; first = false) {
            if (!first && isCancelled())
                return;
            const qsizetype index = next++;
            if (index >= count)
                return;
            RepoStatus& slot = results[size_t(index)];
            slot.asked = true;
            const ShellRunner::Lookup git = ShellRunner::lookUp(u"git"_s);
            if (!git.path) {
                slot.failure = u"git did not answer: "_s + git.missingText(u"git"_s);
                continue;
            }
            const ShellResult result =
                ShellRunner::launch(gitStatusProcess(*git.path, repositories[index]), ShellRunner::Timeout(25));
            if (result.succeeded()) {
                // git answers with what it could read and warns of the rest: a folder of the working copy it could
                // not open, an excludes or attributes file it could not read. It writes nothing else there.
                slot.status = result.stdout;
                slot.warnings = warningsOf(result);
            } else if (const QString reason = fatalReason(result); !reason.isEmpty()) {
                // git's answer, at once: the folder holds no repository (an empty ".git", a ".git" file that points at
                // nothing), or git refuses to read it (a repository of another account's).
                slot.notARepository = reason.startsWith(u"not a git repository"_s);
                slot.refusal = reason;
            } else {
                slot.failure = u"git did not answer: "_s + VisibleText::of(result.failureDescription());
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        for (qsizetype i = 0; i < std::min<qsizetype>(count, kGitConcurrency); ++i)
            workers.emplace_back(worker);
    }
    return QList<RepoStatus>(results.begin(), results.end());
}

QString gitReportFrom(const QStringList& repositories, const QList<RepoStatus>& statuses, qsizetype notSearched)
{
    const qsizetype scanned = repositories.size();
    qsizetype clean = 0;
    qsizetype unreadable = 0;
    qsizetype inPart = 0;
    qsizetype refused = 0;
    qsizetype noRepository = 0;
    QStringList attention;
    QStringList named; // the repositories not read, or read in part, with why
    for (qsizetype i = 0; i < std::min(repositories.size(), statuses.size()); ++i) {
        const RepoStatus& slot = statuses[i];
        if (!slot.asked)
            continue;
        const QString shown = PathUtil::abbreviate(repositories[i]) + u" — "_s;
        if (slot.notARepository) {
            ++noRepository;
            named.append(shown + u"no repository: git said "_s + slot.refusal);
            continue;
        }
        if (!slot.refusal.isEmpty()) {
            ++refused;
            named.append(shown + u"refused by git: "_s + slot.refusal);
            continue;
        }
        if (!slot.status) {
            ++unreadable;
            if (!slot.failure.isEmpty())
                named.append(shown + slot.failure);
            continue;
        }
        const QStringList parts = attentionParts(*slot.status);
        if (!slot.warnings.isEmpty()) {
            // What git could not read may hold changes: never clean, and what it did see is still said.
            ++inPart;
            named.append(shown + (parts.isEmpty() ? QString() : parts.join(u", "_s) + u"; "_s) +
                         u"not read in full: git said "_s + quotedWarnings(slot.warnings));
        } else if (parts.isEmpty()) {
            ++clean;
        } else {
            attention.append(shown + parts.join(u", "_s));
        }
    }
    QString heading =
        u"%1 repositories scanned, %2 clean, %3 need attention"_s.arg(scanned).arg(clean).arg(attention.size());
    if (inPart > 0)
        heading += u", %1 not read in full"_s.arg(inPart);
    if (refused > 0)
        heading += u", %1 refused by git"_s.arg(refused);
    if (noRepository > 0)
        heading += u", %1 with no repository"_s.arg(noRepository);
    if (unreadable > 0)
        heading += u", %1 not readable in time"_s.arg(unreadable);
    if (notSearched > 0)
        heading += u", "_s + LeftOutDisks::placesNotSearched(notSearched);
    heading += u':';
    attention.prepend(heading);
    attention.append(named);
    return attention.join(u'\n');
}

QString gitReposReport(const QStringList& roots)
{
    if (const std::optional<QString> missing = gitMissing())
        return *missing;
    // What the search left out may hold working copies: the report counts those places and never says
    // there are none.
    LeftOutDisks leftOut(LeftOutDisks::current());
    QStringList repositories;
    QStringList askable;
    {
        const LeftOutDisks::Scope leftOutScope(&leftOut);
        repositories = findRepos(roots);
        if (!repositories.isEmpty())
            askable = askableRepos(repositories);
    }
    const qsizetype notSearched = leftOut.lines().size();
    if (repositories.isEmpty() && notSearched == 0)
        return u"No Git repositories found in the usual project folders."_s;
    if (repositories.isEmpty())
        return u"No Git repositories found in the folders searched; "_s + LeftOutDisks::placesNotSearched(notSearched) +
               u'.';
    const QList<RepoStatus> statuses = gitStatuses(askable);
    // A repository git did not answer for, refused, or read only in part is a place not read: the report is not
    // called clean with it. A folder git said holds no repository was answered for.
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        const RepoStatus& slot = statuses[i];
        if (!slot.failure.isEmpty())
            LeftOutDisks::note(askable[i], slot.failure);
        else if (!slot.refusal.isEmpty() && !slot.notARepository)
            LeftOutDisks::note(askable[i], u"git refused it: "_s + slot.refusal);
        else if (slot.status && !slot.warnings.isEmpty())
            LeftOutDisks::note(askable[i], u"git read it only in part: "_s + quotedWarnings(slot.warnings));
    }
    return gitReportFrom(askable, statuses, notSearched);
}

} // namespace quillar::DevTasks
