#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "helper/HelperDaemon.h"
#include "helper/HelperServer.h"
#include "helper/HelperService.h"
#include "ipc/FrameChannel.h"
#include "ipc/HelperConnection.h"
#include "ipc/QuillarHelperProtocol.h"
#include "platform/PlistReader.h"
#include "policy/HelperPolicy.h"
#include "support/ListeningSocket.h"
#include "support/WaitUntil.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;

extern char** environ;

namespace {

QString bundleContents()
{
    // The build folder, else the one that holds tests/<this test>.
    QString build = qEnvironmentVariable("QUILLAR_BUILD_DIR");
    if (build.isEmpty())
        build = QFileInfo(QFileInfo(u"/proc/self/exe"_s).symLinkTarget()).dir().absoluteFilePath(u".."_s);
    return QDir::cleanPath(build + u"/Quillar.app/Contents"_s);
}

QString helperExecutable()
{
    return bundleContents() + u"/MacOS/io.corvastell.quillar.helper"_s;
}

// The helper executable as a child process; stopped with SIGTERM when the test ends.
class HelperProcess {
public:
    // dup2 pairs (from, to) applied in the child.
    HelperProcess(const QStringList& arguments, std::vector<std::pair<int, int>> descriptors = {},
                  std::vector<QByteArray> extraEnvironment = {})
    {
        std::vector<QByteArray> storage;
        for (const QString& a : arguments)
            storage.push_back(QFile::encodeName(a));
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<QByteArray> envStorage = std::move(extraEnvironment);
        for (char** e = environ; *e; ++e)
            envStorage.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& s : envStorage)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (const auto& [from, to] : descriptors)
            posix_spawn_file_actions_adddup2(&actions, from, to);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = 0;
        EXPECT_GT(m_pid, 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HelperProcess()
    {
        // Never kill(0): that would signal this test's whole process group.
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGTERM);
            wait();
        }
    }
    // The exit status once the process ended by itself within the time; nothing otherwise.
    std::optional<int> exitStatus(std::chrono::milliseconds within)
    {
        if (m_pid <= 0)
            return std::nullopt;
        const auto until = std::chrono::steady_clock::now() + within;
        do {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (m_exited)
                return m_status;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }
    bool running() { return m_pid > 0 && !exitStatus(0ms); }
    // Ends the process with SIGTERM and waits for it.
    void stop()
    {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGTERM);
            wait();
        }
    }

private:
    void wait()
    {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_exited = true;
    }
    pid_t m_pid = 0;
    bool m_exited = false;
    int m_status = 0;
};

// How long a helper process may take to start, answer or end on a loaded machine. Every wait ends as
// soon as its condition holds, so a healthy run never comes near it.
constexpr std::chrono::seconds kPatience{60};

// The helper listens at the path (its socket file appears a moment before it does).
[[nodiscard]] bool waitForSocket(const QString& path)
{
    return test::waitUntil([&] { return test::isListening(path); }, kPatience);
}

} // namespace

TEST(HelperExecutable, ArgumentsAreTheSocketOptionOrNothing)
{
    QString error;
    EXPECT_EQ(HelperDaemon::parseArguments({}, &error)->socketPath, std::nullopt);
    EXPECT_EQ(HelperDaemon::parseArguments({u"--socket"_s, u"/run/x.sock"_s}, &error)->socketPath,
              std::optional<QString>(u"/run/x.sock"_s));
    for (const QStringList& bad :
         {QStringList{u"--socket"_s}, QStringList{u"--socket"_s, u""_s}, QStringList{u"--verbose"_s},
          QStringList{u"--socket"_s, u"/a"_s, u"--socket"_s, u"/b"_s}}) {
        EXPECT_FALSE(HelperDaemon::parseArguments(bad, &error)) << bad.join(u' ').toStdString();
        EXPECT_EQ(error, u"usage: io.corvastell.quillar.helper [--socket PATH]"_s);
    }
    // The one-shot removal takes every later word as a path, options included.
    const auto once = HelperDaemon::parseArguments({u"--remove-items"_s, u"/tmp/a"_s, u"--socket"_s}, &error);
    ASSERT_TRUE(once);
    EXPECT_TRUE(once->removeOnly);
    EXPECT_EQ(once->removeItems, (QStringList{u"/tmp/a"_s, u"--socket"_s}));
    EXPECT_FALSE(HelperDaemon::parseArguments({u"--remove-items"_s}, &error));
    EXPECT_FALSE(HelperDaemon::parseArguments({u"--socket"_s, u"/s"_s, u"--remove-items"_s, u"/tmp/a"_s}, &error));
}

TEST(HelperExecutable, TheOneShotRemovalAppliesThePolicyAndReportsInItsStatus)
{
    QByteArray templ = "/tmp/quillar-once-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const QString folder = QFile::decodeName(templ);
    ASSERT_TRUE(QDir().mkpath(folder + u"/inner"_s));
    HelperProcess removed({helperExecutable(), u"--remove-items"_s, folder});
    EXPECT_EQ(removed.exitStatus(kPatience), std::optional<int>(0));
    EXPECT_FALSE(QFileInfo::exists(folder));
    HelperProcess refused({helperExecutable(), u"--remove-items"_s, u"/etc/passwd"_s});
    EXPECT_EQ(refused.exitStatus(kPatience), std::optional<int>(1));
    EXPECT_TRUE(QFileInfo::exists(u"/etc/passwd"_s));
}

