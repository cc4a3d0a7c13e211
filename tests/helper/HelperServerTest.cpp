#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include "helper/HelperServer.h"
#include "ipc/FrameChannel.h"
#include "ipc/HelperConnection.h"
#include "platform/FileWalker.h"
#include "platform/fake/FakeClientVerifier.h"
#include "platform/fake/FakeSystemLog.h"
#include "platform/linux/ClientVerifierLinux.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;
using namespace quillar::ipc;
using Level = SystemLog::Level;

namespace {

QString ownExecutable()
{
    return QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
}

std::shared_ptr<ClientVerifier> trustingThisTest()
{
    return ClientVerifierLinux::forExecutable(ownExecutable(), ::getuid());
}

// A helper server on a private socket, served on a thread of its own.
class RunningHelper {
public:
    explicit RunningHelper(std::shared_ptr<ClientVerifier> verifier, HelperService::Options service = {},
                           std::chrono::milliseconds frameTimeout = 30s)
    {
        path = m_dir.filePath(u"helper.sock"_s);
        QString error;
        const int fd = HelperServer::bindSocket(path, &error);
        EXPECT_GE(fd, 0) << error.toStdString();
        HelperServer::Options options;
        options.verifier = std::move(verifier);
        options.log = log;
        options.service = std::move(service);
        options.frameTimeout = frameTimeout;
        m_server = std::make_unique<HelperServer>(fd, std::move(options));
        m_thread = std::thread([this] { m_server->run(); });
    }
    ~RunningHelper()
    {
        m_server->stop();
        m_thread.join();
    }

    std::shared_ptr<HelperConnection> connect()
    {
        HelperFailure failure;
        auto connection = HelperConnection::open(path, 5s, &failure);
        EXPECT_TRUE(connection) << failure.description.toStdString();
        return connection;
    }

    // A plain connected socket, for speaking the protocol by hand.
    int rawConnect() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    std::shared_ptr<FakeSystemLog> log = std::make_shared<FakeSystemLog>();
    QString path;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HelperServer> m_server;
    std::thread m_thread;
};

QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Reads one message; nothing when the connection ended or nothing came in time.
std::optional<Message> readMessage(int fd, int timeoutMs = 5000)
{
    FrameChannel channel(fd, maxReplyPayload);
    QByteArray payload;
    if (channel.read(&payload, timeoutMs, timeoutMs) != FrameChannel::ReadStatus::Frame)
        return std::nullopt;
    QString error;
    return decodePayload(payload, &error);
}

bool closedByPeer(int fd)
{
    FrameChannel channel(fd, maxReplyPayload);
    QByteArray payload;
    return channel.read(&payload, 5000, 5000) == FrameChannel::ReadStatus::Closed;
}

void sendRaw(int fd, const QByteArray& bytes)
{
    ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
}

HelperService::Options shellAllowed()
{
    HelperService::Options options;
    options.isCommandAllowed = [](const QString& exe, const QStringList&) { return exe == u"/bin/sh"; };
    return options;
}

} // namespace

TEST(HelperServer, ServesATrustedClientOverTheSocket)
{
    RunningHelper helper(trustingThisTest());
    auto connection = helper.connect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->greetingVersion(), u"1.1.0"_s);

    const auto version = connection->version(5s);
    ASSERT_TRUE(version.ok()) << version.failure.description.toStdString();
    EXPECT_EQ(*version.value, u"1.1.0"_s);

    const auto refused = connection->run(u"/bin/rm"_s, {u"-rf"_s, u"/"_s}, 10, 10s);
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(refused.value->exitCode, 126);
    EXPECT_EQ(refused.value->standardError, u"Quillar helper: command not permitted: /bin/rm -rf /"_s);

    QByteArray templ = "/tmp/quillar-server-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const QString folder = QFile::decodeName(templ);
    QFile file(folder + u"/a"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, 'a'));
    file.close();
    const auto removal = connection->removeItems({folder, folder + u"/gone"_s}, 10s);
    ASSERT_TRUE(removal.ok());
    EXPECT_EQ(removal.value->removed, 1);
    EXPECT_GE(removal.value->freed, 8192);
    EXPECT_EQ(removal.value->errors, QStringList());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(helper.log->contains(Level::Info, u"removed 1 items, %1 bytes, 0 errors"_s.arg(removal.value->freed)));
}

