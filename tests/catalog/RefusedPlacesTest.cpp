#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "catalog/TaskDefinitions.h"
#include "platform/ApplicationRegistry.h"
#include "platform/PathUtil.h"
#include "platform/RunningApplications.h"
#include "platform/fake/FakeRunningApplications.h"
#include "platform/linux/ApplicationRegistryLinux.h"
#include "support/FakeTools.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// A launch job whose program is gone.
void orphanedJob(const QString& plistPath)
{
    writeContent(plistPath, plist({{u"Label"_s, u"com.example.gone"_s}, {u"Program"_s, u"/opt/gone/bin/agent"_s}},
                                  PlistForm::Xml));
}

// An application bundle with its identifier.
void bundle(const QString& path, const QString& identifier)
{
    writeContent(path + u"/Contents/Info.plist"_s, plist({{u"CFBundleIdentifier"_s, identifier}}, PlistForm::Xml));
}

// Data an application left behind, old enough to be offered.
void oldData(const QString& path)
{
    writeContent(path + u"/library.db"_s, "rows");
    setModifiedTree(path, daysAgo(60));
}

} // namespace

// A folder the account may not enter, holding just what a search looks for, is named as a place not searched
// with the system's reason, and the search's headline counts it: no search calls it none, safe, signed or 0,
// and Leftovers offers nothing it could not judge. Root enters any folder, so the searches run as an ordinary
// user.
TEST(RefusedPlaces, ASearchNamesAndCountsAFolderItMayNotEnter)
{
    const auto answer = runUnprivileged([](const QString&) -> QByteArray {
        const QString home = PathUtil::home();
        FakeSystemRoot mac;
        mac.tool(u"/opt/homebrew/bin/git"_s); // git counts as installed; no repository is asked anything
        RunningApplications::setShared(std::make_shared<FakeRunningApplications>());
        ApplicationRegistry::setShared(
            std::make_shared<ApplicationRegistryLinux>(QStringList{u"~/Applications"_s}, std::chrono::milliseconds(0)));
        struct Case {
            QString task;
            QString locked; // the folder the account may not enter
            std::function<void()> plant;
        };
        const QList<Case> cases = {
            {u"sec.exposedCredentials"_s, home + u"/projects/locked"_s,
             [&] { writeContent(home + u"/projects/locked/.env"_s, "KEY=1\n"); }},
            {u"dev.gitRepos"_s, home + u"/code/locked"_s, [&] { makeFolder(home + u"/code/locked/app/.git"_s); }},
            {u"sec.sshPermissions"_s, home + u"/.ssh"_s,
             [&] {
                 writeContent(home + u"/.ssh/id_rsa"_s, "key");
                 setMode(home + u"/.ssh/id_rsa"_s, 0644);
             }},
            {u"bg.orphanedAgents"_s, home + u"/Library/LaunchAgents"_s,
             [&] { orphanedJob(home + u"/Library/LaunchAgents/com.example.gone.plist"_s); }},
            {u"bg.systemAgents"_s, mac.physical(u"/Library/LaunchDaemons"_s),
             [&] { orphanedJob(mac.physical(u"/Library/LaunchDaemons/com.example.gone.plist"_s)); }},
            {u"sec.quarantine"_s, mac.physical(u"/Applications"_s),
             [&] { bundle(mac.physical(u"/Applications/Tool.app"_s), u"com.example.Tool"_s); }},
            // The one app that could be checked is flagged, not judged (the assessment tool is missing here).
            {u"sec.quarantine"_s, home + u"/Applications"_s,
             [&] {
                 bundle(mac.physical(u"/Applications/Tool.app"_s), u"com.example.Tool"_s);
                 bundle(home + u"/Applications/Editor.app"_s, u"com.example.Editor"_s);
             }},
            {u"apps.leftovers"_s, home + u"/Library/Application Support"_s,
             [&] { oldData(home + u"/Library/Application Support/com.example.gone"_s); }},
            // The application folder may hold the application that owns the data.
            {u"apps.leftovers"_s, home + u"/Applications"_s,
             [&] {
                 bundle(home + u"/Applications/Gamma.app"_s, u"com.example.gamma"_s);
                 oldData(home + u"/Library/Application Support/com.example.gamma"_s);
             }},
        };
        QStringList lines;
        for (const Case& c : cases) {
            resetHome(home);
            QDir(mac.physical(u"/Applications"_s)).removeRecursively();
            QDir(mac.physical(u"/Library"_s)).removeRecursively();
            c.plant();
            makeFolder(c.locked);
            setMode(c.locked, 0);
            const TaskAnalysis analysis = TaskDefinitions::task(c.task)->analyze();
            setMode(c.locked, 0700);
            QStringList offered;
            for (const CleanupItem& item : analysis.items)
                offered.append(item.label);
            // Leftovers always opens with its heuristic warning.
            const QStringList warnings = c.task == u"apps.leftovers" ? analysis.warnings.mid(1) : analysis.warnings;
            lines.append(c.task + u": "_s + analysis.report.value_or(u"offers ["_s + offered.join(u", "_s) + u']') +
                         u" | "_s + warnings.join(u" | "_s));
        }
        return lines.join(u'\n').replace(mac.root(), u"<root>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    const QString refused = u" — not searched: cannot be opened (Permission denied)"_s;
    EXPECT_EQ(QString::fromUtf8(*answer).toStdString(),
              (u"sec.exposedCredentials: No plain-text credential files found in the places searched; 1 place not "
               u"searched. | ~/projects/locked"_s +
               refused +
               u"\ndev.gitRepos: No Git repositories found in the folders searched; 1 place not searched. | "
               u"~/code/locked"_s +
               refused +
               u"\nsec.sshPermissions: The SSH files checked have safe permissions; 1 place not searched. | ~/.ssh"_s +
               refused +
               u"\nbg.orphanedAgents: No orphaned agents or daemons found among those read; 1 place not searched. | "
               u"~/Library/LaunchAgents"_s +
               refused +
               u"\nbg.systemAgents: Daemons (root): 1 place not searched\n\nAgents (all users): 0\n | "
               u"/Library/LaunchDaemons"_s +
               refused + u"\nsec.quarantine: No apps could be checked; 1 place not searched. | /Applications"_s +
               refused +
               u"\nsec.quarantine: 1 of 1 apps checked need attention; 1 place not searched:\nTool.app — not "
               u"checked: /usr/sbin/spctl is not installed | ~/Applications"_s +
               refused + u"\napps.leftovers: offers [] | ~/Library/Application Support"_s + refused +
               u"\napps.leftovers: offers [] | Nothing is offered while an installed application cannot be "
               u"identified; its data could be any of these folders. | ~/Applications"_s +
               refused)
                  .toStdString());
}
