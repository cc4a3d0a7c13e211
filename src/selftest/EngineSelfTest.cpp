#include "selftest/EngineSelfTest.h"

#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>

#include <dirent.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QSet>

#include "core/cleaner/Cleaner.h"
#include "core/engine/MaintenanceEngine.h"
#include "core/model/ExecutionContext.h"
#include "core/model/Totals.h"
#include "platform/Defaults.h"
#include "platform/FileWalkerRemoval.h"
#include "platform/StandardFolders.h"
#include "platform/linux/DefaultsIniFile.h"
#include "policy/HelperPolicy.h"

using namespace Qt::StringLiterals;

namespace quillar::SelfTest {

namespace {

constexpr qint64 kTenDaysSeconds = 864'000;

// The private folders of engine self-test runs in the per-user temporary folder are named this,
// followed by six random characters.
constexpr std::string_view kWorkspacePrefix = "quillar-selftest-";

bool sameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The private folder of one run: made fresh in the per-user temporary folder, so no other user can
// predict or pre-create a path the test deletes, and locked (flock on the folder itself) for the run's
// whole life. A later run removes such a folder only while its lock is free: the leftover of a run that
// was killed goes, the folder of a run still going is never touched.
class Workspace {
public:
    Workspace() = default;
    ~Workspace()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    Workspace(Workspace&& other) noexcept : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}
    Workspace& operator=(Workspace&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_path = std::move(other.m_path);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    // A new locked workspace in the folder; an invalid one when none could be made.
    static Workspace create(const QString& temporary)
    {
        if (!temporary.startsWith(u'/'))
            return {};
        // Another run that lists the folder between mkdtemp and flock takes ours for a leftover: it
        // then holds the lock (ours fails) or has already removed the folder (the name is gone). Either
        // way that run removes it; make another.
        for (int attempt = 0; attempt < 8; ++attempt) {
            QByteArray path = QFile::encodeName(
                temporary + u'/' + QLatin1StringView(kWorkspacePrefix.data(), qsizetype(kWorkspacePrefix.size())) +
                u"XXXXXX"_s);
            // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
            if (!::mkdtemp(path.data()))
                return {};
            // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
            const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
                ::rmdir(path.constData());
                continue;
            }
            struct stat held {};
            struct stat named {};
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
                // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
                ::lstat(path.constData(), &named) == 0 && sameItem(held, named)) {
                Workspace workspace;
                workspace.m_path = QFile::decodeName(path);
                workspace.m_fd = fd;
                return workspace;
            }
            ::close(fd);
        }
        return {};
    }

    bool isValid() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

// For the deletion, the settings every removal reads its never-touch list from (Defaults::shared()) are a
// store of the test's own over "<workspace>/Quillar.conf", put back to the previous store when the scope
// ends, by an exception too. The user's settings file is never read or written: no other process ever
// sees the test's list, and a test that is stopped or killed leaves nothing of the user's to restore.
class OwnSettings {
public:
    explicit OwnSettings(const QString& workspace)
        : m_own(std::make_shared<DefaultsIniFile>(workspace + u"/Quillar.conf"_s)), m_previous(Defaults::shared())
    {
        Defaults::setShared(m_own);
    }
    ~OwnSettings() { Defaults::setShared(m_previous); }
    OwnSettings(const OwnSettings&) = delete;
    OwnSettings& operator=(const OwnSettings&) = delete;