TEST(HelperExecutable, ServesItsOwnSocketRefusesThisTestAndSurvivesGarbage)
{
    ASSERT_TRUE(QFileInfo(helperExecutable()).isExecutable()) << helperExecutable().toStdString();
    QTemporaryDir dir;
    const QString socket = dir.filePath(u"helper.sock"_s);
    HelperProcess helper({helperExecutable(), u"--socket"_s, socket});
    ASSERT_TRUE(waitForSocket(socket));

    // The product's client check: this test is not the signed application, so it is turned away.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ipc::HelperFailure failure;
        EXPECT_EQ(ipc::HelperConnection::open(socket, kPatience, &failure), nullptr);
        EXPECT_EQ(failure.description, u"The helper refused the connection."_s);

        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(socket);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::send(fd, "\xff\xff\xff\xffgarbage", 11, MSG_NOSIGNAL);
        ::close(fd);
    }
    EXPECT_TRUE(helper.running());
    helper.stop();
    ipc::HelperFailure failure;
    EXPECT_EQ(ipc::HelperConnection::open(socket, kPatience, &failure), nullptr);
    EXPECT_EQ(failure.description, QString::fromLocal8Bit(std::strerror(ECONNREFUSED)));
}

TEST(HelperExecutable, TakesItsSocketFromTheServiceManager)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(u"activated.sock"_s);
    QString error;
    const int listening = HelperServer::bindSocket(socket, &error);
    ASSERT_GE(listening, 0) << error.toStdString();
    // As the service manager does: the socket as descriptor 3, LISTEN_FDS, and LISTEN_PID naming the
    // helper's own pid (the shell's, which exec keeps).
    HelperProcess helper({u"/bin/sh"_s, u"-c"_s, u"LISTEN_PID=$$ exec \"$0\""_s, helperExecutable()}, {{listening, 3}},
                         {"LISTEN_FDS=1"});
    ::close(listening);

    ipc::HelperFailure failure;
    EXPECT_EQ(ipc::HelperConnection::open(socket, kPatience, &failure), nullptr);
    EXPECT_EQ(failure.description, u"The helper refused the connection."_s); // served, then refused
    EXPECT_TRUE(helper.running());
    // The helper held the only listening descriptor: once it is gone, nobody answers at that path.
    helper.stop();
    EXPECT_EQ(ipc::HelperConnection::open(socket, kPatience, &failure), nullptr);
    EXPECT_EQ(failure.description, QString::fromLocal8Bit(std::strerror(ECONNREFUSED)));
}

TEST(HelperExecutable, WithoutASocketItExplainsAndExits)
{
    HelperProcess bare({helperExecutable()});
    EXPECT_EQ(bare.exitStatus(kPatience), std::optional<int>(1));
    HelperProcess wrong({helperExecutable(), u"--bogus"_s});
    EXPECT_EQ(wrong.exitStatus(kPatience), std::optional<int>(2));
    // LISTEN_PID for another process: the socket is not meant for this one.
    HelperProcess other({helperExecutable()}, {}, {"LISTEN_FDS=1", "LISTEN_PID=1"});
    EXPECT_EQ(other.exitStatus(kPatience), std::optional<int>(1));
}

TEST(HelperExecutable, TheBundleCarriesTheHelpersPropertyListsAndUnits)
{
    // The information property list is embedded in the executable.
    QFile executable(helperExecutable());
    ASSERT_TRUE(executable.open(QIODevice::ReadOnly));
    const QByteArray bytes = executable.readAll();
    const qsizetype start = bytes.indexOf("<?xml version=\"1.0\"");
    const qsizetype end = bytes.indexOf("</plist>", start);
    ASSERT_GE(start, 0);
    ASSERT_GT(end, start);
    const auto info = PlistReader::parse(bytes.mid(start, end + 8 - start));
    ASSERT_TRUE(info);
    const QVariantMap identity = info->toMap();
    EXPECT_EQ(identity.value(u"CFBundleIdentifier"_s), u"io.corvastell.quillar.helper"_s);
    EXPECT_EQ(identity.value(u"CFBundleName"_s), u"Quillar Helper"_s);
    EXPECT_EQ(identity.value(u"CFBundleShortVersionString"_s), u"1.5.0"_s);
    EXPECT_EQ(identity.value(u"CFBundleVersion"_s), u"15"_s);
    EXPECT_EQ(identity.value(u"LSMinimumSystemVersion"_s), u"14.0"_s);
    EXPECT_EQ(identity.value(u"CFBundleSupportedPlatforms"_s), QVariantList{u"MacOSX"_s});

    // The launchd job: the Mach service, this executable, as root.
    const auto job = PlistReader::dictionaryAtPhysicalPath(
        bundleContents() + u"/Library/LaunchDaemons/io.corvastell.quillar.helper.plist"_s);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->value(u"MachServices"_s).toMap().value(u"io.corvastell.quillar.helper"_s).toBool());
    // BundleProgram is relative to the .app folder.
    EXPECT_EQ(QFileInfo(bundleContents()).path() + u"/"_s + job->value(u"BundleProgram"_s).toString(),
              helperExecutable());
    EXPECT_EQ(job->value(u"UserName"_s), u"root"_s);

    // The systemd units: the socket where the client looks, and this executable.
    QFile socketUnit(bundleContents() + u"/Library/SystemdUnits/io.corvastell.quillar.helper.socket"_s);
    ASSERT_TRUE(socketUnit.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        socketUnit.readAll().contains("\nListenStream=" + QuillarHelperProtocol::defaultSocketPath().toUtf8() + "\n"));
    QFile serviceUnit(bundleContents() + u"/Library/SystemdUnits/io.corvastell.quillar.helper.service"_s);
    ASSERT_TRUE(serviceUnit.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        serviceUnit.readAll().contains("\nExecStart=@QUILLAR_BUNDLE@/Contents/MacOS/io.corvastell.quillar.helper\n"));
}

