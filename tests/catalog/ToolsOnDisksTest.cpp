/*
 * Checks that catalogue tasks which would start a command-line tool, or read a file for one, first
 * look at where those files and folders lie, and leave both the tool and the disk alone when a
 * place lies on a FUSE probe disk whose requests the test counts. Each test builds its scene
 * inside runWithOwnMounts and runs one analysis per case on a freshly reset home. For each case it
 * writes one line: the analysis as said() flattens it, the number of fake-tool calls and the
 * number of disk requests, both taken as differences around that analysis. The joined lines are
 * compared whole against the expected text after scratch or fake-root paths are masked, and a
 * probe that cannot be made turns the test into a skip.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QRegularExpression>

#include "catalog/TaskDefinitions.h"
#include "platform/PathUtil.h"
#include "support/FakeTools.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/FuseProbe.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// What an analysis says, on one line: its blockers, its warnings and its report.
QString said(const TaskAnalysis& analysis)
{
    // The order is fixed: every blocker, then every warning, then the report if there is one,
    // joined by " | ". For example, one blocker B and one warning W give "blocker B | warning W".
    // An analysis with none of the three gives an empty string.
    QStringList parts;
    for (const QString& blocker : analysis.blockers)
        parts.append(u"blocker "_s + blocker);
    for (const QString& warning : analysis.warnings)
        parts.append(u"warning "_s + warning);
    if (analysis.report)
        parts.append(u"report "_s + *analysis.report);
    return parts.join(u" | "_s);
}

// A tool is asked only once the files and folders it will read for the question were found in the mount table:
// where one lies on a disk that may not answer, the tool is not started, the disk is not looked at, and the
// place is named as not searched. An app on such a disk is never counted as checked, let alone signed.
TEST(ToolsOnDisks, NoToolIsAskedAboutWhatItWouldReadOnADiskThatMayNotAnswer)
{
    // Everything comes back as bytes, including a skip, so a failure to set up is told apart from
    // a wrong answer outside the lambda. The scratch folder handed in is where the dead disk is
    // made.
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString home = PathUtil::home();
        const QString dead = scratch + u"/dead"_s;
        QDir().mkpath(dead);
        // The probe stays on dead for the rest of the lambda, and every case below plants a path
        // leading into it. Any request it counts means that something read through that path.
        const FuseProbe probe(dead);
        // A probe the machine cannot make returns "skip: " with its failure, which becomes
        // GTEST_SKIP below rather than a failed test.
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        // Each tool a task might start prints "answered", so a task that did start one would carry
        // on as if it had an answer; the expected lines instead count zero calls in every case.
        FakeSystemRoot mac;
        const QStringList tools = {u"/usr/local/bin/docker"_s, u"/usr/local/bin/npm"_s, u"/usr/local/bin/gpg"_s,
                                   u"/opt/homebrew/bin/git"_s, u"/usr/sbin/spctl"_s};
        for (const QString& tool : tools)
            mac.tool(tool).prints("answered\n");

        // Each case names itself, names the catalogue task to analyze, and has a build step that
        // plants one path leading onto the dead disk. The path is either a link or a line in a
        // config file.
        struct Case {
            const char* name;
            const char* task;
            std::function<void()> build;
        } const cases[] = {
            {"~/.docker a link onto it", "dev.dockerPrune", [&] { makeSymlink(dead + u"/docker"_s, home + u"/.docker"_s); }},
            {"~/.npmrc a link onto it", "apps.npm", [&] { makeSymlink(dead + u"/npmrc"_s, home + u"/.npmrc"_s); }},
            {"~/.npm a link onto it", "apps.npm", [&] { makeSymlink(dead + u"/npm"_s, home + u"/.npm"_s); }},
            {"the global npmrc a link onto it",
             "apps.npm",
             [&] {
                 // The fake root's /usr/local/etc is removed before each case, so it is made again
                 // here to give the global npmrc link a folder to stand in.
                 QDir().mkpath(mac.physical(u"/usr/local/etc"_s));
                 makeSymlink(dead + u"/npmrc"_s, mac.physical(u"/usr/local/etc/npmrc"_s));
             }},
            {"the keybox a link onto it",
             "sec.gpgKeys",
             [&] {
                 // A real ~/.gnupg holds a link as its keybox, so only that one file is on the
                 // disk, not the folder.
                 makeFolder(home + u"/.gnupg"_s);
                 makeSymlink(dead + u"/pubring.kbx"_s, home + u"/.gnupg/pubring.kbx"_s);
             }},
            {"~/.gnupg a link onto it", "sec.gpgKeys", [&] { makeSymlink(dead + u"/gnupg"_s, home + u"/.gnupg"_s); }},
            {"a working copy's .git a link onto it",
             "dev.gitRepos",
             [&] {
                 // The working copy is real and only its .git is a link onto the disk, so the
                 // report expects 0 repositories scanned and 1 place not searched.
                 makeFolder(home + u"/code/app"_s);
                 makeSymlink(dead + u"/git"_s, home + u"/code/app/.git"_s);
             }},
            {"a work tree's git folder on it",
             "dev.gitRepos",
             [&] { writeContent(home + u"/code/tree/.git"_s, (u"gitdir: "_s + dead + u"/worktrees/tree\n"_s).toUtf8()); }},
            {"~/.docker/config.json a link onto it",
             "dev.dockerPrune",
             [&] {
                 // A real ~/.docker with only config.json a link, so the place named is the file,
                 // not the folder.
                 makeFolder(home + u"/.docker"_s);
                 makeSymlink(dead + u"/config.json"_s, home + u"/.docker/config.json"_s);
             }},
            {"~/.gitconfig includes a file on it",
             "dev.gitRepos",
             [&] {
                 // A real working copy exists, so git would have something to ask about; only the
                 // config it reads points at the disk.
                 makeFolder(home + u"/code/app/.git"_s);
                 // The include path is absolute and lies on the disk itself, so the expected
                 // warning names <scratch>/dead/inc rather than any path in the home.
                 writeContent(home + u"/.gitconfig"_s, (u"[include]\n\tpath = "_s + dead + u"/inc\n"_s).toUtf8());
             }},
            {"an includeIf of ~/.gitconfig names a link onto it",
             "dev.gitRepos",
             [&] {
                 makeFolder(home + u"/code/app/.git"_s);
                 // The includeIf path starts with ~ and names a file in the home, and that file is
                 // the link. The warning therefore names ~/work.inc and its target.
                 writeContent(home + u"/.gitconfig"_s, "[includeIf \"gitdir:~/code/\"]\n\tpath = ~/work.inc\n");
                 makeSymlink(dead + u"/inc"_s, home + u"/work.inc"_s);
             }},
            {"an included file's core.excludesFile on it",
             "dev.gitRepos",
             [&] {
                 makeFolder(home + u"/code/app/.git"_s);
                 // The include path is relative to the home, and the excludesFile value is quoted
                 // and followed by a ; comment. The expected warning, <scratch>/dead/ignore, shows
                 // the value read without the quotes or the comment.
                 writeContent(home + u"/.gitconfig"_s, "[include] path = .config/extra.inc\n");
                 writeContent(home + u"/.config/extra.inc"_s,
                              (u"[core]\n\texcludesFile = \""_s + dead + u"/ignore\" ; kept apart\n"_s).toUtf8());
             }},
            {"a keyring line of gpg.conf on it",
             "sec.gpgKeys",
             [&] {
                 // A real keybox stands in ~/.gnupg, so the only place on the disk is the extra
                 // keyring that gpg.conf names.
                 writeContent(home + u"/.gnupg/pubring.kbx"_s, "keybox");
                 writeContent(home + u"/.gnupg/gpg.conf"_s, (u"keyring "_s + dead + u"/extra.kbx\n"_s).toUtf8());
             }},
            {"an app a link onto it, another's Contents",
             "sec.quarantine",
             [&] {
                 // Half.app is a real folder whose Contents is a link, while Far.app is itself a
                 // link. Both land on the disk, so the report counts 2 places not searched.
                 makeFolder(home + u"/Applications/Half.app"_s);
                 makeSymlink(dead + u"/Far.app"_s, home + u"/Applications/Far.app"_s);
                 makeSymlink(dead + u"/Contents"_s, home + u"/Applications/Half.app/Contents"_s);
             }},
        };
        QStringList lines;
        for (const Case& c : cases) {
            // Each case starts from a reset home and no global npmrc folder, so a link left by one
            // case cannot be met by the next.
            resetHome(home);
            QDir(mac.physical(u"/usr/local/etc"_s)).removeRecursively();
            c.build();
            // Both counters are read here and subtracted after the analysis, so each line counts
            // only this case's tool calls and disk requests.
            const int requests = probe.requests();
            const qsizetype calls = mac.calls().size();
            // The task is looked up by its catalogue id and dereferenced directly; every id in the
            // cases is one the catalogue is expected to hold.
            const TaskAnalysis analysis = TaskDefinitions::task(QString::fromUtf8(c.task))->analyze();
            lines.append(QString::fromUtf8(c.name) + u": "_s + said(analysis) + u"; tools asked "_s +
                         QString::number(mac.calls().size() - calls) + u", asked of the disk "_s +
                         QString::number(probe.requests() - requests));
        }
        // The home is reset once more after the last case, so nothing in it still points at the
        // dead disk when the lambda returns.
        resetHome(home);
        return lines.join(u'\n').toUtf8();
    });
    // No value at all fails the test at once; a value that starts with "skip: " means the probe
    // could not be made.
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    QString got = QString::fromUtf8(*answer);
    // The scratch path changes from run to run. The lookahead masks only the part before /dead, so
    // a path like <scratch>/dead/inc still compares.
    static const QRegularExpression scratch(u"/\\S*/scratch(?=/dead)"_s);
    got.replace(scratch, u"<scratch>"_s);
    // far ends a warning about a link, after its target's last name, while disk follows " — not
    // searched: " for a path that is itself on the disk.
    const QString far = u"on a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    const QString disk = u"a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    // A link warning reads as the shown path, then this, then the target's last name and far. For
    // example "~/.docker — not searched: a link to <scratch>/dead/docker on a network …".
    const QString notSearched = u" — not searched: a link to <scratch>/dead/"_s;
    const QStringList expected = {
        u"~/.docker a link onto it: blocker Docker was not asked; 1 place not searched. | warning ~/.docker"_s +
            notSearched + u"docker "_s + far + u"; tools asked 0, asked of the disk 0"_s,
        u"~/.npmrc a link onto it: blocker npm was not checked: 1 place not searched. | warning ~/.npmrc"_s +
            notSearched + u"npmrc "_s + far + u"; tools asked 0, asked of the disk 0"_s,
        u"~/.npm a link onto it: blocker npm was not checked: 1 place not searched. | warning ~/.npm"_s + notSearched +
            u"npm "_s + far + u"; tools asked 0, asked of the disk 0"_s,
        u"the global npmrc a link onto it: blocker npm was not checked: 1 place not searched. | warning "
        u"/usr/local/etc/npmrc"_s +
            notSearched + u"npmrc "_s + far + u"; tools asked 0, asked of the disk 0"_s,
        u"the keybox a link onto it: warning ~/.gnupg/pubring.kbx"_s + notSearched + u"pubring.kbx "_s + far +
            u" | report ~/.gnupg/pubring.kbx"_s + notSearched + u"pubring.kbx "_s + far +
            u"; tools asked 0, asked of the disk 0"_s,
        u"~/.gnupg a link onto it: warning ~/.gnupg"_s + notSearched + u"gnupg "_s + far + u" | report ~/.gnupg"_s +
            notSearched + u"gnupg "_s + far + u"; tools asked 0, asked of the disk 0"_s,
        u"a working copy's .git a link onto it: warning ~/code/app/.git"_s + notSearched + u"git "_s + far +
            u" | report 0 repositories scanned, 0 clean, 0 need attention, 1 place not searched:; tools asked 0, "
            u"asked of the disk 0"_s,
        u"a work tree's git folder on it: warning <scratch>/dead/worktrees/tree — not searched: "_s + disk +
            u" | report 0 repositories scanned, 0 clean, 0 need attention, 1 place not searched:; tools asked 0, "
            u"asked of the disk 0"_s,
        u"~/.docker/config.json a link onto it: blocker Docker was not asked; 1 place not searched. | warning "
        u"~/.docker/config.json"_s +
            notSearched + u"config.json "_s + far + u"; tools asked 0, asked of the disk 0"_s,
        u"~/.gitconfig includes a file on it: warning <scratch>/dead/inc — not searched: "_s + disk +
            u" | report 0 repositories scanned, 0 clean, 0 need attention, 1 place not searched:; tools asked 0, "
            u"asked of the disk 0"_s,
        u"an includeIf of ~/.gitconfig names a link onto it: warning ~/work.inc"_s + notSearched + u"inc "_s + far +
            u" | report 0 repositories scanned, 0 clean, 0 need attention, 1 place not searched:; tools asked 0, "
            u"asked of the disk 0"_s,
        u"an included file's core.excludesFile on it: warning <scratch>/dead/ignore — not searched: "_s + disk +
            u" | report 0 repositories scanned, 0 clean, 0 need attention, 1 place not searched:; tools asked 0, "
            u"asked of the disk 0"_s,
        u"a keyring line of gpg.conf on it: warning <scratch>/dead/extra.kbx — not searched: "_s + disk +
            u" | report <scratch>/dead/extra.kbx — not searched: "_s + disk + u"; tools asked 0, asked of the disk 0"_s,
        u"an app a link onto it, another's Contents: warning ~/Applications/Far.app"_s + notSearched +
            u"Far.app "_s + far + u" | warning ~/Applications/Half.app/Contents"_s + notSearched + u"Contents "_s +
            far + u" | report No apps could be checked; 2 places not searched.; tools asked 0, asked of the disk 0"_s,
    };
    // One comparison of the whole text, so a single case that differs shows with all its
    // neighbours in the failure message.
    EXPECT_EQ(got.toStdString(), expected.join(u'\n').toStdString());
}

} // namespace

