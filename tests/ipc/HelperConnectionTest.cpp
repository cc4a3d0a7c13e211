/*
 * Tests HelperConnection against a scripted server on a Unix socket in a temporary directory.
 * ScriptedHelper binds and listens in its constructor, accepts one client on its own thread and
 * greets it with a hello unless told not to. It then decodes each incoming frame and passes it to
 * a script callback, which answers through send(). The tests cover a missing socket, a helper that
 * sends no greeting, concurrent calls with out-of-order replies, a late reply after a timeout,
 * error and mismatched replies, a lost connection, and invalidation from another thread.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "ipc/FrameChannel.h"
#include "ipc/HelperConnection.h"
#include "support/Latch.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;
using namespace quillar::ipc;

namespace {

// A stand-in helper on a private socket: accepts one client, greets it (or not), and hands every
// request to a script that answers through send().
class ScriptedHelper {
public:
    using Script = std::function<void(ScriptedHelper&, const Message&)>;

    // Binding and listening finish before the constructor returns, so a client can connect right
    // after construction. Each instance gets its own temporary directory and therefore its own
    // socket path.
    explicit ScriptedHelper(Script script, bool greet = true) : m_script(std::move(script)), m_greet(greet)
    {
        path = m_dir.filePath(u"helper.sock"_s);
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        // address{} zeroes sun_path, so the copied bytes are followed by a null terminator.
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listen, 4), 0);
        m_thread = std::thread([this] { serve(); });
    }

    // The shutdowns end a blocking accept4 or read in serve(), so join() returns. The descriptors
    // are closed only after the thread has stopped using them.
    ~ScriptedHelper()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_client >= 0)
            ::shutdown(m_client, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
        if (m_client >= 0)
            ::close(m_client);
    }

    // Each call wraps the shared client descriptor in a fresh FrameChannel. A failed write fails
    // the test. serve() uses this to send the hello as well.
    void send(const Message& m)
    {
        std::lock_guard lock(m_sendMutex); // whole frames, also from several responders
        FrameChannel channel(m_client, maxRequestPayload);
        EXPECT_TRUE(channel.write(encodeFrame(m), 5000));
    }
    // This only shuts the socket down, so the descriptor stays open for the destructor. The client
    // sees the connection end.
    void closeClient() { ::shutdown(m_client, SHUT_RDWR); }

    QString path;

private:
    // Accepts one client only. Without a greeting it hangs up at once. Otherwise it reads until
    // anything other than a complete frame arrives and silently skips payloads that fail to
    // decode. The script runs on this thread, so a script that blocks holds back the next read.
    void serve()
    {
        m_client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_client < 0)
            return;
        if (!m_greet) {
            ::shutdown(m_client, SHUT_RDWR);
            return;
        }
        send(makeHello(u"1.1.0"_s));
        FrameChannel channel(m_client, maxRequestPayload);
        for (;;) {
            QByteArray payload;
            if (channel.read(&payload, -1, 5000) != FrameChannel::ReadStatus::Frame)
                return;
            QString error;
            if (const auto m = decodePayload(payload, &error))
                m_script(*this, *m);
        }
    }

    QTemporaryDir m_dir;
    std::mutex m_sendMutex;
    Script m_script;
    bool m_greet;
    int m_listen = -1;
    // Atomic because the serving thread writes it while the test thread reads it in closeClient()
    // and the destructor. The value -1 means no client has been accepted.
    std::atomic<int> m_client = -1;
    std::thread m_thread;
};

// Returns null after recording a test failure with the reason, so callers still need ASSERT_TRUE.
std::shared_ptr<HelperConnection> connectTo(const ScriptedHelper& helper)
{
    HelperFailure failure;
    auto connection = HelperConnection::open(helper.path, 2s, &failure);
    EXPECT_TRUE(connection) << failure.description.toStdString();
    return connection;
}

void answerVersion(ScriptedHelper& h, const Message& m)
{
    h.send(makeVersionReply(m.id, u"1.1.0"_s));
}

} // namespace

// A path with nothing behind it gives Unavailable with the system's ENOENT text.
TEST(HelperConnection, NoConnectionWithoutTheHelpersGreeting)
{
    HelperFailure failure;
    QTemporaryDir dir;
    EXPECT_EQ(HelperConnection::open(dir.filePath(u"absent.sock"_s), 1s, &failure), nullptr);
    EXPECT_EQ(failure.kind, HelperFailure::Kind::Unavailable);
    EXPECT_EQ(failure.description, QString::fromLocal8Bit(std::strerror(ENOENT)));

    // A helper that refuses the client closes the connection without a word.
    ScriptedHelper refusing(answerVersion, /*greet=*/false);
    EXPECT_EQ(HelperConnection::open(refusing.path, 2s, &failure), nullptr);
    EXPECT_EQ(failure.kind, HelperFailure::Kind::Unavailable);
    EXPECT_EQ(failure.description, u"The helper refused the connection."_s);
}

