#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/shell/ShellRunner.h"

// The Git repositories report: the working copies below the project roots, asked for their short
// status at most six at a time, and those with local changes, unpushed commits or no upstream.
namespace quillar::DevTasks {

struct GitSearchLimits {
    qint64 entriesPerRoot = 30'000; // the next entry ends that root's walk
    int maxLevel = 4;               // entries deeper than this are neither examined nor entered
    qsizetype maxRepositories = 80; // the search ends when this many are found
};

// Most git processes that run at once.
inline constexpr int kGitConcurrency = 6;

// The working copies below the roots ("~" expanded), in discovery order: every folder holding a ".git"
// entry (folder or file). "node_modules", "Library", ".build", "Pods", "DerivedData" and packages are
// never entered; nested working copies are found too. Duplicates are kept. Ends early when the task is
// cancelled.
QStringList findRepos(const QStringList& roots, const GitSearchLimits& limits = {});

// One include of a git configuration file: the file it names, and the condition of an includeIf section
// ("gitdir:~/work/", "onbranch:main"; empty for a plain include).
struct GitInclude {
    QString path;
    QString condition;

    bool operator==(const GitInclude&) const = default;
};

// The paths a git configuration file names that git goes on to read: every include.path and
// includeIf.<condition>.path (a relative one from the folder of the file that names it), core.excludesFile and
// core.attributesFile (a relative one as written: git takes it from the work tree). "~", "~/" and "~user/" are
// expanded as git expands them; a path with a "~user/" of no account is left out, since git stops on it and says so.
// Section and key names in any letter case; a value may be quoted, escaped, continued on the next line after a
// backslash and followed by a comment. A path this cannot place ("%(prefix)/…") is kept apart: git may read it, and
// nothing says where it lies.
struct GitConfigPaths {
    QList<GitInclude> includes;
    QStringList excludesFiles;
    QStringList unplaced;
    QStringList attributesFiles;

    bool operator==(const GitConfigPaths&) const = default;
};
GitConfigPaths gitConfigPaths(const QByteArray& config, const QString& folder);

// Most levels of included configuration files followed, as git follows them.
inline constexpr int kGitIncludeDepth = 10;

// The repositories git may run in, in their order. One on a network, FUSE or automounted disk, or with such
// a disk mounted in its work tree, is left out, and that disk is named to the analysis: git would wait on it
// for as long as it does not answer, where no time-out can end it. Decided from the mount table, read once,
// without a look at any such disk. A repository is not asked while a configuration file git reads for it (the
// user's, GIT_CONFIG_GLOBAL's, the system's, its own), or a file one names (gitConfigPaths, followed to
// kGitIncludeDepth where git follows it: an includeIf only when its condition holds for that repository), lies on such
// a disk or cannot be read. What git passes over, so does this: a file that is absent or a link to nothing, an
// include whose condition does not hold. An excludes or attributes file git cannot read, git names itself.
QStringList askableRepos(const QStringList& repositories);

// The git command that reads one repository's status, ready for ShellRunner::launch: it runs in the
// repository's folder, never looks for a repository above it, and leaves the repository's file-system
// monitor and hooks unused.
ShellRunner::Process gitStatusProcess(const QString& git, const QString& repository);

// What asking one repository gave.
struct RepoStatus {
    bool asked = false;            // false: the task was cancelled before its git run started
    std::optional<QString> status; // git's output; nothing when the run failed, timed out or was cancelled
    QString failure;               // then why: "git did not answer: …"
    bool notARepository = false;   // git answered that the folder holds no repository (its words in `refusal`)
    // With a status: what git warned on the way (it could not open a folder of the working copy, read an excludes
    // or attributes file, …), its control characters made visible. The status is then not the whole repository's.
    QStringList warnings;
    // git's own reason when it ended at once refusing the repository ("detected dubious ownership in repository
    // at '…'"), its control characters made visible.
    QString refusal;
};

// The statuses of the repositories, in their order, with at most kGitConcurrency git processes at
// once, each started only when an earlier one has finished.
QList<RepoStatus> gitStatuses(const QStringList& repositories);

// The report's text from the repositories and their statuses (one per repository); its heading counts the
// places the search left out, when there were any. A repository git did not answer for, refused, read only in part
// or said is no repository is counted as such and listed with git's words; none of them is clean.
QString gitReportFrom(const QStringList& repositories, const QList<RepoStatus>& statuses, qsizetype notSearched = 0);

// The whole report over the roots: the repositories found, less those left out (askableRepos).
QString gitReposReport(const QStringList& roots);

} // namespace quillar::DevTasks
