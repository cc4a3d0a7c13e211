/*
 * Client side of the helper's wire protocol. open() connects within one deadline, optionally
 * checks the listener's uid, and builds a connection only after a valid greeting frame. The
 * connection then starts a reader thread. Each request gets a fresh id and a Pending entry in
 * m_pending, and its frame is written under m_writeMutex. call() then blocks on m_replied, while
 * send() leaves a completion for the reader. The reader settles each entry by id, or ends them all
 * through failAll when the stream stops or an unreadable frame arrives. m_mutex guards the shared
 * state, and completions run with it released.
 */
#include "ipc/HelperConnection.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>

#include "ipc/FrameChannel.h"

using namespace Qt::StringLiterals;

namespace quillar::ipc {

namespace {

using Clock = HelperConnection::Clock;

// The most a single frame may take to arrive once it has begun.
constexpr int kFrameTimeoutMs = 30'000;

int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

HelperFailure failure(HelperFailure::Kind kind, QString description)
{
    return {kind, std::move(description)};
}

// Connects a non-blocking socket; 0 or an errno.
int connectWithin(int fd, const sockaddr_un& address, Clock::time_point deadline)
{
    // connect() on a non-blocking socket: EAGAIN means a full backlog and is retried every 2 ms
    // until the deadline. EINPROGRESS waits for writability and then takes the connection's result
    // from SO_ERROR.
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return 0;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN) {
            // The helper's backlog is full: try again shortly, within the time.
            if (msUntil(deadline) == 0)
                return ETIMEDOUT;
            ::usleep(2000);
            continue;
        }
        if (error != EINPROGRESS)
            return error;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, msUntil(deadline));
        if (ready == 0)
            return ETIMEDOUT;
        if (ready < 0)
            return errno;
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        return soError;
    }
}

} // namespace

std::shared_ptr<HelperConnection> HelperConnection::open(const QString& socketPath, Milliseconds timeout,
                                                         HelperFailure* failureOut,
                                                         std::optional<uid_t> requiredPeerUid)
{
    // A single deadline spans connecting, the peer check and the greeting.
    const Clock::time_point deadline = Clock::now() + timeout;
    // Every early failure closes nothing by itself and reports kind Unavailable; the callers close
    // fd before calling it.
    auto fail = [&](QString description) {
        if (failureOut)
            *failureOut = failure(HelperFailure::Kind::Unavailable, std::move(description));
        return nullptr;
    };

    const QByteArray native = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, which the zeroed address supplies; with
    // Linux's 108-byte sun_path the longest usable name is 107 bytes.
    if (native.isEmpty() || size_t(native.size()) >= sizeof address.sun_path)
        return fail(u"The helper's socket path is not usable: %1"_s.arg(socketPath));
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(errnoText(errno));
    if (const int error = connectWithin(fd, address, deadline); error != 0) {
        ::close(fd);
        return fail(errnoText(error));
    }
    if (requiredPeerUid) {
        ucred peer{};
        socklen_t length = sizeof peer;
        // SO_PEERCRED gives the peer's credentials as the kernel recorded them; this runs before
        // any byte is exchanged.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
            const int error = errno;
            ::close(fd);
            return fail(errnoText(error));
        }
        if (peer.uid != *requiredPeerUid) {
            ::close(fd);
            return fail(
                u"The helper's socket belongs to user %1, not to user %2."_s.arg(peer.uid).arg(*requiredPeerUid));
        }
    }

    // The helper speaks first, and only to a client it accepted.
    FrameChannel channel(fd, maxReplyPayload);
    QByteArray payload;
    // Both bounds are the time left; the frame bound is at least 1 ms, so a greeting that starts
    // just at the deadline is not cut off with a zero poll.
    const auto status = channel.read(&payload, msUntil(deadline), std::max(msUntil(deadline), 1));
    std::optional<QString> greeting;
    if (status == FrameChannel::ReadStatus::Frame) {
        QString error;
        if (const auto message = decodePayload(payload, &error))
            greeting = parseHello(*message);
    }
    // The descriptor is closed on every failure; a Frame status here means the payload did not
    // decode or was not a hello.
    if (!greeting) {
        ::close(fd);
        switch (status) {
        case FrameChannel::ReadStatus::Frame:
            return fail(u"The helper sent an unexpected greeting."_s);
        case FrameChannel::ReadStatus::TimedOut:
            return fail(u"The helper did not answer in time."_s);
        case FrameChannel::ReadStatus::Closed:
        case FrameChannel::ReadStatus::Truncated:
            return fail(u"The helper refused the connection."_s);
        default:
            return fail(errnoText(channel.lastError()));
        }
    }
    // The descriptor now belongs to the connection and is closed in its destructor.
    return std::shared_ptr<HelperConnection>(new HelperConnection(fd, *greeting));
}

