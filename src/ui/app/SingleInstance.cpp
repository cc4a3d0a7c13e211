#include "ui/app/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include "platform/StandardFolders.h"

namespace quillar {

namespace {
constexpr int kConnectTimeoutMs = 1000;
const QByteArray kReopen = QByteArrayLiteral("reopen\n");
} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent)
{
    // Qt gives no runtime folder when its fallback in /tmp is held by another user: the socket then goes
    // to this user's own temporary folder, never to the shared /tmp, where any user could answer for it.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = StandardFolders::shared()->temporary();
    m_path = folder + u'/' + name;
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    return QStringLiteral(QUILLAR_BUNDLE_ID ".instance");
}

bool SingleInstance::claim()
{
    {
        QLocalSocket socket;
        socket.connectToServer(m_path);
        if (socket.waitForConnected(kConnectTimeoutMs)) {
            socket.write(kReopen);
            socket.waitForBytesWritten(kConnectTimeoutMs);
            socket.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: whatever socket file is left belongs to an instance that ended.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        delete m_server;
        m_server = nullptr;
        // Without the socket this process still runs; a later launch just opens a second window.
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only the one known request is acted on; anything else is read and dropped.
            while (socket->canReadLine()) {
                if (socket->readLine(64) == kReopen)
                    emit reopenRequested();
            }
            if (socket->bytesAvailable() > 64)
                socket->abort();
        });
    }
}

} // namespace quillar
