#include "catalog/dev/GitRepos.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <QFile>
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

using namespace Qt::StringLiterals;

namespace quillar::DevTasks {

namespace {

// A ".git" file or a "commondir" file holds one path; anything longer is no such file.
constexpr qint64 kGitFileLimit = 64 * 1024;

bool isNeverEntered(QByteArrayView name)
{
    return name == "node_modules" || name == "Library" || name == ".build" || name == "Pods" || name == "DerivedData";
}

bool succeeded(const ShellResult& result)
{
    return result.succeeded();
}

// git's answer that the folder holds no repository (such as an empty ".git" folder): an answer, not a failure.
bool isNotARepository(const ShellResult& result)
{
    return result.endedWith(128) && result.stderr.contains(u"not a git repository"_s);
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

// Whether git, asked about the repository, would read what lies on a disk that may not answer: its ".git", the
// git folder a ".git" file points to and the shared git folder of a linked work tree ("commondir"). Each is
// found in the mount table before it is read, and one on such a disk is named to the analysis.
bool readsFarGitFolders(const QString& repository)
{
    const QString dotGit = repository + u"/.git"_s;
    if (!ShellRunner::farPlaces({dotGit}).isEmpty())
        return true;
    const std::optional<QString> gitFolder = pathInGitFile(dotGit, u"gitdir:"_s, repository);
    if (!gitFolder)
        return false;
    const QString commonDir = *gitFolder + u"/commondir"_s;
    if (!ShellRunner::farPlaces({*gitFolder, commonDir}).isEmpty())
        return true;
    const std::optional<QString> common = pathInGitFile(commonDir, QString(), *gitFolder);
    return common && !ShellRunner::farPlaces({*common}).isEmpty();
}

// The configuration files every git command reads, whatever the repository, and its own folder of them.
QStringList gitConfigurationFiles()
{
    const QMap<QString, QString> environment = ShellRunner::environment();
    const QString xdg = environment.value(u"XDG_CONFIG_HOME"_s);
    const QString home = PathUtil::home();
    const QString own = (xdg.startsWith(u'/') ? xdg : home + u"/.config"_s) + u"/git"_s;
    return {home + u"/.gitconfig"_s, own + u"/config"_s, u"/etc/gitconfig"_s};
}

// The files git reads beside its configuration when none names others: its own excludes and attributes.
QStringList gitDefaultFiles()
{
    const QString configuration = gitConfigurationFiles().at(1);
    const QString own = configuration.left(configuration.lastIndexOf(u'/'));
    return {own, own + u"/ignore"_s, own + u"/attributes"_s};
}

// The path a configuration value names: "~" and "~/" from the home folder, a relative one from `folder`; empty for a
// relative one when no folder is given.
QString placedPath(const QString& value, const QString& folder)
{
    if (value == u"~"_s)
        return PathUtil::home();
    if (value.startsWith(u"~/"_s))
        return PathUtil::home() + value.mid(1);
    if (value.startsWith(u'/'))
        return value;
    return folder.isEmpty() ? QString() : folder + u'/' + value;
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

// The lines naming what git would read, starting from the configuration files given, that lies on a disk that may
// not answer or cannot be read: the files, each file they include (to kGitIncludeDepth levels) and the excludes
// files they name. A relative excludes file is taken from `workTree` when one is given, else added to
// `inWorkTree`, for each repository to check.
QStringList configurationNotReadable(const QStringList& files, const QString& workTree, QStringList* inWorkTree)
{
    constexpr qint64 kConfigLimit = 1024 * 1024;
    QStringList lines;
    QStringList seen;
    const auto check = [&lines](const QString& path) {
        const QStringList unreadable = ShellRunner::unreadablePlaces({path});
        lines += unreadable;
        return unreadable.isEmpty();
    };
    std::function<void(const QString&, int)> visit = [&](const QString& file, int depth) {
        if (depth > kGitIncludeDepth || seen.contains(file))
            return;
        seen.append(file);
        if (!check(file))
            return;
        const UserFile::Reading reading = UserFile::read(SystemRoot::physical(file), kConfigLimit);
        if (reading.isAbsent())
            return;
        if (!reading.isRead()) {
            lines.append(LeftOutDisks::line(file, u"cannot be read: "_s + reading.reason));
            LeftOutDisks::note(file, u"cannot be read: "_s + reading.reason);
            return;
        }
        const GitConfigPaths named = gitConfigPaths(reading.bytes, file.left(file.lastIndexOf(u'/')));
        for (const QString& include : named.includes)
            visit(include, depth + 1);
        for (const QString& excludes : named.excludesFiles) {
            if (excludes.startsWith(u'/'))
                check(excludes);
            else if (!workTree.isEmpty())
                check(workTree + u'/' + excludes);
            else if (inWorkTree && !inWorkTree->contains(excludes))
                inWorkTree->append(excludes);
        }
        for (const QString& unplaced : named.unplaced) {
            const QString why = u"named in "_s + PathUtil::abbreviate(file) + u", and where it lies is not known"_s;
            lines.append(LeftOutDisks::line(unplaced, why));
            LeftOutDisks::note(unplaced, why);
        }
    };
    for (const QString& file : files)
        visit(file, 0);
    lines.removeDuplicates();
    return lines;
}

// configurationNotReadable() of what git reads for every repository, its own excludes and attributes included.
QStringList gitConfigurationNotReadable(QStringList* inWorkTree)
{
    QStringList lines = configurationNotReadable(gitConfigurationFiles(), QString(), inWorkTree);
    lines += ShellRunner::unreadablePlaces(gitDefaultFiles());
    lines.removeDuplicates();
    return lines;
}

// Whether the repository's own configuration, or what it names, lies on a disk that may not answer or cannot be
// read (each named to the analysis): the "config" of its git folder, and of the shared one of a linked work tree.
bool repositoryConfigurationNotReadable(const QString& repository)
{
    const QString dotGit = repository + u"/.git"_s;
    const QString gitFolder = pathInGitFile(dotGit, u"gitdir:"_s, repository).value_or(dotGit);
    QStringList files = {gitFolder + u"/config"_s};
    if (const std::optional<QString> common = pathInGitFile(gitFolder + u"/commondir"_s, QString(), gitFolder))
        files.append(*common + u"/config"_s);
    return !configurationNotReadable(files, repository, nullptr).isEmpty();
}

} // namespace

GitConfigPaths gitConfigPaths(const QByteArray& config, const QString& folder)
{
    GitConfigPaths paths;
    QString section;
    const auto take = [&](QStringView keyLine) {
        const QStringView line = keyLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            return;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return; // a key with no value is a boolean, never a path
        const QString key = line.left(equals).trimmed().toString().toLower();
        const bool include = (section == u"include"_s || section == u"includeif"_s) && key == u"path"_s;
        const bool excludes = section == u"core"_s && key == u"excludesfile"_s;
        if (!include && !excludes)
            return;
        const QString value = configValue(line.mid(equals + 1));
        if (value.isEmpty())
            return;
        if ((value.startsWith(u'~') && value != u"~"_s && !value.startsWith(u"~/"_s)) || value.startsWith(u"%("_s)) {
            paths.unplaced.append(value);
            return;
        }
        if (include) {
            paths.includes.append(placedPath(value, folder));
        } else {
            const QString placed = placedPath(value, QString());
            paths.excludesFiles.append(placed.isEmpty() ? value : placed);
        }
    };
    for (const QByteArray& raw : config.split('\n')) {
        const QString text = QString::fromUtf8(raw);
        const QStringView line = QStringView(text).trimmed();
        if (!line.startsWith(u'[')) {
            take(line);
            continue;
        }
        const qsizetype close = line.indexOf(u']');
        if (close < 0)
            continue;
        // "[section]", "[section \"subsection\"]" or the old "[section.subsection]": only the section's name counts.
        const QStringView header = line.mid(1, close - 1).trimmed();
        qsizetype end = 0;
        while (end < header.size() && !header[end].isSpace() && header[end] != u'.' && header[end] != u'"')
            ++end;
        section = header.left(end).toString().toLower();
        take(line.mid(close + 1));
    }
    return paths;
}

QStringList askableRepos(const QStringList& repositories)
{
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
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
        if (!holdsOne && !readsFarGitFolders(repository) && !repositoryConfigurationNotReadable(repository))
            askable.append(repository);
    }
    // git reads its configuration, and what it names, for every repository: where one lies on a disk that may not
    // answer, or cannot be read, none is asked.
    if (askable.isEmpty())
        return askable;
    QStringList inWorkTree;
    if (!gitConfigurationNotReadable(&inWorkTree).isEmpty())
        return {};
    if (inWorkTree.isEmpty())
        return askable;
    QStringList readable;
    for (const QString& repository : std::as_const(askable)) {
        QStringList files;
        for (const QString& relative : std::as_const(inWorkTree))
            files.append(repository + u'/' + relative);
        if (ShellRunner::unreadablePlaces(files).isEmpty())
            readable.append(repository);
    }
    return readable;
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
            if (succeeded(result))
                slot.status = result.stdout;
            else if (isNotARepository(result))
                slot.notARepository = true;
            else
                slot.failure = u"git did not answer: "_s + result.failureDescription();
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
    qsizetype scanned = repositories.size();
    qsizetype clean = 0;
    qsizetype unreadable = 0;
    QStringList attention;
    QStringList notAnswered;
    for (qsizetype i = 0; i < std::min(repositories.size(), statuses.size()); ++i) {
        const RepoStatus& slot = statuses[i];
        if (!slot.asked)
            continue;
        if (slot.notARepository) {
            --scanned;
            continue;
        }
        if (!slot.status) {
            ++unreadable;
            if (!slot.failure.isEmpty())
                notAnswered.append(PathUtil::abbreviate(repositories[i]) + u" — "_s + slot.failure);
            continue;
        }
        const QStringList parts = attentionParts(*slot.status);
        if (parts.isEmpty())
            ++clean;
        else
            attention.append(PathUtil::abbreviate(repositories[i]) + u" — "_s + parts.join(u", "_s));
    }
    QString heading = u"%1 repositories scanned, %2 clean, %3 need attention"_s.arg(scanned)
                          .arg(clean)
                          .arg(attention.size());
    if (unreadable > 0)
        heading += u", %1 not readable in time"_s.arg(unreadable);
    if (notSearched > 0)
        heading += u", "_s + LeftOutDisks::placesNotSearched(notSearched);
    heading += u':';
    attention.prepend(heading);
    attention.append(notAnswered);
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
    // A repository git did not answer for is a place not read: the report is not called clean with it.
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        if (!statuses[i].failure.isEmpty())
            LeftOutDisks::note(askable[i], statuses[i].failure);
    }
    return gitReportFrom(askable, statuses, notSearched);
}

} // namespace quillar::DevTasks
