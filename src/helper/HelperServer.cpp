#include "helper/HelperServer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>

#include "ipc/FrameChannel.h"
#include "ipc/Wire.h"
#include "platform/PeerProcess.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// An upper bound of a removal reply's size: every path may come back as one error line made of the
// path (or its name) and a short text.
qint64 removalReplyBound(const QStringList& paths)
{
    qint64 bytes = 64;
    for (const QString& path : paths)
        bytes += path.toUtf8().size() + 128;
    return bytes;
}

// The reply to one well-framed request; an Error for anything that is not a request of known shape.
ipc::Message answer(HelperService& service, const ipc::Message& request)
{
    switch (request.kind) {
    case ipc::MessageKind::VersionRequest:
        if (ipc::parseVersionRequest(request))
            return ipc::makeVersionReply(request.id, service.version());
        break;
    case ipc::MessageKind::RunRequest:
        if (const auto run = ipc::parseRunRequest(request))
            return ipc::makeRunReply(request.id, service.run(run->executable, run->arguments, run->timeout));
        break;
    case ipc::MessageKind::RemoveItemsRequest:
        if (const auto paths = ipc::parseRemoveItemsRequest(request)) {
            // Refused before anything is touched: a reply that could not be sent would leave the
            // client without word of what was removed.
            if (removalReplyBound(*paths) > qint64(ipc::maxReplyPayload))
                return ipc::makeError(request.id, u"request too large: too many paths for one reply"_s);
            return ipc::makeRemoveItemsReply(request.id, service.removeItems(*paths));
        }
        break;
    default:
        return ipc::makeError(request.id, u"malformed request: not a request"_s);
    }
    return ipc::makeError(request.id, u"malformed request: wrong values for its kind"_s);
}

} // namespace

HelperServer::HelperServer(int listenFd, Options options)
    : m_listenFd(listenFd), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_options(std::move(options))
{
    if (!m_options.service.log)
        m_options.service.log = m_options.log;
    ::fcntl(m_listenFd, F_SETFL, ::fcntl(m_listenFd, F_GETFL) | O_NONBLOCK);
}

HelperServer::~HelperServer()
{
    stop();
    reapFinished(true);
    ::close(m_wakeFd);
    ::close(m_listenFd);
}

void HelperServer::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    const quint64 one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    for (Connection& c : m_connections) {
        if (!c.done)
            ::shutdown(c.fd, SHUT_RDWR);
    }
}

void HelperServer::reapFinished(bool all)
{
    std::list<Connection> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || it->done) {
                auto next = std::next(it);
                finished.splice(finished.end(), m_connections, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Connection& c : finished) {
        if (c.thread.joinable())
            c.thread.join();
    }
}

void HelperServer::run()
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
        }
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // Wake now and then to join the threads of finished connections.
        const int ready = ::poll(fds, 2, 1000);
        reapFinished(false);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0 || !(fds[0].revents & POLLIN))
            continue;

        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue; // the client left already, or a transient shortage: keep serving the others
        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
            ::close(fd);
            continue;
        }
        std::lock_guard lock(m_mutex);
        if (m_stopping || !hasRoomFor(cred.uid)) {
            // Told in words before the close, so the client knows it was turned away for now.
            ipc::FrameChannel channel(fd, ipc::maxRequestPayload);
            channel.write(ipc::encodeFrame(ipc::makeError(0, u"too many connections"_s)), 100);
            ::close(fd);
            continue;
        }
        Connection& connection = m_connections.emplace_back();
        connection.fd = fd;
        connection.uid = cred.uid;
        connection.thread = std::thread([this, &connection] {
            serve(connection);
            ::close(connection.fd);
            connection.done = true;
        });
    }
    {
        std::lock_guard lock(m_mutex);
        for (Connection& c : m_connections) {
            if (!c.done)
                ::shutdown(c.fd, SHUT_RDWR);
        }
    }
    reapFinished(true);
}

bool HelperServer::hasRoomFor(uid_t uid) const
{
    int all = 0;
    int mine = 0;
    for (const Connection& c : m_connections) {
        if (c.done)
            continue;
        ++all;
        if (c.uid == uid)
            ++mine;
    }
    return all < m_options.maxConnections && mine < m_options.maxConnectionsPerUser;
}

