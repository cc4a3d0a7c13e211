#include <gtest/gtest.h>

#include <algorithm>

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

TEST(Mounts, TheMachinesTableHoldsItsRootAndNoPseudoFileSystem)
{
    const QList<Mounts::Mount> machine = Mounts::list();
    const auto has = [&](auto test) { return std::any_of(machine.cbegin(), machine.cend(), test); };
    EXPECT_TRUE(has([](const Mounts::Mount& m) { return m.mountPoint == u"/"; }));
    EXPECT_FALSE(has([](const Mounts::Mount& m) { return m.mountPoint == u"/proc" || m.type == u"sysfs"; }));
}

} // namespace
