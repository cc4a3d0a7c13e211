/*
 * Each case builds an item in a throwaway home, either an old download or an entry already in the
 * home Trash, with two files of its own and a folder that another disk is mounted on. The disk is
 * a tmpfs, a bind of ~/Documents made before the run or only while the walk reaches it, or a FUSE
 * probe that counts requests. The item then goes through Cleaner::deleteItems or
 * Cleaner::emptyTrash, and Cleaner::result turns the outcome into a TaskResult. That result, the
 * surviving names and the probe's request count are gathered into one text, with machine-dependent
 * parts masked. The test compares this text whole against the case's expected string.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/cleaner/Cleaner.h"
#include "core/format/SizeFormatter.h"
#include "core/model/ExecutionContext.h"
#include "platform/FileWalker.h"
#include "platform/PathUtil.h"
#include "platform/Trash.h"
#include "platform/linux/TrashLinux.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/FuseProbe.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

QByteArray native(const QString& path)
{
    // Converts to the locale's file-name bytes so the raw POSIX calls below see the same path Qt
    // would.
    return QFile::encodeName(path);
}

// The names in a folder, sorted, read without a status read of any of them (one may be a disk that
// must not be asked).
QString namesIn(const QString& folder)
{
    // opendir/readdir list names without a stat, so nothing on the mounted disk is asked about
    // them; a folder that cannot be opened reads as "(none)".
    DIR* dir = ::opendir(native(folder).constData());
    if (!dir)
        return u"(none)"_s;
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"."_s && name != u".."_s)
            names.append(name);
    }
    ::closedir(dir);
    // Sorting makes the text independent of the file system's listing order.
    names.sort();
    return names.join(u", "_s);
}

qint64 allocated(const QString& path)
{
    struct stat st {};
    // st_blocks counts 512-byte units, so this is the space the file really takes rather than its
    // length; for instance 8 blocks give 4096. -1 marks a failed lstat.
    return ::lstat(native(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

enum class Place {
    Downloads, // an old download
    Trash,     // an item already in the home Trash
};

enum class Disk {
    Tmpfs,         // a disk of its own at image/, holding three photos
    Documents,     // ~/Documents bound at docs/
    DocumentsLate, // ~/Documents bound at late/ while the removal runs, after the mount table was read
    Fuse,          // a disk that counts every request, at remote/
};

// One row of the parameter table; name also becomes the gtest case name.
struct Case {
    const char* name;
    Place place;
    Disk disk;
    DeletionMode mode;
    const char* expected; // "<own>": the size of what the item holds on its own disk; "~": the home
};

// gtest finds this through argument-dependent lookup and prints only the name when a parameter is
// shown, instead of dumping the raw struct.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class CleanerOneDisk : public ::testing::TestWithParam<Case> {};

// A removal keeps to the item's disk: a mount point inside, whatever the disk and however it was found,
// stays with all below it and the folders holding it; the rest goes, and the result says both. The move
// to the Trash refuses such an item and leaves it in place.
TEST_P(CleanerOneDisk, KeepsWhatAnotherDiskMountedInsideTheItemHolds)
{
    const Case& c = GetParam();
    // The body runs inside runWithOwnMounts and returns its whole finding as bytes; an answer
    // starting with "skip: " means the environment could not set the disk up.
    const auto answer = runWithOwnMounts([&c](const QString&) -> QByteArray {
        const QString home = PathUtil::home();
        const QString documents = home + u"/Documents"_s;
        writeFile(documents + u"/thesis.odt"_s, 4096);
        const QString trashFiles = home + u"/.local/share/Trash/files"_s;
        QDir().mkpath(trashFiles);
        QDir().mkpath(home + u"/.local/share/Trash/info"_s);
        // A Trash item lives under Trash/files; a download is a plain folder in ~/Downloads.
        const QString item = c.place == Place::Trash ? trashFiles + u"/proj"_s : home + u"/Downloads/oldproject"_s;
        // A matching record in Trash/info makes the item a complete Trash entry; the expected text
        // shows this record staying behind when part of the item is kept.
        if (c.place == Place::Trash)
            writeContent(home + u"/.local/share/Trash/info/proj.trashinfo"_s, "[Trash Info]\nPath=/x/proj\n");
        writeFile(item + u"/setup.bin"_s, 4096);
        writeFile(item + u"/sub/notes.txt"_s, 4096);
        // Only these two files belong to the item's own disk, so a removal that keeps to that disk
        // frees exactly this sum.
        const qint64 own = allocated(item + u"/setup.bin"_s) + allocated(item + u"/sub/notes.txt"_s);

        // The mount-point name appears verbatim in the expected messages.
        const char* const point = c.disk == Disk::Tmpfs       ? "image"
                                  : c.disk == Disk::Documents ? "docs"
                                  : c.disk == Disk::Fuse      ? "remote"
                                                              : "late";
        const QString mounted = item + u'/' + QLatin1StringView(point);
        QDir().mkpath(mounted);
        std::unique_ptr<FuseProbe> probe;
        switch (c.disk) {
        case Disk::Tmpfs:
            if (::mount("tmpfs", native(mounted).constData(), "tmpfs", 0, "mode=0755") != 0)
                return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
            for (const char* photo : {"photo1.jpg", "photo2.jpg", "photo3.jpg"})
                writeFile(mounted + u'/' + QLatin1StringView(photo), 1024 * 1024);
            break;
        case Disk::Documents:
            if (::mount(native(documents).constData(), native(mounted).constData(), nullptr, MS_BIND, nullptr) != 0)
                return "skip: cannot bind a folder (" + QByteArray(strerrorname_np(errno)) + ")";
            break;
        case Disk::DocumentsLate:
            // The hook fires just before the walker opens a folder, so the bind appears only once
            // the walk has reached the mount point, after the mount table was read.
            FileWalker::setBeforeOpenFolderHookForTesting([&](const QString& path) {
                if (path == mounted)
                    ::mount(native(documents).constData(), native(mounted).constData(), nullptr, MS_BIND, nullptr);
            });
            break;
        case Disk::Fuse:
            // Mounting the probe can fail for lack of privileges or of FUSE; its failure text then
            // skips the case.
            probe = std::make_unique<FuseProbe>(mounted);
            if (!probe->failure().isEmpty())
                return "skip: " + probe->failure();
            break;
        }

        // Installs the Linux Trash implementation, which the Trash deletion mode moves items into.
        Trash::setShared(std::make_shared<TrashLinux>());
        CleanupItem cleanup;
        cleanup.id = item;
        cleanup.label = QFileInfo(item).fileName();
        cleanup.path = item;
        cleanup.size = 10 * 1024 * 1024; // as the analysis measured it: never what the result reports as freed
        cleanup.count = 5;
        ExecutionContext context;
        // Trash entries go through emptyTrash; downloads through deleteItems with the case's mode.
        const Cleaner::Outcome outcome = c.place == Place::Trash ? Cleaner::emptyTrash({cleanup}, context)
                                                                 : Cleaner::deleteItems({cleanup}, c.mode, context);
        const TaskResult result =
            Cleaner::result(outcome, c.mode, c.place == Place::Trash ? u"trashed items"_s : u"downloads"_s, context);
        // Clears the hook before the lambda returns: it captures documents and mounted by
        // reference, and those die with this scope.
        FileWalker::setBeforeOpenFolderHookForTesting({});
        // Zero means nothing during the removal, not even a status read, reached the FUSE disk.
        const int requests = probe ? probe->requests() : 0;

        QStringList lines = {
            u"details: "_s + result.details,
            u"success: %1, removed %2, freed %3"_s.arg(int(result.success))
                .arg(result.filesProcessed)
                .arg(result.spaceRecovered == own ? u"<own>"_s : QString::number(result.spaceRecovered)),
            u"log: "_s + result.log.join(u" | "_s),
            u"item holds: "_s + namesIn(item),
            u"requests to the other disk: "_s + QString::number(requests),
        };
        if (c.disk == Disk::Tmpfs)
            lines.append(u"on the other disk: "_s + namesIn(mounted));
        if (c.disk == Disk::Documents || c.disk == Disk::DocumentsLate) {
            ::umount2(native(mounted).constData(), MNT_DETACH);
            lines.append(u"Documents: "_s + namesIn(documents));
        }
        lines.append(u"Trash holds: "_s + namesIn(trashFiles) + u"; records: "_s +
                     namesIn(home + u"/.local/share/Trash/info"_s));
        QString text = lines.join(u'\n');
        // Sizes are replaced before home, so formatted sizes in the messages also read as "<own>".
        text.replace(SizeFormatter::file(own), u"<own>"_s);
        text.replace(home, u"~"_s);
        return text.toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    // Environments that cannot mount the disk skip rather than fail.
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(), c.expected);
}

// In Trash mode the move refuses the item entirely (success 0, Trash empty); permanent removal
// keeps only the mount point, reports "Removed in part" and frees exactly <own>.
const Case kCases[] = {
    {"TmpfsInAnOldDownloadMovedToTheTrash", Place::Downloads, Disk::Tmpfs, DeletionMode::Trash,
     "details: Could not remove any downloads: oldproject: another disk is mounted inside it, at "
     "~/Downloads/oldproject/image\n"
     "success: 0, removed 0, freed 0\n"
     "log: Failed: ~/Downloads/oldproject — another disk is mounted inside it, at ~/Downloads/oldproject/image\n"
     "item holds: image, setup.bin, sub\n"
     "requests to the other disk: 0\n"
     "on the other disk: photo1.jpg, photo2.jpg, photo3.jpg\n"
     "Trash holds: ; records: "},
    {"TmpfsInAnOldDownloadRemovedForGood", Place::Downloads, Disk::Tmpfs, DeletionMode::Permanent,
     "details: Removed 1 downloads (<own>). Kept ~/Downloads/oldproject/image: another disk is mounted there.\n"
     "success: 1, removed 1, freed <own>\n"
     "log: Removed in part: ~/Downloads/oldproject (<own>) | Kept ~/Downloads/oldproject/image: another disk is "
     "mounted there\n"
     "item holds: image\n"
     "requests to the other disk: 0\n"
     "on the other disk: photo1.jpg, photo2.jpg, photo3.jpg\n"
     "Trash holds: ; records: "},
    {"TmpfsInATrashedItem", Place::Trash, Disk::Tmpfs, DeletionMode::Permanent,
     "details: Removed 1 trashed items (<own>). Kept ~/.local/share/Trash/files/proj/image: another disk is "
     "mounted there.\n"
     "success: 1, removed 1, freed <own>\n"
     "log: Removed in part: ~/.local/share/Trash/files/proj (<own>) | Kept ~/.local/share/Trash/files/proj/image: "
     "another disk is mounted there\n"
     "item holds: image\n"
     "requests to the other disk: 0\n"
     "on the other disk: photo1.jpg, photo2.jpg, photo3.jpg\n"
     "Trash holds: proj; records: proj.trashinfo"},
    {"DocumentsBoundInATrashedItem", Place::Trash, Disk::Documents, DeletionMode::Permanent,
     "details: Removed 1 trashed items (<own>). Kept ~/.local/share/Trash/files/proj/docs: another disk is "
     "mounted there.\n"
     "success: 1, removed 1, freed <own>\n"
     "log: Removed in part: ~/.local/share/Trash/files/proj (<own>) | Kept ~/.local/share/Trash/files/proj/docs: "
     "another disk is mounted there\n"
     "item holds: docs\n"
     "requests to the other disk: 0\n"
     "Documents: thesis.odt\n"
     "Trash holds: proj; records: proj.trashinfo"},
    {"DocumentsBoundInATrashedItemAfterTheMountTableWasRead", Place::Trash, Disk::DocumentsLate,
     DeletionMode::Permanent,
     "details: Removed 1 trashed items (<own>). Kept ~/.local/share/Trash/files/proj/late: another disk is "
     "mounted there.\n"
     "success: 1, removed 1, freed <own>\n"
     "log: Removed in part: ~/.local/share/Trash/files/proj (<own>) | Kept ~/.local/share/Trash/files/proj/late: "
     "another disk is mounted there\n"
     "item holds: late\n"
     "requests to the other disk: 0\n"
     "Documents: thesis.odt\n"
     "Trash holds: proj; records: proj.trashinfo"},
    {"FuseDiskInATrashedItem", Place::Trash, Disk::Fuse, DeletionMode::Permanent,
     "details: Removed 1 trashed items (<own>). Kept ~/.local/share/Trash/files/proj/remote: another disk is "
     "mounted there.\n"
     "success: 1, removed 1, freed <own>\n"
     "log: Removed in part: ~/.local/share/Trash/files/proj (<own>) | Kept "
     "~/.local/share/Trash/files/proj/remote: another disk is mounted there\n"
     "item holds: remote\n"
     "requests to the other disk: 0\n"
     "Trash holds: proj; records: proj.trashinfo"},
};

// The fourth argument names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(Cases, CleanerOneDisk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
