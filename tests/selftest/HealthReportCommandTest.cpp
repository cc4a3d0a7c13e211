/*
 * Builds a simulated Mac in a temporary folder and runs the report for every System Health task
 * against it, under an English locale and UTC. Each report's text is compared with a fixed
 * expectation, except the thermal state, which is masked because it comes from the real machine.
 * The test then lists every command the fake tools recorded and requires exactly a set of
 * read-only queries, showing that reports only read.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "support/FakeTools.h"
#include "support/FixtureMac.h"
#include "support/QuillarProcess.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// What `Quillar --report ID` prints for each System Health task on the simulated Mac. The thermal
// state is this machine's own, so only its line's presence is compared.
TEST(HealthReportCommand, ReportsEverySystemHealthTaskOfTheSimulatedMac)
{
    const QString base = qEnvironmentVariable("TMPDIR") + u"/health-report-mac"_s;
    // Removes what an earlier run left, so the fixture starts from an empty folder.
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    const test::FixtureMac mac(base);

    // The boot time is written in English and in UTC, whatever the machine's settings.
    const QMap<QString, QString> locale = {
        {u"LC_ALL"_s, u"en_US.UTF-8"_s}, {u"LANG"_s, u"en_US.UTF-8"_s}, {u"TZ"_s, u"UTC"_s}};

    // A task whose expectation is only "\n" prints no report text but a final line feed;
    // health.verifyDisk is refused with a message rather than run.
    const std::pair<QString, QString> cases[] = {
        {u"health.launchServices"_s, u"\n"_s},
        {u"health.spotlight"_s, u"/:\n\tIndexing enabled.\n\nWarnings: Indexing will run for a while after this.\n"_s},
        {u"health.quicklook"_s, u"\n"_s},
        {u"health.fontCache"_s, u"\n\nWarnings: Log out and back in after this task.\n"_s},
        {u"health.iconCache"_s, u"\n"_s},
        {u"health.verifyDisk"_s, u"health.verifyDisk needs administrator privileges; not run by the self-test.\n"_s},
        {u"health.diskInfo"_s, u"Startup volume\n"
                               u"Device Identifier:         disk3s1s1\n"
                               u"Device Node:               /dev/disk3s1s1\n"
                               u"Volume Name:               Macintosh HD\n"
                               u"File System Personality:   APFS\n"
                               u"SMART Status:              Verified\n"
                               u"Disk Size:                 494.4 GB (494384795648 Bytes)\n"
                               u"Container Total Space:     494.4 GB (494384795648 Bytes)\n"
                               u"Container Free Space:      201.7 GB (201730818048 Bytes)\n"
                               u"Solid State:               Yes\n"
                               u"Device Location:           Internal\n"
                               u"Removable Media:           Fixed\n"
                               u"Encrypted:                 Yes\n"
                               u"FileVault:                 Yes\n"
                               u"\n"
                               u"NVMe\n"
                               u"NVMExpress:\n"
                               u"Capacity: 500.28 GB (500,277,792,768 bytes)\n"
                               u"Model: APPLE SSD AP0512Z\n"
                               u"S.M.A.R.T. status: Verified\n"_s},
        {u"health.systemReport"_s,
         u"Model Name: MacBook Pro\n"
         u"Model Identifier: Mac15,6\n"
         u"Chip: Apple M3 Pro\n"
         u"Total Number of Cores: 11 (5 performance and 6 efficiency)\n"
         u"Memory: 18 GB\n"
         u"ProductName:\t\tmacOS\n"
         u"ProductVersion:\t\t14.4.1\n"
         u"BuildVersion:\t\t23E224\n"
         u"Uptime: 10:42  up 3 days,  1:27, 2 users, load averages: 1.52 1.61 1.70\n"
         u"Last boot: Mar 4, 2024, 9:15 AM\n"
         u"Battery Cycle Count: 142\n"
         u"Battery Condition: Normal\n"
         u"Battery Maximum Capacity: 96%\n"
         u"Battery Charging: No\n"
         u"Battery Fully Charged: No\n"
         u"Battery State of Charge (%): 87\n"
         u"Thermal state: #\n"
         u"Third-party kernel extensions loaded: 1\n"
         u"  233    0 0xfffffe0007b40000 0x14000    0x14000    com.example.driver.Audio (2.1.0) 9F8E\n"_s},
    };
    QStringList ids;
    for (const auto& [id, expected] : cases)
        ids.append(id);
    // Reports come back in the order of the ids, so reports[i] matches cases[i].
    const QStringList reports = test::reportsOf(mac, ids, locale);
    // MultilineOption makes ^ and $ match at each line of a report, so the thermal line is found
    // in the middle of the system report.
    static const QRegularExpression thermal(u"^Thermal state: (nominal|fair|serious|critical)$"_s,
                                            QRegularExpression::MultilineOption);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i].toStdString());
        // The copy is needed because replace changes the string in place and the reports list is
        // const.
        EXPECT_EQ(QString(reports[i]).replace(thermal, u"Thermal state: #"_s).toStdString(),
                  cases[i].second.toStdString());
    }

    // Reports only look: nothing was rebuilt, reset, restarted or verified as root. The runs overlap,
    // so the commands are compared in order of their text.
    QStringList commands;
    for (const test::FakeToolCall& call : test::FakeSystemRoot(mac.systemRoot()).calls())
        commands.append(call.tool.section(u'/', -1) + u' ' + call.arguments.join(u' '));
    commands.sort();
    QStringList expected = {u"mdutil -s /"_s,
                            u"diskutil info /"_s,
                            u"system_profiler SPNVMeDataType -detailLevel mini"_s,
                            u"system_profiler SPHardwareDataType -detailLevel mini"_s,
                            u"sw_vers "_s,
                            u"uptime "_s,
                            u"sysctl -n kern.boottime"_s,
                            u"system_profiler SPPowerDataType -detailLevel mini"_s,
                            u"kmutil showloaded --no-kernel-components --list-only"_s};
    // Both lists are sorted, so the overlapping runs' call order does not matter.
    expected.sort();
    // An exact match means no extra call, such as a disk verification or a cache reset, was made.
    EXPECT_EQ(commands, expected);
}

} // namespace
