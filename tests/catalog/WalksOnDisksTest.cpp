#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "catalog/dev/GitRepos.h"
#include "catalog/dev/NodeModulesScan.h"
#include "catalog/maintenance/DsStoreScan.h"
#include "catalog/security/SecurityTasks.h"
#include "catalog/storage/StorageTasks.h"
#include "core/model/ExecutionContext.h"
#include "platform/Mounts.h"
#include "platform/PathUtil.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/FuseProbe.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

constexpr qint64 kBig = 64 * 1024;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Something for every walk to find: a large file, a working copy, a node_modules folder, a .DS_Store
// and a secret file, in a folder "old".
void plant(const QString& folder)
{
    writeFile(folder + u"/old/big.bin"_s, kBig);
    makeFolder(folder + u"/old/.git"_s);
    makeFolder(folder + u"/old/web/node_modules/left-pad"_s);
    writeContent(folder + u"/old/.DS_Store"_s, "x");
    writeContent(folder + u"/old/.env"_s, "KEY=1\n");
}

QString listed(QStringList paths, const QString& home)
{
    for (QString& path : paths) {
        path.replace(home, u"~"_s);
        path.replace(QString::number(::getuid()), u"<uid>"_s);
    }
    paths.sort();
    return paths.join(u", "_s);
}

QStringList pathsOf(const QList<CleanupItem>& items)
{
    QStringList paths;
    for (const CleanupItem& item : items)
        paths.append(item.path.value_or(QString()));
    return paths;
}

// The walks of the home folder and the project folders enter the disks mounted below them and skip the
// Trash at their tops, while they never look at a disk mounted elsewhere: only Empty Trash does.
TEST(WalksOnDisks, AWalkLooksAtNoOtherDiskAndSkipsTheTrashOfEachDiskItEnters)
{
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString home = PathUtil::home();
        const QString uid = QString::number(::getuid());
        const QString code = home + u"/code"_s; // a project folder that is a disk of its own
        const QString shared = code + u"/Shared"_s;
        for (const QString& top : {code, shared}) {
            QDir().mkpath(top);
            if (::mount("tmpfs", native(top).constData(), "tmpfs", 0, "mode=0755") != 0)
                return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
        }
        const QString outside = scratch + u"/outside"_s;
        QDir().mkpath(outside);
        const FuseProbe probe(outside);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        // The machine's local disks, as its mount table gives them.
        Mounts::setListForTesting(QList<Mounts::Mount>{{outside, u"ext4"_s}, {code, u"tmpfs"_s}, {shared, u"tmpfs"_s}});

        const QString ownTrash = code + u"/.Trash-"_s + uid;
        const QString sharedTrash = shared + u"/.Trash/"_s + uid;
        ::mkdir(native(shared + u"/.Trash"_s).constData(), 01777);
        ::chmod(native(shared + u"/.Trash"_s).constData(), 01777);
        for (const QString& trash : {ownTrash, sharedTrash}) {
            plant(trash + u"/files"_s);
            writeContent(trash + u"/info/old.trashinfo"_s, "[Trash Info]\nPath=old\n");
        }
        writeContent(ownTrash + u"/info/gone.txt.trashinfo"_s, "[Trash Info]\nPath=gone.txt\n");
        // Only the name of a disk's Trash, where no disk begins.
        plant(code + u"/Work/.Trash-"_s + uid + u"/files"_s);

        QStringList lines;
        AppSettings::Snapshot snapshot;
        snapshot.largeFileMinBytes = kBig;
        lines.append(
            u"large files: "_s +
            listed(pathsOf(StorageTasks::scanLargeFiles(home, StorageTasks::largeFileSkipNames(), snapshot)), home));
        lines.append(u"git: "_s + listed(DevTasks::findRepos({u"~/code"_s, u"~/code/Work"_s}), home));
        lines.append(u"node_modules: "_s + listed(DevTasks::findNodeModules(code), home));
        lines.append(u".DS_Store: "_s + listed(pathsOf(MaintenanceTasks::scanDsStore(home)), home));
        lines.append(u"credentials: "_s + listed(SecurityTasks::findEnvFiles(), home));
        lines.append(u"looked at the other disk: "_s + QString::number(probe.requests()));

        const TaskAnalysis analysis = StorageTasks::trash().analyze();
        QStringList items;
        for (const CleanupItem& item : analysis.items)
            items.append(item.detail.value_or(QString()) + u": "_s + item.path.value_or(QString()));
        lines.append(u"Empty Trash lists: "_s + listed(items, home));
        lines.append(u"Empty Trash looked at the other disk: "_s + (probe.requests() > 0 ? u"yes"_s : u"no"_s));
        ExecutionContext context;
        context.analysis = analysis;
        const TaskResult emptied = StorageTasks::trash().execute(context);
        lines.append(u"emptied: "_s + QString::number(emptied.filesProcessed) + u", "_s + emptied.log.last());
        lines.append(u"records left: "_s + listed(QDir(ownTrash + u"/info"_s).entryList(QDir::Files) +
                                                      QDir(sharedTrash + u"/info"_s).entryList(QDir::Files),
                                                  home));
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(),
              "large files: ~/code/Work/.Trash-<uid>/files/old/big.bin\n"
              "git: ~/code/Work/.Trash-<uid>/files/old\n"
              "node_modules: ~/code/Work/.Trash-<uid>/files/old/web/node_modules\n"
              ".DS_Store: ~/code/Work/.Trash-<uid>/files/old/.DS_Store\n"
              "credentials: ~/code/Work/.Trash-<uid>/files/old/.env (readable by others)\n"
              "looked at the other disk: 0\n"
              "Empty Trash lists: Trash on Shared: ~/code/Shared/.Trash/<uid>/files/old, Trash on code: "
              "~/code/.Trash-<uid>/files/old\n"
              "Empty Trash looked at the other disk: yes\n"
              "emptied: 2, Cleared 1 restore record(s) of items already gone\n"
              "records left: ");
}

} // namespace
