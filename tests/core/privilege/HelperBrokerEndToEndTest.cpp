#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/privilege/HelperBroker.h"
#include "platform/fake/FakeBundle.h"
#include "platform/fake/FakeServiceManager.h"
#include "support/FakeAdminScriptHost.h"
#include "support/ListeningSocket.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;

extern char** environ;

namespace {

// The real helper executable on a private socket, serving this test executable run by this user.
class HelperProcess {
public:
    explicit HelperProcess(const QString& socketPath)
    {
        const QString self = QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
        std::vector<QByteArray> arguments = {
            QFile::encodeName(qEnvironmentVariable("QUILLAR_BUILD_DIR") +
                              u"/Quillar.app/Contents/MacOS/io.corvastell.quillar.helper"_s),
            "--socket", QFile::encodeName(socketPath), "--trust-client", QFile::encodeName(self)};
        std::vector<char*> argv;
        for (QByteArray& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
    }
    ~HelperProcess() { stop(); }

    bool started() const { return m_pid > 0; }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

// How long the helper process may take to start or to answer on a loaded machine. Every wait ends as
// soon as its condition holds, so a healthy run never comes near it.
constexpr std::chrono::seconds kPatience{60};
constexpr double kPatienceSeconds = double(kPatience.count());

// The helper listens at the path (its socket file appears a moment before it does).
[[nodiscard]] bool waitForSocket(const QString& path)
{
    return test::waitUntil([&] { return test::isListening(path); }, kPatience);
}

} // namespace

TEST(HelperBrokerEndToEnd, TheBrokerDrivesTheRealHelperAndFallsBackWhenItStops)
{
    Bundle::setShared(std::make_shared<FakeBundle>(u"/Applications/Quillar.app"_s, QVariantMap()));
    QTemporaryDir socketDir;
    const QString socket = socketDir.filePath(u"helper.sock"_s);
    HelperProcess helper(socket);
    ASSERT_TRUE(helper.started());
    ASSERT_TRUE(waitForSocket(socket));

    auto services = std::make_shared<FakeServiceManager>();
    services->currentStatus = ServiceManager::Status::Enabled;
    auto host = std::make_shared<test::FakeAdminScriptHost>();
    HelperBroker::Options options;
    options.socketPath = socket;
    options.helperUid = ::getuid();
    options.serviceManager = services;
    options.scriptHost = host;
    // A live helper answers long before this; a stopped one is refused at once.
    options.timing.pingTimeout = kPatienceSeconds;
    options.timing.commandExtraWait = kPatienceSeconds;
    options.timing.pingCacheLifetime = 0.2;
    HelperBroker broker(options);

    ASSERT_TRUE(broker.ping(kPatienceSeconds));

    // Commands: the helper's policy refuses what is not on its list; an allowed one runs.
    const QList<ShellResult> results = broker.runBatch({{u"/bin/rm"_s, {u"-rf"_s, u"/nonexistent-quillar"_s}},
                                                        {u"/usr/bin/killall"_s, {u"-HUP"_s, u"mDNSResponder"_s}}},
                                                       10);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0],
              (ShellResult{QString(), u"Quillar helper: command not permitted: /bin/rm -rf /nonexistent-quillar"_s, 126,
                           false, false}));
    // Nothing on this machine is called mDNSResponder: killall ran and found no process.
    EXPECT_EQ(results[1].exitCode, 1) << results[1].stderr.toStdString();
    EXPECT_TRUE(results[1].stderr.contains(u"mDNSResponder"_s)) << results[1].stderr.toStdString();

    // Removals: the helper removes what its policy allows; the broker refuses the rest itself.
    QTemporaryDir scratch(u"/tmp/quillar-broker-XXXXXX"_s);
    ASSERT_TRUE(scratch.isValid());
    QDir().mkpath(scratch.filePath(u"victim/sub"_s));
    QFile file(scratch.filePath(u"victim/sub/data"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(20000, 'x'));
    file.close();
    const auto removal =
        broker.remove({scratch.filePath(u"victim"_s), u"/Users/me/Documents"_s, scratch.filePath(u"gone"_s)});
    EXPECT_EQ(removal.removed, 1);
    EXPECT_GE(removal.freed, 20000);
    EXPECT_EQ(removal.errors, QStringList{u"Not permitted: /Users/me/Documents"_s});
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath(u"victim"_s)));
    EXPECT_TRUE(host->scripts().isEmpty());

    // Once the helper is gone, work goes through the administrator prompt: whether a fresh ping finds
    // nobody at the socket or a ping still cached sends the command to a helper that is not there.
    helper.stop();
    const QList<ShellResult> after = broker.runBatch({{u"/bin/echo"_s, {u"prompted"_s}}}, 10);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].stdout, u"prompted\n"_s);
    EXPECT_EQ(host->scripts().size(), 1);
    EXPECT_FALSE(broker.hasConnection());
    Bundle::setShared(nullptr);
}