TEST(HelperServer, AnUntrustedClientIsRejectedLoggedAndNeverServed)
{
    const std::shared_ptr<ClientVerifier> verifiers[] = {
        ClientVerifierLinux::forExecutable(u"/usr/local/bin/another-client"_s, ::getuid()),
        ClientVerifierLinux::forExecutable(ownExecutable(), ::getuid() + 1),
        // The product's own check: this test is not Contents/MacOS/Quillar of a root-owned bundle.
        ClientVerifierLinux::forRequirement(ClientVerifier::clientRequirement()),
    };
    for (const auto& verifier : verifiers) {
        RunningHelper helper(verifier);
        HelperFailure failure;
        EXPECT_EQ(HelperConnection::open(helper.path, 5s, &failure), nullptr);
        EXPECT_EQ(failure.kind, HelperFailure::Kind::Unavailable);
        EXPECT_EQ(failure.description, u"The helper refused the connection."_s);

        // Bytes sent anyway reach nothing: the connection is simply closed.
        const int fd = helper.rawConnect();
        ::send(fd, encodeFrame(makeVersionRequest(1)).constData(), 10, MSG_NOSIGNAL);
        EXPECT_TRUE(closedByPeer(fd));
        ::close(fd);
        const auto lines = helper.log->lines();
        ASSERT_EQ(lines.size(), 2);
        for (const auto& line : lines)
            EXPECT_EQ(line, (FakeSystemLog::Line{Level::Error, u"Rejected connection from pid %1"_s.arg(::getpid())}));
    }
}

TEST(HelperServer, AClientThatSpeaksBeforeTheGreetingIsRejected)
{
    // The check is held until the client has written, so its bytes are already waiting when the
    // verdict (trusted) comes: they were written before anyone vouched for the writer.
    std::promise<void> written;
    auto writtenFuture = written.get_future().share();
    auto verifier = std::make_shared<FakeClientVerifier>([writtenFuture](int) {
        writtenFuture.wait();
        return ClientVerdict{true, ::getpid(), {}};
    });
    RunningHelper helper(verifier);
    const int fd = helper.rawConnect();
    sendRaw(fd, encodeFrame(makeVersionRequest(1)));
    written.set_value();
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
    EXPECT_TRUE(helper.log->contains(Level::Error, u"Rejected connection from pid %1"_s.arg(::getpid())));
}

