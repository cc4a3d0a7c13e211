#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "platform/PeerProcess.h"
#include "platform/linux/HelperAuthorityPolkit.h"
#include "support/WaitUntil.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;
using quillar::test::waitUntil;

namespace {

// How long the bus or the authority may take on a loaded machine; every wait ends as soon as its
// condition holds.
constexpr std::chrono::seconds kPatience{60};

const QString kPolkitService = u"org.freedesktop.PolicyKit1"_s;
const QString kAuthorityPath = u"/org/freedesktop/PolicyKit1/Authority"_s;

// A message bus of the test's own at a socket path: dbus-daemon with a configuration that lets this
// user own any name and send and receive anything (a bus without a receive rule never even delivers
// the reply to a client's greeting). Stopped when the object goes.
class PrivateBus {
public:
    PrivateBus(const QString& folder, const QString& socketPath)
    {
        const QString config = folder + u"/bus.conf"_s;
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>custom</type><listen>unix:path=" +
                   QFile::encodeName(socketPath) +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                   "<allow own=\"*\"/></policy>"
                   "</busconfig>\n");
        file.close();
        m_daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address"_s});
        // The address is printed once the bus listens.
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!m_daemon.canReadLine() && m_daemon.state() != QProcess::NotRunning &&
               std::chrono::steady_clock::now() < until)
            m_daemon.waitForReadyRead(100);
        m_listening = m_daemon.canReadLine();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(int(std::chrono::milliseconds(kPatience).count())))
            m_daemon.kill();
        m_daemon.waitForFinished();
    }
    bool listening() const { return m_listening; }

private:
    QProcess m_daemon;
    bool m_listening = false;
};

// polkit's CheckAuthorization as the authority calls it: records the subject's pid and the action,
// and answers (authorised, challenge, no details) as set, or never while silent.
class AuthorityObject final : public QDBusVirtualObject {
public:
    std::atomic<bool> authorized = true;
    std::atomic<bool> challenge = false;
    std::atomic<bool> silent = false;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.path() != kAuthorityPath || message.member() != u"CheckAuthorization"_s)
            return false;
        const QList<QVariant> arguments = message.arguments();
        QString kind;
        QVariantMap subject;
        const QDBusArgument subjectArgument = arguments.value(0).value<QDBusArgument>();
        subjectArgument.beginStructure();
        subjectArgument >> kind >> subject;
        subjectArgument.endStructure();
        {
            std::lock_guard lock(m_mutex);
            m_questions.append({kind, subject.value(u"pid"_s).toLongLong(),
                                subject.value(u"start-time"_s).toULongLong(), arguments.value(1).toString()});
        }
        if (silent)
            return true;
        QDBusArgument answer;
        answer.beginStructure();
        answer << authorized.load() << challenge.load();
        answer.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        answer.endMap();
        answer.endStructure();
        return connection.send(message.createReply(QVariant::fromValue(answer)));
    }

    struct Question {
        QString subjectKind;
        qint64 pid = 0;
        quint64 startTime = 0;
        QString action;
    };
    QList<Question> questions() const
    {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }

private:
    mutable std::mutex m_mutex;
    QList<Question> m_questions;
};

