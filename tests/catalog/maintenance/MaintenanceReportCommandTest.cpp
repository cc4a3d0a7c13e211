/*
 * Runs the built Quillar binary with "--report ID" against a simulated Mac and compares what each
 * maintenance task prints on standard output. One suite-wide fixture builds the fake Mac once
 * under TMPDIR. Every case reuses it through reports(), which starts one run per id, checks each
 * run's exit and empty standard error, and returns the outputs in request order. A standalone test
 * builds its own fake Mac whose tmutil and softwareupdate print terminal control sequences. It
 * checks that those sequences come out written as escapes, with the tools' own backslashes
 * doubled.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "core/format/SizeFormatter.h"
#include "support/FakeTools.h"
#include "support/FixtureMac.h"
#include "support/QuillarProcess.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// "Quillar --report ID" against the simulated Mac, whose fake tmutil, defaults and softwareupdate answer
// as a Mac with two local snapshots, one backup destination and no pending update.
class MaintenanceReportCommand : public ::testing::Test {
protected:
    // The folder is wiped before it is made, so files left by an earlier interrupted run cannot
    // appear in the reports; the fixture is created only once the folder exists.
    static void SetUpTestSuite()
    {
        base = qEnvironmentVariable("TMPDIR") + u"/maintenance-report-mac"_s;
        QDir(base).removeRecursively();
        QDir().mkpath(base);
        mac = new test::FixtureMac(base);
    }
    // The fixture is deleted before its folder is removed, and the pointer is reset so nothing
    // later reaches a freed object.
    static void TearDownTestSuite()
    {
        delete mac;
        mac = nullptr;
        QDir(base).removeRecursively();
    }

    // Standard output of each run, in order; exit statuses and standard error are checked here.
    static QStringList reports(const QStringList& ids)
    {
        // Each id becomes its own argument list, so runQuillarEach starts one process per id and
        // returns the runs in the same order, which lets ids[i] label runs[i].
        QList<QStringList> argumentLists;
        for (const QString& id : ids)
            argumentLists.append({u"--report"_s, id});
        const QList<test::QuillarRun> runs = test::runQuillarEach(*mac, argumentLists, {}, 60'000);
        QStringList outputs;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            // All runs are checked in one loop, so the trace names the id behind any failure.
            SCOPED_TRACE(ids[i].toStdString());
            EXPECT_TRUE(runs[i].finished) << "Quillar did not finish";
            EXPECT_EQ(runs[i].exitStatus, QProcess::NormalExit);
            EXPECT_EQ(runs[i].exitCode, 0);
            EXPECT_EQ(runs[i].standardError, QString());
            // The output is collected even when a check above failed, so the comparisons in the
            // test still run.
            outputs.append(runs[i].standardOutput);
        }
        return outputs;
    }

    // These static members are the state shared by SetUpTestSuite, TearDownTestSuite and
    // reports(): the folder, and the fixture whose fake tools answer every run.
    static inline QString base;
    static inline test::FixtureMac* mac = nullptr;
};

TEST_F(MaintenanceReportCommand, PrintsWhatEachTaskFindsOnTheSimulatedMac)
{
    // block is the formatted size of one 4096-byte file; it is used for the crash report line and
    // for each .DS_Store line.
    const QString block = SizeFormatter::file(4096);
    struct Case {
        QString id;
        QString expected;
    };
    // Each expected text is the whole standard output. Items print as "label — detail — size", and
    // a blank line precedes a Warnings line whose warnings are joined by " | ". A task with
    // neither items nor a report prints only a newline.
    const Case cases[] = {
        {u"maint.tmSnapshots"_s,
         u"2026-12-01-093000 — Local snapshot — "_s + SizeFormatter::file(0) +
             u"\n2026-12-02-101500 — Local snapshot — "_s + SizeFormatter::file(0) +
             u"\n\nWarnings: Snapshot sizes are not reported by macOS; the space is freed as purgeable. | "
             u"Administrator privileges are requested once.\n"_s},
        {u"maint.thinSnapshots"_s, u"\n"_s},
        {u"maint.diagnosticReports"_s, u"Editor.crash — DiagnosticReports — "_s + block + u'\n'},
        {u"maint.purgeMemory"_s, u"\n"_s},
        {u"maint.unifiedLog"_s, u"\n\nWarnings: Past system logs will no longer be available in Console.\n"_s},
        {u"maint.softwareUpdates"_s, u"macOS is up to date.\n"_s},
        {u"maint.timeMachineStatus"_s, u"====================================================\n"
                                       u"Name          : Backup Disk\n"
                                       u"Kind          : Local\n"
                                       u"Mount Point   : /Volumes/Backup Disk\n"
                                       u"ID            : 5C1D2E3F-0A1B-4C5D-8E9F-A0B1C2D3E4F5\n"
                                       u"Latest backup: /Volumes/Backup Disk/Backups.backupdb/Mac/2026-12-02-101500\n"
                                       u"Backup running now: no\n"
                                       u"Automatic backups: on\n"
                                       u"Local snapshots on this disk: 2\n"
                                       u"Excluded paths (2):\n"
                                       u"  /Users/me/Downloads\n"
                                       u"  /Library/Caches\n"_s},
    };
    QStringList ids;
    for (const Case& c : cases)
        ids.append(c.id);
    // compared counts the ids that have an exact expected text; the .DS_Store id is appended after
    // them, so its output is outputs.last().
    const qsizetype compared = ids.size(); // the .DS_Store walk is checked below
    ids.append(u"maint.dsStore"_s);
    // All eight tasks run in this one call, each in its own process.
    const QStringList outputs = reports(ids);
    for (qsizetype i = 0; i < compared; ++i) {
        SCOPED_TRACE(ids[i].toStdString());
        EXPECT_EQ(outputs[i].toStdString(), cases[i].expected.toStdString());
    }

    // The walk's order is the file system's: compare the lines as a set.
    QStringList found = outputs.last().split(u'\n', Qt::SkipEmptyParts);
    found.sort();
    // Each .DS_Store line has an empty detail between its two separators, hence the " — " + " — "
    // joins.
    EXPECT_EQ(found, (QStringList{u"~ — "_s + u" — "_s + block, u"~/Clients/Library — "_s + u" — "_s + block,
                                  u"~/Clients/site — "_s + u" — "_s + block}));
}

// What tmutil and softwareupdate print is shown as text: a destination or a label that holds terminal sequences
// (a new window title, a cleared screen) reaches the terminal written out, never as the sequence itself, and a
// backslash of theirs is told apart from an escape.
TEST(MaintenanceReportEscapes, ToolsOutputIsPrintedWithItsControlCharactersWrittenOut)
{
    // The test uses its own folder rather than the suite's, so its rescripted tools cannot reach
    // MaintenanceReportCommand.
    const QString base = qEnvironmentVariable("TMPDIR") + u"/maintenance-report-escapes"_s;
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    {
        // The fixture lives in an inner scope, so it is destroyed before the folder is removed at
        // the end.
        test::FixtureMac mac(base);
        // Only the destinationinfo call is scripted here, so the first report is checked only up
        // to the start of its next line.
        mac.tool(u"/usr/bin/tmutil"_s)
            .when({u"destinationinfo"_s})
            .prints("Name          : Disk\x1b]0;owned\x07\x1b[2J\nMount Point   : /Volumes/C:\\x1B\n");
        mac.tool(u"/usr/sbin/softwareupdate"_s)
            .otherwise()
            .prints("Software Update found the following new or updated software:\n"
                    "* Label: Update\x1b[2J\x1b]0;t\x07-1\n\tTitle: Update \\ Tools, Size: 1K\n")
            .printsError("");
        const QList<QStringList> argumentLists = {{u"--report"_s, u"maint.timeMachineStatus"_s},
                                                  {u"--report"_s, u"maint.softwareUpdates"_s}};
        const QList<test::QuillarRun> runs = test::runQuillarEach(mac, argumentLists, {}, 60'000);
        // Stops the test if a run is missing, since runs[0] and runs[1] are indexed below.
        ASSERT_EQ(runs.size(), 2);
        for (const test::QuillarRun& run : runs) {
            EXPECT_TRUE(run.finished);
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.standardError, QString());
            // Neither ESC nor BEL may appear raw anywhere in either output.
            EXPECT_FALSE(run.standardOutput.contains(QChar(0x1b))) << run.standardOutput.toStdString();
            EXPECT_FALSE(run.standardOutput.contains(QChar(0x07))) << run.standardOutput.toStdString();
        }
        // Each ESC becomes the text \x1B and each BEL \x07, while the tool's own backslash in
        // "C:\x1B" is doubled, so the tool's literal text stays distinct from an escaped ESC.
        EXPECT_TRUE(runs[0].standardOutput.startsWith(u"Name          : Disk\\x1B]0;owned\\x07\\x1B[2J\n"
                                                      u"Mount Point   : /Volumes/C:\\\\x1B\n"
                                                      u"Latest backup: "_s))
            << runs[0].standardOutput.toStdString();
        // The listing passes through line for line: only the control characters and the backslash
        // change, and the tab before Title is kept.
        EXPECT_EQ(runs[1].standardOutput.toStdString(),
                  "Software Update found the following new or updated software:\n"
                  "* Label: Update\\x1B[2J\\x1B]0;t\\x07-1\n\tTitle: Update \\\\ Tools, Size: 1K\n");
    }
    // Runs only after the inner scope has destroyed the fixture.
    QDir(base).removeRecursively();
}

} // namespace
