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

// The paths a git configuration file names that git goes on to read: every include.path and
// includeIf.<condition>.path (a relative one from the folder of the file that names it), and core.excludesFile (a
// relative one as written: git takes it from the work tree). "~" and "~/" are the home folder. Section and key
// names in any letter case; a value may be quoted, escaped and followed by a comment. A path this cannot place
// ("~user/…", "%(prefix)/…") is kept apart: git may read it, and nothing says where it lies.
struct GitConfigPaths {
    QStringList includes;
    QStringList excludesFiles;
    QStringList unplaced;

    bool operator==(const GitConfigPaths&) const = default;
};
GitConfigPaths gitConfigPaths(const QByteArray& config, const QString& folder);

// Most levels of included configuration files followed, as git follows them.
inline constexpr int kGitIncludeDepth = 10;

// The repositories git may run in, in their order. One on a network, FUSE or automounted disk, or with such
// a disk mounted in its work tree, is left out, and that disk is named to the analysis: git would wait on it
// for as long as it does not answer, where no time-out can end it. Decided from the mount table, read once,
// without a look at any such disk. None is asked while a configuration file git reads for every repository, or a
// file it names (gitConfigPaths, followed to kGitIncludeDepth), lies on such a disk or cannot be read.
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
    bool notARepository = false;   // git answered that the folder holds no repository: neither counted nor a failure
};

// The statuses of the repositories, in their order, with at most kGitConcurrency git processes at
// once, each started only when an earlier one has finished.
QList<RepoStatus> gitStatuses(const QStringList& repositories);

// The report's text from the repositories and their statuses (one per repository); its heading counts the
// places the search left out, when there were any. A repository git did not answer for is listed with why; a folder
// git said is no repository is not counted.
QString gitReportFrom(const QStringList& repositories, const QList<RepoStatus>& statuses, qsizetype notSearched = 0);

// The whole report over the roots: the repositories found, less those left out (askableRepos).
QString gitReposReport(const QStringList& roots);

} // namespace quillar::DevTasks
