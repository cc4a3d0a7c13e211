// A verdict ("off", "not running", "not installed", "not loaded", "none", "not notarized", "no interface") comes
// only from the tool's own answer for that state. The same tool exiting with another error, killed by a signal or
// exiting with 127 said nothing: its line says it did not answer and why, and the run is named as left out. A tool
// that is not there is said to be missing, or read as the report says a missing tool is read, and is no place left
// out. Each row plants one tool on a fresh simulated Mac and shows what the user is told.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "catalog/background/BackgroundTasks.h"
#include "catalog/dev/DevTasks.h"
#include "catalog/maintenance/TimeMachineReport.h"
#include "catalog/network/NetworkTasks.h"
#include "catalog/security/SecurityTasks.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeTrash.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

const QString kAgentLabel = u"com.example.sync"_s;

QString agentPlist()
{
    return PathUtil::home() + u"/Library/LaunchAgents/"_s + kAgentLabel + u".plist"_s;
}

// One tool: where it lives, the arguments the varied answer is for, the tool's own answer for the negative state,
// what else the task needs on the simulated Mac, and what the user is told.
struct Tool {
    QString name;
    QString path;
    QStringList arguments;
    std::function<void(FakeTool&)> negativeAnswer;
    std::function<void(FakeSystemRoot&)> rest;
    std::function<QString()> told;
};

// The ways a tool may end besides its answer.
struct Ending {
    QString name;
    std::function<void(FakeTool&)> plant; // nothing: the tool is not there
};

QString line(const QString& text, const QString& startingWith)
{
    for (const QString& l : text.split(u'\n'))
        if (l.startsWith(startingWith))
            return l;
    return u"(no line "_s + startingWith + u')';
}

QString firstLine(const QString& text)
{
    return text.section(u'\n', 0, 0);
}

QList<Tool> tools()
{
    return {
        {u"launchctl print-disabled"_s,
         u"/bin/launchctl"_s,
         {u"print-disabled"_s, u"system"_s},
         [](FakeTool& t) { t.prints("disabled services = {\n\t\"com.openssh.sshd\" => disabled\n}\n"); },
         [](FakeSystemRoot&) {},
         [] { return line(SecurityTasks::overviewReport(), u"Remote Login (SSH): "_s); }},
        {u"launchctl print"_s,
         u"/bin/launchctl"_s,
         {u"print"_s},
         [](FakeTool& t) { t.printsError("Could not find service \"com.example.sync\" in domain\n").exitsWith(113); },
         [](FakeSystemRoot&) {
             writeContent(agentPlist(), plist({{u"Label"_s, kAgentLabel}}, PlistForm::Xml));
         },
         [] {
             const QList<BackgroundTasks::AgentInfo> jobs =
                 BackgroundTasks::agents(u"~/Library/LaunchAgents"_s, BackgroundTasks::userDomain());
             if (jobs.size() != 1)
                 return u"jobs: "_s + QString::number(jobs.size());
             return BackgroundTasks::item(jobs.first(), false).detail.value_or(QString()).section(u" · "_s, 1);
         }},
        {u"agent removal"_s,
         u"/bin/launchctl"_s,
         {u"print"_s},
         [](FakeTool& t) { t.printsError("Could not find service \"com.example.sync\" in domain\n").exitsWith(113); },
         [](FakeSystemRoot&) {
             writeContent(agentPlist(), plist({{u"Label"_s, kAgentLabel}}, PlistForm::Xml));
         },
         [] {
             auto trash = std::make_shared<FakeTrash>();
             Trash::setShared(trash);
             CleanupItem agent;
             agent.id = agentPlist();
             agent.label = kAgentLabel;
             agent.path = agentPlist();
             agent.count = 1;
             TaskAnalysis analysis;
             analysis.items = {agent};
             ExecutionContext context;
             context.analysis = analysis;
             const TaskResult result = BackgroundTasks::removeAgents(context, BackgroundTasks::userDomain());
             Trash::setShared(nullptr);
             return (result.success ? u"success: "_s : u"failure: "_s) + result.log.join(u" / "_s) +
                    (trash->moved().isEmpty() ? u" [plist kept]"_s : u" [plist in the Trash]"_s);
         }},
        {u"docker"_s,
         u"/usr/local/bin/docker"_s,
         {u"system"_s, u"df"_s},
         [](FakeTool& t) {
             t.printsError("Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
                           "running?\n")
                 .exitsWith(1);
         },
         [](FakeSystemRoot&) {},
         [] {
             const TaskAnalysis analysis = DevTasks::analyzeDockerPrune();
             return analysis.blockers.isEmpty() ? u"no blocker"_s : analysis.blockers.first();
         }},
        {u"xcode-select"_s,
         u"/usr/bin/xcode-select"_s,
         {u"-p"_s},
         [](FakeTool& t) {
             t.printsError("xcode-select: error: unable to get active developer directory. Use `sudo xcode-select "
                           "--switch path/to/Xcode.app` to specify the Xcode that you wish to use for command line "
                           "developer tools, or use `xcode-select --install` to install the standalone command line "
                           "developer tools.\n")
                 .exitsWith(2);
         },
         [](FakeSystemRoot&) {},
         [] { return firstLine(DevTasks::xcodeHealthReport()); }},
        {u"tmutil"_s,
         u"/usr/bin/tmutil"_s,
         {u"latestbackup"_s},
         [](FakeTool& t) { t.printsError("No machine directory found for host.\n").exitsWith(1); },
         [](FakeSystemRoot&) {},
         [] {
             return line(MaintenanceTasks::timeMachineReport(MaintenanceTasks::readTimeMachine()),
                         u"Latest backup: "_s);
         }},
        {u"spctl"_s,
         u"/usr/sbin/spctl"_s,
         {u"-a"_s},
         [](FakeTool& t) { t.printsError("/Applications/Tool.app: accepted\nsource=Developer ID\n"); },
         [](FakeSystemRoot& mac) { makeFolder(mac.physical(u"/Applications/Tool.app"_s)); },
         [] { return line(SecurityTasks::quarantineAuditReport(), u"Tool.app"_s); }},
        {u"route"_s,
         u"/sbin/route"_s,
         {u"-n"_s, u"get"_s, u"default"_s},
         [](FakeTool& t) { t.printsError("route: writing to routing socket: not in table\n").exitsWith(1); },
         [](FakeSystemRoot&) {},
         [] { return NetworkTasks::renewLease(std::chrono::milliseconds(0)).details; }},
    };
}

