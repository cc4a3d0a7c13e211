#include "platform/linux/HelperAuthorityPolkit.h"

#include <atomic>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QMetaType>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// CheckAuthorization's flags: no user interaction.
constexpr uint kNoInteraction = 0;

QDBusArgument subjectOf(const PeerProcess& peer)
{
    // (sa{sv}): "unix-process" with pid (u), start-time (t) and uid (i).
    QDBusArgument subject;
    subject.beginStructure();
    subject << u"unix-process"_s;
    subject << QVariantMap{{u"pid"_s, QVariant::fromValue(quint32(peer.pid()))},
                           {u"start-time"_s, QVariant::fromValue(quint64(peer.startTime()))},
                           {u"uid"_s, QVariant::fromValue(qint32(peer.uid()))}};
    subject.endStructure();
    return subject;
}

QDBusArgument noDetails()
{
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    return details;
}

QString uniqueConnectionName()
{
    static std::atomic<int> next = 0;
    return u"quillar-polkit-%1"_s.arg(next++);
}

} // namespace

QString HelperAuthorityPolkit::systemBusAddress()
{
    return qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS", u"unix:path=/var/run/dbus/system_bus_socket"_s);
}

HelperAuthorityPolkit::HelperAuthorityPolkit(std::chrono::milliseconds timeout, QString busAddress)
    : m_timeout(timeout), m_address(std::move(busAddress)), m_connectionName(uniqueConnectionName())
{}

HelperAuthorityPolkit::~HelperAuthorityPolkit()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusConnection HelperAuthorityPolkit::connection() const
{
    std::lock_guard lock(m_mutex);
    QDBusConnection held(m_connectionName);
    if (held.isConnected())
        return held;
    // A connection that never came up or that the bus dropped stays dead for good: forget it and
    // open a new one under the same name.
    QDBusConnection::disconnectFromBus(m_connectionName);
    return QDBusConnection::connectToBus(m_address, m_connectionName);
}

bool HelperAuthorityPolkit::authorize(const PeerProcess& peer, QString* reason) const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.PolicyKit1"_s, u"/org/freedesktop/PolicyKit1/Authority"_s,
                                       u"org.freedesktop.PolicyKit1.Authority"_s, u"CheckAuthorization"_s);
    call << QVariant::fromValue(subjectOf(peer)) << actionId() << QVariant::fromValue(noDetails())
         << QVariant::fromValue(kNoInteraction) << QString();

    QDBusMessage reply;
    // A bus that went away since the last question fails the first call on the old connection; the
    // question is asked once more on a fresh one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QDBusConnection bus = connection();
        if (!bus.isConnected()) {
            *reason = u"no system bus: "_s + bus.lastError().message();
            return false;
        }
        reply = bus.call(call, QDBus::Block, int(m_timeout.count()));
        if (reply.type() == QDBusMessage::ReplyMessage || bus.isConnected())
            break;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        !reply.arguments().first().canConvert<QDBusArgument>()) {
        *reason = u"polkit gave no answer: "_s + reply.errorMessage();
        return false;
    }
    // (bba{ss}): authorised, challenge, details.
    const QDBusArgument result = reply.arguments().first().value<QDBusArgument>();
    if (result.currentSignature() != u"(bba{ss})"_s) {
        *reason = u"polkit's answer has the signature %1"_s.arg(result.currentSignature());
        return false;
    }
    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
    // Read to its end: a structure left open keeps its part of the message alive.
    result.beginStructure();
    result >> authorized >> challenge >> details;
    result.endStructure();
    if (!authorized)
        *reason = challenge ? u"polkit would ask for a password"_s : u"polkit refused"_s;
    return authorized;
}

} // namespace quillar