HelperConnection::HelperConnection(int fd, QString greeting) : m_fd(fd), m_greeting(std::move(greeting))
{
    // The reader uses this until the destructor joins it, so the object must stay alive until
    // then.
    m_reader = std::thread([this] { readLoop(); });
}

HelperConnection::~HelperConnection()
{
    // Shutting the socket ends the reader's blocking read, so join() returns. The descriptor is
    // closed only after the join, so the reader never touches a closed or reused number.
    invalidate();
    m_reader.join();
    ::close(m_fd);
}

bool HelperConnection::isValid() const
{
    std::lock_guard lock(m_mutex);
    return m_valid;
}

void HelperConnection::invalidate()
{
    std::lock_guard lock(m_mutex);
    // A second invalidate keeps the first reason.
    if (!m_valid)
        return;
    m_valid = false;
    m_lostReason = u"The connection to the helper was invalidated."_s;
    // Wakes the reader, which fails every waiting call.
    ::shutdown(m_fd, SHUT_RDWR);
}

// Only the first reason to end the connection is kept. The kind is Retired once a goodbye has
// arrived, since those requests were never read. Completions are collected and run after
// unlocking, so they may call back into the connection.
void HelperConnection::failAll(const QString& description)
{
    std::vector<std::shared_ptr<Pending>> settled;
    {
        std::lock_guard lock(m_mutex);
        if (m_valid) {
            m_valid = false;
            m_lostReason = description;
        }
        const auto kind = m_retired ? HelperFailure::Kind::Retired : HelperFailure::Kind::ConnectionLost;
        for (auto& [id, pending] : m_pending) {
            pending->done = true;
            pending->failed = true;
            pending->failure = failure(kind, m_lostReason);
            if (pending->completion)
                settled.push_back(pending);
        }
        m_pending.clear();
        m_replied.notify_all();
    }
    for (const auto& pending : settled)
        pending->completion(outcome(*pending));
}

void HelperConnection::readLoop()
{
    FrameChannel channel(m_fd, maxReplyPayload);
    for (;;) {
        QByteArray payload;
        // No idle bound: the reader waits as long as needed for the next reply, but each reply
        // must arrive whole within 30 s.
        const auto status = channel.read(&payload, -1, kFrameTimeoutMs);
        switch (status) {
        case FrameChannel::ReadStatus::Frame:
            break;
        case FrameChannel::ReadStatus::Closed:
            failAll(u"The helper closed the connection."_s);
            return;
        case FrameChannel::ReadStatus::Truncated:
            failAll(u"The helper closed the connection in the middle of a reply."_s);
            return;
        case FrameChannel::ReadStatus::Oversized:
            failAll(u"The helper sent a reply larger than the limit."_s);
            return;
        case FrameChannel::ReadStatus::TimedOut:
        case FrameChannel::ReadStatus::Idle:
            failAll(u"The helper stopped in the middle of a reply."_s);
            return;
        case FrameChannel::ReadStatus::Failed:
        case FrameChannel::ReadStatus::ForeignSender:
        case FrameChannel::ReadStatus::SenderExited:
            failAll(errnoText(channel.lastError()));
            return;
        }

        QString error;
        std::optional<quint32> id;
        // decodePayload can yield a request id even when the message itself is unreadable; then
        // only that request fails, with kind Protocol.
        const std::optional<Message> message = decodePayload(payload, &error, &id);
        if (!message && !id) {
            failAll(u"The helper sent an unreadable reply."_s);
            return;
        }
        // The loop keeps reading after a goodbye; requests still in m_pending are failed as
        // Retired when the stream then ends.
        if (message && message->id == 0 && parseGoodbye(*message)) {
            // The helper reads nothing more: every request still waiting was never run. Later
            // calls find the connection invalid and the caller opens a new one.
            std::lock_guard lock(m_mutex);
            m_retired = true;
            if (m_valid) {
                m_valid = false;
                m_lostReason = u"The helper closed the idle connection."_s;
            }
            continue;
        }
        std::shared_ptr<Pending> settled;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_pending.find(*id);
            if (it == m_pending.end())
                continue; // its caller stopped waiting
            settled = it->second;
            settled->done = true;
            // A reply is stored only here, and its kind is checked later by outcome().
            if (message)
                settled->reply = *message;
            else {
                settled->failed = true;
                settled->failure = failure(HelperFailure::Kind::Protocol, u"Unreadable reply: %1"_s.arg(error));
            }
            m_pending.erase(it);
            m_replied.notify_all();
        }
        // Settled requests are no longer shared: nobody else writes them now.
        if (settled->completion)
            settled->completion(outcome(*settled));
    }
}