namespace {

// A lookup that could not search every folder of the search path says that the tool was not checked, never that it
// is not installed, and what it decides on that tool's absence is left undecided: here /opt/homebrew/bin, the first
// folder of the search path, lies on a disk that may not answer.
TEST(ToolsOnDisks, ALookupThatLeftAFolderOutNeverSaysNotInstalled)
{
    // The scratch folder is not used here. The disk is put on the fake root's /opt/homebrew/bin,
    // so every tool lookup that goes through that folder meets it.
    const auto answer = runWithOwnMounts([](const QString&) -> QByteArray {
        const QString home = PathUtil::home();
        FakeSystemRoot mac;
        QDir().mkpath(mac.physical(u"/opt/homebrew/bin"_s));
        // Mounted after the folder is made under the fake root; a failure skips the test as above.
        const FuseProbe probe(mac.physical(u"/opt/homebrew/bin"_s));
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        // Each case names itself, the task to analyze, and a build step that plants only what
        // draws the task into a lookup.
        struct Case {
            const char* name;
            const char* task;
            std::function<void()> build;
        } const cases[] = {
            {"git only there, no developer tools", "dev.gitRepos", [&] { makeFolder(home + u"/code/app/.git"_s); }},
            {"xcrun only there", "dev.xcodeHealth",
             [&] { mac.tool(u"/usr/bin/xcode-select"_s).prints("/Library/Developer/CommandLineTools\n"); }},
            {"xcrun only there, simulators listed with it", "apps.xcodeSimulators",
             [&] { mac.tool(u"/usr/bin/xcode-select"_s).prints("/Library/Developer/CommandLineTools\n"); }},
            {"an agent's program named by a bare name", "bg.orphanedAgents",
             [&] {
                 // The agent's Program is a bare name, which only a lookup through the search path
                 // can find. With one folder of that path left out, the expected report finds no
                 // orphans and counts 1 place not searched.
                 writeContent(home + u"/Library/LaunchAgents/com.example.sync.plist"_s,
                              plist({{u"Label"_s, u"com.example.sync"_s}, {u"Program"_s, u"syncd"_s}}, PlistForm::Xml));
             }},
            {"gpg only there", "sec.gpgKeys", [&] { writeContent(home + u"/.gnupg/pubring.kbx"_s, "keybox"); }},
            {"npm elsewhere, node's folder left out", "apps.npm",
             [&] { mac.tool(u"/usr/local/bin/npm"_s).prints("answered\n"); }},
        };
        QStringList lines;
        for (const Case& c : cases) {
            // Each case starts from a reset home; the fake root keeps whatever tools earlier cases
            // gave it.
            resetHome(home);
            c.build();
            // The counters are taken around this one analysis, as in the test above.
            const int requests = probe.requests();
            const qsizetype calls = mac.calls().size();
            const TaskAnalysis analysis = TaskDefinitions::task(QString::fromUtf8(c.task))->analyze();
            // Offered items are listed by label. Every expected line shows an empty list, since
            // nothing is offered on a lookup that left a folder out.
            QStringList offered;
            for (const CleanupItem& item : analysis.items)
                offered.append(item.label);
            // The line also carries analysis.leftOut's size. It is 1 in every expected case: the
            // one folder, however many lookups met it.
            lines.append(QString::fromUtf8(c.name) + u": "_s + said(analysis) + u"; offers ["_s + offered.join(u", "_s) +
                         u"]; tools asked "_s + QString::number(mac.calls().size() - calls) + u", asked of the disk "_s +
                         QString::number(probe.requests() - requests) + u"; places left out "_s +
                         QString::number(analysis.leftOut.size()));
        }
        resetHome(home);
        // The fake root's real path is masked as <root>. No expected line holds <root>, so any
        // place named by its real path instead of its system path would not match.
        return lines.join(u'\n').replace(mac.root(), u"<root>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    const QString disk = u"a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    // far is the reason given for a tool looked up in that folder; left is the warning that names
    // the folder itself.
    const QString far = u"/opt/homebrew/bin lies on "_s + disk;
    const QString left = u"warning /opt/homebrew/bin — not searched: "_s + disk;
    const QStringList expected = {
        u"git only there, no developer tools: warning /opt/homebrew/bin/git — not searched: "_s + disk +
            u" | report git was not checked: /opt/homebrew/bin/git lies on "_s + disk +
            u".; offers []; tools asked 0, asked of the disk 0; places left out 1"_s,
        // The developer tools answer; xcrun is the one left unchecked (the simulated Mac has no xcodebuild or
        // swift: tools that are not installed, which leave nothing out and add no line).
        u"xcrun only there: "_s + left +
            u" | report Active developer dir: /Library/Developer/CommandLineTools\n"
            u"Simulators not counted: xcrun was not checked: "_s +
            far + u".\n; offers []; tools asked 2, asked of the disk 0; places left out 1"_s,
        // Where xcrun was not looked for is the one place left out; the listing it could not give names that place
        // again, and counts none of its own.
        u"xcrun only there, simulators listed with it: warning xcrun simctl did not answer: xcrun was not checked: "_s +
            far + u". | "_s + left + u"; offers []; tools asked 1, asked of the disk 0; places left out 1"_s,
        // The program may be in the folder left out: the agent is not offered as orphaned.
        u"an agent's program named by a bare name: "_s + left +
            u" | report No orphaned agents or daemons found among those read; 1 place not searched.; offers []; "
            u"tools asked 0, asked of the disk 0; places left out 1"_s,
        u"gpg only there: "_s + left + u" | report gpg was not checked: "_s + far +
            u".; offers []; tools asked 0, asked of the disk 0; places left out 1"_s,
        // Where node is decides where npm's global npmrc is.
        u"npm elsewhere, node's folder left out: blocker npm was not checked: its global npmrc is not known: node "
        u"was not checked: "_s +
            far + u". | blocker yarn was not checked: "_s + far + u". | blocker pnpm was not checked: "_s + far +
            u". | "_s + left + u"; offers []; tools asked 0, asked of the disk 0; places left out 1"_s,
    };
    // The whole text is compared at once, as in the test above.
    EXPECT_EQ(QString::fromUtf8(*answer).toStdString(), expected.join(u'\n').toStdString());
}

} // namespace