// A stand-in for polkit on a bus, served from a thread of its own: the authority's calls block the
// test's thread.
class FakePolkit {
public:
    explicit FakePolkit(const QString& address)
    {
        static int next = 0;
        m_name = u"fake-polkit-%1"_s.arg(next++);
        m_thread.start();
        m_object.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_object,
            [this, address] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, m_name);
                m_serving = bus.isConnected() && bus.registerService(kPolkitService) &&
                            bus.registerVirtualObject(kAuthorityPath, &m_object);
            },
            Qt::BlockingQueuedConnection);
    }
    ~FakePolkit()
    {
        QMetaObject::invokeMethod(
            &m_object,
            [this] {
                QDBusConnection(m_name).unregisterObject(kAuthorityPath);
                QDBusConnection::disconnectFromBus(m_name);
                m_object.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool serving() const { return m_serving; }
    AuthorityObject& authority() { return m_object; }

private:
    QString m_name;
    QThread m_thread;
    AuthorityObject m_object;
    bool m_serving = false;
};

// A Unix socket at path, bound and listening with the given backlog; -1 on failure.
int listeningSocket(const QString& path, int backlog)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    if (size_t(native.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A bus that froze after taking its clients' connections: it accepts every connection, reads and drops
// what the client sends and never sends a byte. It counts the connections it accepted, those the
// clients closed and the most open at once; hangUp() closes what is still open, as a bus that dies
// would. Every connection is handled on the bus's own thread, which alone closes them.
class SilentBus {
public:
    explicit SilentBus(const QString& path) : m_listen(listeningSocket(path, 64)), m_wake(::eventfd(0, EFD_CLOEXEC))
    {
        if (m_listen >= 0 && m_wake >= 0)
            m_thread = std::thread([this] { serve(); });
    }
    ~SilentBus()
    {
        if (m_thread.joinable()) {
            ask(Request::Stop);
            m_thread.join();
        }
        for (const int fd : {m_listen, m_wake})
            if (fd >= 0)
                ::close(fd);
    }
    bool listening() const { return m_thread.joinable(); }
    int accepted() const
    {
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }
    int closedByClients() const
    {
        std::lock_guard lock(m_mutex);
        return m_closedByClients;
    }
    int mostOpenAtOnce() const
    {
        std::lock_guard lock(m_mutex);
        return m_mostOpen;
    }
    void hangUp() { ask(Request::HangUp); }

private:
    enum class Request { None, HangUp, Stop };

    // Hands the request to the bus's thread and waits until it is done.
    void ask(Request request)
    {
        std::unique_lock lock(m_mutex);
        if (!m_serving)
            return;
        m_request = request;
        const quint64 one = 1;
        EXPECT_EQ(::write(m_wake, &one, sizeof one), ssize_t(sizeof one));
        m_done.wait(lock, [&] { return m_request == Request::None || !m_serving; });
    }

    void serve()
    {
        std::vector<int> open;
        for (;;) {
            // The listening socket first: a client that closed before another connected is seen closed
            // in the same round.
            std::vector<pollfd> fds = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
            for (const int fd : open)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            if (fds[1].revents != 0) {
                quint64 count = 0;
                EXPECT_EQ(::read(m_wake, &count, sizeof count), ssize_t(sizeof count));
                for (const int fd : open)
                    ::close(fd);
                open.clear();
                std::lock_guard lock(m_mutex);
                const Request request = std::exchange(m_request, Request::None);
                m_done.notify_all();
                if (request == Request::Stop)
                    break;
                continue;
            }
            std::lock_guard lock(m_mutex);
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                char dropped[512];
                const ssize_t got = ::recv(fds[i].fd, dropped, sizeof dropped, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    ::close(fds[i].fd);
                    std::erase(open, fds[i].fd);
                    ++m_closedByClients;
                }
            }
            if (fds[0].revents != 0) {
                const int connection = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    open.push_back(connection);
                    ++m_accepted;
                    m_mostOpen = std::max(m_mostOpen, int(open.size()));
                }
            }
        }
        for (const int fd : open)
            ::close(fd);
        std::lock_guard lock(m_mutex);
        m_serving = false;
        m_done.notify_all();
    }

    int m_listen = -1;
    int m_wake = -1;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    Request m_request = Request::None;
    bool m_serving = true;
    int m_accepted = 0;
    int m_closedByClients = 0;
    int m_mostOpen = 0;
};

// This process as the helper would see it as a client.
PeerProcess thisProcess()
{
    return PeerProcess(::getpid(), ::getuid(), processStartTime(::getpid()).value_or(0), QString(), -1);
}

} // namespace

// The bus may come up after the helper started, or restart under it: each question finds a
// connected bus if there is one, instead of keeping a dead connection and refusing everyone.
TEST(HelperAuthorityPolkit, AsksOnAFreshConnectionWhenTheBusCameUpLateOrRestarted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(u"bus"_s);
    const PeerProcess self = thisProcess();
    ASSERT_NE(self.startTime(), 0u);
    const std::unique_ptr<HelperAuthority> authority =
        std::make_unique<HelperAuthorityPolkit>(kPatience, u"unix:path="_s + socket);
    QString reason;

    EXPECT_FALSE(authority->authorize(self, &reason));
    EXPECT_TRUE(reason.startsWith(u"no system bus: "_s)) << reason.toStdString();

    for (const char* round : {"the bus came up after the helper", "the bus restarted"}) {
        SCOPED_TRACE(round);
        {
            PrivateBus bus(dir.path(), socket);
            ASSERT_TRUE(bus.listening());
            FakePolkit polkit(u"unix:path="_s + socket);
            ASSERT_TRUE(polkit.serving());
            reason.clear();
            EXPECT_TRUE(authority->authorize(self, &reason)) << reason.toStdString();
            const auto questions = polkit.authority().questions();
            ASSERT_EQ(questions.size(), 1);
            EXPECT_EQ(questions[0].subjectKind, u"unix-process"_s);
            EXPECT_EQ(questions[0].pid, qint64(::getpid()));
            EXPECT_EQ(questions[0].startTime, self.startTime());
            EXPECT_EQ(questions[0].action, u"io.corvastell.quillar.helper"_s);
        }
        // The bus is gone: refused at once, and nothing is kept that would outlive it.
        reason.clear();
        EXPECT_FALSE(authority->authorize(self, &reason));
        EXPECT_FALSE(reason.isEmpty());
    }
}

TEST(HelperAuthorityPolkit, PolkitsNoIsARefusalThatSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(u"bus"_s);
    PrivateBus bus(dir.path(), socket);
    ASSERT_TRUE(bus.listening());
    FakePolkit polkit(u"unix:path="_s + socket);
    ASSERT_TRUE(polkit.serving());
    const PeerProcess self = thisProcess();
    HelperAuthorityPolkit authority(kPatience, u"unix:path="_s + socket);

    const struct {
        bool authorized;
        bool challenge;
        QString reason;
    } cases[] = {
        {false, false, u"polkit refused"_s},
        {false, true, u"polkit would ask for a password"_s},
        {true, false, QString()},
    };
    for (const auto& c : cases) {
        polkit.authority().authorized = c.authorized;
        polkit.authority().challenge = c.challenge;
        QString reason;
        EXPECT_EQ(authority.authorize(self, &reason), c.authorized) << c.reason.toStdString();
        EXPECT_EQ(reason, c.reason);
    }
}

// A bus that takes the connection and then says nothing is a refusal at the limit, for every client
// that asks meanwhile, however many arrive together: no more than a few questions are ever under way,
// each refusal comes by the limit (give or take the scheduler), and every connection the helper opened
// is closed again.
TEST(HelperAuthorityPolkit, ABusThatNeverAnswersIsARefusal)
{
    constexpr auto kLimit = 500ms;
    for (const int clients : {3, 3 * HelperAuthorityPolkit::kMaxQuestions}) {
        SCOPED_TRACE(clients);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        SilentBus silent(dir.filePath(u"bus"_s));
        ASSERT_TRUE(silent.listening());
        const HelperAuthorityPolkit authority(kLimit, u"unix:path="_s + dir.filePath(u"bus"_s));
        const PeerProcess self = thisProcess();

        std::latch together(clients);
        std::mutex mutex;
        QStringList reasons;
        std::vector<std::chrono::steady_clock::duration> waits;
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&] {
                together.arrive_and_wait();
                const auto asked = std::chrono::steady_clock::now();
                QString reason;
                const bool authorized = authority.authorize(self, &reason);
                const auto waited = std::chrono::steady_clock::now() - asked;
                std::lock_guard lock(mutex);
                reasons.append(authorized ? u"authorized"_s : reason);
                waits.push_back(waited);
            });
        for (std::thread& thread : threads)
            thread.join();
        // Each was refused for its own silent bus, or, arriving while every place was held, for want of
        // a place or of the time left once one came free: no question was stuck connecting.
        const QString noPlace = u"no place came free within 500 ms: 4 earlier questions are still under way"_s;
        int greeted = 0;
        int notAsked = 0;
        for (const QString& reason : reasons) {
            const bool onItsBus = reason.startsWith(u"the system bus did not greet"_s);
            const bool withoutAQuestion = reason == noPlace || reason.startsWith(u"polkit was not asked "_s);
            EXPECT_TRUE(onItsBus || withoutAQuestion) << reason.toStdString();
            greeted += onItsBus;
            notAsked += withoutAQuestion;
        }
        // All arrived together: those beyond the places waited, and whether a place came free too late or
        // not at all before their limit is the scheduler's choice.
        if (clients > HelperAuthorityPolkit::kMaxQuestions) {
            EXPECT_GE(notAsked, 1) << reasons.join(u"; "_s).toStdString();
        } else {
            EXPECT_FALSE(reasons.contains(noPlace)) << reasons.join(u"; "_s).toStdString();
        }
        for (const auto waited : waits)
            EXPECT_LE(waited, kLimit + 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();

        EXPECT_GE(silent.mostOpenAtOnce(), 1);
        EXPECT_LE(silent.mostOpenAtOnce(), HelperAuthorityPolkit::kMaxQuestions);
        // Each that greeted its bus did so on a connection of its own, and none that found no place
        // connected.
        EXPECT_TRUE(waitUntil([&] { return silent.accepted() >= greeted; }, kPatience))
            << silent.accepted() << " for " << greeted;
        EXPECT_LE(silent.accepted(), clients - int(reasons.count(noPlace)));
        EXPECT_TRUE(waitUntil([&] { return silent.closedByClients() == silent.accepted(); }, kPatience))
            << silent.closedByClients() << " of " << silent.accepted();
    }
}

