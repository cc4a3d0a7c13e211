/*
 * Registers fake system tools that answer like one Apple-silicon laptop, so the health checks read
 * fixed disk, hardware, battery, version, uptime and kernel-extension data. Each when() ties an
 * answer to one argument list; tools set up without when() carry no argument condition. The
 * answers agree with each other: diskutil and system_profiler describe the same internal SSD, and
 * mdutil reports on the same root volume that diskutil inspects.
 */
#include "support/FixtureMacHealth.h"

#include "support/FakeTools.h"
#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

void addHealthFixture(FixtureMac& mac)
{
    // Tools whose only work is a side effect: they succeed quietly.
    mac.tool(
        u"/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister"_s);
    // qlmanage answers only -r, with the line printed while resetting.
    mac.tool(u"/usr/bin/qlmanage"_s).when({u"-r"_s}).prints("qlmanage: resetting quicklookd\n");
    mac.tool(u"/usr/bin/atsutil"_s);
    mac.tool(u"/usr/bin/killall"_s);
    // mdutil reports indexing as enabled on the root volume.
    mac.tool(u"/usr/bin/mdutil"_s).when({u"-s"_s, u"/"_s}).prints("/:\n\tIndexing enabled. \n");

    // info and verifyVolume both name disk3s1s1 in container disk3. The container shows
    // 201730818048 of 494384795648 bytes free, about 41%, and verification ends with the volume
    // found OK.
    mac.tool(u"/usr/sbin/diskutil"_s)
        .when({u"info"_s, u"/"_s})
        .prints("   Device Identifier:         disk3s1s1\n"
                "   Device Node:               /dev/disk3s1s1\n"
                "   Whole:                     No\n"
                "   Part of Whole:             disk3\n"
                "\n"
                "   Volume Name:               Macintosh HD\n"
                "   Mounted:                   Yes\n"
                "   File System Personality:   APFS\n"
                "   SMART Status:              Verified\n"
                "   Disk Size:                 494.4 GB (494384795648 Bytes)\n"
                "   Container Total Space:     494.4 GB (494384795648 Bytes)\n"
                "   Container Free Space:      201.7 GB (201730818048 Bytes)\n"
                "   Solid State:               Yes\n"
                "   Device Location:           Internal\n"
                "   Removable Media:           Fixed\n"
                "   Encrypted:                 Yes\n"
                "   FileVault:                 Yes\n")
        .when({u"verifyVolume"_s, u"/"_s})
        .prints("Started file system verification on disk3s1s1 (Macintosh HD)\n"
                "The volume /dev/rdisk3s1s1 appears to be OK\n"
                "Finished file system verification on disk3s1s1 (Macintosh HD)\n");

    // Each data type is its own argument. The answers cover the NVMe drive with S.M.A.R.T.
    // verified, the hardware overview, and a battery at 87% charge with 142 cycles and 96% maximum
    // capacity.
    mac.tool(u"/usr/sbin/system_profiler"_s)
        .when({u"SPNVMeDataType"_s})
        .prints("NVMExpress:\n"
                "\n"
                "    Apple SSD Controller:\n"
                "\n"
                "        APPLE SSD AP0512Z:\n"
                "\n"
                "          Capacity: 500.28 GB (500,277,792,768 bytes)\n"
                "          TRIM Support: Yes\n"
                "          Model: APPLE SSD AP0512Z\n"
                "          Revision: 874.100.\n"
                "          S.M.A.R.T. status: Verified\n")
        .when({u"SPHardwareDataType"_s})
        .prints("Hardware:\n"
                "\n"
                "    Hardware Overview:\n"
                "\n"
                "      Model Name: MacBook Pro\n"
                "      Model Identifier: Mac15,6\n"
                "      Model Number: MRX33LL/A\n"
                "      Chip: Apple M3 Pro\n"
                "      Total Number of Cores: 11 (5 performance and 6 efficiency)\n"
                "      Memory: 18 GB\n"
                "      System Firmware Version: 10151.101.3\n")
        .when({u"SPPowerDataType"_s})
        .prints("Power:\n"
                "\n"
                "    Battery Information:\n"
                "\n"
                "      Charge Information:\n"
                "          State of Charge (%): 87\n"
                "          Charging: No\n"
                "          Fully Charged: No\n"
                "      Health Information:\n"
                "          Cycle Count: 142\n"
                "          Condition: Normal\n"
                "          Maximum Capacity: 96%\n");

    // sw_vers has no argument condition and prints all three fields, separated by double tabs.
    mac.tool(u"/usr/bin/sw_vers"_s)
        .prints("ProductName:\t\tmacOS\nProductVersion:\t\t14.4.1\nBuildVersion:\t\t23E224\n");
    // The uptime line gives 3 days and 1 hour 27 minutes, two users and three load averages.
    mac.tool(u"/usr/bin/uptime"_s).prints("10:42  up 3 days,  1:27, 2 users, load averages: 1.52 1.61 1.70\n");
    // 4 March 2024, 09:15 UTC.
    mac.tool(u"/usr/sbin/sysctl"_s)
        .when({u"-n"_s, u"kern.boottime"_s})
        .prints("{ sec = 1709543700, usec = 421337 } Mon Mar  4 09:15:00 2024\n");
    // showloaded prints a warning line before the table. Of the two loaded extensions, only the
    // second has a name outside com.apple.
    mac.tool(u"/usr/bin/kmutil"_s)
        .when({u"showloaded"_s})
        .prints("No variant specified, falling back to release\n"
                "Index Refs Address            Size       Wired      Name (Version) UUID <Linked Against>\n"
                "  201    0 0xfffffe0007a1c000 0x8000     0x8000     com.apple.filesystems.smbfs (5.0) 1A2B\n"
                "  233    0 0xfffffe0007b40000 0x14000    0x14000    com.example.driver.Audio (2.1.0) 9F8E\n");
}

} // namespace quillar::test
