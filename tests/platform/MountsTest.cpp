#include <gtest/gtest.h>

#include <algorithm>

#include "platform/MountFence.h"
#include "platform/MountTable.h"
#include "platform/Mounts.h"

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