// The id is registered before writing, so a reply that races the write still finds its Pending.
bool HelperConnection::submit(Message& request, const std::shared_ptr<Pending>& pending, Clock::time_point deadline,
                              HelperFailure* failureOut)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_valid) {
            *failureOut =
                failure(m_retired ? HelperFailure::Kind::Retired : HelperFailure::Kind::ConnectionLost, m_lostReason);
            return false;
        }
        // Wrap-around: after 0xFFFFFFFF the counter becomes 0 and is bumped to 1, so no request
        // ever uses the greeting's id.
        if (m_nextId == 0)
            ++m_nextId; // 0 belongs to the greeting
        request.id = m_nextId++;
        m_pending[request.id] = pending;
    }
    const quint32 id = request.id;
    // False when the reader has already settled the request (the connection ended meanwhile).
    auto forget = [&] {
        std::lock_guard lock(m_mutex);
        return m_pending.erase(id) > 0;
    };

    const QByteArray frame = encodeFrame(request);
    // The four bytes in front of the payload are not counted against maxRequestPayload.
    if (frame.size() - 4 > qsizetype(maxRequestPayload)) {
        // When forget() fails, failAll has already settled the request, so true is returned and
        // the caller sees that outcome rather than a second one. This keeps an async completion to
        // exactly one run.
        if (!forget())
            return true;
        *failureOut = failure(HelperFailure::Kind::Protocol, u"The request is larger than the limit."_s);
        return false;
    }
    bool written = false;
    int writeError = 0;
    {
        // m_writeMutex keeps whole frames from interleaving between threads; the short-lived
        // channel is used only to write.
        std::lock_guard lock(m_writeMutex);
        FrameChannel channel(m_fd, maxReplyPayload);
        written = channel.write(frame, std::max(msUntil(deadline), 1));
        writeError = channel.lastError();
    }
    if (!written) {
        // Part of a frame may be on its way: the stream cannot carry another request.
        const bool stillOurs = forget();
        invalidate();
        // The reader may have settled the request while the write was failing; returning true
        // again avoids reporting it twice.
        if (!stillOurs)
            return true;
        *failureOut = failure(HelperFailure::Kind::ConnectionLost, errnoText(writeError));
        return false;
    }
    return true;
}

// Checks run in order: a transport failure, then the helper's own Error reply, then a reply of the
// wrong kind.
HelperResult<Message> HelperConnection::outcome(const Pending& pending)
{
    if (pending.failed)
        return {std::nullopt, pending.failure};
    if (pending.reply.kind == MessageKind::Error) {
        const auto text = parseError(pending.reply);
        return {std::nullopt,
                failure(HelperFailure::Kind::Protocol, text.value_or(u"The helper reported an error."_s))};
    }
    if (pending.reply.kind != pending.replyKind)
        return {std::nullopt, failure(HelperFailure::Kind::Protocol, u"The helper sent an unexpected reply."_s)};
    return {pending.reply, {}};
}