// A client whose bus hangs holds up no other: another authority's question in the same process is
// answered while the first still waits for its bus.
TEST(HelperAuthorityPolkit, OneClientsWaitHoldsUpNoOther)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const PeerProcess self = thisProcess();
    const QString answeringSocket = dir.filePath(u"bus"_s);
    PrivateBus bus(dir.path(), answeringSocket);
    ASSERT_TRUE(bus.listening());
    FakePolkit polkit(u"unix:path="_s + answeringSocket);
    ASSERT_TRUE(polkit.serving());
    SilentBus silent(dir.filePath(u"silent"_s));
    ASSERT_TRUE(silent.listening());

    // The first client's bus takes its connection and says nothing; its limit is the patience of the
    // whole test, so only hanging up ends its wait.
    const HelperAuthorityPolkit stalled(kPatience, u"unix:path="_s + dir.filePath(u"silent"_s));
    std::atomic<bool> stalledDone = false;
    bool stalledAnswer = true;
    QString stalledReason;
    std::thread first([&] {
        stalledAnswer = stalled.authorize(self, &stalledReason);
        stalledDone = true;
    });
    EXPECT_TRUE(waitUntil([&] { return silent.accepted() == 1; }, kPatience));

    const HelperAuthorityPolkit answering(kPatience, u"unix:path="_s + answeringSocket);
    std::atomic<bool> answered = false;
    bool answer = false;
    QString reason;
    std::thread second([&] {
        answer = answering.authorize(self, &reason);
        answered = true;
    });
    EXPECT_TRUE(waitUntil([&] { return answered.load(); }, kPatience));
    EXPECT_FALSE(stalledDone.load()); // the second was answered while the first still waited

    silent.hangUp();
    first.join();
    second.join();
    EXPECT_TRUE(answer) << reason.toStdString();
    EXPECT_EQ(polkit.authority().questions().size(), 1);
    EXPECT_FALSE(stalledAnswer);
    EXPECT_FALSE(stalledReason.isEmpty());
}

