#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mount.h>

#include <QDir>
#include <QFile>

#include "platform/MountFence.h"
#include "platform/MountTable.h"
#include "platform/Mounts.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

TEST(Mounts, TheTableGivesEachDiskThatCanHoldFilesWithItsPathAsWritten)
{
    const QByteArray table = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                             "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
                             "24 22 0:21 / /sys rw shared:7 - sysfs sysfs rw\n"
                             "25 24 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                             "26 22 0:6 / /dev rw - devtmpfs udev rw\n"
                             "27 22 0:30 / /home/pat/USB\\040Stick rw master:3 shared:9 - vfat /dev/sdb1 rw\n"
                             "28 22 0:31 / /tmp rw - tmpfs tmpfs rw\n"
                             "29 22 0:32 / /data/tab\\011and\\134back rw - xfs /dev/sdc1 rw\n"
                             "30 22 0:33 / /net rw - autofs systemd-1 rw\n"
                             "31 22 0:34 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                             "32 22 0:35 / /media/bad\\9 rw - ext4 /dev/sdd1 rw\n"
                             "a line the kernel never writes\n"
                             "33 22 0:36 / /no/separator rw ext4\n"
                             "\n";
    EXPECT_EQ(Mounts::parseMountInfo(table), (QList<Mounts::Mount>{
                                                 {u"/"_s, u"ext4"_s},
                                                 {u"/home/pat/USB Stick"_s, u"vfat"_s},
                                                 {u"/tmp"_s, u"tmpfs"_s},
                                                 {u"/data/tab\tand\\back"_s, u"xfs"_s},
                                                 {u"/media/bad\\9"_s, u"ext4"_s},
                                             }));
}

// The disk a path lies on is the last mount made on it or on a folder above it; one that may wait is a
// network or FUSE disk, or one on or below an automount point.
TEST(Mounts, APathLiesOnTheLastMountMadeOnItOrAboveIt)
{
    const QByteArray table = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                             "23 22 0:40 / /mnt/nas rw - nfs4 server:/export rw\n"
                             "24 22 0:41 / /mnt/usb rw - fuseblk /dev/sdb1 rw\n"
                             "25 22 0:42 / /net rw - autofs systemd-1 rw\n"
                             "26 25 0:43 / /net/host rw - nfs host:/ rw\n"
                             "27 22 0:44 / /media/a rw - ext4 /dev/sdc1 rw\n"
                             "28 22 0:45 / /media rw - fuse.sshfs host: rw\n"
                             "29 22 0:46 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                             "30 22 0:47 / /srv/auto rw - autofs systemd-1 rw\n"
                             "31 30 8:49 / /srv/auto rw - ext4 /dev/sdd1 rw\n";
    struct Case {
        QString path;
        QString mountPoint;
        QString type;
        bool automounted;
        bool mayWait;
    } const cases[] = {
        {u"/home/pat/.npmrc"_s, u"/"_s, u"ext4"_s, false, false},
        {u"/"_s, u"/"_s, u"ext4"_s, false, false},
        {u"/mnt/nas"_s, u"/mnt/nas"_s, u"nfs4"_s, false, true}, // its top is on it
        {u"/mnt/nas/a/b"_s, u"/mnt/nas"_s, u"nfs4"_s, false, true},
        {u"/mnt/nasty"_s, u"/"_s, u"ext4"_s, false, false}, // a name that only begins like it
        {u"/mnt/usb/x"_s, u"/mnt/usb"_s, u"fuseblk"_s, false, false},
        {u"/net/other"_s, u"/net"_s, u"autofs"_s, true, true}, // looking would mount it
        {u"/net/host/x"_s, u"/net/host"_s, u"nfs"_s, true, true},
        {u"/srv/auto/x"_s, u"/srv/auto"_s, u"ext4"_s, true, true},    // a local disk, but automounted
        {u"/media/a/x"_s, u"/media"_s, u"fuse.sshfs"_s, false, true}, // mounted over the earlier one
        {u"/run/user/1000/gvfs/smb"_s, u"/run/user/1000/gvfs"_s, u"fuse.gvfsd-fuse"_s, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const std::optional<Mounts::Holder> holder = Mounts::holderOf(table, c.path);
        ASSERT_TRUE(holder.has_value());
        EXPECT_EQ(holder->mount, (Mounts::Mount{c.mountPoint, c.type}));
        EXPECT_EQ(holder->automounted, c.automounted);
        EXPECT_EQ(holder->mayWait(), c.mayWait);
    }
    EXPECT_FALSE(Mounts::holderOf(table, u"relative/path"_s));
    EXPECT_FALSE(Mounts::holderOf("23 22 0:40 / /mnt/nas rw - nfs4 server:/export rw\n", u"/home"_s));
}

TEST(Mounts, TheMachinesTableHoldsItsRootAndNoPseudoFileSystem)
{
    const QList<Mounts::Mount> machine = Mounts::list();
    const auto has = [&](auto test) { return std::any_of(machine.cbegin(), machine.cend(), test); };
    EXPECT_TRUE(has([](const Mounts::Mount& m) { return m.mountPoint == u"/"; }));
    EXPECT_FALSE(has([](const Mounts::Mount& m) { return m.mountPoint == u"/proc" || m.type == u"sysfs"; }));
}

} // namespace

