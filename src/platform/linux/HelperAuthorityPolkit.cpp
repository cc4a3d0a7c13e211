#include "platform/linux/HelperAuthorityPolkit.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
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

} // namespace

bool HelperAuthorityPolkit::authorize(const PeerProcess& peer, QString* reason) const
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        *reason = u"no system bus: "_s + bus.lastError().message();
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.PolicyKit1"_s, u"/org/freedesktop/PolicyKit1/Authority"_s,
                                       u"org.freedesktop.PolicyKit1.Authority"_s, u"CheckAuthorization"_s);
    call << QVariant::fromValue(subjectOf(peer)) << actionId() << QVariant::fromValue(noDetails())
         << QVariant::fromValue(kNoInteraction) << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(m_timeout.count()));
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
    result.beginStructure();
    result >> authorized >> challenge;
    if (!authorized)
        *reason = challenge ? u"polkit would ask for a password"_s : u"polkit refused"_s;
    return authorized;
}

} // namespace quillar
