#include "catalog/dev/NodeModulesScan.h"

#include <algorithm>

#include <QFileInfo>
#include <QSet>

#include "catalog/dev/DevTasks.h"
#include "catalog/dev/ProjectFolders.h"
#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/concurrency/Detached.h"
#include "core/settings/AppSettings.h"
#include "platform/FileWalker.h"
#include "platform/PathUtil.h"
#include "platform/Packages.h"
#include "platform/TrashFolders.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::DevTasks {

namespace {

// Folders below the project's own level that never hold a project worth listing: a found
// node_modules (its nested copies go with it), Git's data, the user's Library and the Trash.
bool isNeverEntered(QByteArrayView name)
{
    return name == "node_modules" || name == ".git" || name == "Library" || name == ".Trash";
}

CleanupItem itemFor(const QString& nodeModules)
{
    const QString project = nodeModules.left(nodeModules.lastIndexOf(u'/'));
    std::optional<QDateTime> lastActivity = Cleaner::modificationDate(project + u"/package.json"_s);
    if (!lastActivity)
        lastActivity = Cleaner::modificationDate(project);
    const Cleaner::Measurement size = Cleaner::measure(nodeModules);

    CleanupItem item;
    item.id = nodeModules;
    item.label = VisibleText::of(QStringView(project).mid(project.lastIndexOf(u'/') + 1));
    item.detail = PathUtil::abbreviate(project) + u" · last activity "_s + TB::formatDate(lastActivity);
    item.path = nodeModules;
    item.size = size.bytes;
    item.count = size.files;
    item.modified = lastActivity;
    return item;
}

} // namespace

QStringList findNodeModules(const QString& folder, const std::function<bool()>& cancelled)
{
    constexpr int kMaxLevel = 6;
    QStringList found;
    qint64 seen = 0;
    const TrashFolders::WalkGuard trash;
    FileWalker::WalkOptions options;
    // Entries below level 6 are never examined, so level-6 folders need not be opened at all.
    options.maxDepth = kMaxLevel;
    FileWalker::walk(
        ProjectFolders::walkablePath(folder),
        [&](const FileWalker::Entry& entry) {
            if (++seen % kNodeModulesCancelInterval == 0 && cancelled && cancelled())
                return FileWalker::Visit::Stop;
            const QByteArrayView name = entry.nameBytes();
            if (name == "node_modules") {
                found.append(folder + u'/' + entry.relativePath());
                return FileWalker::Visit::SkipChildren;
            }
            if (entry.type() != FileWalker::EntryType::Directory)
                return FileWalker::Visit::Continue;
            if (isNeverEntered(name) || trash.isTrash(entry) ||
                (name.contains('.') && Packages::isPackageName(entry.fileName())))
                return FileWalker::Visit::SkipChildren;
            return FileWalker::Visit::Continue;
        },
        options);
    return found;
}

QList<CleanupItem> scanNodeModules(const QStringList& roots)
{
    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    QList<CleanupItem> items;
    QSet<QString> walked;
    for (const QString& root : roots) {
        const QString folder = PathUtil::expand(root);
        const std::optional<QString> identity = ProjectFolders::folderIdentity(folder);
        // The same folder under a second name (a link, or a case-insensitive volume) would list
        // every node_modules twice.
        if (!identity || walked.contains(*identity))
            continue;
        walked.insert(*identity);
        for (const QString& path : findNodeModules(folder, [] { return isCancelled(); })) {
            // A project the user protects is not offered, whichever root it was found under.
            if (!snapshot.isProtected(path))
                items.append(itemFor(path));
        }
    }
    return items;
}

TaskAnalysis analyzeNodeModules()
{
    QList<CleanupItem> items = scanNodeModules(projectRoots());
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.size > b.size; });
    QStringList areas;
    for (const QString& root : projectRoots()) {
        if (ProjectFolders::folderIdentity(PathUtil::expand(root)))
            areas.append(root);
    }
    return TB::analysisOf(items, areas, {u"Regenerate with npm install / yarn / pnpm install."_s});
}

} // namespace quillar::DevTasks
