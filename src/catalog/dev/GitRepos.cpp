#include "catalog/dev/GitRepos.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <QFile>
#include <QRegularExpression>

#include "catalog/dev/ProjectFolders.h"
#include "core/builders/TB.h"
#include "core/concurrency/Detached.h"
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
    return result.exitCode == 0 && !result.cancelled && !result.timedOut;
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
// stub: git on the search path is git.
bool gitInstalled()
{
    if (SystemRoot::root().isEmpty())
        return ShellRunner::which(u"git"_s).has_value();
    return TB::hasDeveloperTools() || ShellRunner::which(u"/opt/homebrew/bin/git"_s);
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

// The configuration files every git command reads, whatever the repository.
QStringList gitConfigurationFiles()
{
    const QMap<QString, QString> environment = ShellRunner::environment();
    const QString xdg = environment.value(u"XDG_CONFIG_HOME"_s);
    const QString home = PathUtil::home();
    return {home + u"/.gitconfig"_s,
            (xdg.startsWith(u'/') ? xdg : home + u"/.config"_s) + u"/git"_s,
            u"/etc/gitconfig"_s};
}

} // namespace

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
        if (!holdsOne && !readsFarGitFolders(repository))
            askable.append(repository);
    }
    // git reads its configuration for every repository: where one lies on a disk that may not answer, none
    // is asked.
    if (!askable.isEmpty() && !ShellRunner::farPlaces(gitConfigurationFiles()).isEmpty())
        return {};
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
            const std::optional<QString> git = ShellRunner::which(u"git"_s);
            if (!git)
                continue;
            const ShellResult result =
                ShellRunner::launch(gitStatusProcess(*git, repositories[index]), ShellRunner::Timeout(25));
            if (succeeded(result))
                slot.status = result.stdout;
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
    qsizetype clean = 0;
    qsizetype unreadable = 0;
    QStringList attention;
    for (qsizetype i = 0; i < std::min(repositories.size(), statuses.size()); ++i) {
        const RepoStatus& slot = statuses[i];
        if (!slot.asked)
            continue;
        if (!slot.status) {
            ++unreadable;
            continue;
        }
        const QStringList parts = attentionParts(*slot.status);
        if (parts.isEmpty())
            ++clean;
        else
            attention.append(PathUtil::abbreviate(repositories[i]) + u" — "_s + parts.join(u", "_s));
    }
    QString heading = u"%1 repositories scanned, %2 clean, %3 need attention"_s.arg(repositories.size())
                          .arg(clean)
                          .arg(attention.size());
    if (unreadable > 0)
        heading += u", %1 not readable in time"_s.arg(unreadable);
    if (notSearched > 0)
        heading += u", "_s + LeftOutDisks::placesNotSearched(notSearched);
    heading += u':';
    attention.prepend(heading);
    return attention.join(u'\n');
}

QString gitReposReport(const QStringList& roots)
{
    if (!gitInstalled())
        return u"git is not installed (no Xcode Command Line Tools)."_s;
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
    return gitReportFrom(askable, gitStatuses(askable), notSearched);
}

} // namespace quillar::DevTasks