TEST(HelperServer, MalformedRequestsGetAnErrorReplyAndTheConnectionGoesOn)
{
    RunningHelper helper(trustingThisTest());
    const int fd = helper.rawConnect();
    ASSERT_EQ(parseHello(readMessage(fd).value_or(Message{})), u"1.1.0"_s);

    auto frame = [](const QByteArray& payload) { return u32(quint32(payload.size())) + payload; };
    const QByteArray runHeader = u32(12) + QByteArray(1, char(MessageKind::RunRequest));
    const struct {
        const char* what;
        quint32 id;
        QByteArray bytes;
    } cases[] = {
        {"unknown kind", 10, frame(u32(10) + QByteArray(1, char(0x55)))},
        {"a reply sent as a request", 11, encodeFrame(makeVersionReply(11, u"1.1.0"_s))},
        {"run with a list for its executable", 12,
         encodeFrame({12, MessageKind::RunRequest, {QStringList{u"/bin/sh"_s}, QStringList{}, 5.0}})},
        {"run without its time-out", 13, encodeFrame({13, MessageKind::RunRequest, {u"/bin/sh"_s, QStringList{}}})},
        {"removal with an integer", 14, encodeFrame({14, MessageKind::RemoveItemsRequest, {qint64(3)}})},
        {"invalid UTF-8 path", 15,
         frame(u32(15) + QByteArray(1, char(MessageKind::RemoveItemsRequest)) + QByteArray(1, 0x02) + u32(1) + u32(2) +
               "\xff\xfe")},
        {"NUL in the executable", 16,
         frame(u32(16) + QByteArray(1, char(MessageKind::RunRequest)) + QByteArray(1, 0x01) + u32(9) +
               QByteArray("/bin/sh\0x", 9))},
        {"garbage value tag", 17, frame(u32(17) + QByteArray(1, char(MessageKind::VersionRequest)) + "\x99garbage")},
    };
    for (const auto& c : cases) {
        sendRaw(fd, c.bytes);
        const auto reply = readMessage(fd);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->kind, MessageKind::Error) << c.what;
        EXPECT_EQ(reply->id, c.id) << c.what;
        EXPECT_TRUE(parseError(*reply).value_or(QString()).startsWith(u"malformed request: "_s)) << c.what;
    }
    // Still the same, working connection.
    sendRaw(fd, encodeFrame(makeVersionRequest(99)));
    const auto reply = readMessage(fd);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 99u);
    EXPECT_EQ(parseVersionReply(*reply), u"1.1.0"_s);
    ::close(fd);
    EXPECT_TRUE(helper.log->lines().isEmpty()); // nothing ran, nothing was refused by the policy
}

TEST(HelperServer, FramesThatBreakTheStreamEndOnlyTheirConnection)
{
    RunningHelper helper(trustingThisTest(), {}, 300ms);
    struct Case {
        const char* what;
        QByteArray bytes;
        bool errorReplyFirst; // an Error with id 0 comes before the connection closes
        bool halfClose;       // the client stops sending
    };
    const Case cases[] = {
        {"announced length over the cap", u32(maxRequestPayload + 1), true, false},
        {"announced length of 4 GB", u32(0xFFFFFFFF) + "xx", true, false},
        {"payload too short for a request id", u32(2) + "ab", true, false},
        {"frame that stalls half way", u32(100) + QByteArray(40, 'x'), false, false},
        {"frame cut off by the client", u32(100) + QByteArray(40, 'x'), false, true},
        {"garbage that looks like a huge length", QByteArray("GET / HTTP/1.1\r\n\r\n"), true, false},
    };
    for (const Case& c : cases) {
        const int fd = helper.rawConnect();
        ASSERT_TRUE(readMessage(fd)) << c.what; // greeting
        sendRaw(fd, c.bytes);
        if (c.halfClose)
            ::shutdown(fd, SHUT_WR);
        if (c.errorReplyFirst) {
            const auto reply = readMessage(fd);
            ASSERT_TRUE(reply) << c.what;
            EXPECT_EQ(reply->kind, MessageKind::Error) << c.what;
            EXPECT_EQ(reply->id, 0u) << c.what;
        }
        EXPECT_TRUE(closedByPeer(fd)) << c.what;
        ::close(fd);
    }
    // The helper itself is unharmed.
    auto connection = helper.connect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->version(5s).value, std::optional<QString>(u"1.1.0"_s));
}

TEST(HelperServer, ARemovalWhoseReplyCouldNotBeSentIsRefusedBeforeItActs)
{
    RunningHelper helper(trustingThisTest());
    auto connection = helper.connect();
    ASSERT_TRUE(connection);
    QByteArray templ = "/tmp/quillar-server-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const QString folder = QFile::decodeName(templ);

    // Half a million short paths fit in a request, but their error lines could outgrow any reply.
    QStringList paths(500'000, u"/home/x"_s);
    paths.prepend(folder);
    const auto refused = connection->removeItems(paths, 60s);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure.kind, HelperFailure::Kind::Protocol);
    EXPECT_EQ(refused.failure.description, u"request too large: too many paths for one reply"_s);
    EXPECT_TRUE(QFileInfo::exists(folder));

    const auto accepted = connection->removeItems({folder}, 60s);
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted.value->removed, 1);
}

