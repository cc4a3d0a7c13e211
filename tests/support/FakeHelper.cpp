/*
 * Serves the helper wire protocol on a Unix socket in a temporary folder. The constructor binds,
 * listens and starts an accept thread, which gives each connection a thread running serve. serve
 * greets the client, then reads one framed request at a time, records it under m_mutex, lets the
 * test's handler answer and writes the reply. The destructor stops accepting and shuts every
 * connection down so blocked reads return, then joins the threads and closes the sockets.
 * t_connection lets a handler running on a serving thread poll its own connection through
 * clientMovesOn.
 */
#include "support/FakeHelper.h"

#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>

#include "ipc/FrameChannel.h"
#include "ipc/Wire.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

// The connection the calling thread serves, for handlers that wait on their client.
thread_local int t_connection = -1;

} // namespace

FakeHelper::FakeHelper()
{
    m_socketPath = m_dir.filePath(u"helper.sock"_s);
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(m_socketPath);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    // A helper that cannot listen ends the test process at once rather than leaving clients
    // waiting.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listenFd, 16) != 0)
        qFatal("FakeHelper: cannot listen on %s", native.constData());
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

FakeHelper::~FakeHelper()
{
    // The shutdown wakes the blocked accept4 with an error. m_stopping catches a connection
    // accepted just before it.
    m_stopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    m_acceptThread.join();
    // Clients are moved out under the lock and joined outside it, because serve takes m_mutex to
    // record requests and a join made while holding it could wait forever.
    std::list<Client> clients;
    {
        std::lock_guard lock(m_mutex);
        for (Client& client : m_clients)
            ::shutdown(client.fd, SHUT_RDWR);
        clients.swap(m_clients);
    }
    for (Client& client : clients) {
        client.thread.join();
        ::close(client.fd);
    }
    ::close(m_listenFd);
}

void FakeHelper::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 || m_stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        std::lock_guard lock(m_mutex);
        m_clients.push_back(Client{fd, {}});
        // The entry is in the list before its thread starts, and std::list keeps its address
        // stable as more clients are added.
        m_clients.back().thread = std::thread([this, fd] { serve(fd); });
    }
}

void FakeHelper::serve(int fd)
{
    t_connection = fd;
    ipc::FrameChannel channel(fd, ipc::maxRequestPayload);
    if (!channel.write(ipc::encodeFrame(ipc::makeHello(QuillarHelperProtocol::protocolVersion())), 5000))
        return;
    for (;;) {
        QByteArray payload;
        if (channel.read(&payload, -1, 5000) != ipc::FrameChannel::ReadStatus::Frame)
            return;
        QString error;
        const std::optional<ipc::Message> request = ipc::decodePayload(payload, &error);
        if (!request)
            return;
        // fetch_sub returns the old count. With goodbyes at 2, the next two requests see 2 and 1
        // and get a goodbye. The third sees 0 and leaves -1, which the store below sets back to 0.
        if (goodbyes.fetch_sub(1) > 0) {
            channel.write(ipc::encodeFrame(ipc::makeGoodbye(u"idle"_s)), 5000);
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        goodbyes = 0;

        std::optional<ipc::Message> reply;
        if (ipc::parseVersionRequest(*request)) {
            {
                std::lock_guard lock(m_mutex);
                ++m_versionRequests;
            }
            // The request is counted but gets no reply, and the loop waits for the next one.
            if (!answersVersion)
                continue;
            reply = ipc::makeVersionReply(request->id, QuillarHelperProtocol::protocolVersion());
        } else if (const auto run = ipc::parseRunRequest(*request)) {
            const Run call{run->executable, run->arguments, run->timeout};
            {
                std::lock_guard lock(m_mutex);
                m_runs.append(call);
            }
            const auto answer = onRun ? onRun(call) : std::optional(QuillarHelperProtocol::RunReply{});
            if (answer)
                reply = ipc::makeRunReply(request->id, *answer);
        } else if (const auto paths = ipc::parseRemoveItemsRequest(*request)) {
            {
                std::lock_guard lock(m_mutex);
                m_removals.append(*paths);
            }
            const auto answer =
                onRemove ? onRemove(*paths) : std::optional(QuillarHelperProtocol::RemoveReply{paths->size(), 0, {}});
            if (answer)
                reply = ipc::makeRemoveItemsReply(request->id, *answer);
        } else {
            reply = ipc::makeError(request->id, u"unexpected request"_s);
        }
        // A handler that returned nothing makes the helper close the connection without an answer.
        if (!reply) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (!channel.write(ipc::encodeFrame(*reply), 5000))
            return;
    }
}

bool FakeHelper::clientMovesOn(std::chrono::milliseconds limit)
{
    pollfd connection{t_connection, POLLIN, 0};
    // Off a serving thread t_connection is -1, so this returns false at once without polling. A
    // client's close also wakes poll.
    return t_connection >= 0 && ::poll(&connection, 1, int(limit.count())) == 1;
}

int FakeHelper::connections() const
{
    std::lock_guard lock(m_mutex);
    // Ended connections stay in m_clients until the destructor, so this counts every connection
    // ever accepted.
    return int(m_clients.size());
}

int FakeHelper::versionRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_versionRequests;
}

QList<FakeHelper::Run> FakeHelper::runs() const
{
    std::lock_guard lock(m_mutex);
    return m_runs;
}

QList<QStringList> FakeHelper::removals() const
{
    std::lock_guard lock(m_mutex);
    return m_removals;
}

} // namespace quillar::test
