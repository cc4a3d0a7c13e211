/*
 * These are integration tests that run a real HelperServer on a Unix socket in a private temporary
 * folder, on a thread of its own. They talk to it either through HelperConnection or by writing
 * hand-built frames and reading them back with FrameChannel. RunningHelper takes a ClientVerifier,
 * service options, a frame time-out, an authority and an optional tuning callback, then starts the
 * server; its destructor stops the server and joins the thread. The server writes to a
 * FakeSystemLog that the tests share, so each test can check which lines were written, alongside
 * replies, failures and closed sockets.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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
#include "platform/fake/FakeClientVerifier.h"
#include "platform/fake/FakeHelperAuthority.h"
#include "platform/fake/FakeSystemLog.h"
#include "platform/linux/ClientVerifierLinux.h"
#include "platform/linux/HelperAuthorityPolkit.h"
#include "support/WaitUntil.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;
using namespace quillar::ipc;
using Level = SystemLog::Level;

namespace {

QString ownExecutable()
{
    // The link resolves to the running test binary, so a verifier built from it accepts this very
    // executable.
    return QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
}

std::shared_ptr<ClientVerifier> trustingThisTest()
{
    // Trusts this executable running as the current user; the rejection test below builds variants
    // by changing either the path or the uid.
    return ClientVerifierLinux::forExecutable(ownExecutable(), ::getuid());
}

std::shared_ptr<HelperAuthority> authorisingEveryone()
{
    auto authority = std::make_shared<FakeHelperAuthority>();
    // With every process authorised, only the verifier decides in the tests that keep this
    // default.
    authority->authorizeEveryone();
    return authority;
}

// A helper server on a private socket, served on a thread of its own.
class RunningHelper {
public:
    // tune runs after every other option is set, so it can override any of them, as the idle and
    // per-user tests do.
    explicit RunningHelper(std::shared_ptr<ClientVerifier> verifier, HelperService::Options service = {},
                           std::chrono::milliseconds frameTimeout = 30s,
                           std::shared_ptr<HelperAuthority> authority = authorisingEveryone(),
                           const std::function<void(HelperServer::Options&)>& tune = {})
    {
        // The socket lives in m_dir, so each helper gets its own path and the folder goes away
        // with the object; m_dir and log are constructed before this body runs.
        path = m_dir.filePath(u"helper.sock"_s);
        QString error;
        // On failure the descriptor is negative and error holds the reason; the EXPECT only prints
        // it.
        const int fd = HelperServer::bindSocket(path, &error);
        EXPECT_GE(fd, 0) << error.toStdString();
        HelperServer::Options options;
        options.verifier = std::move(verifier);
        options.authority = std::move(authority);
        options.log = log;
        options.service = std::move(service);
        options.frameTimeout = frameTimeout;
        if (tune)
            tune(options);
        // The server takes the listening descriptor; run() serves on m_thread until the destructor
        // calls stop().
        m_server = std::make_unique<HelperServer>(fd, std::move(options));
        m_thread = std::thread([this] { m_server->run(); });
    }
    ~RunningHelper()
    {
        // stop() comes before join() so that run() can return and the join does not wait forever.
        m_server->stop();
        m_thread.join();
    }

    std::shared_ptr<HelperConnection> connect()
    {
        HelperFailure failure;
        // Waits up to 5 s for the handshake; on refusal the EXPECT prints failure's description
        // and null is returned, which callers check with ASSERT_TRUE.
        auto connection = HelperConnection::open(path, 5s, &failure);
        EXPECT_TRUE(connection) << failure.description.toStdString();
        return connection;
    }

    // A plain connected socket, for speaking the protocol by hand.
    int rawConnect() const
    {
        // No handshake is done here: any greeting stays unread on the socket for the test to
        // consume or ignore.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        // No terminator is copied; address was zero-filled, so sun_path stays NUL-terminated while
        // the path is shorter than the field.
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // Handed to the server as options.log, so tests read exactly the lines the server wrote.
    std::shared_ptr<FakeSystemLog> log = std::make_shared<FakeSystemLog>();
    QString path;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<HelperServer> m_server;
    std::thread m_thread;
};

// A 4-byte big-endian field, e.g. u32(12) is 00 00 00 0C; it serves as a frame's length prefix or
// as a request id at the start of a hand-built payload.
QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Reads one message; nothing when the connection ended or nothing came in time.
std::optional<Message> readMessage(int fd, int timeoutMs = 5000)
{
    // Replies are capped at maxReplyPayload. The same time-out covers both the wait for data and
    // the rest of the frame. A frame that fails to decode also yields nothing, and its error text
    // is dropped.
    FrameChannel channel(fd, maxReplyPayload);
    QByteArray payload;
    if (channel.read(&payload, timeoutMs, timeoutMs) != FrameChannel::ReadStatus::Frame)
        return std::nullopt;
    QString error;
    return decodePayload(payload, &error);
}

// True only for an orderly close; a frame arriving first, or silence for 5 s, gives false.
bool closedByPeer(int fd)
{
    FrameChannel channel(fd, maxReplyPayload);
    QByteArray payload;
    return channel.read(&payload, 5000, 5000) == FrameChannel::ReadStatus::Closed;
}

void sendRaw(int fd, const QByteArray& bytes)
{
    // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of SIGPIPE. An
    // ASSERT in a void helper leaves only this function, not the test.
    ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
}

HelperService::Options shellAllowed()
{
    HelperService::Options options;
    // Only the exact string "/bin/sh" passes; arguments are never inspected.
    options.isCommandAllowed = [](const QString& exe, const QStringList&) { return exe == u"/bin/sh"; };
    return options;
}

} // namespace

TEST(HelperServer, ServesATrustedClientOverTheSocket)
{
    RunningHelper helper(trustingThisTest());
    auto connection = helper.connect();
    ASSERT_TRUE(connection);
    // The greeting carries the same version string that the version request later returns.
    EXPECT_EQ(connection->greetingVersion(), u"1.1.0"_s);

    const auto version = connection->version(5s);
    ASSERT_TRUE(version.ok()) << version.failure.description.toStdString();
    EXPECT_EQ(*version.value, u"1.1.0"_s);

    // A policy refusal arrives as an ordinary reply with exit code 126 and a text naming the
    // command and its arguments joined by spaces, not as a connection failure.
    const auto refused = connection->run(u"/bin/rm"_s, {u"-rf"_s, u"/"_s}, 10, 10s);
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(refused.value->exitCode, 126);
    EXPECT_EQ(refused.value->standardError, u"Quillar helper: command not permitted: /bin/rm -rf /"_s);

    // The folder is below /tmp, where the removal policy accepts items, rather than in a
    // QTemporaryDir.
    QByteArray templ = "/tmp/quillar-server-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const QString folder = QFile::decodeName(templ);
    QFile file(folder + u"/a"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, 'a'));
    file.close();
    // The second path does not exist; it counts neither as removed nor as an error, hence removed
    // is 1 and errors is empty.
    const auto removal = connection->removeItems({folder, folder + u"/gone"_s}, 10s);
    ASSERT_TRUE(removal.ok());
    EXPECT_EQ(removal.value->removed, 1);
    // At least the 8192 bytes written; the exact figure is taken from the reply to match the log
    // line.
    EXPECT_GE(removal.value->freed, 8192);
    EXPECT_EQ(removal.value->errors, QStringList());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(helper.log->contains(Level::Info, u"removed 1 items, %1 bytes, 0 errors"_s.arg(removal.value->freed)));
}

TEST(HelperServer, AnUntrustedClientIsRejectedLoggedAndNeverServed)
{
    // Each verifier refuses this process for a different reason: another executable, another uid,
    // or the product's bundle requirement.
    const std::shared_ptr<ClientVerifier> verifiers[] = {
        ClientVerifierLinux::forExecutable(u"/usr/local/bin/another-client"_s, ::getuid()),
        ClientVerifierLinux::forExecutable(ownExecutable(), ::getuid() + 1),
        // The product's own check: this test is not Contents/MacOS/Quillar of a root-owned bundle.
        ClientVerifierLinux::forRequirement(ClientVerifier::clientRequirement()),
    };
    for (const auto& verifier : verifiers) {
        RunningHelper helper(verifier);
        HelperFailure failure;
        // Every refusal looks the same to the client: Unavailable, with one fixed description.
        EXPECT_EQ(HelperConnection::open(helper.path, 5s, &failure), nullptr);
        EXPECT_EQ(failure.kind, HelperFailure::Kind::Unavailable);
        EXPECT_EQ(failure.description, u"The helper refused the connection."_s);

        // Bytes sent anyway reach nothing: the connection is simply closed.
        const int fd = helper.rawConnect();
        ::send(fd, encodeFrame(makeVersionRequest(1)).constData(), 10, MSG_NOSIGNAL);
        // Only 10 bytes of the request were sent; the server closes the connection without reading
        // a frame.
        EXPECT_TRUE(closedByPeer(fd));
        ::close(fd);
        const auto lines = helper.log->lines();
        // Two lines, one for each connection made (the open above and rawConnect), each naming
        // this test's pid.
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
    // The verdict is held back until the test has written, so the request already sits in the
    // socket when trust is granted; the connection is closed all the same.
    auto verifier = std::make_shared<FakeClientVerifier>([writtenFuture](const PeerProcess&) {
        writtenFuture.wait();
        return ClientVerdict{true, {}};
    });
    RunningHelper helper(verifier);
    const int fd = helper.rawConnect();
    sendRaw(fd, encodeFrame(makeVersionRequest(1)));
    // Released only after sendRaw returned, so the frame is surely queued before the check ends.
    written.set_value();
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
    EXPECT_TRUE(helper.log->contains(Level::Error, u"Rejected connection from pid %1"_s.arg(::getpid())));
}

TEST(HelperServer, MalformedRequestsGetAnErrorReplyAndTheConnectionGoesOn)
{
    RunningHelper helper(trustingThisTest());
    const int fd = helper.rawConnect();
    // value_or keeps a missing greeting from throwing and turns it into a failed comparison.
    ASSERT_EQ(parseHello(readMessage(fd).value_or(Message{})), u"1.1.0"_s);

    // Prefixes a payload with its big-endian length; the payload itself starts with the 4-byte id
    // and the kind byte.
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
    // Each reply must be an Error carrying the bad request's own id, so the id is read even when
    // the rest of the payload cannot be parsed.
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
    // Id 99 answered after eight malformed requests shows the same connection still reads frames.
    const auto reply = readMessage(fd);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 99u);
    EXPECT_EQ(parseVersionReply(*reply), u"1.1.0"_s);
    ::close(fd);
    // Neither malformed requests nor their error replies produce a log line.
    EXPECT_TRUE(helper.log->lines().isEmpty()); // nothing ran, nothing was refused by the policy
}

TEST(HelperServer, FramesThatBreakTheStreamEndOnlyTheirConnection)
{
    // A 300 ms frame time-out makes the stalled and cut-off cases end quickly.
    RunningHelper helper(trustingThisTest(), {}, 300ms);
    struct Case {
        const char* what;
        QByteArray bytes;
        bool errorReplyFirst; // an Error with id 0 comes before the connection closes
        bool halfClose;       // the client stops sending
    };
    // The HTTP case's first four bytes, "GET ", read as the length 0x47455420, about 1.2 billion
    // bytes. The two-byte payload cannot hold a 4-byte id, so its Error goes out with id 0.
    const Case cases[] = {
        {"announced length over the cap, nothing after it", u32(maxRequestPayload + 1), false, false},
        {"announced length of 4 GB", u32(0xFFFFFFFF) + "xx", false, false},
        {"payload too short for a request id", u32(2) + "ab", true, false},
        {"frame that stalls half way", u32(100) + QByteArray(40, 'x'), false, false},
        {"frame cut off by the client", u32(100) + QByteArray(40, 'x'), false, true},
        {"garbage that looks like a huge length", QByteArray("GET / HTTP/1.1\r\n\r\n"), false, false},
    };
    for (const Case& c : cases) {
        const int fd = helper.rawConnect();
        // The greeting is read first so the next read sees only the error reply or the close.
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

TEST(HelperServer, RequestsOverALimitAreAnsweredAndTheConnectionGoesOn)
{
    RunningHelper helper(trustingThisTest());
    auto connection = helper.connect();
    ASSERT_TRUE(connection);
    QByteArray templ = "/tmp/quillar-server-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const QString folder = QFile::decodeName(templ);

    // A command over the policy's limits gets the policy's own refusal, not a closed connection.
    const QStringList seventeen(17, u"/"_s);
    // Seventeen arguments exceed the policy's limit; the reply is the ordinary 126 refusal text,
    // and the connection stays open.
    const auto tooMany = connection->run(u"/usr/bin/mdutil"_s, seventeen, 10, 10s);
    ASSERT_TRUE(tooMany.ok()) << tooMany.failure.description.toStdString();
    EXPECT_EQ(tooMany.value->exitCode, 126);
    EXPECT_EQ(tooMany.value->standardError,
              u"Quillar helper: command not permitted: /usr/bin/mdutil "_s + seventeen.join(u' '));

    // A list longer than the cap is refused before anything is touched.
    QStringList paths(maxListCount, u"/home/x"_s);
    // maxListCount + 1 paths; the folder is placed first, and its survival shows the whole list
    // was refused before any removal.
    paths.prepend(folder);
    const auto refused = connection->removeItems(paths, 60s);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure.kind, HelperFailure::Kind::Protocol);
    EXPECT_EQ(refused.failure.description, u"malformed request: list of more than 4096 strings"_s);
    EXPECT_TRUE(QFileInfo::exists(folder));

    // A frame over the cap is read past and answered with its own id.
    const int fd = helper.rawConnect();
    ASSERT_TRUE(readMessage(fd)); // greeting
    // In the list format seen in the hand-built frames, each four-character string takes a 4-byte
    // length plus 4 bytes. maxRequestPayload/8 strings fill the cap by themselves, and the id,
    // kind and list header push the frame over it.
    QStringList huge(maxRequestPayload / 8, u"0123"_s);
    sendRaw(fd, encodeFrame(makeRemoveItemsRequest(41, huge)));
    const auto answer = readMessage(fd);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 41u);
    // The oversized frame is skipped rather than closing the socket, and the next request (42) is
    // still answered.
    EXPECT_EQ(parseError(*answer), u"request too large: more than %1 bytes"_s.arg(maxRequestPayload));
    sendRaw(fd, encodeFrame(makeVersionRequest(42)));
    const auto version = readMessage(fd);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->id, 42u);
    ::close(fd);

    // The folder kept by the refused list goes now, on the same HelperConnection.
    const auto accepted = connection->removeItems({folder}, 60s);
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted.value->removed, 1);
}

TEST(HelperServer, AnIdleConnectionEndsWithAGoodbyeAndItsClientKnowsNothingRan)
{
    // A 200 ms idle time-out; the frame time-out and authority stay at their defaults.
    RunningHelper helper(trustingThisTest(), {}, 30s, authorisingEveryone(),
                         [](HelperServer::Options& o) { o.idleTimeout = 200ms; });
    auto connection = helper.connect();
    ASSERT_TRUE(connection);
    // A request in time is answered; one that a slowly scheduled test sends only after the idle time
    // meets the goodbye instead.
    const auto first = connection->version(5s);
    // A slow scheduler may let the idle time pass before this request, so Retired is accepted here
    // as well as success.
    if (!first.ok()) {
        EXPECT_EQ(first.failure.kind, HelperFailure::Kind::Retired) << first.failure.description.toStdString();
    }
    // The goodbye marks the connection invalid; up to 60 s are allowed for it to arrive.
    EXPECT_TRUE(quillar::test::waitUntil([&] { return !connection->isValid(); }, 60s));
    const auto late = connection->version(5s);
    EXPECT_EQ(late.failure.kind, HelperFailure::Kind::Retired);
    EXPECT_TRUE(helper.connect()); // a new connection is served as before
}

TEST(HelperServer, EachUserGetsOnlyAShareOfTheConnections)
{
    RunningHelper helper(trustingThisTest(), {}, 30s, authorisingEveryone(),
                         [](HelperServer::Options& o) { o.maxConnectionsPerUser = 2; });
    auto first = helper.connect();
    auto second = helper.connect();
    ASSERT_TRUE(first && second);
    const int fd = helper.rawConnect();
    // The third connection gets an Error "too many connections" instead of a greeting, and is then
    // closed.
    const auto turnedAway = readMessage(fd);
    ASSERT_TRUE(turnedAway);
    EXPECT_EQ(parseError(*turnedAway), u"too many connections"_s);
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);

    // The slot frees only once the server notices the close, so opening is retried until it
    // succeeds.
    first.reset(); // its place is free again once the helper has seen it go
    std::shared_ptr<HelperConnection> third;
    EXPECT_TRUE(quillar::test::waitUntil(
        [&] {
            HelperFailure failure;
            third = HelperConnection::open(helper.path, 5s, &failure);
            return third != nullptr;
        },
        60s));
}

TEST(HelperServer, TheAuthorityDecidesForTheProcessItAuthorisedAndNoOther)
{
    // Code running inside the genuine application passes the executable check; what stops it is the
    // authority, which decides on the process (pid and start time) and its user.
    auto authority = std::make_shared<FakeHelperAuthority>();
    // A fresh FakeHelperAuthority without authorizeEveryone refuses every process, so the trusted
    // verifier alone is not enough.
    RunningHelper helper(trustingThisTest(), {}, 30s, authority);
    HelperFailure failure;
    EXPECT_EQ(HelperConnection::open(helper.path, 5s, &failure), nullptr);
    EXPECT_EQ(failure.description, u"The helper refused the connection."_s);
    EXPECT_TRUE(helper.log->contains(Level::Error, u"Rejected connection from pid %1"_s.arg(::getpid())));

    // The same pid with another start time is another process.
    const std::optional<quint64> started = processStartTime(::getpid());
    ASSERT_TRUE(started);
    // A start time one tick off describes a different process with the same pid, so it is still
    // refused.
    authority->authorizeProcess(::getpid(), *started + 1);
    EXPECT_EQ(HelperConnection::open(helper.path, 5s, &failure), nullptr);
    authority->authorizeProcess(::getpid(), *started);
    EXPECT_TRUE(helper.connect());
    // One question per attempt: the refused open, the mismatched start time, and the accepted
    // connect.
    EXPECT_EQ(authority->questions(), 3);
}

TEST(HelperServer, WithoutASystemBusThePolkitAuthorityAnswersNo)
{
    // Points the system bus at a socket path that does not exist, so any D-Bus call fails.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillar-test-bus");
    int pair[2];
    // A socketpair lets PeerProcess describe this very process without any server.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    QString reason;
    const auto peer = PeerProcess::identify(pair[0], &reason);
    ASSERT_TRUE(peer) << reason.toStdString();
    reason.clear();
    // With no bus reachable, authorisation is refused within the 2 s limit and a reason is filled
    // in.
    EXPECT_FALSE(HelperAuthorityPolkit(2s).authorize(*peer, &reason));
    EXPECT_FALSE(reason.isEmpty());
    ::close(pair[0]);
    ::close(pair[1]);
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

namespace {

// A child of the calling process with the given pid (clone3 with set_tid); -1 when the system does
// not let this process choose pids. Returns 0 in the child.
pid_t forkWithPid(pid_t pid)
{
    clone_args args{};
    pid_t wanted = pid;
    args.exit_signal = SIGCHLD;
    // set_tid points to a one-element array holding the wanted pid. The kernel refuses with -1
    // when that pid is taken or the caller may not choose pids.
    args.set_tid = reinterpret_cast<__u64>(&wanted);
    args.set_tid_size = 1;
    return pid_t(::syscall(SYS_clone3, &args, sizeof args));
}

} // namespace

TEST(HelperServer, AClientsPidPassedToAnotherProcessIsNeverServed)
{
    // The checked client forks a child that keeps the socket and exits; the child then makes a
    // process with the client's old pid, which speaks on the socket.
    auto verifier = std::make_shared<FakeClientVerifier>();
    // The verifier here is a default-built FakeClientVerifier.
    RunningHelper helper(verifier);
    int go[2];
    int outcome[2];
    // go lets the grandchild proceed only after the client has been reaped. outcome carries back
    // one verdict byte.
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(outcome, O_CLOEXEC), 0);
    const QByteArray request = encodeFrame(makeVersionRequest(7));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(helper.path);
    // The address is prepared before forking so the children only need raw system calls.
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));

    // Only raw system calls below: the children of this threaded process must not take locks.
    const pid_t client = ::fork();
    if (client == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(1);
        char greeting[64];
        // Any greeting bytes show the client was checked and accepted.
        if (::recv(fd, greeting, sizeof greeting, 0) <= 0) // greeted: checked and accepted
            ::_exit(1);
        const pid_t oldPid = ::getpid();
        // The grandchild inherits the accepted socket and outlives its parent.
        if (::fork() == 0) {
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(1);
            // The new process takes the reaped client's pid, so a pid-only check would match it.
            const pid_t successor = forkWithPid(oldPid);
            if (successor == 0) {
                ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
                pollfd p{fd, POLLIN, 0};
                char reply[64];
                // The byte at offset 8 is the kind, after the 4-byte length and the 4-byte id;
                // exit 10 means a VersionReply came back within 3 s.
                const bool served = ::poll(&p, 1, 3000) == 1 && ::recv(fd, reply, sizeof reply, 0) >= 9 &&
                                    quint8(reply[8]) == quint8(MessageKind::VersionReply);
                ::_exit(served ? 10 : 11);
            }
            char verdict = 'S'; // the system would not give out that pid
            if (successor > 0) {
                int status = 0;
                ::waitpid(successor, &status, 0);
                // 'Y' only when the successor exited with 10, that is, it was served.
                verdict = WIFEXITED(status) && WEXITSTATUS(status) == 10 ? 'Y' : 'N';
            }
            [[maybe_unused]] const auto n = ::write(outcome[1], &verdict, 1);
            ::_exit(0);
        }
        ::_exit(0);
    }
    ASSERT_GT(client, 0);
    int status = 0;
    // Reaping the client frees its pid for forkWithPid.
    ASSERT_EQ(::waitpid(client, &status, 0), client); // its pid is free from here on
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    pollfd p{outcome[0], POLLIN, 0};
    // Waits at most 10 s for the grandchild's verdict.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char verdict = 0;
    ASSERT_EQ(::read(outcome[0], &verdict, 1), 1);
    for (int f : {go[0], go[1], outcome[0], outcome[1]})
        ::close(f);
    if (verdict == 'S')
        GTEST_SKIP() << "this system does not let the test choose a pid";
    // 'N': the process reusing the pid got no version reply on the checked socket.
    EXPECT_EQ(verdict, 'N');
}

TEST(HelperServer, BytesFromAnotherProcessOnTheCheckedConnectionEndIt)
{
    // The checked client forks; the child, which shares the socket, sends a request.
    RunningHelper helper(trustingThisTest());
    const int fd = helper.rawConnect();
    ASSERT_TRUE(readMessage(fd)); // greeting: this process was checked and accepted
    const QByteArray request = encodeFrame(makeRemoveItemsRequest(1, {u"/tmp/x"_s}));
    // The child shares the checked socket but is a different process.
    const pid_t child = ::fork();
    if (child == 0) {
        [[maybe_unused]] const auto n = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's request gets no reply; the server closes instead.
    EXPECT_TRUE(closedByPeer(fd)); // no reply: closed
    ::close(fd);
    // The log names the child's pid, the process that actually wrote.
    EXPECT_TRUE(helper.log->contains(Level::Error, u"Rejected connection from pid %1"_s.arg(child)));
}

// A command a signal ended reaches the client as that signal, across the connection, never as an exit code.
TEST(HelperServer, TheSignalThatEndedACommandReachesTheClient)
{
    RunningHelper helper(trustingThisTest(), shellAllowed());
    auto client = helper.connect();
    ASSERT_TRUE(client);
    // The shell prints "before" and then sends itself SIGSEGV, with a 5 s time-out.
    const auto crashed = client->run(u"/bin/sh"_s, {u"-c"_s, u"echo before; kill -SEGV $$"_s}, 5, 20s);
    ASSERT_TRUE(crashed.value) << crashed.failure.description.toStdString();
    EXPECT_EQ(crashed.value->signal, SIGSEGV);
    // A signalled end reports exitCode -1, with the signal in its own field.
    EXPECT_EQ(crashed.value->exitCode, -1);
    EXPECT_EQ(crashed.value->standardOutput, u"before\n"_s);
    const auto exited = client->run(u"/bin/sh"_s, {u"-c"_s, u"exit 11"_s}, 5, 20s);
    ASSERT_TRUE(exited.value) << exited.failure.description.toStdString();
    EXPECT_EQ(exited.value->exitCode, 11);
    // A normal exit reports signal 0, so exit 11 cannot be mistaken for signal 11 (SIGSEGV).
    EXPECT_EQ(exited.value->signal, 0);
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
        // Each script creates its own mark, then loops until the other's mark exists.
        return QStringList{u"-c"_s, u"touch '%1'; while [ ! -e '%2' ]; do sleep 0.01; done"_s.arg(mine, other)};
    };
    auto one = std::async(std::launch::async, [&] { return first->run(u"/bin/sh"_s, waitFor(a, b), 5, 20s); });
    auto two = std::async(std::launch::async, [&] { return second->run(u"/bin/sh"_s, waitFor(b, a), 5, 20s); });
    // A missing reply maps to exit code -1, so the check fails instead of dereferencing.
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
    // Spins until the longer command has started, so the shorter request is sent while it runs.
    while (!QFileInfo::exists(a))
        std::this_thread::sleep_for(5ms);
    // Had this run alongside the longer command, b would exist when it looks after 0.3 s and the
    // output would read "overlapped".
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
    // printf's \000 writes a NUL byte into each stream.
    const auto reply = connection->run(u"/bin/sh"_s, {u"-c"_s, u"printf 'a\\000b'; printf 'x\\000' >&2"_s}, 5, 20s);
    ASSERT_TRUE(reply.ok()) << reply.failure.description.toStdString();
    EXPECT_EQ(reply.value->exitCode, 0);
    // The connection carries no NUL inside a string: the helper shows it as the replacement character.
    EXPECT_EQ(reply.value->standardOutput, u"a\uFFFDb"_s);
    EXPECT_EQ(reply.value->standardError, u"x\uFFFD"_s);
}
