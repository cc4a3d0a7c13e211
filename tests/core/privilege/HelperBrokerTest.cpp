/*
 * Tests HelperBroker, which sends privileged commands and removals to a helper over a socket when
 * the service manager reports it enabled and a ping succeeds, and otherwise runs them through one
 * administrator prompt. The fixture wires a FakeHelper on a private socket, a FakeServiceManager
 * and a FakeAdminScriptHost into the broker's Options with short timings. The broker is built on
 * first use, so a test can set up the fakes before that. The cases follow the broker's paths:
 * status labels and registration, pings and cached failed pings, batches that fall back part-way,
 * cancellation and time-outs. They also cover removals, which are pre-filtered by HelperPolicy
 * locally, sent in parts, and on fallback handed once, under the prompt, to the helper executable
 * with the checked paths.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <semaphore>
#include <thread>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/concurrency/Detached.h"
#include "core/privilege/HelperBroker.h"
#include "core/shell/ToolAnswers.h"
#include "platform/FileWalker.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeBundle.h"
#include "platform/fake/FakeServiceManager.h"
#include "policy/HelperPolicy.h"
#include "support/QtPrinters.h"
#include "support/FakeAdminScriptHost.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeHelper.h"
#include "support/FakeTools.h"
#include "support/Latch.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;
using quillar::test::FakeAdminScriptHost;
using quillar::test::FakeHelper;
using quillar::test::FakeSystemRoot;
using quillar::test::Latch;
using Status = ServiceManager::Status;
using RunReply = QuillarHelperProtocol::RunReply;
using RemoveReply = QuillarHelperProtocol::RemoveReply;

namespace {

// The name the broker passes to the service manager; status queries and unregistrations are
// compared against it.
const QString kPlist = u"io.corvastell.quillar.helper.plist"_s;

// A folder below /tmp, where the helper policy lets root remove, for items that must be real.
struct Scratch {
    // mkdtemp replaces the X's to create a new folder; if it fails, path stays empty.
    Scratch()
    {
        QByteArray templ = "/tmp/quillar-broker-XXXXXX";
        if (::mkdtemp(templ.data()))
            path = QFile::decodeName(templ);
    }
    ~Scratch() { QDir(path).removeRecursively(); }
    QString path;
};

QString helperExecutable()
{
    // The real helper inside the build's app bundle; the fallback removal script is expected to
    // invoke exactly this path.
    return qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app/Contents/MacOS/io.corvastell.quillar.helper"_s;
}

// The test's prompt, with something done just before each script runs (while the dialog would be up).
class HookedScriptHost final : public AdminScriptHost {
public:
    // Wraps another host so a test can act just before a script runs.
    HookedScriptHost(std::shared_ptr<AdminScriptHost> host, std::function<void()> before)
        : m_host(std::move(host)), m_before(std::move(before))
    {}
    ShellResult run(const AdminScript& script, ShellRunner::Timeout timeout) override
    {
        // Runs before the wrapped host, so the file system can change between the broker's checks
        // and the script actually running.
        m_before();
        return m_host->run(script, timeout);
    }

private:
    std::shared_ptr<AdminScriptHost> m_host;
    std::function<void()> m_before;
};

// The broker against an in-process helper, a fake service manager and an administrator prompt that
// runs its script with /bin/sh as the test's own user.
class HelperBrokerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts inside an app bundle with the helper enabled, so the helper is the
        // default route.
        inBundle(u"/Applications/Quillar.app"_s);
        services->currentStatus = Status::Enabled;
    }
    // Clears the shared bundle so later tests do not see this fake.
    void TearDown() override { Bundle::setShared(nullptr); }

    static void inBundle(std::optional<QString> path)
    {
        // An empty optional stands for no bundle path at all.
        Bundle::setShared(std::make_shared<FakeBundle>(std::move(path), QVariantMap()));
    }

    HelperBroker::Options options()
    {
        HelperBroker::Options o;
        o.socketPath = helper.socketPath();
        o.helperUid = ::getuid();
        o.serviceManager = services;
        o.scriptHost = host;
        // Short waits keep failing cases fast: a ping waits up to 2 s and its answer is reused for
        // 2 s, each command gets 0.3 s beyond its own time-out, and a helper removal is awaited
        // 0.5 s.
        o.timing.pingTimeout = 2.0;
        o.timing.pingCacheLifetime = 2.0;
        o.timing.commandExtraWait = 0.3;
        o.timing.removalWait = 0.5;
        o.helperExecutable = helperExecutable();
        return o;
    }
    HelperBroker& broker()
    {
        // Built once and reused, so the connection and cached ping carry across calls within one
        // test.
        if (!m_broker)
            m_broker = std::make_unique<HelperBroker>(options());
        return *m_broker;
    }

    FakeHelper helper;
    std::shared_ptr<FakeServiceManager> services = std::make_shared<FakeServiceManager>();
    std::shared_ptr<FakeAdminScriptHost> host = std::make_shared<FakeAdminScriptHost>();

private:
    std::unique_ptr<HelperBroker> m_broker;
};

// A writable folder where the helper policy lets nothing be removed, wherever the build lies: the
// build folder, else the shared memory folder, which no removal prefix names. Empty when neither is.
QString folderOutsideTheRemovalFolders()
{
    // The build folder first, then /dev/shm; canonical paths resolve links and come back empty for
    // a missing or unset folder.
    for (const QString& candidate : {qEnvironmentVariable("QUILLAR_BUILD_DIR"), u"/dev/shm"_s}) {
        const QString real = QFileInfo(candidate).canonicalFilePath();
        if (real.isEmpty() || !QFileInfo(real).isWritable())
            continue;
        // A candidate qualifies only if the policy would refuse a victim folder inside it.
        if (!HelperPolicy::isRemovalAllowed(HelperPolicy::canonical(real + u"/victim"_s), u"victim"_s))
            return real;
    }
    return {};
}

PrivilegeBroker::Command shell(const QString& code)
{
    return {u"/bin/sh"_s, {u"-c"_s, code}};
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Creates the parent folders first, so deep paths need no separate setup.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT in a void helper only returns from this function; the calling test keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

} // namespace

// Registration and status

TEST_F(HelperBrokerTest, StatusLabelsFollowTheServiceManager)
{
    const struct {
        Status status;
        QString label;
    } cases[] = {
        {Status::NotRegistered, u"Not installed"_s},
        {Status::RequiresApproval, u"Waiting for approval in System Settings"_s},
        {Status::Enabled, u"Installed and approved"_s},
        {Status::NotFound, u"Unavailable: helper not found in the app bundle"_s},
        {Status::Unknown, u"Unavailable: unknown status"_s},
    };
    for (const auto& c : cases) {
        services->currentStatus = c.status;
        // Each call asks the service manager again, so the label follows the status just set.
        EXPECT_EQ(broker().status().label(), c.label);
    }
    // One status query per case, each naming the helper's plist.
    EXPECT_EQ(services->statusQueries, QStringList(std::size(cases), kPlist));
}

TEST_F(HelperBrokerTest, OutsideAnAppBundleNothingReachesTheServiceManager)
{
    // Neither a missing bundle path nor this one counts as an app bundle.
    for (const std::optional<QString>& bundle : {std::optional<QString>(), std::optional(u"/opt/Quillar"_s)}) {
        inBundle(bundle);
        EXPECT_EQ(broker().status().label(), u"Unavailable: not running from an app bundle"_s);
        EXPECT_EQ(broker().registerHelper(),
                  PrivilegeBroker::HelperStatus::unavailable(u"not running from an app bundle"_s));
        broker().unregisterHelper();
    }
    // Status, registering and unregistering all answered without touching the service manager.
    EXPECT_TRUE(services->statusQueries.isEmpty());
    EXPECT_TRUE(services->registered.isEmpty());
    EXPECT_TRUE(services->unregistered.isEmpty());
}

TEST_F(HelperBrokerTest, RegisteringReportsTheResultingStatusOrWhyItFailed)
{
    using HS = PrivilegeBroker::HelperStatus;
    // Success: the status afterwards. The root work goes through the administrator prompt.
    services->currentStatus = Status::NotRegistered;
    // The service manager asks for this script as root; the broker must run it through the prompt
    // and then report the status that follows.
    services->statusAfterRegister = Status::RequiresApproval;
    services->rootScriptOnRegister = u"echo installing"_s;
    EXPECT_EQ(broker().registerHelper(), HS::requiresApproval());
    ASSERT_EQ(host->scripts().size(), 1);
    EXPECT_EQ(host->scripts()[0].shell, u"echo installing"_s);

    // A failure while the daemon is already enabled (or waiting) still reports that status.
    services->rootScriptOnRegister.reset();
    services->registerError = u"Operation not permitted"_s;
    // Registration fails, but a helper already enabled or waiting for approval is reported by that
    // status instead of the error.
    for (Status already : {Status::Enabled, Status::RequiresApproval}) {
        services->currentStatus = already;
        EXPECT_EQ(broker().registerHelper(), already == Status::Enabled ? HS::enabled() : HS::requiresApproval());
    }
    services->currentStatus = Status::NotRegistered;
    // Not registered and failing: the label carries the service manager's error text.
    EXPECT_EQ(broker().registerHelper().label(), u"Unavailable: Operation not permitted"_s);

    // A dismissed password dialog is the registration's error.
    services->registerError.reset();
    services->rootScriptOnRegister = u"true"_s;
    host->dismiss = true;
    // The prompt's cancellation becomes the registration's error text.
    EXPECT_EQ(broker().registerHelper().label(), u"Unavailable: Administrator authorization was cancelled."_s);
}

TEST_F(HelperBrokerTest, UnregisteringDropsTheConnectionAndTheNextCallOpensANewOne)
{
    // The ping opens the first connection.
    ASSERT_TRUE(broker().ping(2.0));
    EXPECT_TRUE(broker().hasConnection());
    broker().unregisterHelper();
    EXPECT_EQ(services->unregistered, QStringList{kPlist});
    EXPECT_FALSE(broker().hasConnection());

    services->currentStatus = Status::Enabled;
    // Enabled again, so the batch reopens a connection instead of prompting.
    const QList<ShellResult> results = broker().runBatch({{u"/usr/sbin/purge"_s, {}}}, 30);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].exitCode, 0);
    // One connection before unregistering and a new one after.
    EXPECT_EQ(helper.connections(), 2);
    EXPECT_TRUE(host->scripts().isEmpty());
}

// Ping and batches

TEST_F(HelperBrokerTest, AnEmptyBatchOrRemovalAsksNobody)
{
    // Empty input returns at once: no status query, no connection and no script.
    EXPECT_TRUE(broker().runBatch({}, 30).isEmpty());
    EXPECT_EQ(broker().remove({}), PrivilegeBroker::RemovalResult{});
    EXPECT_TRUE(services->statusQueries.isEmpty());
    EXPECT_EQ(helper.connections(), 0);
    EXPECT_TRUE(host->scripts().isEmpty());
}

TEST_F(HelperBrokerTest, WithoutAnApprovedHelperBatchesGoToOnePrompt)
{
    // Both statuses that are not enabled send the whole batch to one prompt script.
    for (Status status : {Status::NotRegistered, Status::RequiresApproval}) {
        services->currentStatus = status;
        const QList<ShellResult> results =
            broker().runBatch({shell(u"echo one"_s), shell(u"echo two >&2; exit 2"_s)}, 30);
        ASSERT_EQ(results.size(), 2);
        EXPECT_EQ(results[0], (ShellResult{u"one\n"_s, QString(), 0, false, false}));
        EXPECT_EQ(results[1].exitCode, 2);
        // Command 1's stderr was joined to stdout and follows the marker line's newline.
        EXPECT_EQ(results[1].stdout, u"\ntwo\n"_s);
    }
    EXPECT_EQ(host->scripts().size(), 2);
    // The ping is false without asking the helper.
    EXPECT_EQ(helper.connections(), 0);
    EXPECT_EQ(helper.versionRequests(), 0);
}

TEST_F(HelperBrokerTest, TheHelperRunsTheBatchAndItsRefusalsAreOrdinaryResults)
{
    // The fake helper refuses /bin/rm with 126 and answers every other command.
    helper.onRun = [](const FakeHelper::Run& run) -> std::optional<RunReply> {
        if (run.executable == u"/bin/rm"_s)
            return RunReply{126, QString(), u"Quillar helper: command not permitted: /bin/rm -rf /"_s};
        return RunReply{0, u"flushed\n"_s, QString()};
    };
    const QList<ShellResult> results =
        broker().runBatch({{u"/usr/bin/dscacheutil"_s, {u"-flushcache"_s}}, {u"/bin/rm"_s, {u"-rf"_s, u"/"_s}}}, 7200);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0], (ShellResult{u"flushed\n"_s, QString(), 0, false, false}));
    EXPECT_EQ(results[1].exitCode, 126);
    // A helper refusal is an ordinary failed result whose description is the helper's message.
    EXPECT_EQ(results[1].failureDescription(), u"Quillar helper: command not permitted: /bin/rm -rf /"_s);
    // The time-out reaches the helper unchanged; it holds it within its own bounds.
    ASSERT_EQ(helper.runs().size(), 2);
    // 7200 s reaches the helper as given; the broker does not shorten it.
    EXPECT_EQ(helper.runs()[1].timeout, 7200);
    EXPECT_TRUE(host->scripts().isEmpty());
}

// However a command is run as root, a crash reaches the caller as the signal that ended it, never as an exit code of
// the same number, and a program that is not there as the missing tool it is.
TEST_F(HelperBrokerTest, ACrashOrAMissingProgramAsRootIsNamedAsSuch)
{
    // One reply with 127 and a not-installed message, one with exit -1 and SIGSEGV.
    helper.onRun = [](const FakeHelper::Run& run) -> std::optional<RunReply> {
        if (run.executable == u"/usr/bin/dscacheutil"_s)
            return RunReply{127, QString(), u"/usr/bin/dscacheutil is not installed"_s};
        return RunReply{-1, u"partial\n"_s, QString(), SIGSEGV};
    };
    const QList<ShellResult> helped =
        broker().runBatch({{u"/usr/bin/dscacheutil"_s, {u"-flushcache"_s}}, {u"/usr/sbin/purge"_s, {}}}, 30);
    ASSERT_EQ(helped.size(), 2);
    // notInstalled recognises the helper's 127 reply as a missing tool.
    EXPECT_TRUE(ShellRunner::notInstalled(helped[0]));
    EXPECT_EQ(helped[0].failureDescription(), u"/usr/bin/dscacheutil is not installed"_s);
    EXPECT_EQ(helped[1].signal, SIGSEGV);
    // The exit code stays -1, so endedWith(SIGSEGV) is false and the signal is reported only as a
    // signal.
    EXPECT_FALSE(helped[1].endedWith(SIGSEGV));
    EXPECT_EQ(helped[1].failureDescription(), u"The command was ended by SIGSEGV."_s);

    // Through the prompt the shell reports signal N as 128 + N.
    services->currentStatus = Status::NotRegistered;
    // Each sh kills itself; its shell reports 128 + the signal, which splitOutput reads back as
    // that signal.
    const QList<ShellResult> prompted =
        broker().runBatch({shell(u"kill -SEGV $$"_s), shell(u"exit 3"_s), shell(u"kill -TERM $$"_s)}, 30);
    ASSERT_EQ(prompted.size(), 3);
    EXPECT_EQ(prompted[0].signal, SIGSEGV);
    EXPECT_EQ(prompted[0].exitCode, -1);
    EXPECT_TRUE(prompted[1].endedWith(3));
    EXPECT_EQ(prompted[1].signal, 0);
    EXPECT_EQ(prompted[2].failureDescription(), u"The command was ended by SIGTERM."_s);
}

TEST_F(HelperBrokerTest, ALostConnectionMovesTheRestOfTheBatchToOnePromptAndPausesTheHelper)
{
    std::atomic<int> runs = 0;
    helper.onRun = [&](const FakeHelper::Run&) -> std::optional<RunReply> {
        // A nullopt reply makes the helper drop the request without answering.
        if (++runs == 2)
            return std::nullopt; // the helper goes away while the second command is pending
        return RunReply{0, u"from helper\n"_s, QString()};
    };
    const QList<ShellResult> results =
        broker().runBatch({shell(u"echo 1"_s), shell(u"echo second"_s), shell(u"echo third; exit 3"_s)}, 30);
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0].stdout, u"from helper\n"_s);
    // The second and third commands ran in one prompt script, so only the third starts with the
    // marker's newline.
    EXPECT_EQ(results[1], (ShellResult{u"second\n"_s, QString(), 0, false, false}));
    EXPECT_EQ(results[2].exitCode, 3);
    EXPECT_EQ(results[2].stdout, u"\nthird\n"_s);
    ASSERT_EQ(host->scripts().size(), 1);
    // The lost connection is closed rather than kept for later use.
    EXPECT_FALSE(broker().hasConnection());

    // For a while every batch goes straight to the prompt, without asking the helper.
    const int pings = helper.versionRequests();
    // Within pingCacheLifetime the failed ping is reused: the prompt runs and the helper sees no
    // version request or new connection.
    EXPECT_EQ(broker().runBatch({shell(u"true"_s)}, 30).at(0).exitCode, 0);
    EXPECT_EQ(host->scripts().size(), 2);
    EXPECT_EQ(helper.versionRequests(), pings);
    EXPECT_EQ(helper.connections(), 1);

    // Then the helper is asked again.
    std::this_thread::sleep_for(std::chrono::duration<double>(options().timing.pingCacheLifetime));
    EXPECT_EQ(broker().runBatch({shell(u"true"_s)}, 30).at(0).stdout, u"from helper\n"_s);
    EXPECT_EQ(helper.versionRequests(), pings + 1);
    EXPECT_EQ(host->scripts().size(), 2);
}

TEST_F(HelperBrokerTest, ACancelledTaskSendsNoFurtherCommand)
{
    // firstRunning signals that the helper holds the first command; cancelled holds it there until
    // the task is cancelled.
    std::binary_semaphore firstRunning(0);
    std::binary_semaphore cancelled(0);
    helper.onRun = [&](const FakeHelper::Run& run) -> std::optional<RunReply> {
        if (run.arguments == QStringList{u"first"_s}) {
            firstRunning.release();
            // Blocks the helper inside the first command until the test has cancelled the task.
            cancelled.acquire(); // a command already sent runs to its end
        }
        return RunReply{0, run.arguments.join(u' '), QString()};
    };
    const auto task = detached(TaskPriority::UserInitiated, [&] {
        return broker().runBatch(
            {{u"/bin/echo"_s, {u"first"_s}}, {u"/bin/echo"_s, {u"second"_s}}, {u"/bin/echo"_s, {u"third"_s}}}, 30);
    });
    firstRunning.acquire();
    // Cancelled while the first command is with the helper; that command still finishes.
    task.cancel();
    cancelled.release();
    // The first reply and one cancelled result (-1, cancelled) come back; the third command has
    // none.
    const QList<ShellResult> results = task.result();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].stdout, u"first"_s);
    EXPECT_EQ(results[1], (ShellResult{QString(), QString(), -1, true, false}));
    // Only the first command ever reached the helper.
    EXPECT_EQ(helper.runs().size(), 1);
    EXPECT_TRUE(host->scripts().isEmpty());
}

TEST_F(HelperBrokerTest, ACommandPastItsWaitTimesOutAndTheBatchGoesOnOverTheSameConnection)
{
    helper.onRun = [](const FakeHelper::Run& run) -> std::optional<RunReply> {
        // Answered only once the broker gave up on it and sent the next command.
        if (run.arguments == QStringList{u"slow"_s}) {
            // Per the comment above, the helper answers this command only after the broker has
            // sent the next one.
            EXPECT_TRUE(FakeHelper::clientMovesOn());
        }
        return RunReply{0, run.arguments.join(u' '), QString()};
    };
    // Each command may take 1 s, and the broker waits 0.3 s more.
    const QList<ShellResult> results =
        broker().runBatch({{u"/bin/echo"_s, {u"slow"_s}}, {u"/bin/echo"_s, {u"quick"_s}}}, 1.0);
    ASSERT_EQ(results.size(), 2);
    // A timed-out command reports "helper timeout" with code -1 and the timed-out flag.
    EXPECT_EQ(results[0], (ShellResult{QString(), u"helper timeout"_s, -1, false, true}));
    // The late reply of the first command is never taken for the second one's.
    EXPECT_EQ(results[1], (ShellResult{u"quick"_s, QString(), 0, false, false}));
    // The same connection carried both commands; no reconnect and no prompt.
    EXPECT_EQ(helper.connections(), 1);
    EXPECT_TRUE(host->scripts().isEmpty());
}

TEST_F(HelperBrokerTest, ASilentHelperFailsThePingWhichIsThenCached)
{
    // The helper ignores version requests, so the ping waits out its whole time-out.
    helper.answersVersion = false;
    auto o = options();
    o.timing.pingTimeout = 0.3;
    o.timing.pingCacheLifetime = 600; // outlasts the test however slowly it runs
    HelperBroker silent(o);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(silent.ping(0.3));
    // At least 280 ms of the 0.3 s ping time-out, leaving margin for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 280ms);

    // The helper answers from now on: only the cached failure can still say no, without asking it,
    // however long the helper or this machine takes.
    helper.answersVersion = true;
    // The failure is cached for 600 s, so this ping says no without asking the helper.
    EXPECT_FALSE(silent.ping(60));
    // At most the first ping's request reached the helper.
    EXPECT_LE(helper.versionRequests(), 1);

    // Batches then take the prompt.
    EXPECT_EQ(silent.runBatch({shell(u"echo prompt"_s)}, 30).at(0).stdout, u"prompt\n"_s);
    // With the ping failed, batches go to the prompt and the helper runs nothing.
    EXPECT_TRUE(helper.runs().isEmpty());
}

TEST_F(HelperBrokerTest, ASocketNotHeldByTheHelpersUserIsNeverSpokenTo)
{
    auto o = options();
    // A uid one off the real owner: the broker must refuse the socket before sending anything.
    o.helperUid = ::getuid() + 1;
    HelperBroker broker(o);
    EXPECT_FALSE(broker.ping(2.0));
    EXPECT_EQ(broker.runBatch({shell(u"echo prompt"_s)}, 30).at(0).stdout, u"prompt\n"_s);
    // No version request reached the helper, so the check happens before any message is sent.
    EXPECT_EQ(helper.versionRequests(), 0);
    EXPECT_TRUE(helper.runs().isEmpty());
}

TEST_F(HelperBrokerTest, ConcurrentBatchesEachGetTheirOwnResults)
{
    helper.onRun = [](const FakeHelper::Run& run) -> std::optional<RunReply> {
        return RunReply{0, run.arguments.join(u' '), QString()};
    };
    HelperBroker& shared = broker();
    std::vector<DetachedTask<QList<ShellResult>>> tasks;
    for (int t = 0; t < 6; ++t) {
        // Six tasks share one broker, each sending five commands labelled with its task and index.
        tasks.push_back(detached(TaskPriority::Default, [&shared, t] {
            QList<PrivilegeBroker::Command> commands;
            for (int i = 0; i < 5; ++i)
                commands.append({u"/bin/echo"_s, {u"%1.%2"_s.arg(t).arg(i)}});
            return shared.runBatch(commands, 30);
        }));
    }
    for (int t = 0; t < 6; ++t) {
        const QList<ShellResult> results = tasks[size_t(t)].result();
        ASSERT_EQ(results.size(), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(results[i].stdout, u"%1.%2"_s.arg(t).arg(i));
    }
    // Six tasks times five commands makes 30 runs, all through the helper.
    EXPECT_EQ(helper.runs().size(), 30);
    EXPECT_TRUE(host->scripts().isEmpty());
}

// Removals

TEST(HelperBrokerPreFilter, OnlyPathsThatNameAnAllowedItemAfterLinksAreResolvedPass)
{
    // Maps the system paths in the cases onto a physical folder, so links can be made safely.
    FakeSystemRoot mac;
    QDir().mkpath(mac.physical(u"/Library/Caches/real"_s));
    // Links that lead out of the allowed folders (the test's own home lies in an allowed temporary
    // folder, so /etc stands for "elsewhere"), and one that stays inside them.
    ASSERT_TRUE(QFile::link(u"/etc"_s, mac.physical(u"/Library/Caches/outside"_s)));
    // One link leads to /etc, outside the allowed folders; the other points back inside them.
    ASSERT_TRUE(QFile::link(mac.physical(u"/Library/Caches/real"_s), mac.physical(u"/Library/Caches/inside"_s)));

    const struct {
        QString path;
        std::optional<QString> checked; // nothing: refused
    } cases[] = {
        {u"/Library/Caches/real"_s, u"/Library/Caches/real"_s},
        {u"/Library/Caches/gone/"_s, u"/Library/Caches/gone"_s},
        {u"/Library/Caches/real/../other"_s, u"/Library/Caches/other"_s},
        {u"/var/log/system.log"_s, u"/var/log/system.log"_s},
        {u"/Library/Caches/inside"_s, u"/Library/Caches/inside"_s},
        // Refused although the helper itself would remove the link.
        {u"/Library/Caches/outside"_s, {}},
        {u"/Library/Caches/outside/passwd"_s, {}},
        {u"/Library/Caches/../../etc/passwd"_s, {}},
        {u"/Library/Caches"_s, {}},
        {u"Library/Caches/relative"_s, {}},
        {u"/Users/me/Documents"_s, {}},
        {u"/Library/Preferences/SystemConfiguration/com.apple.Boot.plist"_s, {}},
    };
    QStringList paths;
    for (const auto& c : cases)
        paths.append(c.path);
    // allowed keeps the paths as given, standard their checked spellings, and errors a "Not
    // permitted: " line per refusal, all in input order.
    const HelperBroker::PreFilter filtered = HelperBroker::preFilter(paths);
    QStringList allowed, checked, errors;
    for (const auto& c : cases) {
        if (c.checked) {
            allowed.append(c.path);
            checked.append(*c.checked);
        } else {
            errors.append(u"Not permitted: "_s + c.path);
        }
    }
    EXPECT_EQ(filtered.allowed, allowed);
    // A trailing slash is dropped and .. is resolved, so the checked spelling can differ from the
    // input.
    EXPECT_EQ(filtered.standard, checked);
    EXPECT_EQ(filtered.errors, errors);
}

TEST_F(HelperBrokerTest, RemovalSendsOnlyAllowedPathsAndListsLocalRefusalsFirst)
{
    const QString refused = u"/Users/me/Documents"_s;
    helper.onRemove = [](const QStringList& paths) -> std::optional<RemoveReply> {
        // The reply gives the count removed, the bytes freed and the helper's own errors.
        return RemoveReply{paths.size(), 4096, {u"other: Permission denied"_s}};
    };
    const auto result = broker().remove({u"/Library/Caches/com.example"_s, refused});
    EXPECT_EQ(helper.removals(), QList<QStringList>{{u"/Library/Caches/com.example"_s}});
    // Local refusals come first, then the helper's errors.
    EXPECT_EQ(result, (PrivilegeBroker::RemovalResult{
                          1, 4096, {u"Not permitted: "_s + refused, u"other: Permission denied"_s}}));

    // Nothing allowed: nothing is sent.
    EXPECT_EQ(broker().remove({refused}), (PrivilegeBroker::RemovalResult{0, 0, {u"Not permitted: "_s + refused}}));
    EXPECT_EQ(helper.removals().size(), 1);
    EXPECT_TRUE(host->scripts().isEmpty());
}

TEST_F(HelperBrokerTest, ASlowHelperRemovalEndsInATimeOutWithoutAPrompt)
{
    const Scratch scratch;
    writeFile(scratch.path + u"/slow/file"_s, "data");
    // Answered only once the broker stopped waiting for it.
    const auto removalReturned = std::make_shared<Latch>();
    helper.onRemove = [removalReturned](const QStringList& paths) -> std::optional<RemoveReply> {
        // Holds the helper's reply until the broker's remove has returned.
        EXPECT_TRUE(removalReturned->wait());
        return RemoveReply{paths.size(), 0, {}};
    };
    // Waits removalWait (0.5 s), then gives up with "helper timeout" instead of prompting.
    const PrivilegeBroker::RemovalResult result = broker().remove({scratch.path + u"/slow"_s});
    removalReturned->open();
    EXPECT_EQ(result, (PrivilegeBroker::RemovalResult{0, 0, {u"helper timeout"_s}}));
    EXPECT_TRUE(host->scripts().isEmpty());
    // The helper never removed anything, so the file is still there.
    EXPECT_TRUE(QFileInfo::exists(scratch.path + u"/slow/file"_s));
}

TEST_F(HelperBrokerTest, ALongRemovalGoesToTheHelperInParts)
{
    HelperBroker::Options o = options();
    // With two paths per part, three paths go as [a, b] then [c].
    o.pathsPerRemoval = 2;
    HelperBroker broker(o);
    const QStringList paths = {u"/Library/Caches/a"_s, u"/Library/Caches/b"_s, u"/Library/Caches/c"_s};
    helper.onRemove = [](const QStringList& part) -> std::optional<RemoveReply> {
        return RemoveReply{part.size(), 10 * part.size(), {part.last() + u": kept"_s}};
    };
    // Counts add up (2 + 1 = 3 removed, 20 + 10 = 30 bytes) and errors are joined in part order.
    EXPECT_EQ(broker.remove(paths),
              (PrivilegeBroker::RemovalResult{3, 30, {u"/Library/Caches/b: kept"_s, u"/Library/Caches/c: kept"_s}}));
    EXPECT_EQ(helper.removals(), (QList<QStringList>{paths.mid(0, 2), paths.mid(2)}));
}

TEST_F(HelperBrokerTest, WithoutAnAnswerRemovalFallsBackToTheHelperRunOnceOnTheCheckedPaths)
{
    const Scratch scratch;
    writeFile(scratch.path + u"/a/one"_s, QByteArray(10000, 'a'));
    // A file named like an rm option checks that the checked path is passed as a quoted word.
    writeFile(scratch.path + u"/-rf"_s, QByteArray(5000, 'b'));
    writeFile(scratch.path + u"/com.apple.Boot.plist"_s, "x");
    // Sizes are measured before removal, because the result's freed bytes must equal their sum.
    const qint64 sizeA = FileWalker::measure(scratch.path + u"/a"_s).bytes;
    const qint64 sizeDash = FileWalker::measure(scratch.path + u"/-rf"_s).bytes;
    ASSERT_GT(sizeA, 0);
    // Returning nullopt drops the removal unanswered, which triggers the fallback.
    helper.onRemove = [](const QStringList&) -> std::optional<RemoveReply> { return std::nullopt; };

    const QString refused = u"/Users/me/x"_s;
    const auto result =
        broker().remove({scratch.path + u"/b/../a"_s, refused, scratch.path + u"/gone"_s, scratch.path + u"/-rf"_s});
    // One helper attempt, after which the broker drops the connection.
    EXPECT_EQ(helper.removals().size(), 1);
    EXPECT_FALSE(broker().hasConnection());
    // The gone item counts nowhere; the others are removed and their measured sizes freed.
    EXPECT_EQ(result, (PrivilegeBroker::RemovalResult{2, sizeA + sizeDash, {u"Not permitted: "_s + refused}}));
    EXPECT_FALSE(QFileInfo::exists(scratch.path + u"/a"_s));
    EXPECT_FALSE(QFileInfo::exists(scratch.path + u"/-rf"_s));
    // The helper's own removal gets the path that was checked, never the spelling it came in.
    ASSERT_EQ(host->scripts().size(), 1);
    const QString script = host->scripts()[0].shell;
    // The script runs the helper executable with --remove-items and the checked path, every word
    // single-quoted.
    EXPECT_TRUE(script.contains(u"'"_s + helperExecutable() + u"' '--remove-items' '"_s + scratch.path + u"/a'"_s));
    // The original spelling with .. never reaches the root script.
    EXPECT_FALSE(script.contains(u"b/.."_s));
}

TEST_F(HelperBrokerTest, AFolderSwappedForALinkDuringTheFallbackDoesNotRedirectIt)
{
    // While the password dialog is up, a folder on the way becomes a link to a folder outside the
    // allowed ones: rm would have removed its namesake there as root.
    const Scratch scratch;
    writeFile(scratch.path + u"/a/victim/data"_s, "cache");
    const QString outside = folderOutsideTheRemovalFolders();
    // Without such a folder the swap could not lead anywhere the policy refuses.
    ASSERT_FALSE(outside.isEmpty()) << "no writable folder outside the removal folders";
    QTemporaryDir elsewhere(outside + u"/quillar-elsewhere-XXXXXX"_s);
    ASSERT_TRUE(elsewhere.isValid());
    writeFile(elsewhere.filePath(u"victim/precious"_s), "keep me");
    ASSERT_FALSE(HelperPolicy::isRemovalAllowed(HelperPolicy::canonical(elsewhere.filePath(u"victim"_s)), u"victim"_s));
    // Not registered, so the removal goes straight to the prompt fallback.
    services->currentStatus = Status::NotRegistered;
    // Runs just before the script, while the dialog would be up: folder a is renamed and replaced
    // by a link to the outside folder.
    auto swapping = std::make_shared<HookedScriptHost>(host, [&] {
        QDir().rename(scratch.path + u"/a"_s, scratch.path + u"/a-old"_s);
        QFile::link(elsewhere.path(), scratch.path + u"/a"_s);
    });
    HelperBroker::Options o = options();
    o.scriptHost = swapping;
    HelperBroker broker(o);

    const auto result = broker.remove({scratch.path + u"/a/victim"_s});
    // The file behind the link survives, and the item is reported as refused instead of removed.
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(u"victim/precious"_s)));
    EXPECT_EQ(result.removed, 0);
    EXPECT_EQ(result.errors, QStringList{u"Not permitted: "_s + scratch.path + u"/a/victim"_s});
}

TEST_F(HelperBrokerTest, AFallbackRemovalThatIsRefusedNamesEachItem)
{
    const Scratch scratch;
    for (const char* name : {"one", "two", "three", "four"})
        writeFile(scratch.path + u"/"_s + QLatin1StringView(name), "x");
    services->currentStatus = Status::NotRegistered;
    // The prompt is dismissed, so no item is removed.
    host->dismiss = true;
    HelperBroker::Options o = options();
    // Default Timing brings back the real per-path and prompt allowances checked below.
    o.timing = HelperBroker::Timing(); // the product's own time-outs
    HelperBroker broker(o);
    const auto result = broker.remove(
        {scratch.path + u"/one"_s, scratch.path + u"/two"_s, scratch.path + u"/three"_s, scratch.path + u"/four"_s});
    EXPECT_EQ(result.removed, 0);
    EXPECT_EQ(result.freed, 0);
    // Each item is named with the cancellation sentence instead of one shared error.
    EXPECT_EQ(result.errors, (QStringList{u"one: Administrator authorization was cancelled."_s,
                                          u"two: Administrator authorization was cancelled."_s,
                                          u"three: Administrator authorization was cancelled."_s,
                                          u"four: Administrator authorization was cancelled."_s}));
    // 600 s per path plus 120 s for the prompt.
    EXPECT_EQ(host->timeouts(), QList<double>{2520});
    // Not registered, so the helper was never contacted.
    EXPECT_EQ(helper.connections(), 0);
}

TEST_F(HelperBrokerTest, ASimulatedSystemNeverReachesTheHelperOrThePrompt)
{
    // With a simulated system root, removals and commands are handled in-process as this user,
    // against the physical folder.
    FakeSystemRoot mac;
    writeFile(mac.physical(u"/private/var/log/wtmp.1"_s), QByteArray(3000, 'w'));
    writeFile(mac.physical(u"/Library/Caches/com.example/x"_s), "x");
    // A folder of the simulated system that leads out of it: refused, though allowed by name.
    const Scratch outside;
    writeFile(outside.path + u"/victim/precious"_s, "keep me");
    // A link inside the simulated Library/Caches that leads to a real folder outside it.
    ASSERT_TRUE(QFile::link(outside.path, mac.physical(u"/Library/Caches/out"_s)));
    const qint64 logBytes = FileWalker::measure(mac.physical(u"/private/var/log/wtmp.1"_s)).bytes;

    // /var/log/wtmp.1 resolves to /private/var/log in the simulated system.
    const auto removal = broker().remove(
        {u"/var/log/wtmp.1"_s, u"/Library/Caches/com.example"_s, u"/Library/Caches/out/victim"_s, u"/etc/passwd"_s});
    EXPECT_EQ(removal.removed, 2);
    EXPECT_GE(removal.freed, logBytes);
    // The name-based refusal is listed before the one found once the link is resolved, regardless
    // of input order.
    EXPECT_EQ(removal.errors,
              (QStringList{u"Not permitted: /etc/passwd"_s, u"Not permitted: /Library/Caches/out/victim"_s}));
    EXPECT_FALSE(QFileInfo::exists(mac.physical(u"/private/var/log/wtmp.1"_s)));
    EXPECT_FALSE(QFileInfo::exists(mac.physical(u"/Library/Caches/com.example"_s)));
    EXPECT_TRUE(QFileInfo::exists(outside.path + u"/victim/precious"_s));

    // Commands: the policy's refusal, or the simulated system's own tool run as this user.
    mac.tool(u"/usr/bin/dscacheutil"_s).prints("flushed\n");
    const QList<ShellResult> results =
        broker().runBatch({{u"/usr/bin/dscacheutil"_s, {u"-flushcache"_s}}, {u"/bin/rm"_s, {u"-rf"_s, u"/"_s}}}, 10);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].exitCode, 0);
    EXPECT_EQ(results[0].stdout, u"flushed\n"_s);
    // /bin/rm gets the same 126 refusal the helper's policy would give.
    EXPECT_EQ(results[1],
              (ShellResult{QString(), u"Quillar helper: command not permitted: /bin/rm -rf /"_s, 126, false, false}));
    // Neither the helper nor the prompt was used.
    EXPECT_EQ(helper.connections(), 0);
    EXPECT_TRUE(host->scripts().isEmpty());
}

TEST_F(HelperBrokerTest, AConnectionTheHelperClosedWhileIdleIsOpenedAgainNotTakenForALostHelper)
{
    // The first two connections are closed as idle just as a request arrives; neither counts as a
    // lost helper.
    helper.goodbyes = 2; // the first two connections are closed as idle just as a request comes
    const QList<ShellResult> results = broker().runBatch({shell(u"true"_s)}, 10);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].exitCode, 0);
    EXPECT_EQ(helper.runs().size(), 1);
    // Two dropped connections plus the one that served the command.
    EXPECT_EQ(helper.connections(), 3);
    EXPECT_TRUE(host->scripts().isEmpty());
}

TEST_F(HelperBrokerTest, ACommandTooLargeToSendIsRefusedNotPrompted)
{
    // A 200 KiB argument exceeds the request size limit.
    const ShellResult result = broker().run(u"/usr/bin/log"_s, {QString(200 * 1024, u'x')}, 10);
    EXPECT_EQ(result.exitCode, 126);
    // Refused with code 126 and a size message; the prompt is not tried.
    EXPECT_EQ(result.stderr, u"helper: The request is larger than the limit."_s);
    EXPECT_TRUE(helper.runs().isEmpty());
    EXPECT_TRUE(host->scripts().isEmpty());
    // The connection stays open, since nothing went wrong on it.
    EXPECT_TRUE(broker().hasConnection());
}

TEST(PrivilegeBroker, TheApplicationsBrokerIsTheHelperBrokerAndRunReportsAMissingResult)
{
    // The shared broker is a HelperBroker.
    EXPECT_NE(std::dynamic_pointer_cast<HelperBroker>(PrivilegeBroker::shared()), nullptr);
    // Outside an app bundle it uses the shared prompt (in tests, one that is always dismissed).
    const auto prompt = std::dynamic_pointer_cast<FakeAdminScriptHost>(AdminScriptHost::shared());
    ASSERT_NE(prompt, nullptr);
    const qsizetype before = prompt->scripts().size();
    const ShellResult refused = PrivilegeBroker::shared()->run(u"/usr/sbin/purge"_s, {}, 30);
    EXPECT_EQ(refused.failureDescription(), u"Administrator authorization was cancelled."_s);
    ASSERT_EQ(prompt->scripts().size(), before + 1);
    // The prompted script begins with the quoted command and its stderr redirect, as batchScript
    // builds it.
    EXPECT_TRUE(prompt->scripts().last().shell.startsWith(u"'/usr/sbin/purge' 2>&1; echo"_s));

    auto fake = std::make_shared<FakePrivilegeBroker>();
    // A batch that returns no results for the command.
    fake->onRunBatch = [](const QList<PrivilegeBroker::Command>&, double) { return QList<ShellResult>(); };
    // run reports the missing result as exit -1 with "no command".
    EXPECT_EQ(fake->run(u"/usr/sbin/purge"_s, {}, 30), (ShellResult{QString(), u"no command"_s, -1, false, false}));
}