// Connecting to a bus whose queue of new connections is full blocks in the kernel until the bus takes
// one: the client is refused at its limit all the same, and once a few such connections are stuck, no
// further thread is spent on them until the bus moves again.
TEST(HelperAuthorityPolkit, ConnectionsStuckOnAFullBusAreRefusedAndBounded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"bus"_s);
    const int listener = listeningSocket(path, 0);
    ASSERT_GE(listener, 0);
    // Fill the queue that the bus never takes from.
    std::vector<int> queued;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            EXPECT_EQ(errno, EAGAIN);
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    ASSERT_FALSE(queued.empty());

    const HelperAuthorityPolkit authority(500ms, u"unix:path="_s + path);
    const PeerProcess self = thisProcess();
    QString reason;
    for (int i = 0; i < HelperAuthorityPolkit::kMaxQuestions; ++i) {
        reason.clear();
        EXPECT_FALSE(authority.authorize(self, &reason));
        EXPECT_EQ(reason, u"the system bus did not take the connection within 500 ms"_s);
    }
    reason.clear();
    EXPECT_FALSE(authority.authorize(self, &reason));
    EXPECT_TRUE(reason.startsWith(u"the system bus has not taken "_s)) << reason.toStdString();

    // The bus goes away: the stuck connections fail, their threads end, and the next question is
    // asked again (and finds no bus).
    ::close(listener);
    for (const int fd : queued)
        ::close(fd);
    QFile::remove(path);
    EXPECT_TRUE(waitUntil(
        [&] {
            reason.clear();
            return !authority.authorize(self, &reason) && reason.startsWith(u"no system bus: "_s);
        },
        kPatience))
        << reason.toStdString();
}

