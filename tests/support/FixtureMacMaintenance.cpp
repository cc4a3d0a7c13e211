/*
 * Puts Finder .DS_Store files and a unified log archive into the simulated home and root. It also
 * registers fake Time Machine, defaults, software update, log and purge tools for the Maintenance
 * checks. Each .DS_Store is one block, so any set of them adds up in multiples of 4096 bytes.
 */
#include "support/FixtureMacMaintenance.h"

#include "support/FakeTools.h"
#include "support/FixtureMac.h"
#include "support/FileTree.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

constexpr qint64 kBlock = 4096;

} // namespace

void addMaintenanceFixture(FixtureMac& mac)
{
    const QString h = mac.home();
    const QString r = mac.systemRoot();

    // Finder's files: three that are offered, three inside folders the walk leaves alone.
    writeFile(h + u"/.DS_Store"_s, kBlock);
    writeFile(h + u"/Projects/site/.DS_Store"_s, kBlock);
    writeFile(h + u"/Projects/Library/.DS_Store"_s, kBlock);
    writeFile(h + u"/Library/.DS_Store"_s, kBlock);
    writeFile(h + u"/Projects/site/node_modules/left-pad/.DS_Store"_s, kBlock);
    writeFile(h + u"/Applications/Tool.app/Contents/.DS_Store"_s, kBlock);

    // The unified log archive.
    writeFile(r + u"/private/var/db/diagnostics/Persist/0000000000000001.tracev3"_s, 5 * kBlock);
    writeFile(r + u"/private/var/db/uuidtext/4F/0A1B2C3D"_s, kBlock);

    // Any tmutil verb not matched here prints a usage line on standard error and exits 1, so an
    // unexpected query shows up as a failure rather than as empty output.
    mac.tool(u"/usr/bin/tmutil"_s)
        .when({u"listlocalsnapshots"_s, u"/"_s})
        .prints("Snapshots for disk /:\n"
                "com.apple.TimeMachine.2026-12-01-093000.local\n"
                "com.apple.TimeMachine.2026-12-02-101500.local\n")
        .when({u"destinationinfo"_s})
        .prints("====================================================\n"
                "Name          : Backup Disk\n"
                "Kind          : Local\n"
                "Mount Point   : /Volumes/Backup Disk\n"
                "ID            : 5C1D2E3F-0A1B-4C5D-8E9F-A0B1C2D3E4F5\n")
        .when({u"latestbackup"_s})
        .prints("/Volumes/Backup Disk/Backups.backupdb/Mac/2026-12-02-101500\n")
        .when({u"status"_s})
        .prints("Backup session status:\n{\n    ClientID = \"com.apple.backupd\";\n    Running = 0;\n}\n")
        .otherwise()
        .printsError("Usage: tmutil <verb>\n")
        .exitsWith(1);
    // Only AutoBackup and ExcludeByPath of the Time Machine domain are answered. ExcludeByPath
    // comes in the parenthesised array form, and any other read fails the way a missing
    // domain/default pair does.
    mac.tool(u"/usr/bin/defaults"_s)
        .when({u"read"_s, u"/Library/Preferences/com.apple.TimeMachine"_s, u"AutoBackup"_s})
        .prints("1\n")
        .when({u"read"_s, u"/Library/Preferences/com.apple.TimeMachine"_s, u"ExcludeByPath"_s})
        .prints("(\n    \"/Users/me/Downloads\",\n    \"/Library/Caches\"\n)\n")
        .otherwise()
        .printsError("The domain/default pair does not exist\n")
        .exitsWith(1);
    // softwareupdate prints its banner on standard output and the no-updates line on standard
    // error, with no argument condition.
    mac.tool(u"/usr/sbin/softwareupdate"_s)
        .prints("Software Update Tool\n\nFinding available software\n")
        .printsError("No new software available.\n");
    mac.tool(u"/usr/bin/log"_s).prints("Deleted selected logs\n");
    mac.tool(u"/usr/sbin/purge"_s);
}

} // namespace quillar::test
