#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <QString>

#include "helper/HelperService.h"
#include "platform/ClientVerifier.h"
#include "platform/HelperAuthority.h"
#include "platform/SystemLog.h"

namespace quillar {

// The helper's listener: accepts connections on a listening Unix socket, checks each client, and
// serves an authorised one with its own HelperService on a thread of its own: one request at a time
// per connection, connections in parallel. A client is served when the authority authorises its
// process and the verifier accepts its code; it is known by a pidfd held for the connection's life,
// and its connection ends when that process exits. A rejected client is logged and never reaches an
// operation. Every request gets an answer: a malformed one or one over a limit an error reply, and
// the connection goes on. Only a frame that breaks the stream (truncated, stalled, sent by another
// process than the checked one) ends the connection, and a connection idle for too long is ended
// with a goodbye.
class HelperServer {
public:
    struct Options {
        std::shared_ptr<ClientVerifier> verifier;
        std::shared_ptr<HelperAuthority> authority;
        std::shared_ptr<SystemLog> log;
        // Passed to every HelperService (its log is the server's when empty).
        HelperService::Options service;
        // Connections beyond this many, in all or of one user, are refused at once.
        int maxConnections = 64;
        int maxConnectionsPerUser = 8;
        // The most a frame may take from its first byte to its last.
        std::chrono::milliseconds frameTimeout{30'000};
        // A connection with no request for this long is ended.
        std::chrono::milliseconds idleTimeout{60'000};
    };

    // Takes over the listening socket.
    HelperServer(int listenFd, Options options);
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // Serves until stop(); returns once every connection has ended.
    void run();
    // Ends run() from any thread: stops accepting and closes every connection. A command already
    // running is waited for.
    void stop();

    // A listening socket at path (a stale socket there is replaced; any other file is left alone).
    // -1 with *error set on failure.
    static int bindSocket(const QString& path, QString* error);
    // The socket the service manager passed (LISTEN_PID, LISTEN_FDS): -1 with an empty *error when
    // there is none, -1 with *error set when what was passed is not one listening Unix stream socket.
    static int socketFromActivation(QString* error);

private:
    struct Connection {
        int fd = -1;
        uid_t uid = 0;
        std::thread thread;
        std::atomic<bool> done = false;
    };

    void serve(Connection& connection);
    void reapFinished(bool all);
    // Whether another connection of this user may be served now; called under m_mutex.
    bool hasRoomFor(uid_t uid) const;

    int m_listenFd;
    int m_wakeFd; // eventfd that stop() signals
    Options m_options;
    std::mutex m_mutex; // guards m_connections and m_stopping
    std::list<Connection> m_connections;
    bool m_stopping = false;
};

} // namespace quillar
