#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include "ipc/QuillarHelperProtocol.h"
#include "ipc/Wire.h"

namespace quillar::ipc {

// Why a call to the helper produced no reply.
struct HelperFailure {
    enum class Kind {
        Unavailable,    // could not connect, or the helper refused this client
        ConnectionLost, // the connection broke or was invalidated while waiting
        TimedOut,       // no reply within the caller's wait; the request may still be running
        Protocol,       // the helper answered with an error or an unreadable reply
        Retired,        // the helper ended the idle connection before reading the request, which
                        // therefore never ran: send it again on a new connection
    };
    Kind kind = Kind::Unavailable;
    QString description;
};

// A reply, or why there is none.
template <typename T> struct HelperResult {
    std::optional<T> value;
    HelperFailure failure;
    bool ok() const { return value.has_value(); }
};

// One connection to the privileged helper: the client side of the wire protocol. Calls block the
// calling thread until the reply arrives, the wait ends or the connection breaks; several threads may
// call at once (the helper answers one request of a connection at a time, in order). A reader thread
// of its own delivers replies by request id, so a reply that comes after its caller stopped waiting
// is dropped and never mistaken for a later one.
class HelperConnection {
public:
    using Milliseconds = std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;

    // Connects to the helper's socket and waits for its greeting. The helper greets only a client it
    // has checked; without the greeting (refused, no helper, no answer in time) there is no connection
    // and *failure says why (kind Unavailable). With requiredPeerUid, the process that listens on the
    // socket must run as that user (SO_PEERCRED), checked before anything is read or sent: on Linux
    // nothing else vouches for who answers at a socket path.
    static std::shared_ptr<HelperConnection> open(const QString& socketPath, Milliseconds timeout,
                                                  HelperFailure* failure,
                                                  std::optional<uid_t> requiredPeerUid = std::nullopt);

    ~HelperConnection();
    HelperConnection(const HelperConnection&) = delete;
    HelperConnection& operator=(const HelperConnection&) = delete;

    HelperResult<QString> version(Milliseconds wait);
    // timeout is the command's own time-out in seconds, which the helper clamps; wait bounds how
    // long this call waits for the reply.
    HelperResult<QuillarHelperProtocol::RunReply> run(const QString& executable, const QStringList& arguments,
                                                      double timeout, Milliseconds wait);
    HelperResult<QuillarHelperProtocol::RemoveReply> removeItems(const QStringList& paths, Milliseconds wait);

    // The same requests without waiting. `done` runs exactly once: on the connection's reader thread
    // with the reply or with the failure that ended the connection, or on the calling thread when the
    // request could not be sent. A reply that never comes leaves `done` pending until the connection
    // ends, so a caller that stops waiting simply ignores the later call. `done` must not destroy the
    // connection. writeTimeout bounds sending the request.
    template <typename T> using Completion = std::function<void(HelperResult<T>)>;
    void versionAsync(Completion<QString> done, Milliseconds writeTimeout);
    void runAsync(const QString& executable, const QStringList& arguments, double timeout,
                  Completion<QuillarHelperProtocol::RunReply> done, Milliseconds writeTimeout);
    void removeItemsAsync(const QStringList& paths, Completion<QuillarHelperProtocol::RemoveReply> done,
                          Milliseconds writeTimeout);

    // The protocol version the helper sent in its greeting.
    QString greetingVersion() const { return m_greeting; }
    // False once the connection broke or was invalidated; every later call fails at once.
    bool isValid() const;
    // Closes the connection from any thread; calls waiting now end with ConnectionLost.
    void invalidate();

private:
    struct Pending {
        bool done = false;
        bool failed = false; // no reply: failure says why
        Message reply;
        HelperFailure failure;
        MessageKind replyKind = MessageKind::Error;
        Completion<Message> completion; // set for asynchronous requests
    };

    HelperConnection(int fd, QString greeting);
    HelperResult<Message> call(Message request, MessageKind replyKind, Milliseconds wait);
    void send(Message request, MessageKind replyKind, Milliseconds writeTimeout, Completion<Message> done);
    // Registers a request and writes it; false (with *failure) when it was not sent.
    bool submit(Message& request, const std::shared_ptr<Pending>& pending, Clock::time_point deadline,
                HelperFailure* failure);
    static HelperResult<Message> outcome(const Pending& pending);
    void readLoop();
    void failAll(const QString& description);

    int m_fd;
    QString m_greeting;
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_replied;
    std::map<quint32, std::shared_ptr<Pending>> m_pending;
    quint32 m_nextId = 1;
    bool m_valid = true;
    bool m_retired = false; // the helper said goodbye: nothing sent from then on was read
    QString m_lostReason;
    std::mutex m_writeMutex; // one frame written at a time
    std::thread m_reader;
};

} // namespace quillar::ipc
