#include "selftest/EngineSelfTest.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QSet>

#include "core/cleaner/Cleaner.h"
#include "core/engine/MaintenanceEngine.h"
#include "core/model/ExecutionContext.h"
#include "platform/Defaults.h"
#include "platform/FileWalker.h"
#include "platform/StandardFolders.h"
#include "policy/HelperPolicy.h"
#include "selftest/NeverTouchOverride.h"

using namespace Qt::StringLiterals;

namespace quillar::SelfTest {

namespace {

constexpr qint64 kTenDaysSeconds = 864'000;

// A fresh folder of our own inside the per-user temporary folder; the tree's root lives below it, so
// no other user can predict or pre-create any path the test deletes. Empty when none could be made.
QString makeWorkspace()
{
    const QString temporary = StandardFolders::shared()->temporary();
    if (!temporary.startsWith(u'/'))
        return {};
    QByteArray templ = QFile::encodeName(temporary + u"/quillar-selftest-XXXXXX"_s);
    if (!::mkdtemp(templ.data()))
        return {};
    return QFile::decodeName(templ);
}

// Removes the item without ever following a link, inside it or at its end.
void removeTree(const QString& path)
{
    FileWalker::removeTree(path);
}

bool writeFile(const QString& path, qint64 size, char byte)
{
    QFile file(path);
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
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

bool existsNoFollow(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// Step 2: the tree every check runs on. Errors are ignored: what they break shows as failed checks.
void buildTree(const QString& root)
{
    for (const QString& folder : {u"/old"_s, u"/new"_s, u"/kept"_s})
        ::mkdir(QFile::encodeName(root + folder).constData(), 0700);
    writeFile(root + u"/old/a.bin"_s, 300'000, 0x01);
    writeFile(root + u"/old/b.bin"_s, 200'000, 0x02);
    writeFile(root + u"/new/c.bin"_s, 100'000, 0x03);
    writeFile(root + u"/kept/d.bin"_s, 100'000, 0x04);
    writeFile(root + u"/loose.txt"_s, 1'000, 0x05);
    ::symlink(QFile::encodeName(root + u"/kept"_s).constData(), QFile::encodeName(root + u"/link"_s).constData());
    const QDateTime tenDaysAgo = QDateTime::currentDateTime().addSecs(-kTenDaysSeconds);
    for (const QString& path : {u"/old"_s, u"/old/a.bin"_s, u"/old/b.bin"_s})
        setModified(root + path, tenDaysAgo);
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
        analysis.estimatedFiles += item.count;
        analysis.estimatedSize += item.size;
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

} // namespace

bool testEngine(const Printer& print)
{
    QStringList failures;
    auto check = [&](bool ok, const QString& name) {
        print((ok ? u"PASS "_s : u"FAIL "_s) + name);
        if (!ok)
            failures.append(name);
    };

    // Without a workspace of our own nothing is created or deleted; every check then fails.
    const QString workspace = makeWorkspace();
    const bool haveTree = !workspace.isEmpty();
    const QString root = haveTree ? workspace + u"/quillar-selftest"_s : u"/nonexistent/quillar-selftest"_s;
    if (haveTree) {
        removeTree(root);
        ::mkdir(QFile::encodeName(root).constData(), 0700);
        buildTree(root);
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
    {
        NeverTouchOverride override(*Defaults::shared(), {root + u"/kept"_s}, [workspace, haveTree] {
            if (haveTree) {
                removeTree(workspace);
            }
        });
        outcome = Cleaner::deleteItems(first.selectedItems(), DeletionMode::Permanent, first);
    }

    // Step 8: the tree and the outcome.
    check(!exists(root + u"/old"_s), u"selected 'old' folder removed"_s);
    check(exists(root + u"/new"_s), u"unselected 'new' folder untouched"_s);
    check(exists(root + u"/kept/d.bin"_s),
          u"'Never touch' folder preserved (%1)"_s.arg(keptScanned ? u"scanned but skipped"_s : u"not scanned"_s));
    check(!existsNoFollow(root + u"/link"_s), u"symlink removed as a link"_s);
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

    // Step 12: nothing is left behind.
    if (haveTree) {
        removeTree(workspace);
    }

    if (failures.isEmpty())
        print(u"\nENGINE SELF-TEST PASSED"_s);
    else
        print(u"\nENGINE SELF-TEST FAILED: %1"_s.arg(failures.size()));
    return failures.isEmpty();
}

} // namespace quillar::SelfTest