    Defaults& defaults() { return *m_own; }

private:
    const std::shared_ptr<Defaults> m_own;
    const std::shared_ptr<Defaults> m_previous;
};

// Removes the workspaces of this user's earlier runs whose lock is free. A folder is opened without
// following a link, locked, checked to still be the entry of that name, and removed with the walker,
// which never follows a link inside it either.
void removeLeftoverWorkspaces(const QString& temporary)
{
    // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
    const int parent = ::open(QFile::encodeName(temporary).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    QList<QByteArray> names;
    if (DIR* listing = ::fdopendir(::dup(parent))) {
        while (const struct dirent* entry = ::readdir(listing)) {
            const std::string_view name(entry->d_name);
            if (name.starts_with(kWorkspacePrefix) && name.size() > kWorkspacePrefix.size())
                names.append(QByteArray(name.data(), qsizetype(name.size())));
        }
        ::closedir(listing);
    }
    const uid_t user = ::getuid();
    for (const QByteArray& name : names) {
        // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
        const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue; // not a folder, or a link
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && held.st_uid == user && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
            ::fstatat(parent, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameItem(held, named))
            FileWalker::removeTreeAt(parent, name, temporary + u'/' + QFile::decodeName(name));
        ::close(fd);
    }
    ::close(parent);
}

// Removes the item without ever following a link, inside it or at its end.
void removeTree(const QString& path)
{
    FileWalker::removeTree(path);
}

bool writeFile(const QString& path, qint64 size, char byte)
{
    QFile file(path); // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(QByteArray(size, byte)) == size;
}

void setModified(const QString& path, const QDateTime& when)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(when.toSecsSinceEpoch());
    times[1].tv_nsec = 0;
    // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

bool existsNoFollow(const QString& path)
{
    struct stat st {};
    // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool exists(const QString& path)
{
    struct stat st {};
    // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// Step 2: the tree every check runs on. Errors are not checked one by one: what they break shows as
// failed checks. The link is the exception, as its checks pass by its absence: whether it was made is
// answered, so that a link never made does not pass for one removed.
bool buildTree(const QString& root)
{
    for (const QString& folder : {u"/old"_s, u"/new"_s, u"/kept"_s})
        // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
        ::mkdir(QFile::encodeName(root + folder).constData(), 0700);
    writeFile(root + u"/old/a.bin"_s, 300'000, 0x01);
    writeFile(root + u"/old/b.bin"_s, 200'000, 0x02);
    writeFile(root + u"/new/c.bin"_s, 100'000, 0x03);
    writeFile(root + u"/kept/d.bin"_s, 100'000, 0x04);
    writeFile(root + u"/loose.txt"_s, 1'000, 0x05);
    // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
    const bool linkMade = ::symlink(QFile::encodeName(root + u"/kept"_s).constData(),
                                    QFile::encodeName(root + u"/link"_s).constData()) == 0;
    const QDateTime tenDaysAgo = QDateTime::currentDateTime().addSecs(-kTenDaysSeconds);
    for (const QString& path : {u"/old"_s, u"/old/a.bin"_s, u"/old/b.bin"_s})
        setModified(root + path, tenDaysAgo);
    return linkMade;
}

Cleaner::Target rootTarget(const QString& root, std::optional<int> olderThanDays)
{
    Cleaner::Target target;
    target.path = root;
    target.granularity = Cleaner::Granularity::children();
    target.olderThanDays = olderThanDays;
    return target;
}

// The analysis a scan stands for: every item, with the counts and sizes summed.
TaskAnalysis analysisOf(const QList<CleanupItem>& items)
{
    TaskAnalysis analysis;
    for (const CleanupItem& item : items) {
        analysis.estimatedFiles = Totals::add(analysis.estimatedFiles, item.count);
        analysis.estimatedSize = Totals::add(analysis.estimatedSize, item.size);
    }
    analysis.items = items;
    return analysis;
}

const CleanupItem* firstLabelled(const QList<CleanupItem>& items, const QString& label)
{
    for (const CleanupItem& item : items) {
        if (item.label == label)
            return &item;
    }
    return nullptr;
}

// Steps 2 to 11: the tree, the scans, the deletions and the policy cases, each check reported through
// `check`. Throws whatever a step throws.
void runChecks(const Workspace& workspace, const std::function<void(bool, const QString&)>& check)
{
    // Without a workspace of our own nothing is created or deleted; every check then fails.
    const bool haveTree = workspace.isValid();
    const QString root = haveTree ? workspace.path() + u"/quillar-selftest"_s : u"/nonexistent/quillar-selftest"_s;
    bool linkMade = false;
    if (haveTree) {
        // raw-fs: the engine test's own workspace, in a temporary folder found on a local disk
        ::mkdir(QFile::encodeName(root).constData(), 0700);
        linkMade = buildTree(root);
    }

    // Step 3: the age-filtered scan.
    const QList<CleanupItem> aged = Cleaner::scan({rootTarget(root, 3)});
    QSet<QString> labels;
    for (const CleanupItem& item : aged)
        labels.insert(item.label);
    check(labels.contains(u"old"_s), u"age filter keeps the 10-day-old folder"_s);
    check(!labels.contains(u"new"_s), u"age filter skips the fresh folder"_s);
    const CleanupItem* oldItem = firstLabelled(aged, u"old"_s);
    const qint64 size = oldItem ? oldItem->size : 0;
    check(size >= 500'000 && size <= 600'000, u"size of old folder measured (allocated ≈500 KB: %1)"_s.arg(size));
    check(oldItem && oldItem->count == 2, u"file count of old folder = 2"_s);

    // Step 4: the unfiltered scan and the selection.
    const QList<CleanupItem> all = Cleaner::scan({rootTarget(root, std::nullopt)});
    check(all.size() > 3, u"unfiltered scan finds all children (%1)"_s.arg(all.size()));
    const bool keptScanned = firstLabelled(all, u"kept"_s) != nullptr;
    QSet<QString> selected;
    for (const CleanupItem& item : all) {
        if (item.label == u"old" || item.label == u"kept" || item.label == u"link")
            selected.insert(item.id);
    }

    // Steps 5 to 7: one deletion with the never-touch list holding only the "kept" folder.
    ExecutionContext first;
    first.selectedItemIDs = selected;
    first.analysis = analysisOf(all);
    first.isCancelled = [] { return false; };
    Cleaner::Outcome outcome;
    if (haveTree) {
        OwnSettings settings(workspace.path());
        // Without its own list in place the deletion would not protect the "kept" folder: it is not run.
        if (!settings.defaults().setValue(u"excludedPaths"_s, QStringList{root + u"/kept"_s}))
            check(false, u"never-touch list stored in the test's own settings"_s);
        else
            outcome = Cleaner::deleteItems(first.selectedItems(), DeletionMode::Permanent, first);
    }

    // Step 8: the tree and the outcome.
    check(!exists(root + u"/old"_s), u"selected 'old' folder removed"_s);
    check(exists(root + u"/new"_s), u"unselected 'new' folder untouched"_s);
    check(exists(root + u"/kept/d.bin"_s),
          u"'Never touch' folder preserved (%1)"_s.arg(keptScanned ? u"scanned but skipped"_s : u"not scanned"_s));
    check(linkMade && !existsNoFollow(root + u"/link"_s), u"symlink removed as a link"_s);
    check(exists(root + u"/kept"_s), u"symlink target not followed"_s);
    check(outcome.removed == 2 && outcome.freed >= 500'000 && outcome.freed <= 600'000,
          u"outcome: removed=%1 freed=%2"_s.arg(outcome.removed).arg(outcome.freed));
    const TaskResult firstResult = Cleaner::result(outcome, DeletionMode::Permanent, u"items"_s, first);
    check(firstResult.success && firstResult.filesProcessed == 2, u"result success with 2 processed"_s);

    // Step 9: a deletion whose cancellation query already answers true.
    auto flag = std::make_shared<MaintenanceEngine::CancelFlag>();
    const QList<CleanupItem> rest = Cleaner::scan({rootTarget(root, std::nullopt)});
    ExecutionContext second;
    second.analysis = analysisOf(rest);
    second.isCancelled = [flag] { return flag->value(); };
    flag->set();
    const Cleaner::Outcome cancelled = Cleaner::deleteItems(second.selectedItems(), DeletionMode::Permanent, second);
    check(cancelled.removed == 0, u"cancelled context removes nothing"_s);
    check(Cleaner::result(cancelled, DeletionMode::Permanent, u"items"_s, second).cancelled,
          u"cancelled result reported"_s);

    // Step 10: removal rules.
    struct RemovalCase {
        QString resolvedPath;
        QString originalName;
        bool allowed;
        QString name;
    };
    const RemovalCase removals[] = {
        {u"/var/log/system.log.0.gz"_s, u"system.log.0.gz"_s, true,
         u"policy: /var/log canonicalised to /private/var/log"_s},
        {u"/private/var/log/asl/2026.asl"_s, u"2026.asl"_s, true, u"policy: /private/var/log/asl allowed"_s},
        {u"/Users/x/Documents/a"_s, u"a"_s, false, u"policy: home folder refused"_s},
        {u"/Library/Preferences/SystemConfiguration/com.apple.Boot.plist"_s, u"com.apple.Boot.plist"_s, false,
         u"policy: protected name refused"_s},
        {u"/"_s, QString(), false, u"policy: root refused"_s},
    };
    for (const RemovalCase& c : removals)
        check(HelperPolicy::isRemovalAllowed(c.resolvedPath, c.originalName) == c.allowed, c.name);

    // Step 11: the command allow-list.
    struct CommandCase {
        QString executable;
        QStringList arguments;
        bool allowed;
        QString name;
    };
    const CommandCase commands[] = {
        {u"/usr/bin/tmutil"_s,
         {u"deletelocalsnapshots"_s, u"2026-09-04-120000"_s},
         true,
         u"policy: tmutil delete by date allowed"_s},
        {u"/usr/bin/tmutil"_s, {u"deletelocalsnapshots"_s, u"/"_s}, false, u"policy: tmutil bogus arg refused"_s},
        {u"/bin/rm"_s, {u"-rf"_s, u"/"_s}, false, u"policy: rm refused"_s},
        {u"/usr/sbin/ipconfig"_s, {u"set"_s, u"en1"_s, u"DHCP"_s}, true, u"policy: ipconfig set en1 DHCP allowed"_s},
        {u"/usr/sbin/ipconfig"_s,
         {u"set"_s, u"en1; rm -rf /"_s, u"DHCP"_s},
         false,
         u"policy: ipconfig injection refused"_s},
    };
    for (const CommandCase& c : commands)
        check(HelperPolicy::isAllowed(c.executable, c.arguments) == c.allowed, c.name);
}

} // namespace

bool testEngine(const Printer& print)
{
    QStringList failures;
    auto check = [&](bool ok, const QString& name) {
        print((ok ? u"PASS "_s : u"FAIL "_s) + name);
        if (!ok)
            failures.append(name);
    };

    // Anything that throws ends the checks as one more failed check; the workspace goes all the same and
    // the settings the deletion read were put back when their scope was left. The user's own settings
    // play no part: a settings file that cannot be read (named on standard error) stops no check.
    Workspace workspace;
    try {
        const QString temporary = StandardFolders::shared()->temporary();
        removeLeftoverWorkspaces(temporary);
        workspace = Workspace::create(temporary);
        runChecks(workspace, check);
    } catch (...) {
        check(false, u"engine self-test stopped: "_s + describe(std::current_exception()));
    }

    // Step 12: nothing is left behind.
    if (workspace.isValid())
        removeTree(workspace.path());

    if (failures.isEmpty())
        print(u"\nENGINE SELF-TEST PASSED"_s);
    else
        print(u"\nENGINE SELF-TEST FAILED: %1"_s.arg(failures.size()));
    return failures.isEmpty();
}

} // namespace quillar::SelfTest