void HelperServer::serve(Connection& connection)
{
    const int fd = connection.fd;
    ucred cred{};
    socklen_t length = sizeof cred;
    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length);
    auto reject = [&](const QString&) { m_options.log->error(u"Rejected connection from pid %1"_s.arg(cred.pid)); };

    // The process is held by its pidfd from here to the end of the connection.
    QString reason;
    const std::optional<PeerProcess> peer = PeerProcess::identify(fd, &reason);
    if (!peer)
        return reject(reason);
    const ClientVerdict verdict = m_options.verifier->verify(*peer);
    if (!verdict.trusted)
        return reject(verdict.reason);
    if (!m_options.authority || !m_options.authority->authorize(*peer, &reason))
        return reject(reason);
    // A client speaks only after the greeting. Bytes already waiting were written before the check
    // by whatever ran under this pid then, which the check cannot vouch for.
    ipc::FrameChannel channel(fd, ipc::maxRequestPayload);
    if (ipc::pendingBytes(fd) != 0 || !channel.requireSender(peer->pid(), peer->pidfd()))
        return reject(u"the client spoke before it was greeted"_s);

    const int frameMs = int(m_options.frameTimeout.count());
    const int idleMs = int(m_options.idleTimeout.count());
    if (!channel.write(ipc::encodeFrame(ipc::makeHello(QuillarHelperProtocol::protocolVersion())), frameMs))
        return;

    HelperService service(m_options.service);
    for (;;) {
        QByteArray payload;
        switch (channel.read(&payload, idleMs, frameMs)) {
        case ipc::FrameChannel::ReadStatus::Frame:
            break;
        case ipc::FrameChannel::ReadStatus::Oversized:
            if (!channel.write(
                    ipc::encodeFrame(ipc::makeError(
                        channel.oversizedId(), u"request too large: more than %1 bytes"_s.arg(ipc::maxRequestPayload))),
                    frameMs))
                return;
            continue;
        case ipc::FrameChannel::ReadStatus::Idle:
            // Nothing is read after this: a request that crosses the goodbye was never run.
            channel.write(ipc::encodeFrame(ipc::makeGoodbye(u"idle"_s)), frameMs);
            return;
        case ipc::FrameChannel::ReadStatus::ForeignSender:
            m_options.log->error(u"Rejected connection from pid %1"_s.arg(channel.foreignSender()));
            return;
        default: // closed, truncated, stalled, failed, or the client exited: nothing more to serve
            return;
        }

        QString error;
        std::optional<quint32> id;
        const auto request = ipc::decodePayload(payload, &error, &id);
        const ipc::Message reply =
            request ? answer(service, *request) : ipc::makeError(id.value_or(0), u"malformed request: "_s + error);
        if (!channel.write(ipc::encodeFrame(reply), frameMs))
            return;
        if (!id)
            return; // not even a request id: the peer does not speak this protocol
    }
}

int HelperServer::bindSocket(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || size_t(native.size()) >= sizeof address.sun_path) {
        *error = u"socket path too long: %1"_s.arg(path);
        return -1;
    }
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));

    struct stat st {};
    // raw-fs: the helper's own socket, in the root-owned folder it listens in
    if (::lstat(native.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = u"%1 exists and is not a socket"_s.arg(path);
            return -1;
        }
        ::unlink(native.constData()); // raw-fs: the helper's own socket, in the root-owned folder it listens in
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errnoText(errno);
        return -1;
    }
    // Anyone may connect: the client check decides who is served.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        // raw-fs: the helper's own socket, in the root-owned folder it listens in
        ::chmod(native.constData(), 0666) != 0 || ::listen(fd, 64) != 0) {
        *error = u"%1: %2"_s.arg(path, errnoText(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

int HelperServer::socketFromActivation(QString* error)
{
    error->clear();
    const QByteArray pid = qgetenv("LISTEN_PID");
    const QByteArray count = qgetenv("LISTEN_FDS");
    if (pid.isEmpty() || count.isEmpty())
        return -1;
    bool pidOk = false;
    if (pid.toLongLong(&pidOk) != ::getpid() || !pidOk)
        return -1; // meant for another process
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (count != "1") {
        *error = u"expected one socket from the service manager, got %1"_s.arg(QString::fromLatin1(count));
        return -1;
    }
    constexpr int fd = 3; // the first passed descriptor
    int type = 0;
    int domain = 0;
    int listening = 0;
    socklen_t length = sizeof(int);
    const bool ok = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM &&
                    ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening == 1;
    if (!ok) {
        *error = u"the passed descriptor is not a listening Unix stream socket"_s;
        return -1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace quillar