// What a walk of a folder must know before it meets them: every mount made below the folder (a bind mount
// of the same disk included), with its id, and whether it may wait, by the table alone.
TEST(Mounts, TheMountsBelowAFolderComeWithTheirIdsAndWhetherTheyMayWait)
{
    const QByteArray table = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                             "40 22 8:2 / /home/pat rw - ext4 /dev/sda2 rw\n"
                             "41 40 0:50 / /home/pat/remote rw - fuse.sshfs host: rw\n"
                             "42 40 8:2 /home/pat/Documents /home/pat/Trash/files/proj/docs rw - ext4 /dev/sda2 rw\n"
                             "43 40 0:51 / /home/pat/Downloads/old/image rw - tmpfs tmpfs rw\n"
                             "44 40 0:52 / /home/pat/net rw - autofs systemd-1 rw\n"
                             "45 44 8:17 / /home/pat/net/usb rw - ext4 /dev/sdb1 rw\n"
                             "46 22 0:53 / /home/patricia rw - nfs4 server:/p rw\n";
    const auto below = [&](const QString& folder) {
        QStringList out;
        for (const Mounts::Point& point : Mounts::pointsBelow(table, folder))
            out.append(point.mountPoint + u' ' + QString::number(point.id) + (point.mayWait ? u" waits"_s : u""_s));
        return out.join(u", "_s);
    };
    EXPECT_EQ(below(u"/home/pat"_s),
              u"/home/pat/remote 41 waits, /home/pat/Trash/files/proj/docs 42, "
              "/home/pat/Downloads/old/image 43, /home/pat/net 44 waits, /home/pat/net/usb 45 waits"_s);
    EXPECT_EQ(below(u"/home/pat/Downloads/"_s), u"/home/pat/Downloads/old/image 43"_s);
    EXPECT_EQ(below(u"/home/pat/Downloads/old/image"_s), u""_s); // the folder's own mount is not below it
    EXPECT_EQ(below(u"relative"_s), u""_s);
}

