/*
 * Checks the background-task catalogue of BackgroundTasks against a simulated Mac. Launch agent
 * and daemon property lists are written under the test home or the FakeSystemRoot's folders, and
 * launchctl, sfltool and ps are scripted fake tools. The shared Trash, privilege broker, defaults
 * and running-applications sources are swapped for fakes. BackgroundTasksTest gives each case an
 * empty home and a launchctl that treats every job as unknown unless loaded() scripts it;
 * RemoveAgentsTest adds helpers that build the items and contexts removeAgents takes. The
 * remaining tests call the static report builders directly with canned dumps and process lists.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "catalog/background/BackgroundTasks.h"
#include "core/settings/AppSettings.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeRunningApplications.h"
#include "platform/fake/FakeTrash.h"
#include "platform/linux/RunningApplicationsLinux.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/CatalogueRows.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// The numeric user id of the process running the tests, so the expected launchctl calls match
// whichever user runs them.
const QString kUid = QString::number(::getuid());
// The per-user GUI domain in launchctl's gui/<uid> form; user agents and system agents are looked
// up and booted out in it, daemons in the system domain.
const QString kUserDomain = u"gui/"_s + kUid;

// Collects the labels of scanned jobs in order; used only to print what the scan found when the
// count assertion fails.
QStringList labelsOf(const QList<BackgroundTasks::AgentInfo>& jobs)
{
    QStringList out;
    for (const auto& job : jobs)
        out.append(job.label);
    return out;
}

// Turns each recorded fake-tool call into one comparable line: the tool path's last part, a space,
// then the arguments joined by spaces, so /bin/launchctl with print and gui/501/x gives "launchctl
// print gui/501/x".
QStringList callLines(const QList<FakeToolCall>& calls)
{
    QStringList out;
    for (const FakeToolCall& call : calls)
        out.append(call.tool.section(u'/', -1) + u' ' + call.arguments.join(u' '));
    return out;
}

// Each case has an empty home, a simulated Mac with a launchctl that knows no job, a Trash and a
// broker that do what they are asked.
class BackgroundTasksTest : public ::testing::Test {
protected:
    // Empties the home, makes fresh fakes the shared broker and Trash, and gives launchctl a
    // fallback answer: any call no when() rule matches fails with a not-found message, which the
    // code under test reads as a job that is not loaded.
    void SetUp() override
    {
        resetHome(home);
        broker = std::make_shared<FakePrivilegeBroker>();
        PrivilegeBroker::setShared(broker);
        trash = std::make_shared<FakeTrash>();
        Trash::setShared(trash);
        launchctl().otherwise().printsError("Could not find service\n").exitsWith(113);
    }
    // Clears the shared Trash and broker so no later test, including those outside this fixture,
    // reaches this case's fakes, then empties the home again.
    void TearDown() override
    {
        Trash::setShared(nullptr);
        PrivilegeBroker::setShared(nullptr);
        resetHome(home);
    }

    // Returns the fake launchctl at the path the code under test runs; every call here configures
    // or reads the same tool inside mac.
    FakeTool& launchctl() { return mac.tool(u"/bin/launchctl"_s); }

    // A job launchd reports as loaded in the domain, from the given file.
    void loaded(const QString& domain, const QString& label, const QString& plist)
    {
        // Scripts launchctl print for exactly domain/label to succeed with a minimal job
        // description whose path line names plist; the code under test reads that path to tell
        // whether the loaded job comes from the file it is handling.
        launchctl()
            .when({u"print"_s, domain + u'/' + label})
            .prints((domain + u'/' + label + u" = {\n\tactive count = 1\n\tpath = "_s + plist +
                     u"\n\ttype = LaunchAgent\n\tstdout path = /dev/null\n}\n"_s)
                        .toUtf8())
            .exitsWith(0);
    }

    // Path of a file in the real test home's LaunchAgents folder; user-side paths are not mapped
    // through mac.physical, unlike the /Library folders.
    QString userAgent(const QString& name) const { return home + u"/Library/LaunchAgents/"_s + name; }

    // Initialised when the fixture object is built, before SetUp runs; every user-side path in
    // these tests is built from it.
    const QString home = PathUtil::home();
    // Simulated Mac root: system paths such as /Library or /bin are created through mac.physical,
    // and tools registered with mac.tool stand in for the real commands and record each call.
    FakeSystemRoot mac;
    // Replaced in every SetUp, so each case sees only its own removals and moves.
    std::shared_ptr<FakePrivilegeBroker> broker;
    std::shared_ptr<FakeTrash> trash;
};

// The five rows of the background category are compared field by field, in display order, by
// expectCatalogue.
TEST_F(BackgroundTasksTest, CatalogueListsTheFiveTasksInDisplayOrder)
{
    const CatalogueRow rows[] = {
        {u"bg.userAgents"_s,
         u"User Launch Agents"_s,
         u"person.crop.circle.badge.clock"_s,
         RiskLevel::Moderate,
         false,
         true,
         TaskKind::Cleanup,
         DeletionMode::Trash,
         {}},
        {u"bg.orphanedAgents"_s,
         u"Orphaned Agents & Daemons"_s,
         u"xmark.bin"_s,
         RiskLevel::Safe,
         true,
         false,
         TaskKind::Cleanup,
         DeletionMode::Trash,
         {}},
        {u"bg.systemAgents"_s,
         u"Third-Party System Agents & Daemons"_s,
         u"gearshape.2"_s,
         RiskLevel::Safe,
         false,
         true,
         TaskKind::Report,
         DeletionMode::None,
         {}},
        {u"bg.loginItems"_s,
         u"Login Items & Background Apps"_s,
         u"rectangle.stack.badge.person.crop"_s,
         RiskLevel::Safe,
         false,
         true,
         TaskKind::Report,
         DeletionMode::None,
         {}},
        {u"bg.menuBarApps"_s,
         u"Menu Bar & Background Apps Running Now"_s,
         u"menubar.rectangle"_s,
         RiskLevel::Safe,
         false,
         true,
         TaskKind::Report,
         DeletionMode::None,
         {}},
    };
    expectCatalogue(BackgroundTasks::all(), TaskCategory::Background, rows);
}

// Program is used only when it is a string; otherwise the first element of ProgramArguments, which
// must itself be a string; BundleProgram only when that array is empty.
TEST_F(BackgroundTasksTest, ProgramPathPrefersProgramThenArgumentsThenBundleProgram)
{
    // Each pair is a job dictionary and the program expected: a boolean Program falls through to
    // ProgramArguments, an empty argument list falls through to BundleProgram, and a first
    // argument that is a number gives no program rather than the /b after it.
    const std::pair<QVariantMap, std::optional<QString>> cases[] = {
        {{{u"Program"_s, u"/a"_s}, {u"ProgramArguments"_s, QVariantList{u"/b"_s}}}, u"/a"_s},
        {{{u"Program"_s, true}, {u"ProgramArguments"_s, QVariantList{u"/b"_s, u"-x"_s}}}, u"/b"_s},
        {{{u"ProgramArguments"_s, QVariantList{}}, {u"BundleProgram"_s, u"Contents/MacOS/c"_s}}, u"Contents/MacOS/c"_s},
        {{{u"ProgramArguments"_s, QVariantList{}}}, std::nullopt},
        {{{u"ProgramArguments"_s, QVariantList{qint64(1), u"/b"_s}}}, std::nullopt},
        {{{u"ProgramArguments"_s, u"/not/an/array"_s}}, std::nullopt},
        {{}, std::nullopt},
    };
    // The dictionary is printed on failure so the failing case can be told apart.
    for (const auto& [dictionary, expected] : cases)
        EXPECT_EQ(BackgroundTasks::programPath(dictionary), expected) << QVariant(dictionary).toString().toStdString();
}

// One folder holds XML and binary jobs, a plist whose root is no dictionary, jobs with odd field
// types, and two files the scan must skip; the expected list fixes their order and every derived
// field.
TEST_F(BackgroundTasksTest, ScanReadsEveryPlistOfTheFolderInPlainOrder)
{
    const QString folder = home + u"/Library/LaunchAgents/"_s;
    // An executable named syncd in the simulated /usr/local/bin; e.plist names only syncd as its
    // Program and is expected to count as present.
    writeFile(mac.physical(u"/usr/local/bin/syncd"_s), 0);
    QFile::setPermissions(mac.physical(u"/usr/local/bin/syncd"_s), QFile::ReadOwner | QFile::ExeOwner);
    // Created in the real test home, so a.plist's program exists while B.plist's ~/bin/gone does
    // not.
    writeFile(home + u"/bin/present"_s, 0);
    // RunAtLoad true and a KeepAlive dictionary are both expected to give true flags, so a
    // dictionary counts as kept alive whatever it holds.
    writeContent(folder + u"a.plist"_s,
                 plist({{u"Label"_s, u"com.example.a"_s},
                        {u"ProgramArguments"_s, QVariantList{home + u"/bin/present"_s, u"--daemon"_s}},
                        {u"RunAtLoad"_s, true},
                        {u"KeepAlive"_s, QVariantMap{{u"SuccessfulExit"_s, false}}}},
                       PlistForm::Xml));
    // Uppercase B is expected before lowercase a, so the listing is in plain code order, not
    // case-folded; the string YES for RunAtLoad is expected false, since only a boolean counts.
    writeContent(folder + u"B.plist"_s, plist({{u"Label"_s, u"com.example.b"_s},
                                               {u"Program"_s, home + u"/bin/gone"_s},
                                               {u"RunAtLoad"_s, u"YES"_s},
                                               {u"KeepAlive"_s, false}},
                                              PlistForm::Binary));
    // A well-formed property list whose root is an array: still listed, labelled c from its file
    // name, and given a reason in unreadable.
    writeContent(folder + u"c.plist"_s, "<?xml version=\"1.0\"?><plist><array><string>x</string></array></plist>");
    // An empty ProgramArguments gives no program, and a job with no program is expected to have
    // programExists true.
    writeContent(
        folder + u"d.plist"_s,
        plist({{u"Label"_s, u"com.example.d"_s}, {u"ProgramArguments"_s, QVariantList{}}, {u"KeepAlive"_s, true}},
              PlistForm::Xml));
    // A Label that is a number is ignored and the file name gives the label e.
    writeContent(folder + u"e.plist"_s, plist({{u"Label"_s, qint64(7)}, {u"Program"_s, u"syncd"_s}}, PlistForm::Xml));
    // Only names ending in lowercase .plist are read, so neither this file nor upper.PLIST
    // appears.
    writeContent(folder + u"notes.txt"_s, "not a job");
    writeContent(folder + u"upper.PLIST"_s, plist({{u"Label"_s, u"upper"_s}}, PlistForm::Xml));
    // Only com.example.a is scripted as loaded, and from its own file, so it is the single job
    // with loaded true.
    loaded(kUserDomain, u"com.example.a"_s, folder + u"a.plist"_s);

    // The folder is passed with a tilde, which the scan expands against the home.
    const QList<BackgroundTasks::AgentInfo> jobs = BackgroundTasks::agents(u"~/Library/LaunchAgents"_s, kUserDomain);
    using Info = BackgroundTasks::AgentInfo;
    // Fields in order: plist path, label, program, programExists, loaded, runAtLoad, keepAlive.
    const QList<Info> expected = {
        {folder + u"B.plist"_s, u"com.example.b"_s, home + u"/bin/gone"_s, false, false, false, false},
        {folder + u"a.plist"_s, u"com.example.a"_s, home + u"/bin/present"_s, true, true, true, true},
        {folder + u"c.plist"_s, u"c"_s, std::nullopt, true, false, false, false},
        {folder + u"d.plist"_s, u"com.example.d"_s, std::nullopt, true, false, false, true},
        {folder + u"e.plist"_s, u"e"_s, u"syncd"_s, true, false, false, false},
    };
    // ASSERT stops the case here, so the loop below never indexes past the shorter list.
    ASSERT_EQ(jobs.size(), expected.size()) << labelsOf(jobs).join(u' ').toStdString();
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(expected[i].label.toStdString());
        EXPECT_EQ(jobs[i].plist, expected[i].plist);
        EXPECT_EQ(jobs[i].label, expected[i].label);
        EXPECT_EQ(jobs[i].program, expected[i].program);
        EXPECT_EQ(jobs[i].programExists, expected[i].programExists);
        EXPECT_EQ(jobs[i].loaded, expected[i].loaded);
        EXPECT_EQ(jobs[i].runAtLoad, expected[i].runAtLoad);
        EXPECT_EQ(jobs[i].keepAlive, expected[i].keepAlive);
    }
    // One launchctl print per listed job, in listing order and in the given domain, asked by
    // label; the skipped files make no call.
    EXPECT_EQ(callLines(mac.calls()), (QStringList{u"launchctl print "_s + kUserDomain + u"/com.example.b"_s,
                                                   u"launchctl print "_s + kUserDomain + u"/com.example.a"_s,
                                                   u"launchctl print "_s + kUserDomain + u"/c"_s,
                                                   u"launchctl print "_s + kUserDomain + u"/com.example.d"_s,
                                                   u"launchctl print "_s + kUserDomain + u"/e"_s}));

    // The items say what the scan found.
    const CleanupItem b = BackgroundTasks::item(jobs[0], false);
    // Id and path are both the plist path; the detail gives the program with the home shortened to
    // ~, then the load state and, for a missing program, an uppercase warning.
    EXPECT_EQ(b.id, folder + u"B.plist"_s);
    EXPECT_EQ(b.path, folder + u"B.plist"_s);
    EXPECT_EQ(b.label, u"com.example.b"_s);
    EXPECT_EQ(b.detail, u"~/bin/gone · not loaded, PROGRAM MISSING"_s);
    // Each job item counts one file and carries the file's size and modification time.
    EXPECT_EQ(b.count, 1);
    EXPECT_GT(b.size, 0);
    EXPECT_TRUE(b.modified);
    // requiresAdmin follows item's second argument, as the call with true below shows.
    EXPECT_FALSE(b.requiresAdmin);
    // Flags follow the load state in a fixed order: runs at login, then kept alive.
    EXPECT_EQ(BackgroundTasks::item(jobs[1], true).detail, u"~/bin/present · loaded, runs at login, kept alive"_s);
    EXPECT_TRUE(BackgroundTasks::item(jobs[1], true).requiresAdmin);
    // A job without a program shows "no program" and gets no PROGRAM MISSING warning.
    EXPECT_EQ(BackgroundTasks::item(jobs[3], false).detail, u"no program · not loaded, kept alive"_s);
    // A file that holds no job is named as one that cannot be read.
    EXPECT_EQ(jobs[2].unreadable, u"it holds no dictionary"_s);
    EXPECT_EQ(BackgroundTasks::item(jobs[2], false).detail,
              u"property list cannot be read: it holds no dictionary · not loaded"_s);
    // A job read without trouble has an empty reason.
    EXPECT_TRUE(jobs[0].unreadable.isEmpty());

    // A folder that is not there has no jobs.
    EXPECT_TRUE(BackgroundTasks::agents(u"~/Library/Nowhere"_s, kUserDomain).isEmpty());
}

// Every job in the user folder becomes an item, even one whose program is missing; the analysis
// sums their counts and sizes and names the folder, with a tilde, as the affected area.
TEST_F(BackgroundTasksTest, UserAgentsAnalysisListsEveryJobWithItsWarning)
{
    // No Label, so the item is named one from its file name, which sorts before two.
    writeContent(userAgent(u"one.plist"_s), plist({{u"Program"_s, u"/bin/missing"_s}}, PlistForm::Xml));
    writeContent(userAgent(u"two.plist"_s), plist({{u"Label"_s, u"two"_s}}, PlistForm::Xml));
    const TaskAnalysis analysis = BackgroundTasks::userAgents().analyze();
    ASSERT_EQ(analysis.items.size(), 2);
    EXPECT_EQ(analysis.items[0].label, u"one"_s);
    EXPECT_EQ(analysis.estimatedFiles, 2);
    EXPECT_EQ(analysis.estimatedSize, analysis.items[0].size + analysis.items[1].size);
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"~/Library/LaunchAgents"_s});
    EXPECT_EQ(analysis.warnings, QStringList{u"Nothing is selected by default. Removing an agent an app needs breaks "
                                             u"that app's background features until reinstalled."_s});
    // A cleanup analysis carries items, not a report text.
    EXPECT_FALSE(analysis.report);
}

// Orphans are jobs naming a program that does not exist; jobs with a present program or none are
// left out, and system-folder entries need the administrator.
TEST_F(BackgroundTasksTest, OrphansComeFromAllThreeFoldersWithTheirDomains)
{
    // Before any file exists the analysis is a report saying none were found, not an empty item
    // list.
    EXPECT_EQ(BackgroundTasks::orphanedAgents().analyze().report, u"No orphaned agents or daemons found."_s);

    // The same missing program goes to the user folder, the system agents folder and the system
    // daemons folder, in XML and binary form.
    const QVariantMap gone = {{u"Program"_s, u"/Applications/Gone.app/Contents/MacOS/agent"_s}};
    writeContent(userAgent(u"com.gone.user.plist"_s), plist(gone, PlistForm::Xml));
    writeContent(userAgent(u"com.fine.plist"_s), plist({{u"Program"_s, u"/bin/sh"_s}}, PlistForm::Xml));
    // /bin/sh is created in the simulated root, so com.fine has a present program and is no
    // orphan.
    writeFile(mac.physical(u"/bin/sh"_s), 0);
    // A job with no program at all is no orphan either.
    writeContent(userAgent(u"com.noprogram.plist"_s), plist({{u"Label"_s, u"np"_s}}, PlistForm::Xml));
    writeContent(mac.physical(u"/Library/LaunchAgents/com.gone.agent.plist"_s), plist(gone, PlistForm::Binary));
    writeContent(mac.physical(u"/Library/LaunchDaemons/com.gone.daemon.plist"_s), plist(gone, PlistForm::Xml));
    // Calls made by the first analyze are excluded from the comparison below.
    const qsizetype before = mac.calls().size();

    const TaskAnalysis analysis = BackgroundTasks::orphanedAgents().analyze();
    ASSERT_EQ(analysis.items.size(), 3);
    EXPECT_EQ(analysis.items[0].path, userAgent(u"com.gone.user.plist"_s));
    EXPECT_FALSE(analysis.items[0].requiresAdmin);
    EXPECT_EQ(analysis.items[1].path, u"/Library/LaunchAgents/com.gone.agent.plist"_s);
    EXPECT_TRUE(analysis.items[1].requiresAdmin);
    EXPECT_EQ(analysis.items[2].path, u"/Library/LaunchDaemons/com.gone.daemon.plist"_s);
    EXPECT_TRUE(analysis.items[2].requiresAdmin);
    EXPECT_EQ(analysis.estimatedFiles, 3);
    EXPECT_EQ(analysis.estimatedSize, 0);
    EXPECT_EQ(analysis.warnings, QStringList{u"System entries need administrator privileges (asked once) and are "
                                             u"removed permanently; your own entries go to the Trash."_s});
    EXPECT_FALSE(analysis.report);
    // Every job is still asked about, listed or not: the user folder in name order, then
    // /Library/LaunchAgents in the user's gui domain, then /Library/LaunchDaemons in the system
    // domain.
    EXPECT_EQ(callLines(mac.calls().mid(before)),
              (QStringList{u"launchctl print "_s + kUserDomain + u"/com.fine"_s,
                           u"launchctl print "_s + kUserDomain + u"/com.gone.user"_s,
                           u"launchctl print "_s + kUserDomain + u"/np"_s,
                           u"launchctl print "_s + kUserDomain + u"/com.gone.agent"_s,
                           u"launchctl print system/com.gone.daemon"_s}));
}

// A job whose file cannot be read may be orphaned or not: it is never listed as one, never counted as
// clean, and named with the reason.
TEST_F(BackgroundTasksTest, AnAgentThatCannotBeReadIsNamedAndNeverCountedClean)
{
    // One readable job whose program exists, beside two files that cannot be read.
    writeContent(userAgent(u"com.fine.plist"_s), plist({{u"Program"_s, u"/bin/sh"_s}}, PlistForm::Xml));
    writeFile(mac.physical(u"/bin/sh"_s), 0);
    // A truncated XML plist the parser rejects.
    writeContent(userAgent(u"com.broken.plist"_s), "<?xml version=\"1.0\"?><plist><dict><key>Program</key>");
    QDir().mkpath(mac.physical(u"/Library/LaunchDaemons"_s));
    // A named pipe in place of a daemon plist; the scan names its file type as the reason.
    ASSERT_EQ(::mkfifo(QFile::encodeName(mac.physical(u"/Library/LaunchDaemons/com.pipe.plist"_s)).constData(), 0600),
              0);

    const TaskAnalysis orphans = BackgroundTasks::orphanedAgents().analyze();
    EXPECT_TRUE(orphans.items.isEmpty());
    // The report counts the unreadable files instead of saying no orphans exist, and each gets a
    // warning line with its tilde path and reason.
    EXPECT_EQ(orphans.report, u"No orphaned agents or daemons found among those read; 2 could not be read."_s);
    EXPECT_EQ(
        orphans.warnings,
        (QStringList{u"~/Library/LaunchAgents/com.broken.plist — cannot be read: it is not a property list "
                     u"that can be read"_s,
                     u"/Library/LaunchDaemons/com.pipe.plist — cannot be read: it is a named pipe, not a file"_s}));

    // The user agents list still shows the broken file, labelled from its name, so it can be
    // removed.
    const TaskAnalysis agents = BackgroundTasks::userAgents().analyze();
    ASSERT_EQ(agents.items.size(), 2);
    EXPECT_EQ(agents.items[0].label, u"com.broken"_s);
    EXPECT_EQ(agents.items[0].detail, u"property list cannot be read: it is not a property list that can be read · "
                                      u"not loaded"_s);
}

// ---- Removal ----

class RemoveAgentsTest : public BackgroundTasksTest {
protected:
    // Builds an item as removeAgents receives it: id and path are the plist path, one file, and
    // the admin flag that routes it to the broker instead of the Trash.
    CleanupItem agentItem(const QString& path, const QString& label, bool admin)
    {
        CleanupItem item;
        item.id = path;
        item.label = label;
        item.path = path;
        item.count = 1;
        item.requiresAdmin = admin;
        return item;
    }

    // A user agent file with its label, and its item.
    CleanupItem userItem(const QString& label)
    {
        // The plist holds only a Label, which removal reads from the file.
        const QString path = userAgent(label + u".plist"_s);
        writeContent(path, plist({{u"Label"_s, label}}, PlistForm::Xml));
        return agentItem(path, label, false);
    }

    // The selection is left unset, which removeAgents treats as every item of the analysis; an
    // explicitly empty set selects nothing, as TrashFailuresAndEmptySelections shows.
    ExecutionContext contextOf(const QList<CleanupItem>& items)
    {
        ExecutionContext context;
        TaskAnalysis analysis;
        analysis.items = items;
        context.analysis = analysis;
        return context;
    }

    // Keeps only bootout calls, since removal also asks launchctl print before deciding.
    QStringList bootouts() const
    {
        QStringList out;
        for (const QString& line : callLines(mac.calls()))
            if (line.startsWith(u"launchctl bootout"_s))
                out.append(line);
        return out;
    }
};

// A loaded user agent is booted out and then moved to the Trash; the daemon goes to the broker in
// one batch after the loop, whose log line notes that daemons stop only at restart.
TEST_F(RemoveAgentsTest, UserAgentIsBootedOutAndTrashedDaemonGoesToTheBroker)
{
    const CleanupItem agent = userItem(u"com.example.sync"_s);
    loaded(kUserDomain, u"com.example.sync"_s, *agent.path);
    // Any bootout succeeds; only which call was made is checked below.
    launchctl().when({u"bootout"_s}).exitsWith(0);
    const CleanupItem daemon = agentItem(u"/Library/LaunchDaemons/com.gone.daemon.plist"_s, u"com.gone.daemon"_s, true);

    // Both items are removed because no selection is set.
    const TaskResult result = BackgroundTasks::removeAgents(contextOf({agent, daemon}), kUserDomain);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"Removed 2 agent(s)."_s);
    // filesProcessed counts the trashed agent and the daemon the broker removed.
    EXPECT_EQ(result.filesProcessed, 2);
    EXPECT_EQ(result.failures, 0);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.log, (QStringList{u"bootout com.example.sync: ok"_s,
                                       u"Moved to Trash: ~/Library/LaunchAgents/com.example.sync.plist"_s,
                                       u"Administrator: removed 1 plist(s) (daemons stop at the next restart)"_s}));
    EXPECT_EQ(bootouts(), QStringList{u"launchctl bootout "_s + kUserDomain + u"/com.example.sync"_s});
    EXPECT_EQ(trash->moved(), QStringList{*agent.path});
    EXPECT_EQ(broker->removals, QList<QStringList>{{*daemon.path}});
}

// Bootout happens only when launchctl reports the job as loaded from the very file being removed.
TEST_F(RemoveAgentsTest, OnlyTheJobLoadedFromTheRemovedFileIsBootedOut)
{
    // A user file that claims another job's label; launchd loaded that job from a system file.
    const QString impostor = userAgent(u"impostor.plist"_s);
    // The impostor file still goes to the Trash; only its bootout is withheld, with the other path
    // logged.
    writeContent(impostor, plist({{u"Label"_s, u"com.vendor.guard"_s}}, PlistForm::Xml));
    loaded(kUserDomain, u"com.vendor.guard"_s, u"/Library/LaunchAgents/com.vendor.guard.plist"_s);
    // A system agent removed by the broker, loaded from its own file, is booted out in the user domain.
    const QString systemAgent = u"/Library/LaunchAgents/com.vendor.updater.plist"_s;
    // Written through mac.physical because removal reads the label from the file: the item's label
    // x is not what launchctl is asked about.
    writeContent(mac.physical(systemAgent), plist({{u"Label"_s, u"com.vendor.updater"_s}}, PlistForm::Xml));
    loaded(kUserDomain, u"com.vendor.updater"_s, systemAgent);
    // A job that is not loaded at all.
    const CleanupItem idle = userItem(u"syncagent"_s);
    launchctl().when({u"bootout"_s}).exitsWith(0);

    // The broker removes nothing and returns one message, which is logged after its summary line
    // and counted as one failure.
    broker->onRemove = [](const QStringList& paths) {
        return PrivilegeBroker::RemovalResult{0, 0, {u"Not permitted: "_s + paths.first()}};
    };
    const TaskResult result = BackgroundTasks::removeAgents(
        contextOf({agentItem(impostor, u"com.vendor.guard"_s, false), agentItem(systemAgent, u"x"_s, true), idle}),
        kUserDomain);
    // User items are booted out and trashed one by one in item order; the admin item is only
    // booted out in the loop, and its removal comes last.
    EXPECT_EQ(result.log, (QStringList{u"bootout com.vendor.guard: left alone, the loaded job comes from "
                                       u"/Library/LaunchAgents/com.vendor.guard.plist"_s,
                                       u"Moved to Trash: ~/Library/LaunchAgents/impostor.plist"_s,
                                       u"bootout com.vendor.updater: ok"_s, u"bootout syncagent: not loaded"_s,
                                       u"Moved to Trash: ~/Library/LaunchAgents/syncagent.plist"_s,
                                       u"Administrator: removed 0 plist(s)"_s,
                                       u"Not permitted: /Library/LaunchAgents/com.vendor.updater.plist"_s}));
    // The single bootout is the system agent's, made in the user's domain.
    EXPECT_EQ(bootouts(), QStringList{u"launchctl bootout "_s + kUserDomain + u"/com.vendor.updater"_s});
    // One failure makes the result unsuccessful, while the two trashed files still count.
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"Removed 2 agent(s). 1 failed."_s);
    EXPECT_EQ(result.failures, 1);
}

// An analysis with no items and an explicitly empty selection both report Nothing selected and
// succeed; a failed Trash move is logged with its reason and counted without stopping the other
// items.
TEST_F(RemoveAgentsTest, TrashFailuresAndEmptySelections)
{
    EXPECT_EQ(BackgroundTasks::removeAgents(contextOf({}), kUserDomain).details, u"Nothing selected."_s);
    ExecutionContext none = contextOf({userItem(u"a"_s)});
    // An empty set selects no item, unlike the unset selection contextOf leaves.
    none.selectedItemIDs = QSet<QString>{};
    const TaskResult empty = BackgroundTasks::removeAgents(none, kUserDomain);
    EXPECT_TRUE(empty.success);
    EXPECT_EQ(empty.details, u"Nothing selected."_s);
    EXPECT_TRUE(trash->moved().isEmpty());

    const QList<CleanupItem> items = {userItem(u"a"_s), userItem(u"b"_s), userItem(u"c"_s)};
    // Only b.plist fails, with a permission error; a and c are moved.
    trash->onMove = [](const QString& path) {
        return path.endsWith(u"/b.plist"_s) ? Trash::Result::failure(EACCES, u"Permission denied"_s)
                                            : Trash::Result::success(path);
    };
    const TaskResult result = BackgroundTasks::removeAgents(contextOf(items), kUserDomain);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.details, u"Removed 2 agent(s). 1 failed."_s);
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(result.filesProcessed, 2);
    EXPECT_TRUE(result.log.contains(u"Failed: "_s + userAgent(u"b.plist"_s) + u" — Permission denied"_s))
        << result.log.join(u'\n').toStdString();
    // No item needs the administrator, so the broker is never called.
    EXPECT_TRUE(broker->removals.isEmpty());
}

// The cancel check runs between items; stopping keeps what was already done in the counts and
// never reaches the broker.
TEST_F(RemoveAgentsTest, CancellingKeepsTheCountsAndNeverAsksForAdministrator)
{
    const QList<CleanupItem> items = {userItem(u"a"_s), userItem(u"b"_s),
                                      agentItem(u"/Library/LaunchDaemons/d.plist"_s, u"d"_s, true)};
    ExecutionContext context = contextOf(items);
    int asked = 0;
    // The first check returns false and every later one true, so item a is handled and the run
    // stops before b.
    context.isCancelled = [&asked] { return ++asked > 1; };
    const TaskResult result = BackgroundTasks::removeAgents(context, kUserDomain);
    EXPECT_EQ(trash->moved(), QStringList{*items[0].path});
    EXPECT_EQ(result.filesProcessed, 1);
    EXPECT_EQ(result.details, u"Removed 1 agent(s)."_s);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(broker->removals.isEmpty());
    // Only a was looked at: neither b nor the daemon reached launchctl.
    EXPECT_EQ(callLines(mac.calls()), QStringList{u"launchctl print "_s + kUserDomain + u"/a"_s});

    // Stopped before the administrator step only: the broker is not asked either.
    context = contextOf({items[2]});
    // The lambda captures asked by reference, so resetting it after assignment restarts the count:
    // the first check passes, the second stops the run.
    context.isCancelled = [&asked] { return ++asked > 1; };
    asked = 0;
    const TaskResult late = BackgroundTasks::removeAgents(context, kUserDomain);
    EXPECT_TRUE(broker->removals.isEmpty());
    // With nothing removed the details read Nothing selected even though an item was selected.
    EXPECT_EQ(late.details, u"Nothing selected."_s);
    EXPECT_TRUE(late.cancelled);
}

// A property list the user protects keeps its job: not listed, not unloaded, not moved, even when the list
// changed after the listing.
TEST_F(RemoveAgentsTest, AnAgentOnTheNeverTouchListIsNeitherListedNorUnloadedNorMoved)
{
    // A fake defaults store holding the app's registered defaults, made shared so the never-touch
    // list is read from it.
    auto defaults = std::make_shared<FakeDefaults>();
    AppSettings::registerDefaults(*defaults);
    Defaults::setShared(defaults);
    const CleanupItem keep = userItem(u"com.example.keep"_s);
    const CleanupItem free = userItem(u"com.example.free"_s);
    loaded(kUserDomain, u"com.example.keep"_s, *keep.path);
    launchctl().when({u"bootout"_s}).exitsWith(0);
    // The list is set after both items exist and holds the tilde form of the path, which is
    // matched against the full path.
    defaults->setValue(u"excludedPaths"_s, QStringList{u"~/Library/LaunchAgents/com.example.keep.plist"_s});

    QStringList listed;
    for (const CleanupItem& item : BackgroundTasks::userAgents().analyze().items)
        listed.append(item.label);
    EXPECT_EQ(listed, QStringList{u"com.example.free"_s});

    // The list is checked again at removal, so an item from an earlier listing is skipped before
    // any bootout.
    const TaskResult some = BackgroundTasks::removeAgents(contextOf({keep, free}), kUserDomain);
    EXPECT_TRUE(some.success);
    EXPECT_EQ(some.details, u"Removed 1 agent(s). 1 item(s) skipped because they are on your never-touch list."_s);
    EXPECT_EQ(some.log.first(), u"Skipped (Never touch): ~/Library/LaunchAgents/com.example.keep.plist"_s);
    // With every item skipped the result is still a success, with its own wording.
    const TaskResult none = BackgroundTasks::removeAgents(contextOf({keep}), kUserDomain);
    EXPECT_TRUE(none.success);
    EXPECT_EQ(none.details, u"Nothing removed: 1 item(s) skipped because they are on your never-touch list."_s);
    // keep was loaded from its own file, yet neither run booted it out.
    EXPECT_TRUE(bootouts().isEmpty());
    EXPECT_EQ(trash->moved(), QStringList{*free.path});
    EXPECT_TRUE(QFile::exists(*keep.path));
    // Cleared here since TearDown does not reset the shared defaults.
    Defaults::setShared(nullptr);
}

// Two counted sections, daemons first; each line gives the label, taken from the file name when
// none is set, the program with the home shortened to ~ or ? when none, then suffixes for not
// loaded and a missing program.
TEST_F(BackgroundTasksTest, SystemAgentsReportListsDaemonsThenAgents)
{
    writeFile(mac.physical(u"/Library/Vendor/vendord"_s), 0);
    writeContent(
        mac.physical(u"/Library/LaunchDaemons/com.vendor.daemon.plist"_s),
        plist({{u"Label"_s, u"com.vendor.daemon"_s}, {u"Program"_s, u"/Library/Vendor/vendord"_s}}, PlistForm::Binary));
    // Loaded in the system domain, so the daemon's line has no not-loaded suffix.
    loaded(u"system"_s, u"com.vendor.daemon"_s, u"/Library/LaunchDaemons/com.vendor.daemon.plist"_s);
    writeContent(mac.physical(u"/Library/LaunchAgents/com.vendor.empty.plist"_s),
                 plist({{u"ProgramArguments"_s, QVariantList{}}}, PlistForm::Xml));
    writeContent(mac.physical(u"/Library/LaunchAgents/com.vendor.gone.plist"_s),
                 plist({{u"Program"_s, home + u"/Apps/gone"_s}}, PlistForm::Xml));

    EXPECT_EQ(BackgroundTasks::systemAgents().analyze().report->toStdString(),
              "Daemons (root): 1\n"
              "  com.vendor.daemon — /Library/Vendor/vendord\n"
              "\n"
              "Agents (all users): 2\n"
              "  com.vendor.empty — ? (not loaded)\n"
              "  com.vendor.gone — ~/Apps/gone (not loaded) (PROGRAM MISSING)\n");
}

// A job's file is the user's or any installer's: its label, its program and its file name reach the rows,
// the log and the report as one line of visible text, while launchctl is still asked about the job by its
// own label.
TEST_F(BackgroundTasksTest, NamesFromJobFilesAreShownAsText)
{
    // A label carrying escape, bell and newline characters; it must be shown escaped but sent to
    // launchctl unchanged.
    const QString label = u"com.evil\x1b]0;owned\a\nX"_s;
    writeContent(userAgent(u"evil.plist"_s),
                 plist({{u"Label"_s, label}, {u"Program"_s, home + u"/bin/\x1b[31mred"_s}}, PlistForm::Binary));
    // A tab in the file name reaches the label made from it.
    writeContent(userAgent(u"tab\t.plist"_s), plist({{u"Program"_s, u"/usr/bin/true"_s}}, PlistForm::Xml));
    writeContent(mac.physical(u"/Library/LaunchAgents/r.plist"_s),
                 plist({{u"Label"_s, u"right\u202Eexe.txt"_s}}, PlistForm::Xml));

    const TaskAnalysis analysis = BackgroundTasks::userAgents().analyze();
    QStringList rows;
    for (const CleanupItem& item : analysis.items)
        rows.append(item.label + u" | "_s + item.detail.value_or(QString()));
    // Control characters become backslash escapes: escape as \x1B, bell as \x07, newline as \n,
    // tab as \t, so each row stays one line; /usr/bin/true does not exist in the simulated root,
    // hence the warning.
    EXPECT_EQ(rows, (QStringList{u"com.evil\\x1B]0;owned\\x07\\nX | ~/bin/\\x1B[31mred · not loaded, PROGRAM MISSING"_s,
                                 u"tab\\t | /usr/bin/true · not loaded, PROGRAM MISSING"_s}));
    // launchctl print receives the raw label unchanged.
    EXPECT_TRUE(callLines(mac.calls()).contains(u"launchctl print "_s + kUserDomain + u'/' + label));

    ExecutionContext context;
    context.analysis = analysis;
    // Only the first item is selected; its log lines use the escaped label as well.
    context.selectedItemIDs = QSet<QString>{analysis.items[0].id};
    const QStringList log = BackgroundTasks::removeAgents(context, kUserDomain).log;
    EXPECT_EQ(log, (QStringList{u"bootout com.evil\\x1B]0;owned\\x07\\nX: not loaded"_s,
                                u"Moved to Trash: ~/Library/LaunchAgents/evil.plist"_s}));

    EXPECT_EQ(BackgroundTasks::systemAgents().analyze().report->toStdString(),
              "Daemons (root): 0\n"
              "\n"
              "Agents (all users): 1\n"
              "  right\\u202Eexe.txt — ? (not loaded)\n");
}

// What a launchctl that failed said reaches the analysis and the removal log as visible text, as the job's label
// does.
TEST_F(BackgroundTasksTest, WhatAFailingLaunchctlSaidIsShownAsText)
{
    writeContent(userAgent(u"evil.plist"_s), plist({{u"Label"_s, u"com.evil\x1b]0;owned\a"_s}}, PlistForm::Binary));
    // Every launchctl call now fails with a different message and exit status than the SetUp
    // fallback, so the job's state cannot be known.
    launchctl().otherwise().printsError("\x1b[2Jboom\n").exitsWith(1);
    const QString why =
        u"launchctl print "_s + kUserDomain + u"/com.evil\\x1B]0;owned\\x07 did not answer: \\x1B[2Jboom."_s;

    // While the scope lives, lines about what could not be checked go to leftOut; the block ends
    // it before the lines are read.
    LeftOutDisks leftOut;
    TaskAnalysis analysis;
    {
        const LeftOutDisks::Scope scope(&leftOut);
        analysis = BackgroundTasks::userAgents().analyze();
    }
    // The line gives the command, the escaped label and launchctl's escaped error output without
    // its newline, ending with a period.
    EXPECT_EQ(leftOut.lines(), QStringList{why});

    ExecutionContext context;
    context.analysis = analysis;
    context.selectedItemIDs = QSet<QString>{userAgent(u"evil.plist"_s)};
    const TaskResult removed = BackgroundTasks::removeAgents(context, kUserDomain);
    // With the job's state unknown the file is kept where it is and the same text is logged as the
    // failure.
    EXPECT_EQ(removed.log,
              QStringList{u"Failed: "_s + userAgent(u"evil.plist"_s) + u" — "_s + why + u" Left in place."_s});
    EXPECT_TRUE(trash->moved().isEmpty());
}

// ---- Login items and background apps ----

TEST(LoginItemsReport, RecordsBecomeOneLineEach)
{
    // Shaped like sfltool dumpbtm output: key and value lines with varying indentation, a header
    // block and five numbered records, some lacking fields.
    const QString dump = u"========================\n"
                         u" Records for UID 501 : 2A3B\n"
                         u"========================\n"
                         u"Name: Early\n"
                         u"Type: legacy\n"
                         u" #1:\n"
                         u"                 UUID: 11111111-0000\n"
                         u"                 Name: \n"
                         u"           Identifier: x.y\n"
                         u"                 Type: app\n"
                         u"          Disposition: enabled\n"
                         u" #2:\n"
                         u"\t\t UUID: 22222222-0000\n"
                         u"                 Name: Untyped\n"
                         u"                  URL: \n"
                         u" #3:\n"
                         u"                 UUID: 33333333-0000\n"
                         u"                 Name: My App\n"
                         u"       Developer Name: Someone\n"
                         u"                 Type: app (0x2)\n"
                         u"          Disposition: [enabled, allowed, visible, notified] (0xb)\n"
                         u"                  URL: file:///Applications/My%20App.app/\n"
                         u"      Executable Path: /ignored\n"
                         u" #4:\n"
                         u"                 UUID: 44444444-0000\n"
                         u"           Identifier: com.example.helper\n"
                         u"                 Type: daemon (0x10)\n"
                         u"      Executable Path: /Library/Helpers/helper\n"
                         u" #5:\n"
                         u"                 UUID: 55555555-0000\n"
                         u"      Developer Name: Nobody\n"_s;
    EXPECT_EQ(BackgroundTasks::loginItemsFromDump(dump).toStdString(),
              "Early — legacy\n"
              "x.y — app — enabled\n"
              "Untyped — \n"
              "My App — app (0x2) — [enabled, allowed, visible, notified] (0xb) — /Applications/My App.app/\n"
              "com.example.helper — daemon (0x10) — /Library/Helpers/helper");

    // Nothing with a name: the dump itself.
    const QString raw = u"UUID: 1\nDeveloper Name: X\n"_s;
    // When no entry has a name, the dump comes back as it came.
    EXPECT_EQ(BackgroundTasks::loginItemsFromDump(raw), raw);
}

// What the registry holds is other software's text: a name with escapes or a location whose percent-escapes
// decode to a line break stays on its line, and so does every line of a dump shown as it came.
TEST(LoginItemsReport, RegistryTextIsShownAsText)
{
    // Escapes in a name, a carriage return at a line end and percent-escapes of control characters
    // in a URL all come out as visible escapes on one line.
    const QString dump = u"UUID: 1\n"
                         u"Name: Red\x1b[31mX\a\n"
                         u"Type: app\r\n"
                         u"URL: file:///Applications/A%0AB%1B.app/\n"_s;
    EXPECT_EQ(BackgroundTasks::loginItemsFromDump(dump),
              u"Red\\x1B[31mX\\x07 — app\\r — /Applications/A\\nB\\x1B.app/"_s);
    // In a dump shown as it came the line breaks stay, but control characters on each line, U+009B
    // and a trailing carriage return included, are escaped.
    EXPECT_EQ(BackgroundTasks::loginItemsFromDump(u"UUID: 1\nDeveloper Name: \x1b[2J\x9b\r\n"_s),
              u"UUID: 1\nDeveloper Name: \\x1B[2J\\x9B\\r\n"_s);
}

TEST(LoginItemsReport, PercentDecodingRejectsBrokenEscapes)
{
    // Valid escapes decode as UTF-8 bytes, so %C3%A9 gives é; a non-hex digit, a cut escape or
    // bytes that are not UTF-8 give an empty QString rather than a partial result.
    const std::pair<QString, QString> cases[] = {
        {u"file:///A%20B/%C3%A9"_s, u"file:///A B/é"_s},
        {u"plain"_s, u"plain"_s},
        {u"bad%zzescape"_s, QString()},
        {u"cut%2"_s, QString()},
        {u"not-utf8%FF"_s, QString()},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(BackgroundTasks::percentDecoded(text), decoded) << text.toStdString();
}

// No sfltool gives the not-installed message; a failing run reports its error output trimmed of
// the newline; a run with no output is reported as failed even with status 0; otherwise the dump
// becomes lines.
TEST(LoginItemsReport, FailingSfltoolIsTheReport)
{
    FakeSystemRoot mac;
    EXPECT_EQ(BackgroundTasks::loginItems().analyze().report, u"/usr/bin/sfltool is not installed"_s);
    mac.tool(u"/usr/bin/sfltool"_s).printsError("sfltool: Operation not permitted\n").exitsWith(1);
    EXPECT_EQ(BackgroundTasks::loginItemsReport().toStdString(),
              "sfltool dumpbtm did not answer: sfltool: Operation not permitted.");
    mac.tool(u"/usr/bin/sfltool"_s).printsError("").exitsWith(0);
    EXPECT_EQ(BackgroundTasks::loginItemsReport(), u"Command failed with exit code 0."_s);
    mac.tool(u"/usr/bin/sfltool"_s).prints("UUID: 1\nName: Sync\nType: agent\n");
    EXPECT_EQ(BackgroundTasks::loginItemsReport(), u"Sync — agent"_s);
    // The report runs sfltool with dumpbtm as its only argument.
    EXPECT_EQ(mac.calls().last().arguments, QStringList{u"dumpbtm"_s});
}

// Listed are programs without a Dock icon, that is Accessory or Prohibited, that have a bundle
// identifier outside com.apple., sorted by memory, largest first; an empty name shows as ?.
TEST(BackgroundAppsReport, ListsThirdPartyAgentsByMemory)
{
    using Policy = RunningApplication::ActivationPolicy;
    // Fields in order: bundle identifier, name, pid, activation policy.
    const QList<RunningApplication> running = {
        {u"com.example.dock"_s, u"Docked"_s, 10, Policy::Regular},
        {u"com.apple.controlcenter"_s, u"Control Center"_s, 11, Policy::Accessory},
        {std::nullopt, u"nameless"_s, 12, Policy::Accessory},
        {u"com.example.nops"_s, u"Not in ps"_s, 13, Policy::Accessory},
        {u"com.example.first"_s, u"First"_s, 14, Policy::Accessory},
        {u"com.example.second"_s, QString(), 15, Policy::Prohibited},
        {u"com.example.big"_s, u"Big"_s, 16, Policy::Accessory},
    };
    // ps gives pid and resident size in KiB: 2048 KiB is 2,097,152 bytes, shown as 2.1 MB; for pid
    // 16 the 500000 line counts, not the sum, giving 512,000,000 bytes, 512 MB; lines with extra
    // fields or no number are ignored, so pid 13 shows 0 bytes.
    const QString ps = u"   10 900000\n"
                       u"   14   2048\n"
                       u"   15   2048\n"
                       u"   16   1000\n"
                       u"   16 500000\n"
                       u"   13 1 extra\n"
                       u"   pid rss\n"
                       u"   13 lots\n"_s;
    EXPECT_EQ(BackgroundTasks::backgroundAppsReport(running, ps).toStdString(),
              "4 third-party background apps:\n"
              "Big — com.example.big — 512 MB\n"
              "First — com.example.first — 2.1 MB\n"
              "? — com.example.second — 2.1 MB\n"
              "Not in ps — com.example.nops — 0 bytes");
    // With only a Dock app and an Apple one the report says none are running.
    EXPECT_EQ(BackgroundTasks::backgroundAppsReport({running[0], running[1]}, ps),
              u"No third-party background apps are running."_s);

    // Without ps every row still shows, with no memory, and the report says why.
    FakeSystemRoot mac;
    // menuBarApps reads the shared running-applications source and runs ps from the simulated
    // root.
    RunningApplications::setShared(std::make_shared<FakeRunningApplications>(QList{running[4]}));
    // ps is not installed yet, so the row shows 0 bytes and the reason is appended as a last line.
    EXPECT_EQ(BackgroundTasks::menuBarApps().analyze().report.value_or(QString()).toStdString(),
              "1 third-party background apps:\nFirst — com.example.first — 0 bytes\n/bin/ps is not installed");
    mac.tool(u"/bin/ps"_s).prints("14 2048\n");
    EXPECT_EQ(BackgroundTasks::menuBarAppsReport(),
              u"1 third-party background apps:\nFirst — com.example.first — 2.1 MB"_s);
    // ps is run with -axo pid=,rss=, which prints every process's pid and resident size with no
    // header.
    EXPECT_EQ(mac.calls().last().arguments, (QStringList{u"-axo"_s, u"pid=,rss="_s}));
    // Reset so the fake list does not reach later tests.
    RunningApplications::setShared(nullptr);
}

// A program whose bundle was not read is neither listed nor taken for one with a Dock icon: the report
// counts the bundles not read, once each, and never says that none runs.
TEST(BackgroundAppsReport, ProgramsWhoseBundleWasNotReadAreCountedNotCalledNone)
{
    using Policy = RunningApplication::ActivationPolicy;
    const RunningApplication clock{u"com.example.clock"_s, u"Clock"_s, 20, Policy::Accessory};
    const RunningApplication docked{u"com.example.dock"_s, u"Docked"_s, 21, Policy::Regular};
    // A process whose bundle could not be read: no identifier and the Regular policy, with the
    // bundle path recorded in unreadBundle.
    const auto unread = [](qint64 pid, const QString& bundle) {
        RunningApplication app{std::nullopt, u"Tool"_s, pid, Policy::Regular};
        app.unreadBundle = bundle;
        return app;
    };
    const struct {
        QList<RunningApplication> running;
        QString report;
    } cases[] = {
        {{docked}, u"No third-party background apps are running."_s},
        {{docked, unread(30, u"/nas/Tool.app"_s), unread(31, u"/nas/Tool.app"_s)},
         u"No third-party background apps among the programs read; 1 place not searched."_s},
        {{unread(30, u"/nas/Tool.app"_s), clock, unread(32, u"/nfs/Other.app"_s)},
         u"1 third-party background apps, 2 places not searched:\nClock — com.example.clock — 2.1 MB"_s},
    };
    // Programs sharing an unread bundle count as one place; any unread program turns "none are
    // running" into a statement limited to the programs read, and Regular-policy unread ones are
    // neither listed nor counted as Dock apps.
    for (const auto& c : cases)
        EXPECT_EQ(BackgroundTasks::backgroundAppsReport(c.running, u"20 2048\n30 4096\n"_s), c.report);
}

// On a simulated Mac the running applications come from the processes' bundles: an application that
// asks for no Dock icon in its Info.plist is listed, as is a background-only one.
TEST(BackgroundAppsReport, BundlesThatAskForNoDockIconAreListed)
{
    // A fake /proc under a temporary folder: each pid has an exe link into an app bundle whose
    // Info.plist RunningApplicationsLinux reads.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString proc = dir.path() + u"/proc"_s;
    const struct {
        const char* pid;
        QString bundle;
        QVariantMap info;
    } processes[] = {
        {"100",
         u"Clock.app"_s,
         {{u"CFBundleIdentifier"_s, u"com.example.clock"_s},
          {u"CFBundleName"_s, u"Clock"_s},
          {u"LSUIElement"_s, true}}},
        {"101",
         u"Sync.app"_s,
         {{u"CFBundleIdentifier"_s, u"com.example.sync"_s},
          {u"CFBundleName"_s, u"Sync"_s},
          {u"LSBackgroundOnly"_s, true}}},
        {"102", u"Editor.app"_s, {{u"CFBundleIdentifier"_s, u"com.example.editor"_s}, {u"LSUIElement"_s, false}}},
        {"103", u"Control.app"_s, {{u"CFBundleIdentifier"_s, u"com.apple.control"_s}, {u"LSUIElement"_s, true}}},
    };
    // Each bundle gets an Info.plist and an empty main executable, and proc/<pid>/exe links to
    // that executable.
    for (const auto& p : processes) {
        const QString bundle = dir.path() + u"/Applications/"_s + p.bundle;
        writeContent(bundle + u"/Contents/Info.plist"_s, plist(p.info, PlistForm::Xml));
        writeContent(bundle + u"/Contents/MacOS/main"_s, "");
        makeFolder(proc + u'/' + QString::fromLatin1(p.pid));
        makeSymlink(bundle + u"/Contents/MacOS/main"_s, proc + u'/' + QString::fromLatin1(p.pid) + u"/exe"_s);
    }
    // The Linux source resolves each process through the given proc folder instead of the system
    // one.
    RunningApplications::setShared(std::make_shared<RunningApplicationsLinux>(proc));
    FakeSystemRoot mac;
    mac.tool(u"/bin/ps"_s).prints("100 2048\n101 4096\n102 8192\n");

    // LSUIElement true and LSBackgroundOnly true are both listed, while Editor with LSUIElement
    // false and the com.apple. bundle are not; Sync's 4096 KiB, 4.2 MB, puts it before Clock.
    EXPECT_EQ(
        BackgroundTasks::menuBarApps().analyze().report,
        u"2 third-party background apps:\nSync — com.example.sync — 4.2 MB\nClock — com.example.clock — 2.1 MB"_s);
    RunningApplications::setShared(nullptr);
}

} // namespace
