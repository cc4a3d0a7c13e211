#include "platform/PeerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>

// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include "platform/LocalLinks.h"

// The kernel hands out a pidfd of the peer since Linux 6.5; older headers lack the constant, whose
// value is the same on every architecture that uses the generic socket options.
#if !defined(SO_PEERPIDFD) &&                                                                                          \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv))
#define SO_PEERPIDFD 77
#endif

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A pidfd for the process at the other end; -1 when there is none.
int peerPidfd(int socketFd, pid_t pid)
{
#ifdef SO_PEERPIDFD
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        return pidfd;
    }
#endif
    // Older kernels: the pid came from SO_PEERCRED. The aliveness check after reading /proc closes
    // most of the window; only a peer that exits and is replaced between the two calls escapes it.
    return ::pidfd_open(pid, 0);
}

} // namespace

PeerProcess::PeerProcess(pid_t pid, uid_t uid, quint64 startTime, QString executable, int pidfd)
    : m_pid(pid), m_uid(uid), m_startTime(startTime), m_executable(std::move(executable)), m_pidfd(pidfd)
{}

PeerProcess::~PeerProcess()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : m_pid(other.m_pid), m_uid(other.m_uid), m_startTime(other.m_startTime),
      m_executable(std::move(other.m_executable)), m_pidfd(std::exchange(other.m_pidfd, -1))
{}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept
{
    if (this != &other) {
        if (m_pidfd >= 0)
            ::close(m_pidfd);
        m_pid = other.m_pid;
        m_uid = other.m_uid;
        m_startTime = other.m_startTime;
        m_executable = std::move(other.m_executable);
        m_pidfd = std::exchange(other.m_pidfd, -1);
    }
    return *this;
}

bool PeerProcess::isAlive() const
{
    if (m_pidfd < 0)
        return false;
    // A pidfd becomes readable once its process has exited, zombie or not.
    pollfd p{m_pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

std::optional<quint64> processStartTime(pid_t pid)
{
    // raw-fs: a pseudo-file of /proc
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.read(4096);
    // The command name in parentheses may hold spaces and parentheses: count after the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Fields after the name start at field 3 (state); the start time is field 22.
    constexpr int kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex)
        return std::nullopt;
    bool ok = false;
    const quint64 value = fields[kStartTimeIndex].toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

std::optional<PeerProcess> PeerProcess::identify(int socketFd, QString* reason)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        *reason = u"no peer credentials: "_s + errnoText(errno);
        return std::nullopt;
    }
    if (cred.pid <= 0) {
        *reason = u"the peer has no process id in this namespace"_s;
        return std::nullopt;
    }
    PeerProcess peer(cred.pid, cred.uid, 0, QString(), peerPidfd(socketFd, cred.pid));
    if (peer.m_pidfd < 0) {
        *reason = u"the peer process is gone"_s;
        return std::nullopt;
    }

    const QByteArray exeLink = "/proc/" + QByteArray::number(cred.pid) + "/exe";
    char target[4096];
    // raw-fs: a pseudo-file of /proc
    const ssize_t n = ::readlink(exeLink.constData(), target, sizeof target);
    const QByteArray exePath = n > 0 && size_t(n) < sizeof target ? QByteArray(target, n) : QByteArray();
    // The program is found in the mount table before it is looked at: one on a disk that may not answer is
    // refused, never waited on.
    const LocalLinks::Reach named = LocalLinks::locate(QFile::decodeName(exePath));
    if (!named.notChecked.isEmpty()) {
        *reason = u"the peer's executable lies on "_s + named.notChecked;
        return std::nullopt;
    }
    struct stat running {};
    // raw-fs: /proc's link to a program the mount table placed on a local disk
    const bool read = !exePath.isEmpty() && ::stat(exeLink.constData(), &running) == 0;
    // The path must still name the very file the process runs (not a deleted or replaced one).
    const bool same = read && named.reached() && S_ISREG(named.status.st_mode) &&
                      named.status.st_dev == running.st_dev && named.status.st_ino == running.st_ino;
    const std::optional<quint64> started = processStartTime(cred.pid);
    // Only now is the pid known to have stayed with the same process throughout.
    if (!peer.isAlive()) {
        *reason = u"the peer process exited during the check"_s;
        return std::nullopt;
    }
    if (!read || !started) {
        *reason = u"the peer's executable cannot be read"_s;
        return std::nullopt;
    }
    if (!same) {
        *reason = u"the peer's executable was replaced or deleted"_s;
        return std::nullopt;
    }
    peer.m_startTime = *started;
    peer.m_executable = QFile::decodeName(exePath);
    return peer;
}

} // namespace quillar
