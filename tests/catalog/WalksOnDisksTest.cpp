/*
 * Checks how the file walks, the measures, Empty Trash, the move to the Trash and the catalogue's
 * analyses and runs behave at disk borders. Local tmpfs disks mounted in the home are walked. A
 * Trash is used only when it is neither a link nor writable by others. A FUSE probe disk, standing
 * for a disk that may not answer, is named but gets no requests. Each test builds its disks inside
 * runWithOwnMounts, gives Mounts the machine's disks for the test, and runs the code under test.
 * The text it returns is compared whole with the expected one after scratch, home and uid parts
 * are masked. Any mount or probe the machine refuses turns into a skip.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "catalog/dev/GitRepos.h"
#include "catalog/dev/NodeModulesScan.h"
#include "catalog/maintenance/DsStoreScan.h"
#include "catalog/security/SecurityTasks.h"
#include "catalog/TaskDefinitions.h"
#include "catalog/storage/StorageTasks.h"
#include "core/cleaner/Cleaner.h"
#include "core/model/ExecutionContext.h"
#include "platform/Mounts.h"
#include "platform/ApplicationRegistry.h"
#include "platform/FileWalker.h"
#include "platform/FileWalkerParallel.h"
#include "platform/PathUtil.h"
#include "platform/RunningApplications.h"
#include "platform/fake/FakeRunningApplications.h"
#include "platform/linux/ApplicationRegistryLinux.h"
#include "platform/linux/TrashLinux.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/FuseProbe.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Serves both as the large-file threshold and as the size of the files planted to pass it. A file
// of exactly kBig is expected among the large files.
constexpr qint64 kBig = 64 * 1024;

// Gives a path as the bytes that the POSIX calls below take, in the file-name encoding QFile uses.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Something for every walk to find: a large file, a working copy, a node_modules folder, a .DS_Store
// and a secret file, in a folder "old".
void plant(const QString& folder)
{
    // Each of the five paths is what one scan looks for: large files, git, node_modules, .DS_Store
    // and credentials. A scan that entered the folder shows up as one path under its old/.
    writeFile(folder + u"/old/big.bin"_s, kBig);
    makeFolder(folder + u"/old/.git"_s);
    makeFolder(folder + u"/old/web/node_modules/left-pad"_s);
    writeContent(folder + u"/old/.DS_Store"_s, "x");
    writeContent(folder + u"/old/.env"_s, "KEY=1\n");
}

// The list is taken by value, so the caller's list stays as it was. The home becomes ~, the
// numeric uid becomes <uid>, and the result is sorted, so walk order and the user running the test
// do not change the text.
QString listed(QStringList paths, const QString& home)
{
    for (QString& path : paths) {
        path.replace(home, u"~"_s);
        path.replace(QString::number(::getuid()), u"<uid>"_s);
    }
    paths.sort();
    return paths.join(u", "_s);
}

// An item with no path gives an empty string, so the list keeps one entry per item.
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
    // Every mount and probe made in this lambda lives inside runWithOwnMounts; only the returned
    // bytes leave it.
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString home = PathUtil::home();
        const QString uid = QString::number(::getuid());
        const QString code = home + u"/code"_s; // a project folder that is a disk of its own
        const QString shared = code + u"/Shared"_s;
        // code and code/Shared are each their own tmpfs, so Shared is a disk mounted inside a disk
        // that is itself below the home.
        for (const QString& top : {code, shared}) {
            QDir().mkpath(top);
            // A refused mount skips the test and names the errno.
            if (::mount("tmpfs", native(top).constData(), "tmpfs", 0, "mode=0755") != 0)
                return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
        }
        const QString outside = scratch + u"/outside"_s;
        QDir().mkpath(outside);
        // The probe disk is in the scratch folder, outside the home. No walk of the home reaches
        // it, so its request count shows whether any walk strayed onto another disk.
        const FuseProbe probe(outside);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        // The machine's local disks, as its mount table gives them.
        Mounts::setListForTesting(QList<Mounts::Mount>{{outside, u"ext4"_s}, {code, u"tmpfs"_s}, {shared, u"tmpfs"_s}});

        // code's Trash takes the .Trash-<uid> form and Shared's the .Trash/<uid> form, so both
        // kinds of Trash at a disk's top are covered.
        const QString ownTrash = code + u"/.Trash-"_s + uid;
        const QString sharedTrash = shared + u"/.Trash/"_s + uid;
        ::mkdir(native(shared + u"/.Trash"_s).constData(), 01777);
        ::chmod(native(shared + u"/.Trash"_s).constData(), 01777);
        // Each Trash gets the planted files and a record for old, so a walk that entered either
        // would list paths below it.
        for (const QString& trash : {ownTrash, sharedTrash}) {
            plant(trash + u"/files"_s);
            writeContent(trash + u"/info/old.trashinfo"_s, "[Trash Info]\nPath=old\n");
        }
        // This record has no entry in files/ and is dated ten minutes back. The expected log says
        // Empty Trash cleared one such record of an item already gone.
        writeContent(ownTrash + u"/info/gone.txt.trashinfo"_s, "[Trash Info]\nPath=gone.txt\n");
        // Only the record is aged; the planted files keep their own times.
        setModified(ownTrash + u"/info/gone.txt.trashinfo"_s, QDateTime::currentDateTime().addSecs(-600));
        // Only the name of a disk's Trash, where no disk begins.
        plant(code + u"/Work/.Trash-"_s + uid + u"/files"_s);

        QStringList lines;
        // Only the large-file threshold is set on the snapshot; the kBig files pass it.
        AppSettings::Snapshot snapshot;
        snapshot.largeFileMinBytes = kBig;
        lines.append(
            u"large files: "_s +
            listed(pathsOf(StorageTasks::scanLargeFiles(home, StorageTasks::largeFileSkipNames(), snapshot)), home));
        // findRepos takes folders in ~ form. ~/code/Work is named too, so the folder that only has
        // a Trash's name is searched directly as well as from ~/code.
        lines.append(u"git: "_s + listed(DevTasks::findRepos({u"~/code"_s, u"~/code/Work"_s}), home));
        lines.append(u"node_modules: "_s + listed(DevTasks::findNodeModules(code), home));
        lines.append(u".DS_Store: "_s + listed(pathsOf(MaintenanceTasks::scanDsStore(home)), home));
        lines.append(u"credentials: "_s + listed(SecurityTasks::findEnvFiles(), home));
        // Read before Empty Trash runs, so the zero belongs to the walks alone.
        lines.append(u"looked at the other disk: "_s + QString::number(probe.requests()));

        // Empty Trash is the one step expected to look at the outside disk. The line below records
        // only whether it did, not how often.
        const TaskAnalysis analysis = StorageTasks::trash().analyze();
        QStringList items;
        for (const CleanupItem& item : analysis.items)
            items.append(item.detail.value_or(QString()) + u": "_s + item.path.value_or(QString()));
        lines.append(u"Empty Trash lists: "_s + listed(items, home));
        lines.append(u"Empty Trash looked at the other disk: "_s + (probe.requests() > 0 ? u"yes"_s : u"no"_s));
        ExecutionContext context;
        context.analysis = analysis;
        // The run works on the analysis handed in through context.analysis. The expected 2 are the
        // two old folders, one in each Trash.
        const TaskResult emptied = StorageTasks::trash().execute(context);
        // log.last() is the closing line of the run; here it reports the one gone record cleared.
        lines.append(u"emptied: "_s + QString::number(emptied.filesProcessed) + u", "_s + emptied.log.last());
        // Both info folders are expected to be empty afterwards: the two old records and the gone
        // one are all removed.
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

// A Trash on a disk anyone may have prepared: Empty Trash removes nothing outside a Trash's own files/
// and info/, whatever link stands in them or is swapped in after the listing, and neither lists nor moves
// into a Trash that other users can write to.
TEST(WalksOnDisks, EmptyTrashRemovesNothingOutsideATrashAndUsesNoTrashOthersCanWrite)
{
    // Each case below is a tmpfs of its own, so the Trash at its top belongs to that disk and to
    // no other case.
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString uid = QString::number(::getuid());
        const QString outside = scratch + u"/outside"_s; // the user's own files, on no disk of the test
        // Writes a restore record naming the item into the given Trash's info/.
        const auto record = [](const QString& trash, const QString& name) {
            writeContent(trash + u"/info/"_s + name + u".trashinfo"_s, "[Trash Info]\nPath=" + name.toUtf8() + '\n');
        };
        // Each disk is named after its case, and its prepare step bends one thing about an
        // otherwise proper Trash.
        struct Disk {
            QString name;
            std::function<bool(const QString& trash)> prepare; // false: this machine cannot make the case
        };
        const QList<Disk> disks = {
            {u"files-link"_s,
             [&](const QString& trash) {
                 // files/ is replaced by a link into the user's Documents, with a record for a
                 // file there. Following the link would remove thesis.odt, which the expected
                 // outside listing still holds.
                 writeFile(outside + u"/Documents/thesis.odt"_s, 4096);
                 ::rmdir(native(trash + u"/files"_s).constData());
                 makeSymlink(outside + u"/Documents"_s, trash + u"/files"_s);
                 record(trash, u"thesis.odt"_s);
                 return true;
             }},
            {u"info-link"_s,
             [&](const QString& trash) {
                 // info/ becomes a link to a folder of the user's, holding a file named like
                 // notes.txt's record. Clearing records through it would remove the user's file.
                 writeFile(trash + u"/files/notes.txt"_s, 4096);
                 writeContent(outside + u"/Records/notes.txt.trashinfo"_s, "the user's own file");
                 ::rmdir(native(trash + u"/info"_s).constData());
                 makeSymlink(outside + u"/Records"_s, trash + u"/info"_s);
                 return true;
             }},
            {u"link-entries"_s,
             [&](const QString& trash) {
                 // Entries of files/ that are themselves links, one to a file and one to a folder
                 // outside. Both are expected to be removed as links, while target.txt and
                 // Folder/inside.txt remain.
                 writeFile(outside + u"/target.txt"_s, 4096);
                 writeFile(outside + u"/Folder/inside.txt"_s, 4096);
                 makeSymlink(outside + u"/target.txt"_s, trash + u"/files/to-file"_s);
                 makeSymlink(outside + u"/Folder"_s, trash + u"/files/to-folder"_s);
                 record(trash, u"to-file"_s);
                 record(trash, u"to-folder"_s);
                 return true;
             }},
            {u"open"_s,
             [&](const QString& trash) {
                 writeFile(trash + u"/files/open.bin"_s, 4096);
                 // The Trash folder is made writable by all. A failing chmod gives false and skips
                 // the test.
                 return ::chmod(native(trash).constData(), 0777) == 0;
             }},
            {u"group"_s,
             [&](const QString& trash) {
                 writeFile(trash + u"/files/group.bin"_s, 4096);
                 // files/ is given to another group with group write. Where chown refuses that
                 // group, prepare gives false and the test is skipped.
                 return ::chown(native(trash + u"/files"_s).constData(), ::getuid(), ::getgid() + 1) == 0 &&
                        ::chmod(native(trash + u"/files"_s).constData(), 0770) == 0;
             }},
            {u"swapped"_s,
             [&](const QString& trash) {
                 // An ordinary Trash with a record. Its files/ is swapped for a link only after
                 // the listing, and Swapped/thesis.odt outside is what following that link would
                 // remove.
                 writeFile(trash + u"/files/thesis.odt"_s, 4096);
                 record(trash, u"thesis.odt"_s);
                 writeFile(outside + u"/Swapped/thesis.odt"_s, 4096);
                 return true;
             }},
        };
        QList<Mounts::Mount> mounts;
        for (const Disk& disk : disks) {
            // Each disk is a tmpfs at a folder named after its case in the scratch folder.
            const QString top = scratch + u'/' + disk.name;
            QDir().mkpath(top);
            if (::mount("tmpfs", native(top).constData(), "tmpfs", 0, "mode=0755") != 0)
                return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
            const QString trash = top + u"/.Trash-"_s + uid;
            makeFolder(trash + u"/files"_s);
            makeFolder(trash + u"/info"_s);
            // The Trash and its files/ and info/ are set to 0700 before prepare runs, so only the
            // one thing prepare bends can make the Trash unusable.
            for (const QString& folder : {trash, trash + u"/files"_s, trash + u"/info"_s})
                ::chmod(native(folder).constData(), 0700);
            if (!disk.prepare(trash))
                return "skip: cannot give a folder to another group (" + QByteArray(strerrorname_np(errno)) + ")";
            // A disk enters the list only once its mount and its case were both made.
            mounts.append({top, u"tmpfs"_s});
        }
        // Only these tmpfs disks are the machine's disks for this test, so Empty Trash looks at
        // these six Trashes.
        Mounts::setListForTesting(mounts);
        // The scratch path is masked first and the uid after it, wherever the uid appears in the
        // text.
        const auto relative = [&](QString text) {
            return text.replace(scratch, u"<scratch>"_s).replace(uid, u"<uid>"_s);
        };

        QStringList lines;
        const TaskAnalysis analysis = StorageTasks::trash().analyze();
        QStringList items;
        for (const CleanupItem& item : analysis.items) {
            // Only items under the scratch folder are kept, so the listing covers the six test
            // disks alone.
            if (item.path && item.path->startsWith(scratch + u'/'))
                items.append(item.detail.value_or(QString()) + u": "_s + relative(*item.path));
        }
        items.sort();
        lines.append(u"listed: "_s + items.join(u", "_s));

        // Between the listing and the run, files/ of a listed Trash becomes a link to the user's files.
        const QString swapped = scratch + u"/swapped/.Trash-"_s + uid;
        // files/ is renamed, not removed, so the real thesis.odt survives under old/ and the link
        // can take the name files.
        if (::rename(native(swapped + u"/files"_s).constData(), native(swapped + u"/old"_s).constData()) != 0)
            return "rename failed";
        makeSymlink(outside + u"/Swapped"_s, swapped + u"/files"_s);

        ExecutionContext context;
        context.analysis = analysis;
        const TaskResult emptied = StorageTasks::trash().execute(context);
        QStringList log; // in no particular order: a folder lists its entries in an order of its own
        for (const QString& line : emptied.log) {
            if (line.contains(scratch))
                log.append(relative(line).replace(QRegularExpression(u"^(Removed: .*) \\([^()]*\\)$"_s), u"\\1"_s));
        }
        log.sort();
        lines.append(log);

        QStringList kept;
        // Every file under outside is listed by its relative path; all five that the cases put
        // there are expected to remain.
        FileWalker::walk(outside, [&](const FileWalker::Entry& entry) {
            if (entry.type() != FileWalker::EntryType::Directory)
                kept.append(entry.relativePath());
            return FileWalker::Visit::Continue;
        });
        kept.sort();
        lines.append(u"outside: "_s + kept.join(u", "_s));
        // The two records on link-entries are expected to be gone once the links they describe
        // were removed.
        lines.append(
            u"records on link-entries: "_s +
            QDir(scratch + u"/link-entries/.Trash-"_s + uid + u"/info"_s).entryList(QDir::Files).join(u", "_s));

        // The open and group disks carry a Trash that others can write to. Moving an item on
        // either is expected to fail with that reason, and existsNoFollow gives 1 because the item
        // stays in place.
        for (const QString& disk : {u"open"_s, u"group"_s}) {
            const QString item = scratch + u'/' + disk + u"/item.txt"_s;
            writeContent(item, "precious");
            const Trash::Result moved = TrashLinux().moveToTrash(item);
            lines.append(u"move on "_s + disk + u": "_s + (moved.ok ? u"moved"_s : relative(moved.message)) +
                         u", in place "_s + QString::number(existsNoFollow(item)));
        }
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(),
              "listed: Trash on link-entries: <scratch>/link-entries/.Trash-<uid>/files/to-file, "
              "Trash on link-entries: <scratch>/link-entries/.Trash-<uid>/files/to-folder, "
              "Trash on swapped: <scratch>/swapped/.Trash-<uid>/files/thesis.odt\n"
              "Failed: <scratch>/swapped/.Trash-<uid>/files/thesis.odt — the Trash cannot be used "
              "(<scratch>/swapped/.Trash-<uid>/files: a link)\n"
              "Left out: Trash on files-link is not emptied: the Trash cannot be used "
              "(<scratch>/files-link/.Trash-<uid>/files: a link)\n"
              "Left out: Trash on group is not emptied: the Trash cannot be used (<scratch>/group/.Trash-<uid>/files: "
              "other users can write to it)\n"
              "Left out: Trash on info-link is not emptied: the Trash cannot be used "
              "(<scratch>/info-link/.Trash-<uid>/info: a link)\n"
              "Left out: Trash on open is not emptied: the Trash cannot be used (<scratch>/open/.Trash-<uid>: other "
              "users can write to it)\n"
              "Left out: Trash on swapped is not emptied: the Trash cannot be used "
              "(<scratch>/swapped/.Trash-<uid>/files: a link)\n"
              "Removed: <scratch>/link-entries/.Trash-<uid>/files/to-file\n"
              "Removed: <scratch>/link-entries/.Trash-<uid>/files/to-folder\n"
              "outside: Documents/thesis.odt, Folder/inside.txt, Records/notes.txt.trashinfo, Swapped/thesis.odt, "
              "target.txt\n"
              "records on link-entries: \n"
              "move on open: no Trash can be used on its disk (<scratch>/open/.Trash-<uid>: other users can write to "
              "it), and it is never copied to another disk, in place 1\n"
              "move on group: no Trash can be used on its disk (<scratch>/group/.Trash-<uid>/files: other users can "
              "write to it), and it is never copied to another disk, in place 1");
}

// A disk that may not answer, mounted in the home, in Downloads or in Caches, or reached by a link from
// Downloads or Caches: no storage, maintenance, development or security analysis, nor --analyze-all, asks
// it anything, and each analysis that met it names it once. A local disk mounted in the home is still
// walked, and an item's size counts its own disk only.
TEST(WalksOnDisks, NoWalkAsksADiskThatMayNotAnswerAndASizeKeepsToItsDisk)
{
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString home = PathUtil::home();
        // 400 days back, so the age probes treat the download, the cache and the links as old.
        const QDateTime old = QDateTime::currentDateTime().addDays(-400);
        // Something for every walk to find, and old downloads and caches for the age probes.
        plant(home + u"/code"_s);
        // One kBig download that is old enough for the downloads probe and big enough for the
        // large-file scan.
        writeFile(home + u"/Downloads/setup.bin"_s, kBig);
        setModified(home + u"/Downloads/setup.bin"_s, old);
        // A 2 MiB cache file, old enough for the caches probe.
        writeFile(home + u"/Library/Caches/com.example.Editor/Cache.db"_s, 2 * 1024 * 1024);
        setModified(home + u"/Library/Caches/com.example.Editor/Cache.db"_s, old);

        // Each place gives the text shown for it, the folder the probe is mounted on, and, where
        // set, the link that leads to that folder.
        struct Place {
            QString shown;
            QString mountAt;
            QString linkAt; // empty: the disk is mounted at the place itself
        };
        // The first three mount the probe disk inside the home, Downloads or Caches. The last two
        // mount it in the scratch folder and reach it through a link from Downloads or Caches.
        const QList<Place> places = {
            {u"~/remote"_s, home + u"/remote"_s, {}},
            {u"~/Downloads/remote"_s, home + u"/Downloads/remote"_s, {}},
            {u"~/Library/Caches/remote"_s, home + u"/Library/Caches/remote"_s, {}},
            {u"~/Downloads/share"_s, scratch + u"/share"_s, home + u"/Downloads/share"_s},
            {u"~/Library/Caches/netcache"_s, scratch + u"/netcache"_s, home + u"/Library/Caches/netcache"_s},
        };
        // One probe per place, each held in a unique_ptr so all of them live until the lambda
        // returns and requests() can read them together.
        std::vector<std::unique_ptr<FuseProbe>> probes;
        for (const Place& place : places) {
            QDir().mkpath(place.mountAt);
            probes.push_back(std::make_unique<FuseProbe>(place.mountAt));
            if (!probes.back()->failure().isEmpty())
                return "skip: " + probes.back()->failure();
            // An old link, so that the age probes judge it rather than pass it over as too new.
            if (!place.linkAt.isEmpty()) {
                // The link points at cache inside the mount, so the expected warning names
                // <scratch>/share/cache or <scratch>/netcache/cache as its target.
                makeSymlink(place.mountAt + u"/cache"_s, place.linkAt);
                setModified(place.linkAt, old);
            }
        }
        const QString data = home + u"/data"_s; // a second local drive
        // data is a tmpfs below the home: a local disk that the large-file scan is expected to
        // walk.
        QDir().mkpath(data);
        if (::mount("tmpfs", native(data).constData(), "tmpfs", 0, "mode=0755") != 0)
            return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
        writeFile(data + u"/big.bin"_s, kBig);
        // The list of local disks for the test holds the data tmpfs alone.
        Mounts::setListForTesting(QList<Mounts::Mount>{{data, u"tmpfs"_s}});
        // Gives each probe's request count after its shown name, in the order of places, so one
        // line shows which place, if any, was asked.
        const auto requests = [&] {
            QStringList counts;
            for (size_t i = 0; i < probes.size(); ++i)
                counts.append(places[qsizetype(i)].shown + u" "_s + QString::number(probes[i]->requests()));
            return counts.join(u", "_s);
        };

        QStringList lines;
        const QList<TaskCategory> walked = {TaskCategory::Storage, TaskCategory::Maintenance,
                                            TaskCategory::DevEnvironment, TaskCategory::Security};
        // Every catalogue task in the four walking categories that has an analyze is run once; a
        // task without one is passed over.
        for (const MaintenanceTask& task : TaskDefinitions::all()) {
            if (!walked.contains(task.category) || !task.analyze)
                continue;
            QStringList named;
            for (const QString& warning : task.analyze().warnings) {
                // Only the not-searched warnings are kept, with the scratch path masked. A task
                // whose analysis names nothing adds no line.
                if (warning.contains(u" — not searched: "_s))
                    named.append(QString(warning).replace(scratch, u"<scratch>"_s));
            }
            named.sort(); // the threads of a walk meet the disks in no fixed order
            if (!named.isEmpty())
                lines.append(task.id + u": "_s + named.join(u" | "_s));
        }
        lines.append(u"analyses asked: "_s + requests());

        AppSettings::Snapshot snapshot;
        snapshot.largeFileMinBytes = kBig;
        // code and Library are the skip names here, so the planted code folder and the caches stay
        // out. The expected list is the old download and the file on the data tmpfs.
        lines.append(u"large files: "_s +
                     listed(pathsOf(StorageTasks::scanLargeFiles(home, {u"code"_s, u"Library"_s}, snapshot)), home));

        // The built application is started with --analyze-all and the offscreen platform, with the
        // home as its working folder. Its path comes from QUILLAR_BUILD_DIR.
        QProcess quillar;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        quillar.setProcessEnvironment(environment);
        quillar.setWorkingDirectory(home);
        quillar.start(qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app/Contents/MacOS/Quillar"_s,
                      {u"--analyze-all"_s});
        // The run gets up to 240 seconds. One that does not finish is killed and waited on, and
        // the line then says "no".
        const bool finished = quillar.waitForFinished(240'000);
        if (!finished) {
            quillar.kill();
            quillar.waitForFinished();
        }
        lines.append(u"--analyze-all finished: "_s + (finished ? u"yes"_s : u"no"_s) + u", exit code "_s +
                     QString::number(quillar.exitCode()));
        // The counts after --analyze-all are expected to stay zero for every place, as they were
        // after the analyses run in this process.
        lines.append(u"after --analyze-all: "_s + requests());

        // An item holding a photo disk and a bind mount of the documents counts its own file alone.
        const QString item = home + u"/Downloads/oldproject"_s;
        // The item holds one file of its own, then a tmpfs mounted at image with three photos and
        // a bind mount of Documents at docs. Only the file is its own.
        writeFile(item + u"/setup.bin"_s, kBig);
        writeFile(home + u"/Documents/thesis.odt"_s, kBig);
        for (const QString& folder : {item + u"/image"_s, item + u"/docs"_s})
            QDir().mkpath(folder);
        // A refused mount, tmpfs or bind, skips the test with the errno.
        if (::mount("tmpfs", native(item + u"/image"_s).constData(), "tmpfs", 0, "mode=0755") != 0 ||
            ::mount(native(home + u"/Documents"_s).constData(), native(item + u"/docs"_s).constData(), nullptr, MS_BIND,
                    nullptr) != 0)
            return "skip: cannot mount inside an item (" + QByteArray(strerrorname_np(errno)) + ")";
        for (const QString& photo : {u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s})
            writeFile(item + u"/image/"_s + photo, kBig);
        // The allocated bytes of the item's own file. sizeLine shows a total equal to it as "its
        // own file" and any other total as a number of bytes.
        const qint64 own = allocatedBytes(item + u"/setup.bin"_s);
        const auto sizeLine = [&](const QString& how, qint64 bytes, qint64 files) {
            return how + u": "_s + (bytes == own ? u"its own file"_s : QString::number(bytes) + u" bytes"_s) + u", "_s +
                   QString::number(files) + u" file(s)"_s;
        };
        // The same item is measured three ways: alone, on two threads and by the cleaner. Each is
        // expected to find 1 file and only its own bytes.
        const FileWalker::Measurement alone = FileWalker::measure(item);
        lines.append(sizeLine(u"measure"_s, alone.bytes, alone.files));
        const FileWalker::Measurement shared = FileWalker::measureParallel(item, 2);
        lines.append(sizeLine(u"measure on two threads"_s, shared.bytes, shared.files));
        const Cleaner::Measurement cleaner = Cleaner::measure(item);
        lines.append(sizeLine(u"the cleaner's measure"_s, cleaner.bytes, cleaner.files));
        QStringList leftOut;
        // Each left-out mount point is shown relative to the item, by cutting the item's path and
        // the slash after it; docs and image are expected.
        for (const Mounts::Point& point : alone.leftOut)
            leftOut.append(point.mountPoint.mid(item.size() + 1));
        leftOut.sort();
        lines.append(u"left out of the size: "_s + leftOut.join(u", "_s));
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(),
              "storage.userCaches: ~/Library/Caches/netcache — not searched: a link to <scratch>/netcache/cache on a "
              "network or FUSE disk (fuse.quillar-probe), which may not answer | ~/Library/Caches/remote — not "
              "searched: a network or FUSE disk (fuse.quillar-probe), which may not answer\n"
              "storage.oldDownloads: ~/Downloads/remote — not searched: a network or FUSE disk (fuse.quillar-probe), "
              "which may not answer | ~/Downloads/share — not searched: a link to <scratch>/share/cache on a network "
              "or FUSE disk (fuse.quillar-probe), which may not answer\n"
              "storage.largeFiles: ~/Downloads/remote — not searched: a network or FUSE disk (fuse.quillar-probe), "
              "which may not answer | ~/remote — not searched: a network or FUSE disk (fuse.quillar-probe), which "
              "may not answer\n"
              "maint.dsStore: ~/Downloads/remote — not searched: a network or FUSE disk (fuse.quillar-probe), which "
              "may not answer | ~/remote — not searched: a network or FUSE disk (fuse.quillar-probe), which may not "
              "answer\n"
              "analyses asked: ~/remote 0, ~/Downloads/remote 0, ~/Library/Caches/remote 0, ~/Downloads/share 0, "
              "~/Library/Caches/netcache 0\n"
              "large files: ~/Downloads/setup.bin, ~/data/big.bin\n"
              "--analyze-all finished: yes, exit code 0\n"
              "after --analyze-all: ~/remote 0, ~/Downloads/remote 0, ~/Library/Caches/remote 0, ~/Downloads/share 0, "
              "~/Library/Caches/netcache 0\n"
              "measure: its own file, 1 file(s)\n"
              "measure on two threads: its own file, 1 file(s)\n"
              "the cleaner's measure: its own file, 1 file(s)\n"
              "left out of the size: docs, image");
}

// A working copy that holds a disk that may not answer is left out of the Git report and that disk named once
// and counted in the heading: git would wait on it beyond any time-out. The other working copies are still
// asked.
TEST(WalksOnDisks, TheGitReportLeavesOutAWorkingCopyThatHoldsADiskThatMayNotAnswer)
{
    const auto answer = runWithOwnMounts([](const QString&) -> QByteArray {
        // The projects folder lies below the home, where the git task is expected to search.
        const QString projects = PathUtil::home() + u"/Projects"_s;
        for (const QString& name : {u"app"_s, u"media"_s}) {
            QDir().mkpath(projects + u'/' + name);
            // Two real repositories; if git init fails the test skips.
            if (QProcess::execute(u"git"_s, {u"init"_s, u"-q"_s, projects + u'/' + name}) != 0)
                return "skip: git init failed";
        }
        // The probe is mounted inside the media working copy, so that copy holds the disk and app
        // does not.
        QDir().mkpath(projects + u"/media/remote"_s);
        const FuseProbe probe(projects + u"/media/remote"_s);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();

        const TaskAnalysis analysis = TaskDefinitions::task(u"dev.gitRepos"_s)->analyze();
        QStringList named;
        for (const QString& warning : analysis.warnings) {
            if (warning.contains(u" — not searched: "_s))
                named.append(warning);
        }
        // Returns the report, the not-searched warnings and the disk's request count, one per
        // line. The report is expected to keep app alone and count 1 place not searched.
        return (u"report: "_s + analysis.report.value_or(QString()) + u"\nwarnings: "_s + named.join(u" | "_s) +
                u"\nrequests to the disk: "_s + QString::number(probe.requests()))
            .toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(),
              "report: 1 repositories scanned, 0 clean, 1 need attention, 1 place not searched:\n"
              "~/Projects/app — no remote\n"
              "warnings: ~/Projects/media/remote — not searched: a network or FUSE disk (fuse.quillar-probe), which "
              "may not answer\n"
              "requests to the disk: 0");
}

// A disk that may not answer, mounted on an entry of a Trash's files/: Empty Trash names it, lists and
// empties the rest, keeps the entry's record, and never asks that disk anything.
TEST(WalksOnDisks, EmptyTrashNamesADiskMountedInATrashAndNeverLooksAtIt)
{
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        ::setenv("XDG_DATA_HOME", native(scratch + u"/data"_s).constData(), 1);
        // With XDG_DATA_HOME pointed into the scratch folder, the home Trash is
        // <scratch>/data/Trash.
        const QString trash = scratch + u"/data/Trash"_s;
        const QDateTime old = QDateTime::currentDateTime().addSecs(-600);
        writeFile(trash + u"/files/kept.bin"_s, kBig);
        makeFolder(trash + u"/files/remote"_s);
        // Both entries get records dated ten minutes back.
        for (const QString& name : {u"kept.bin"_s, u"remote"_s}) {
            writeContent(trash + u"/info/"_s + name + u".trashinfo"_s, "[Trash Info]\nPath=/" + name.toUtf8() + '\n');
            setModified(trash + u"/info/"_s + name + u".trashinfo"_s, old);
        }
        // 0700 on the Trash and its two folders, so no other reason makes the Trash unusable.
        for (const QString& folder : {trash, trash + u"/files"_s, trash + u"/info"_s})
            ::chmod(native(folder).constData(), 0700);
        // The probe is mounted on the remote entry of files/, after its record was written.
        const FuseProbe probe(trash + u"/files/remote"_s);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        // With no disk listed, the expected listing holds only the home Trash's kept.bin.
        Mounts::setListForTesting(QList<Mounts::Mount>{});

        QStringList lines;
        const TaskAnalysis analysis = StorageTasks::trash().analyze();
        QStringList items;
        for (const CleanupItem& item : analysis.items)
            items.append(item.path.value_or(QString()));
        lines.append(u"listed: "_s + items.join(u", "_s));
        // The first warning is "This cannot be undone."; the second names the mounted entry.
        lines.append(u"warnings: "_s + analysis.warnings.join(u" | "_s));
        ExecutionContext context;
        context.analysis = analysis;
        const TaskResult emptied = StorageTasks::trash().execute(context);
        // details is cut at its first "(", leaving "Removed 1 trashed items ", with the space
        // kept.
        lines.append(u"emptied: "_s + emptied.details.left(emptied.details.indexOf(u'(')));
        // remote's record is expected to stay because its entry was not emptied; kept.bin's is
        // gone.
        lines.append(u"records: "_s + QDir(trash + u"/info"_s).entryList(QDir::Files).join(u", "_s));
        lines.append(u"requests to the disk: "_s + QString::number(probe.requests()));
        return lines.join(u'\n').replace(scratch, u"<scratch>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(),
              "listed: <scratch>/data/Trash/files/kept.bin\n"
              "warnings: This cannot be undone. | Trash: <scratch>/data/Trash/files/remote is not emptied: a network "
              "or FUSE disk (fuse.quillar-probe) is mounted there, which may not answer\n"
              "emptied: Removed 1 trashed items \n"
              "records: remote.trashinfo\n"
              "requests to the disk: 0");
}

// A folder that a task opens is itself a disk that may not answer: a cache folder, the documents, the home
// Trash or its files/, a name the move to the Trash would take, an item's folder mounted since the
// analysis. Every analysis, Empty Trash, the move and the removal end, name the place, and never ask the
// disk anything.
TEST(WalksOnDisks, NoTaskAsksAFolderThatIsItselfADiskThatMayNotAnswer)
{
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString home = PathUtil::home();
        // With XDG_DATA_HOME set to the home's .local/share, the home Trash is this folder.
        const QString trash = home + u"/.local/share/Trash"_s;
        ::setenv("XDG_DATA_HOME", native(home + u"/.local/share"_s).constData(), 1);
        // Planted files in Documents and in one cache, so the walks have something to find in the
        // places that each case then mounts over.
        plant(home + u"/Documents"_s);
        plant(home + u"/Library/Caches/com.example.Editor"_s);
        writeFile(trash + u"/files/old.bin"_s, kBig);
        writeContent(trash + u"/info/old.bin.trashinfo"_s, "[Trash Info]\nPath=/old.bin\n");
        // 0700 on the home Trash and its two folders, so only the probe can make it unusable.
        for (const QString& folder : {trash, trash + u"/files"_s, trash + u"/info"_s})
            ::chmod(native(folder).constData(), 0700);
        // A ~/.Trash folder, made and set to 0700, for the case that mounts on it.
        makeFolder(home + u"/.Trash"_s);
        ::chmod(native(home + u"/.Trash"_s).constData(), 0700);
        Mounts::setListForTesting(QList<Mounts::Mount>{});

        // What names a place as not searched, across every analysis that walks the user's folders.
        const QList<TaskCategory> walked = {TaskCategory::Storage, TaskCategory::Maintenance,
                                            TaskCategory::DevEnvironment, TaskCategory::Security,
                                            TaskCategory::Background};
        // Runs each walking analysis and returns "named" as soon as one of them has a warning that
        // starts with the shown place and the probe's disk type. Each task stops at its first such
        // warning.
        const auto analysesNaming = [&](const QString& shown) {
            int naming = 0;
            for (const MaintenanceTask& task : TaskDefinitions::all()) {
                if (!task.analyze || !walked.contains(task.category))
                    continue;
                for (const QString& warning : task.analyze().warnings) {
                    if (warning.startsWith(shown + u" — not searched: a network or FUSE disk (fuse.quillar-probe)"_s)) {
                        ++naming;
                        break;
                    }
                }
            }
            return naming > 0 ? u"named"_s : u"not named"_s;
        };
        // Runs Empty Trash on its own analysis. It gives files processed, success as 0 or 1, and
        // the warnings less one, since the other Empty Trash test shows "This cannot be undone."
        // as the first warning.
        const auto emptyTrash = [&] {
            const TaskAnalysis analysis = StorageTasks::trash().analyze();
            ExecutionContext context;
            context.analysis = analysis;
            const TaskResult emptied = StorageTasks::trash().execute(context);
            return u"emptied "_s + QString::number(emptied.filesProcessed) + u", success "_s +
                   QString::number(emptied.success) + u", "_s + QString::number(analysis.warnings.size() - 1) +
                   u" warning(s)"_s;
        };

        // Each case names itself, names the folder the probe is mounted on, and has a run step
        // that gives its outcome as text.
        struct Case {
            QString name;
            QString mountAt;
            std::function<QString()> run;
        };
        const QList<Case> cases = {
            {u"caches"_s, home + u"/Library/Caches"_s, [&] { return analysesNaming(u"~/Library/Caches"_s); }},
            {u"documents"_s, home + u"/Documents"_s, [&] { return analysesNaming(u"~/Documents"_s); }},
            {u"home Trash"_s, trash, [&] { return emptyTrash(); }},
            {u"its files"_s, trash + u"/files"_s, [&] { return emptyTrash(); }},
            {u"the Mac Trash"_s, home + u"/.Trash"_s, [&] { return emptyTrash(); }},
            {u"the move's target name"_s, trash + u"/files/report.txt"_s,
             [&] {
                 // The probe stands on files/report.txt, the name the move would take, so the
                 // expected move takes report.txt.1 instead.
                 writeContent(home + u"/Downloads/report.txt"_s, "draft");
                 const Trash::Result moved = TrashLinux().moveToTrash(home + u"/Downloads/report.txt"_s);
                 return moved.ok ? u"moved to "_s + moved.location.mid(home.size() + 1) : moved.message;
             }},
            {u"the item's folder"_s, home + u"/Downloads/old"_s,
             [&] {
                 // One item whose folder was mounted over after its file was written. Permanent
                 // deletion is expected to fail with a message that names the disk.
                 CleanupItem item;
                 item.id = item.label = u"setup.bin"_s;
                 item.path = home + u"/Downloads/old/setup.bin"_s;
                 const Cleaner::Outcome outcome = Cleaner::deleteItems({item}, DeletionMode::Permanent, {});
                 return outcome.failures.join(u" | "_s);
             }},
        };
        QStringList lines;
        for (const Case& c : cases) {
            // Each case's folder is made before its probe is mounted. For the item's folder, the
            // file is written first, so it exists from before the mount.
            QDir().mkpath(c.mountAt);
            if (c.name == u"the item's folder"_s)
                writeFile(c.mountAt + u"/setup.bin"_s, kBig);
            // The probe is a local of this pass and ends with it, so each case has its own disk
            // and its own request count.
            const FuseProbe probe(c.mountAt);
            if (!probe.failure().isEmpty())
                return "skip: " + probe.failure();
            const QString outcome = c.run();
            lines.append(c.name + u": "_s + outcome + u", requests "_s + QString::number(probe.requests()));
        }
        return lines.join(u'\n').replace(scratch, u"<scratch>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(),
              "caches: named, requests 0\n"
              "documents: named, requests 0\n"
              "home Trash: emptied 0, success 1, 1 warning(s), requests 0\n"
              "its files: emptied 0, success 1, 1 warning(s), requests 0\n"
              "the Mac Trash: emptied 1, success 1, 1 warning(s), requests 0\n"
              "the move's target name: moved to .local/share/Trash/files/report.txt.1, requests 0\n"
              "the item's folder: setup.bin: a network or FUSE disk (fuse.quillar-probe), which may not answer, "
              "requests 0");
}

// A disk whose mount point is not valid UTF-8 is known by its bytes: no walk asks it anything.
TEST(WalksOnDisks, AMountPointWhoseNameIsNotUtf8IsKeptOff)
{
    const auto answer = runWithOwnMounts([](const QString&) -> QByteArray {
        const QByteArray home = native(PathUtil::home());
        // 0xFF never appears in valid UTF-8, so this folder name has no exact QString form and is
        // handled as bytes throughout.
        const QByteArray point = home + "/remote\xff";
        if (::mkdir(point.constData(), 0755) != 0)
            return "mkdir failed";
        // A kBig file in the home gives the walks something to find beside the mount.
        writeFile(PathUtil::home() + u"/big.bin"_s, kBig);
        // The probe is given the raw bytes of the path.
        const FuseProbe probe(point);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        QStringList lines;
        // Three walkers over the same home, each expected to leave out the one place, the mount
        // with the odd name.
        const FileWalker::WalkResult walked =
            FileWalker::walk(PathUtil::home(), [](const FileWalker::Entry&) { return FileWalker::Visit::Continue; });
        lines.append(u"walk left out: "_s + QString::number(walked.leftOut.size()));
        const FileWalker::Collection collected = FileWalker::collectParallel(
            PathUtil::home(), [](const FileWalker::Entry&) { return FileWalker::Pick::Continue; });
        lines.append(u"collection left out: "_s + QString::number(collected.leftOut.size()));
        lines.append(u"measure left out: "_s +
                     QString::number(FileWalker::measureParallel(PathUtil::home(), 2).leftOut.size()));
        lines.append(u"requests: "_s + QString::number(probe.requests()));
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(), "walk left out: 1\ncollection left out: 1\nmeasure left out: 1\nrequests: 0");
}

} // namespace

// A run whose place, or part of it, lies on a disk that may not answer says so in its result and names the
// place in its log, never "already clean" or a count that reads as if it had looked; the disk is never asked
// anything, and what could be looked at is still done.
TEST(WalksOnDisks, ARunWhosePlaceWasLeftOutSaysSo)
{
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString home = PathUtil::home();
        // No local disks are listed, so the only disks met below the home are the probes.
        Mounts::setListForTesting(QList<Mounts::Mount>{});
        struct Case {
            QString name;
            QString task;
            QString mountAt;
            std::function<void()> plant;
        };
        // Each case names itself, gives the task's id, names the folder to mount the probe on, and
        // has a plant step run before the mount.
        const QList<Case> cases = {
            {u"caches on the disk"_s, u"storage.userCaches"_s, home + u"/Library/Caches"_s, [] {}},
            {u"one cache on the disk"_s, u"storage.userCaches"_s, home + u"/Library/Caches/remote"_s,
             [&] {
                 // A 2 MB cache aged 400 days stands beside the mounted remote folder. The run is
                 // expected to remove it and still report the one place left out.
                 writeFile(home + u"/Library/Caches/com.example.Old/data.bin"_s, 2'000'000);
                 setModifiedTree(home + u"/Library/Caches/com.example.Old"_s, daysAgo(400));
             }},
            {u"~/.ssh on the disk"_s, u"sec.sshPermissions"_s, home + u"/.ssh"_s, [] {}},
        };
        QStringList lines;
        for (const Case& c : cases) {
            // Each case starts from a reset home before its folder, files and probe are made.
            resetHome(home);
            QDir().mkpath(c.mountAt);
            c.plant();
            const FuseProbe probe(c.mountAt);
            if (!probe.failure().isEmpty())
                return "skip: " + probe.failure();
            // As the engine runs it: the catalogue's task, on the analysis it made.
            const std::optional<MaintenanceTask> task = TaskDefinitions::task(c.task);
            // An id missing from the catalogue ends the lambda with a message that matches no
            // expected text.
            if (!task)
                return "no task " + c.task.toUtf8();
            ExecutionContext context;
            // The run gets the analysis made by its own task, in the same order that the engine
            // uses.
            context.analysis = task->analyze();
            const TaskResult result = task->execute(context);
            QStringList leftOut;
            // Only the "Left out: " lines of the log are kept, joined by " / ".
            for (const QString& line : result.log) {
                if (line.startsWith(u"Left out: "_s))
                    leftOut.append(line);
            }
            // Details, success, files processed, the left-out lines and the request count make up
            // one line per case.
            lines.append(c.name + u": "_s + result.details + u" | success "_s + QString::number(result.success) +
                         u", "_s + QString::number(result.filesProcessed) + u" done | "_s + leftOut.join(u" / "_s) +
                         u" | requests "_s + QString::number(probe.requests()));
        }
        return lines.join(u'\n').replace(scratch, u"<scratch>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    const QString far = u"a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    EXPECT_EQ(answer->toStdString(),
              (u"caches on the disk: Nothing removed: ~/Library/Caches — not searched: "_s + far +
               u". | success 1, 0 done | Left out: ~/Library/Caches — not searched: "_s + far +
               u" | requests 0\n"
               u"one cache on the disk: Removed 1 cache folders (2 MB). Left out: ~/Library/Caches/remote — not "
               u"searched: "_s +
               far + u". | success 1, 1 done | Left out: ~/Library/Caches/remote — not searched: "_s + far +
               u" | requests 0\n"
               u"~/.ssh on the disk: Nothing changed. Left out: ~/.ssh — not searched: "_s +
               far + u". | success 1, 0 done | Left out: ~/.ssh — not searched: "_s + far + u" | requests 0"_s)
                  .toStdString());
}

// A disk that may not answer, mounted in ~/Applications as a bundle or as a folder, may hold any application:
// the registry never calls an application deleted on what it could not search, so Leftovers offers nothing,
// names the place, and the disk is never asked anything. The same data is offered once the disk is gone.
TEST(WalksOnDisks, ADiskInsideAnApplicationsFolderKeepsEveryLeftover)
{
    const auto answer = runWithOwnMounts([](const QString&) -> QByteArray {
        const QString home = PathUtil::home();
        // A fake list of running applications and a Linux registry that searches ~/Applications
        // alone are set as the shared ones for this lambda.
        RunningApplications::setShared(std::make_shared<FakeRunningApplications>());
        ApplicationRegistry::setShared(
            std::make_shared<ApplicationRegistryLinux>(QStringList{u"~/Applications"_s}, std::chrono::milliseconds(0)));
        // Data for com.example.gamma, dated 60 days back. The last line expects it offered once no
        // disk stands in ~/Applications.
        const QString data = home + u"/Library/Application Support/com.example.gamma"_s;
        writeContent(data + u"/library.db"_s, "rows");
        setModifiedTree(data, daysAgo(60));
        // Runs Leftovers and gives the labels it offers and its warnings from the second one on.
        const auto analyzed = [] {
            const TaskAnalysis analysis = TaskDefinitions::task(u"apps.leftovers"_s)->analyze();
            QStringList labels;
            for (const CleanupItem& item : analysis.items)
                labels.append(item.label);
            return u"offers ["_s + labels.join(u", "_s) + u"] | "_s + analysis.warnings.mid(1).join(u" | "_s);
        };
        QStringList lines;
        // Gamma.app is mounted first and Remote second. The Gamma.app folder stays after its probe
        // ends, as an empty bundle for the last line.
        for (const QString& place : {u"Gamma.app"_s, u"Remote"_s}) {
            QDir().mkpath(home + u"/Applications/"_s + place);
            const FuseProbe probe(home + u"/Applications/"_s + place);
            if (!probe.failure().isEmpty())
                return "skip: " + probe.failure();
            lines.append(place + u": "_s + analyzed() + u" | requests "_s + QString::number(probe.requests()));
        }
        // An empty bundle stands for every identifier that names it: gone, it leaves the data to nobody.
        QDir().rmdir(home + u"/Applications/Gamma.app"_s);
        // With the bundle removed and no disk left, the data is offered under its identifier.
        lines.append(u"no disk: "_s + analyzed());
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    const QString nothing = u"offers [] | Nothing is offered while an installed application cannot be identified; "
                            u"its data could be any of these folders. | "_s;
    const QString far = u" — not searched: a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    EXPECT_EQ(answer->toStdString(), (u"Gamma.app: "_s + nothing + u"~/Applications/Gamma.app"_s + far +
                                      u" | requests 0\n"_s + u"Remote: "_s + nothing + u"~/Applications/Remote"_s +
                                      far + u" | requests 0\n"_s + u"no disk: offers [com.example.gamma] | "_s)
                                         .toStdString());
}

// A report whose only place, or part of it, was left out never says that there is none, that none is
// wrong or that all are in order: its headline says how many places were not searched, and the disk is
// never asked anything.
TEST(WalksOnDisks, AReportNeverCallsAPlaceItLeftOutClean)
{
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString home = PathUtil::home();
        // Each case names the task, names the folder the probe is mounted on, and has a plant step
        // run before the mount.
        struct Case {
            QString task;
            QString mountAt;
            std::function<void()> plant;
        };
        const QList<Case> cases = {
            {u"sec.quarantine"_s, home + u"/Applications"_s, [] {}},
            {u"bg.orphanedAgents"_s, home + u"/Library/LaunchAgents"_s, [] {}},
            {u"sec.exposedCredentials"_s, home + u"/projects/remote"_s, [] {}},
            {u"dev.gitRepos"_s, home + u"/Projects/remote"_s, [] {}},
            {u"sec.sshPermissions"_s, scratch + u"/dead"_s,
             [&] {
                 // Here the probe is in the scratch folder, and ~/.ssh, set to 0700, holds a link
                 // onto it as its key, so the place left out is reached by the link.
                 makeFolder(home + u"/.ssh"_s);
                 ::chmod(native(home + u"/.ssh"_s).constData(), 0700);
                 makeSymlink(scratch + u"/dead/id_ed25519"_s, home + u"/.ssh/id_ed25519"_s);
             }},
        };
        QStringList lines;
        for (const Case& c : cases) {
            // Each case starts from a reset home; the probe is mounted after its plant step.
            resetHome(home);
            QDir().mkpath(c.mountAt);
            c.plant();
            const FuseProbe probe(c.mountAt);
            if (!probe.failure().isEmpty())
                return "skip: " + probe.failure();
            const TaskAnalysis analysis = TaskDefinitions::task(c.task)->analyze();
            // A task with no report would show "(no report)", which matches no expected line.
            lines.append(c.task + u": "_s + analysis.report.value_or(u"(no report)"_s) + u" | requests "_s +
                         QString::number(probe.requests()));
        }
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(),
              "sec.quarantine: No apps could be checked; 1 place not searched. | requests 0\n"
              "bg.orphanedAgents: No orphaned agents or daemons found among those read; 1 place not searched. | "
              "requests 0\n"
              "sec.exposedCredentials: No plain-text credential files found in the places searched; 1 place not "
              "searched. | requests 0\n"
              "dev.gitRepos: No Git repositories found in the folders searched; 1 place not searched. | requests 0\n"
              "sec.sshPermissions: The SSH files checked have safe permissions; 1 place not searched. | requests 0");
}