TEST(HelperServer, BytesFromAnotherProcessOnTheCheckedConnectionEndIt)
{
    // The checked client forks; the child, which shares the socket, sends a request.
    RunningHelper helper(trustingThisTest());
    const int fd = helper.rawConnect();
    ASSERT_TRUE(readMessage(fd)); // greeting: this process was checked and accepted
    const QByteArray request = encodeFrame(makeRemoveItemsRequest(1, {u"/tmp/x"_s}));
    const pid_t child = ::fork();
    if (child == 0) {
        [[maybe_unused]] const auto n = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(closedByPeer(fd)); // no reply: closed
    ::close(fd);
    EXPECT_TRUE(helper.log->contains(Level::Error, u"Rejected connection from pid %1"_s.arg(child)));
}

TEST(HelperServer, ConnectionsRunInParallelAndRequestsOfOneConnectionInTurn)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a"_s);
    const QString b = dir.filePath(u"b"_s);
    RunningHelper helper(trustingThisTest(), shellAllowed());

    // Each command waits for the other's mark: only parallel connections let both finish before the
    // helper's time-out (5 s, which would end them with SIGTERM, 15).
    auto first = helper.connect();
    auto second = helper.connect();
    ASSERT_TRUE(first && second);
    auto waitFor = [](const QString& mine, const QString& other) {
        return QStringList{u"-c"_s, u"touch '%1'; while [ ! -e '%2' ]; do sleep 0.01; done"_s.arg(mine, other)};
    };
    auto one = std::async(std::launch::async, [&] { return first->run(u"/bin/sh"_s, waitFor(a, b), 5, 20s); });
    auto two = std::async(std::launch::async, [&] { return second->run(u"/bin/sh"_s, waitFor(b, a), 5, 20s); });
    EXPECT_EQ(one.get().value.value_or(QuillarHelperProtocol::RunReply{-1, {}, {}}).exitCode, 0);
    EXPECT_EQ(two.get().value.value_or(QuillarHelperProtocol::RunReply{-1, {}, {}}).exitCode, 0);

    // On one connection, a request sent while another runs starts only after it.
    QFile::remove(a);
    QFile::remove(b);
    auto longer = std::async(std::launch::async, [&] {
        return first->run(
            u"/bin/sh"_s,
            {u"-c"_s, u"touch '%1'; sleep 0.3; test -e '%2' && echo overlapped || echo alone"_s.arg(a, b)}, 5, 20s);
    });
    while (!QFileInfo::exists(a))
        std::this_thread::sleep_for(5ms);
    const auto shorter = first->run(u"/bin/sh"_s, {u"-c"_s, u"touch '%1'"_s.arg(b)}, 5, 20s);
    const auto longerReply = longer.get();
    ASSERT_TRUE(longerReply.ok() && shorter.ok());
    EXPECT_EQ(longerReply.value->standardOutput, u"alone\n"_s);
    EXPECT_EQ(shorter.value->exitCode, 0);
}

TEST(HelperServer, CommandOutputHoldingANulByteStillReachesTheClient)
{
    RunningHelper helper(trustingThisTest(), shellAllowed());
    auto connection = helper.connect();
    ASSERT_TRUE(connection);
    const auto reply = connection->run(u"/bin/sh"_s, {u"-c"_s, u"printf 'a\\000b'; printf 'x\\000' >&2"_s}, 5, 20s);
    ASSERT_TRUE(reply.ok()) << reply.failure.description.toStdString();
    EXPECT_EQ(reply.value->exitCode, 0);
    // The connection carries no NUL inside a string: the helper shows it as the replacement character.
    EXPECT_EQ(reply.value->standardOutput, u"a\uFFFDb"_s);
    EXPECT_EQ(reply.value->standardError, u"x\uFFFD"_s);
}