// Clients that gave up on a polkit that said nothing leave their places to those that wait for one:
// their threads end at the same limit, and a client that arrived while every place was held is asked
// about and served within its own limit once polkit answers again, not refused on their account.
TEST(HelperAuthorityPolkit, AClientWaitingForAPlaceIsServedOnceEarlierQuestionsGiveUp)
{
    constexpr auto kLimit = 4s;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(u"bus"_s);
    PrivateBus bus(dir.path(), socket);
    ASSERT_TRUE(bus.listening());
    FakePolkit polkit(u"unix:path="_s + socket);
    ASSERT_TRUE(polkit.serving());
    const PeerProcess self = thisProcess();
    const HelperAuthorityPolkit authority(kLimit, u"unix:path="_s + socket);

    polkit.authority().silent = true;
    std::mutex mutex;
    QStringList earlierReasons;
    std::vector<std::thread> earlier;
    const auto asked = std::chrono::steady_clock::now();
    for (int i = 0; i < HelperAuthorityPolkit::kMaxQuestions; ++i)
        earlier.emplace_back([&] {
            QString reason;
            const bool authorized = authority.authorize(self, &reason);
            std::lock_guard lock(mutex);
            earlierReasons.append(authorized ? u"authorized"_s : reason);
        });
    // Every place is held by a question that polkit took and will never answer.
    EXPECT_TRUE(waitUntil([&] { return polkit.authority().questions().size() == HelperAuthorityPolkit::kMaxQuestions; },
                          kPatience));

    std::this_thread::sleep_until(asked + kLimit / 2);
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(earlierReasons.isEmpty()) << "the earlier clients were done before the next one came";
    }
    polkit.authority().silent = false;
    QString reason;
    EXPECT_TRUE(authority.authorize(self, &reason)) << reason.toStdString();

    for (std::thread& thread : earlier)
        thread.join();
    EXPECT_EQ(polkit.authority().questions().size(), HelperAuthorityPolkit::kMaxQuestions + 1);
    ASSERT_EQ(earlierReasons.size(), HelperAuthorityPolkit::kMaxQuestions);
    for (const QString& earlierReason : earlierReasons)
        EXPECT_TRUE(earlierReason.startsWith(u"polkit gave no answer"_s)) << earlierReason.toStdString();
}
