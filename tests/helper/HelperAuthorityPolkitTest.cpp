#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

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

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;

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
// and answers (authorised, challenge, no details) as set.
class AuthorityObject final : public QDBusVirtualObject {
public:
    std::atomic<bool> authorized = true;
    std::atomic<bool> challenge = false;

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
