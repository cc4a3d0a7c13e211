#pragma once

#include <atomic>
#include <thread>

#include <QByteArray>
#include <QString>

namespace quillar::test {

// A disk that holds nothing and counts what it is asked: mounted at a folder, by a process with mount
// points of its own (runWithOwnMounts), every look-up of a name in it, status read or listing adds one.
// Lets a test see that code never looks at a disk, which no file system of the kernel's own tells.
class FuseProbe {
public:
    explicit FuseProbe(const QString& folder);
    // The same at a folder named by its bytes, which need not be valid UTF-8.
    explicit FuseProbe(const QByteArray& folder);
    ~FuseProbe(); // unmounts
    FuseProbe(const FuseProbe&) = delete;
    FuseProbe& operator=(const FuseProbe&) = delete;

    // Empty once mounted; else why FUSE cannot be used here.
    QByteArray failure() const { return m_failure; }
    // The requests answered so far, the start of the connection left out.
    int requests() const { return m_requests.load(); }

private:
    void serve();

    QByteArray m_point;
    QByteArray m_failure;
    int m_fd = -1;
    std::atomic<int> m_requests{0};
    std::thread m_server;
};

} // namespace quillar::test
