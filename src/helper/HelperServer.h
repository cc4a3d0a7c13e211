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
#include "platform/SystemLog.h"

namespace quillar {

// The helper's listener: accepts connections on a listening Unix socket, checks each client, and
// serves a trusted one with its own HelperService on a thread of its own: one request at a time per
// connection, connections in parallel. A rejected client is logged and never reaches an operation.
// A malformed request gets an error reply; a frame that breaks the stream (oversized, truncated,
// stalled, sent by a process other than the checked one) ends that connection only.
class HelperServer {
public:
    struct Options {
        std::shared_ptr<ClientVerifier> verifier;
        std::shared_ptr<SystemLog> log;
        // Passed to every HelperService (its log is the server's when empty).
        HelperService::Options service;
        // Connections beyond this many are closed at once.
        int maxConnections = 64;
        // The most a frame may take from its first byte to its last.
        std::chrono::milliseconds frameTimeout{30'000};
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
        std::thread thread;
        std::atomic<bool> done = false;
    };

    void serve(Connection& connection);
    void reapFinished(bool all);

    int m_listenFd;
    int m_wakeFd; // eventfd that stop() signals
    Options m_options;
    std::mutex m_mutex; // guards m_connections and m_stopping
    std::list<Connection> m_connections;
    bool m_stopping = false;
};

} // namespace quillar