// Mount points are the kernel's bytes: one whose name is not valid UTF-8 is fenced by that name, and a
// folder whose name only decodes the same way is not.
TEST(Mounts, AMountPointIsKnownByItsBytesNotItsDecodedName)
{
    const Mounts::Table table(QByteArray("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                         "41 22 0:50 / /home/pat/remote\xff rw - fuse.sshfs host: rw\n"));
    const FileWalker::MountFence fence =
        FileWalker::MountFence::fromTable(table, "/home/pat", FileWalker::MountFence::Off::MayWait);
    const FileWalker::MountFence::Names* names = fence.namesIn({});
    EXPECT_NE(FileWalker::MountFence::find(names, "remote\xff"), nullptr);
    EXPECT_EQ(FileWalker::MountFence::find(names, "remote\xef\xbf\xbd"), nullptr);
    ASSERT_TRUE(table.farDiskOf("/home/pat/remote\xff/x").has_value());
    EXPECT_EQ(table.farDiskOf("/home/pat/remote\xff/x")->path, QByteArray("/home/pat/remote\xff"));
    EXPECT_FALSE(table.farDiskOf("/home/pat/remote\xef\xbf\xbd/x").has_value());
}

// The mount points the kernel escapes are compared unescaped, a line whose id is no number keeps its mount
// without one, and the last line counts without its end.
TEST(Mounts, EscapedPointsAndTheLastLineWithoutItsEndAreRead)
{
    const Mounts::Table table(QByteArray("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                         "x7 22 0:50 / /home/pat/My\\040Disk rw - fuse.sshfs host: rw\n"
                                         "30 22 0:51 / /home/pat/last/ rw shared:4 - nfs4 s:/ rw"));
    QStringList below;
    for (const Mounts::Point& point : table.pointsBelow("/home/pat"))
        below.append(point.mountPoint + u' ' + QString::number(point.id) + (point.mayWait ? u" waits"_s : u""_s));
    EXPECT_EQ(below, (QStringList{u"/home/pat/My Disk -1 waits"_s, u"/home/pat/last 30 waits"_s}));
    ASSERT_TRUE(table.farDiskOf("/home/pat/My Disk/notes").has_value());
    EXPECT_EQ(table.farDiskOf("/home/pat/My Disk/notes")->path, QByteArray("/home/pat/My Disk"));
    EXPECT_FALSE(table.farDiskOf("/home/pat/My\\040Disk/notes").has_value());
    EXPECT_EQ(table.holderOf("/home/pat/last")->mount.type, u"nfs4"_s);
}

// The process keeps one table: scans that follow one another share it while nothing is mounted, a mount
// made or removed is seen by the next question, never by a scan already open, and threads that ask at
// once after a change read the machine's table once between them.
TEST(Mounts, TheProcessReadsTheTableAgainOnlyWhenTheKernelSaysItChanged)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        using Mounts::Table;
        const QString disk = scratch + u"/disk"_s;
        const QByteArray diskBytes = QFile::encodeName(disk);
        QDir().mkpath(disk);
        // Whether the table has the disk mounted at its folder.
        const auto whatIsAt = [&](const Table& table) {
            const std::optional<Mounts::Holder> holder = table.holderOf(diskBytes + "/file");
            return holder && holder->mount.mountPoint == disk ? u"the disk"_s : u"no disk"_s;
        };
        QStringList lines;
        const auto readsSince = [](quint64 before) { return QString::number(Table::readsForTesting() - before); };

        const std::shared_ptr<const Table> first = Table::current();
        quint64 before = Table::readsForTesting();
        bool same = true;
        for (int i = 0; i < 3; ++i) {
            const Table::Scope scan;
            same = same && Table::current() == first && Table::current() == first;
        }
        same = same && Table::current() == first;
        lines.append(u"unchanged: "_s + readsSince(before) + u" reads, same table "_s + (same ? u"yes"_s : u"no"_s));

        before = Table::readsForTesting();
        {
            const Table::Scope scan;
            const std::shared_ptr<const Table> atStart = Table::current();
            if (::mount("tmpfs", diskBytes.constData(), "tmpfs", 0, "size=64k") != 0)
                return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
            lines.append(u"mounted during a scan, the scan sees: "_s + whatIsAt(*Table::current()) +
                         (Table::current() == atStart ? u", its table kept"_s : u", another table"_s));
        }
        {
            const Table::Scope scan;
            const QString seen = whatIsAt(*Table::current());
            lines.append(u"the next scan sees: "_s + seen + u" after "_s + readsSince(before) + u" read"_s);
        }

        if (::umount2(diskBytes.constData(), MNT_DETACH) != 0)
            return "skip: cannot unmount the tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
        before = Table::readsForTesting();
        std::vector<std::shared_ptr<const Table>> seen(8);
        {
            std::vector<std::thread> threads;
            for (size_t i = 0; i < seen.size(); ++i)
                threads.emplace_back([&seen, i] { seen[i] = Table::current(); });
            for (std::thread& thread : threads)
                thread.join();
        }
        const bool one = std::all_of(seen.begin(), seen.end(), [&](const auto& table) { return table == seen[0]; });
        lines.append(u"unmounted, 8 threads asked: "_s + readsSince(before) + u" read, "_s +
                     (one ? u"one table"_s : u"several tables"_s) + u", it sees: "_s +
                     (seen[0] ? whatIsAt(*seen[0]) : u"nothing"_s));
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(), "unchanged: 0 reads, same table yes\n"
                                     "mounted during a scan, the scan sees: no disk, its table kept\n"
                                     "the next scan sees: the disk after 1 read\n"
                                     "unmounted, 8 threads asked: 1 read, one table, it sees: no disk");
}