HelperResult<Message> HelperConnection::call(Message request, MessageKind replyKind, Milliseconds wait)
{
    // The wait covers both sending the request and receiving its reply.
    const Clock::time_point deadline = Clock::now() + wait;
    auto pending = std::make_shared<Pending>();
    pending->replyKind = replyKind;
    HelperFailure notSent;
    if (!submit(request, pending, deadline, &notSent))
        return {std::nullopt, notSent};

    std::unique_lock lock(m_mutex);
    // The predicate guards against spurious wakeups and against notify_all calls meant for other
    // requests.
    m_replied.wait_until(lock, deadline, [&] { return pending->done; });
    if (!pending->done) {
        // Removing the entry under the lock means a late reply finds nothing and is dropped.
        m_pending.erase(request.id);
        return {std::nullopt, failure(HelperFailure::Kind::TimedOut, u"The helper did not reply in time."_s)};
    }
    return outcome(*pending);
}

void HelperConnection::send(Message request, MessageKind replyKind, Milliseconds writeTimeout, Completion<Message> done)
{
    auto pending = std::make_shared<Pending>();
    pending->replyKind = replyKind;
    pending->completion = std::move(done);
    HelperFailure notSent;
    // When submit fails, the completion runs here on the calling thread, since the reader will
    // never see this request.
    if (!submit(request, pending, Clock::now() + writeTimeout, &notSent)) {
        pending->done = true;
        pending->failed = true;
        pending->failure = notSent;
        pending->completion(outcome(*pending));
    }
}

namespace {

// A failed call passes its failure through; a reply that the parser rejects becomes a Protocol
// failure.
template <typename T, typename Parse> HelperResult<T> typed(HelperResult<Message> raw, Parse parse)
{
    if (!raw.ok())
        return {std::nullopt, raw.failure};
    if (auto value = parse(*raw.value))
        return {std::move(*value), {}};
    return {std::nullopt, failure(HelperFailure::Kind::Protocol, u"The helper sent a malformed reply."_s)};
}

} // namespace

HelperResult<QString> HelperConnection::version(Milliseconds wait)
{
    // Id 0 is only a placeholder; submit() assigns the real id.
    return typed<QString>(call(makeVersionRequest(0), MessageKind::VersionReply, wait), parseVersionReply);
}

HelperResult<QuillarHelperProtocol::RunReply>
HelperConnection::run(const QString& executable, const QStringList& arguments, double timeout, Milliseconds wait)
{
    return typed<QuillarHelperProtocol::RunReply>(
        call(makeRunRequest(0, {executable, arguments, timeout}), MessageKind::RunReply, wait), parseRunReply);
}

HelperResult<QuillarHelperProtocol::RemoveReply> HelperConnection::removeItems(const QStringList& paths,
                                                                               Milliseconds wait)
{
    return typed<QuillarHelperProtocol::RemoveReply>(
        call(makeRemoveItemsRequest(0, paths), MessageKind::RemoveItemsReply, wait), parseRemoveItemsReply);
}

void HelperConnection::versionAsync(Completion<QString> done, Milliseconds writeTimeout)
{
    // The raw result is parsed on the thread that delivers it, usually the reader thread.
    send(makeVersionRequest(0), MessageKind::VersionReply, writeTimeout,
         [done = std::move(done)](HelperResult<Message> raw) {
             done(typed<QString>(std::move(raw), parseVersionReply));
         });
}

void HelperConnection::runAsync(const QString& executable, const QStringList& arguments, double timeout,
                                Completion<QuillarHelperProtocol::RunReply> done, Milliseconds writeTimeout)
{
    send(makeRunRequest(0, {executable, arguments, timeout}), MessageKind::RunReply, writeTimeout,
         [done = std::move(done)](HelperResult<Message> raw) {
             done(typed<QuillarHelperProtocol::RunReply>(std::move(raw), parseRunReply));
         });
}

void HelperConnection::removeItemsAsync(const QStringList& paths, Completion<QuillarHelperProtocol::RemoveReply> done,
                                        Milliseconds writeTimeout)
{
    send(makeRemoveItemsRequest(0, paths), MessageKind::RemoveItemsReply, writeTimeout,
         [done = std::move(done)](HelperResult<Message> raw) {
             done(typed<QuillarHelperProtocol::RemoveReply>(std::move(raw), parseRemoveItemsReply));
         });
}

} // namespace quillar::ipc