namespace {

// The settings lines ("Key=value") of the helper's service unit in the bundle, in their order.
QStringList serviceUnitSettings()
{
    QFile unit(bundleContents() + u"/Library/SystemdUnits/io.corvastell.quillar.helper.service"_s);
    if (!unit.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << unit.fileName().toStdString();
        return {};
    }
    QStringList settings;
    for (const QByteArray& raw : unit.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith(u'#') && line.contains(u'='))
            settings.append(line);
    }
    return settings;
}

// The words of every setting with this key, each line's words in a list of its own.
QList<QStringList> valuesOf(const QStringList& settings, const QString& key)
{
    QList<QStringList> values;
    for (const QString& line : settings) {
        if (line.startsWith(key + u'='))
            values.append(line.mid(key.size() + 1).split(u' ', Qt::SkipEmptyParts));
    }
    return values;
}

} // namespace

TEST(HelperExecutable, TheServiceIsConfinedToTheFoldersThePolicyLetsItRemoveIn)
{
    const QStringList settings = serviceUnitSettings();
    ASSERT_FALSE(settings.isEmpty());
    QStringList writable;
    for (const QStringList& paths : valuesOf(settings, u"ReadWritePaths"_s)) {
        for (const QString& path : paths)
            writable.append(path.startsWith(u'-') ? path.mid(1) : path);
    }
    EXPECT_TRUE(settings.contains(u"ProtectSystem=strict"_s));
    EXPECT_TRUE(settings.contains(u"NoNewPrivileges=yes"_s));
    // The host's network (listening ports, DHCP) and the real /tmp (a removal prefix).
    for (const QString& line : settings) {
        EXPECT_FALSE(line.startsWith(u"PrivateNetwork="_s)) << line.toStdString();
        EXPECT_FALSE(line.startsWith(u"PrivateTmp="_s)) << line.toStdString();
    }
    // Every removal prefix, where it lies on this system, is writable to the service.
    for (const QString& prefix : HelperPolicy::removalPrefixes()) {
        QString folder = HelperService::physicalPath(prefix);
        folder.chop(1);
        const bool covered = std::any_of(writable.cbegin(), writable.cend(), [&](const QString& path) {
            return folder == path || folder.startsWith(path + u'/');
        });
        EXPECT_TRUE(covered) << prefix.toStdString();
    }
}

TEST(HelperExecutable, TheServiceCannotMountOverItsReadOnlyView)
{
    // Read-only folders hold only while the helper can neither mount nor gain the capability to:
    // CAP_SYS_ADMIN stays out of the bounding set, and the mount calls are denied as well.
    const QStringList settings = serviceUnitSettings();
    const QList<QStringList> bounding = valuesOf(settings, u"CapabilityBoundingSet"_s);
    ASSERT_FALSE(bounding.isEmpty()) << "without a bounding set the service keeps every capability";
    for (const QStringList& capabilities : bounding) {
        // An empty line resets the set to every capability, a "~" list keeps all but those named.
        ASSERT_FALSE(capabilities.isEmpty());
        EXPECT_FALSE(capabilities.first().startsWith(u'~')) << capabilities.join(u' ').toStdString();
        EXPECT_FALSE(capabilities.contains(u"CAP_SYS_ADMIN"_s)) << capabilities.join(u' ').toStdString();
    }
    const QList<QStringList> filters = valuesOf(settings, u"SystemCallFilter"_s);
    const bool mountDenied = std::any_of(filters.cbegin(), filters.cend(), [](const QStringList& filter) {
        return !filter.isEmpty() && filter.first().startsWith(u'~') &&
               (filter.first() == u"~@mount"_s || filter.contains(u"@mount"_s));
    });
    EXPECT_TRUE(mountDenied);
}
