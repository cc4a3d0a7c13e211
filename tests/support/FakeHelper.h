#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "ipc/QuillarHelperProtocol.h"

namespace quillar::test {

// An in-process helper for tests that speaks the real wire protocol on a private socket: it greets
// every client, answers version at once, and hands runs and removals to the test's handlers, one
// request at a time per connection like the real helper. A handler that returns nothing makes the
// helper close that connection instead of answering.
class FakeHelper {
public:
    struct Run {
        QString executable;
        QStringList arguments;
        double timeout = 0;
    };
    using RunHandler = std::function<std::optional<QuillarHelperProtocol::RunReply>(const Run&)>;
    using RemoveHandler = std::function<std::optional<QuillarHelperProtocol::RemoveReply>(const QStringList&)>;

    FakeHelper();
    ~FakeHelper();
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    QString socketPath() const { return m_socketPath; }

    // Set before the first request. By default every run exits 0 with empty output and every removal
    // removes everything and frees nothing.
    RunHandler onRun;
    RemoveHandler onRemove;
    // False: version requests are read but never answered.
    std::atomic<bool> answersVersion = true;
    // This many connections are closed as idle (a goodbye, then the close) when their first request
    // comes, which is never run: the helper's side of a request that crosses its idle time-out.
    std::atomic<int> goodbyes = 0;

    // From within a handler: true once the client sent its next request on the handler's connection
    // (or closed it) within the limit. A reply held back until then is late by construction.
    static bool clientMovesOn(std::chrono::milliseconds limit = std::chrono::seconds(30));

    int connections() const;
    int versionRequests() const;
    QList<Run> runs() const;
    QList<QStringList> removals() const;

private:
    struct Client {
        int fd = -1;
        std::thread thread;
    };

    void acceptLoop();
    void serve(int fd);

    QTemporaryDir m_dir;
    QString m_socketPath;
    int m_listenFd = -1;
    std::atomic<bool> m_stopping = false;
    std::thread m_acceptThread;

    mutable std::mutex m_mutex; // guards everything below
    std::list<Client> m_clients;
    int m_versionRequests = 0;
    QList<Run> m_runs;
    QList<QStringList> m_removals;
};

} // namespace quillar::test