QList<Ending> endings(const Tool& tool)
{
    return {
        {u"its own answer"_s, tool.negativeAnswer},
        {u"exit 1"_s, [](FakeTool& t) { t.printsError("something went wrong\n").exitsWith(1); }},
        {u"SIGSEGV"_s, [](FakeTool& t) { t.runs(u"kill -SEGV $$"_s); }},
        {u"exit 127"_s, [](FakeTool& t) { t.exitsWith(127); }},
        {u"missing"_s, nullptr},
    };
}

} // namespace

TEST(ToolVerdicts, OnlyTheToolsOwnAnswerGivesAVerdict)
{
    const QString home = PathUtil::home();
    const QString domain = BackgroundTasks::userDomain();
    auto broker = std::make_shared<FakePrivilegeBroker>();
    PrivilegeBroker::setShared(broker);
    QStringList seen;
    for (const Tool& tool : tools()) {
        for (const Ending& ending : endings(tool)) {
            resetHome(home);
            FakeSystemRoot mac;
            tool.rest(mac);
            if (ending.plant) {
                FakeTool& fake = mac.tool(tool.path);
                // Every other question to the tool is answered well: only the one asked about varies.
                fake.otherwise().exitsWith(0);
                ending.plant(fake.when(tool.arguments));
            }
            LeftOutDisks leftOut;
            QString told;
            {
                const LeftOutDisks::Scope scope(&leftOut);
                told = tool.told();
            }
            const QStringList named = leftOut.lines();
            seen.append(tool.name + u" / "_s + ending.name + u": "_s + told.replace(domain, u"<domain>"_s) +
                        u" | left out: "_s +
                        (named.isEmpty() ? u"nothing"_s : named.join(u"; "_s).replace(domain, u"<domain>"_s)));
        }
    }
    PrivilegeBroker::setShared(nullptr);
    resetHome(home);

    const QString crashed = u"did not answer: The command was ended by SIGSEGV."_s;
    const QString exit1 = u"did not answer: something went wrong."_s;
    const QString exit127 = u"did not answer: The command could not be run (exit code 127)."_s;
    const QStringList expected = {
        // Security Overview: launchctl's listing with the service disabled is "off"; nothing else is.
        u"launchctl print-disabled / its own answer: Remote Login (SSH): off | left out: nothing"_s,
        u"launchctl print-disabled / exit 1: Remote Login (SSH): unknown (launchctl print-disabled system "_s + exit1 +
            u") | left out: launchctl print-disabled system "_s + exit1,
        u"launchctl print-disabled / SIGSEGV: Remote Login (SSH): unknown (launchctl print-disabled system "_s +
            crashed + u") | left out: launchctl print-disabled system "_s + crashed,
        u"launchctl print-disabled / exit 127: Remote Login (SSH): unknown (launchctl print-disabled system "_s +
            exit127 + u") | left out: launchctl print-disabled system "_s + exit127,
        u"launchctl print-disabled / missing: Remote Login (SSH): unknown (/bin/launchctl is not installed) | "
        u"left out: nothing"_s,
        // A job launchctl cannot find (113) is not loaded; a missing launchctl loads nothing.
        u"launchctl print / its own answer: not loaded | left out: nothing"_s,
        u"launchctl print / exit 1: load state unknown | left out: launchctl print <domain>/com.example.sync "_s +
            exit1,
        u"launchctl print / SIGSEGV: load state unknown | left out: launchctl print <domain>/com.example.sync "_s +
            crashed,
        u"launchctl print / exit 127: load state unknown | left out: launchctl print <domain>/com.example.sync "_s +
            exit127,
        u"launchctl print / missing: not loaded | left out: nothing"_s,
        // A job whose state is unknown keeps its file, and the item fails with the reason.
        u"agent removal / its own answer: success: bootout com.example.sync: not loaded / Moved to Trash: "
        u"~/Library/LaunchAgents/com.example.sync.plist [plist in the Trash] | left out: nothing"_s,
        u"agent removal / exit 1: failure: Failed: "_s + agentPlist() +
            u" — launchctl print <domain>/com.example.sync "_s + exit1 +
            u" Left in place. [plist kept] | left out: nothing"_s,
        u"agent removal / SIGSEGV: failure: Failed: "_s + agentPlist() +
            u" — launchctl print <domain>/com.example.sync "_s + crashed +
            u" Left in place. [plist kept] | left out: nothing"_s,
        u"agent removal / exit 127: failure: Failed: "_s + agentPlist() +
            u" — launchctl print <domain>/com.example.sync "_s + exit127 +
            u" Left in place. [plist kept] | left out: nothing"_s,
        u"agent removal / missing: success: bootout com.example.sync: /bin/launchctl is not installed / Moved to "
        u"Trash: ~/Library/LaunchAgents/com.example.sync.plist [plist in the Trash] | left out: nothing"_s,
        // docker's "Cannot connect to the Docker daemon" is the engine not running.
        u"docker / its own answer: Docker is not running. | left out: nothing"_s,
        u"docker / exit 1: docker system df "_s + exit1 + u" | left out: docker system df "_s + exit1,
        u"docker / SIGSEGV: docker system df "_s + crashed + u" | left out: docker system df "_s + crashed,
        u"docker / exit 127: docker system df "_s + exit127 + u" | left out: docker system df "_s + exit127,
        u"docker / missing: Docker CLI not found. | left out: nothing"_s,
        // xcode-select's exit 2 "unable to get active developer directory" is no developer tools.
        u"xcode-select / its own answer: Xcode or the Command Line Tools are not installed. | left out: nothing"_s,
        u"xcode-select / exit 1: Xcode was not checked: xcode-select -p "_s + exit1 +
            u" | left out: xcode-select -p "_s + exit1,
        u"xcode-select / SIGSEGV: Xcode was not checked: xcode-select -p "_s + crashed +
            u" | left out: xcode-select -p "_s + crashed,
        u"xcode-select / exit 127: Xcode was not checked: xcode-select -p "_s + exit127 +
            u" | left out: xcode-select -p "_s + exit127,
        u"xcode-select / missing: Xcode or the Command Line Tools are not installed. | left out: nothing"_s,
        // tmutil's "No machine directory found" is no backup.
        u"tmutil / its own answer: Latest backup: none available (destination not mounted or never backed up) | "
        u"left out: nothing"_s,
        u"tmutil / exit 1: Latest backup: unknown; tmutil latestbackup "_s + exit1 +
            u" | left out: tmutil latestbackup "_s + exit1,
        u"tmutil / SIGSEGV: Latest backup: unknown; tmutil latestbackup "_s + crashed +
            u" | left out: tmutil latestbackup "_s + crashed,
        u"tmutil / exit 127: Latest backup: unknown; tmutil latestbackup "_s + exit127 +
            u" | left out: tmutil latestbackup "_s + exit127,
        u"tmutil / missing: Latest backup: unknown; /usr/bin/tmutil is not installed | left out: nothing"_s,
        // spctl accepting the app from a source that is not notarized is "not notarized".
        u"spctl / its own answer: Tool.app — not notarized | left out: nothing"_s,
        u"spctl / exit 1: Tool.app — not checked: something went wrong | left out: nothing"_s,
        u"spctl / SIGSEGV: Tool.app — not checked: The command was ended by SIGSEGV. | left out: nothing"_s,
        u"spctl / exit 127: Tool.app — not checked: The command could not be run (exit code 127). | left out: "
        u"nothing"_s,
        u"spctl / missing: Tool.app — not checked: /usr/sbin/spctl is not installed | left out: nothing"_s,
        // route's "not in table" is no default route, as is a missing route.
        u"route / its own answer: No active network interface found. | left out: nothing"_s,
        u"route / exit 1: route -n get default "_s + exit1 + u" | left out: route -n get default "_s + exit1,
        u"route / SIGSEGV: route -n get default "_s + crashed + u" | left out: route -n get default "_s + crashed,
        u"route / exit 127: route -n get default "_s + exit127 + u" | left out: route -n get default "_s + exit127,
        u"route / missing: No active network interface found. | left out: nothing"_s,
    };
    EXPECT_EQ(seen.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
}