TEST(HelperConnection, RepliesReachTheirCallersAcrossThreads)
{
    // Each reply is sent after its own short delay, so replies overtake one another and each must be
    // matched to its caller by its id.
    std::mutex respondersMutex;
    std::vector<std::thread> responders;
    ScriptedHelper helper([&](ScriptedHelper& h, const Message& m) {
        const auto run = parseRunRequest(m);
        ASSERT_TRUE(run);
        // The reply echoes the request's timeout as the exit code and the executable as the
        // standard output. Each caller can then tell whether it got its own reply.
        const Message reply = makeRunReply(m.id, {qint32(run->timeout), run->executable, {}});
        // For example, id 1 waits 7919 % 3000 = 1919 µs and id 2 waits 15838 % 3000 = 838 µs, so
        // reply 2 is sent before reply 1.
        const auto delay = std::chrono::microseconds((m.id * 7919) % 3000);
        // Responder threads are added on the helper's thread while the test thread joins them
        // later, so the vector is guarded.
        std::lock_guard lock(respondersMutex);
        responders.emplace_back([&h, reply, delay] {
            std::this_thread::sleep_for(delay);
            h.send(reply);
        });
    });
    auto connection = connectTo(helper);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->greetingVersion(), u"1.1.0"_s);

    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    // Four threads make ten calls each. Tags t*100+i are all distinct, so any crossed reply shows
    // up as a wrong count.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const int tag = t * 100 + i;
                const auto r = connection->run(u"/t%1"_s.arg(tag), {}, tag, 5s);
                if (!r.ok() || r.value->exitCode != tag || r.value->standardOutput != u"/t%1"_s.arg(tag))
                    ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    // All calls have returned by now, so no responder can still be added.
    std::lock_guard lock(respondersMutex);
    for (auto& r : responders)
        r.join();
}

TEST(HelperConnection, ALateReplyIsDroppedAndNeverTakenForTheNextOne)
{
    std::atomic<int> seen = 0;
    quillar::test::Latch firstGaveUp;
    // The script blocks the helper's only thread. The late reply is therefore written before the
    // second request is even read.
    ScriptedHelper helper([&](ScriptedHelper& h, const Message& m) {
        if (++seen == 1) {
            // Sent once the caller stopped waiting for it, and before the next request is read.
            EXPECT_TRUE(firstGaveUp.wait());
            h.send(makeVersionReply(m.id, u"late"_s));
        } else {
            h.send(makeVersionReply(m.id, u"second"_s));
        }
    });
    auto connection = connectTo(helper);
    ASSERT_TRUE(connection);
    // Times out after 50 ms. Only then does the latch let the helper answer.
    const auto first = connection->version(50ms);
    firstGaveUp.open();
    EXPECT_FALSE(first.ok());
    EXPECT_EQ(first.failure.kind, HelperFailure::Kind::TimedOut);
    // Must receive "second". The earlier "late" reply carries the first request's id.
    const auto second = connection->version(5s);
    ASSERT_TRUE(second.ok()) << second.failure.description.toStdString();
    EXPECT_EQ(*second.value, u"second"_s);
    EXPECT_TRUE(connection->isValid());
}

TEST(HelperConnection, ErrorRepliesAndWrongRepliesAreProtocolFailures)
{
    // The version request gets an error reply and every other request gets a version reply.
    ScriptedHelper helper([](ScriptedHelper& h, const Message& m) {
        if (parseVersionRequest(m))
            h.send(makeError(m.id, u"malformed request: unknown value type 9"_s));
        else
            h.send(makeVersionReply(m.id, u"1.1.0"_s)); // the wrong kind for a removal
    });
    auto connection = connectTo(helper);
    ASSERT_TRUE(connection);
    const auto version = connection->version(5s);
    EXPECT_EQ(version.failure.kind, HelperFailure::Kind::Protocol);
    EXPECT_EQ(version.failure.description, u"malformed request: unknown value type 9"_s);
    // A version reply to a removal is the wrong kind, so it is a Protocol failure too. Neither
    // failure invalidates the connection.
    const auto removal = connection->removeItems({u"/tmp/x"_s}, 5s);
    EXPECT_EQ(removal.failure.kind, HelperFailure::Kind::Protocol);
    EXPECT_TRUE(connection->isValid());
}

TEST(HelperConnection, ALostConnectionEndsWaitingCallsAndEveryLaterOne)
{
    // The helper drops the connection as soon as it reads the first request.
    ScriptedHelper helper([](ScriptedHelper& h, const Message&) { h.closeClient(); });
    auto connection = connectTo(helper);
    ASSERT_TRUE(connection);
    const auto start = std::chrono::steady_clock::now();
    const auto r = connection->version(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s); // ended by the loss, not the wait
    EXPECT_EQ(r.failure.kind, HelperFailure::Kind::ConnectionLost);
    EXPECT_FALSE(connection->isValid());
    // Once the connection is lost, later calls fail with ConnectionLost.
    const auto later = connection->version(10s);
    EXPECT_EQ(later.failure.kind, HelperFailure::Kind::ConnectionLost);
}

TEST(HelperConnection, InvalidateFromAnotherThreadReleasesAWaitingCall)
{
    ScriptedHelper helper([](ScriptedHelper&, const Message&) {}); // never answers
    auto connection = connectTo(helper);
    ASSERT_TRUE(connection);
    // Invalidates after 100 ms while the main thread is still waiting in version() for a reply
    // that never comes.
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        connection->invalidate();
    });
    const auto r = connection->version(10s);
    closer.join();
    EXPECT_EQ(r.failure.kind, HelperFailure::Kind::ConnectionLost);
    EXPECT_FALSE(connection->isValid());
}
