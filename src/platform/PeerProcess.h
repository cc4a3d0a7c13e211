#pragma once

#include <optional>

#include <sys/types.h>

#include <QString>

namespace quillar {

// The process at the other end of a connected local socket, held by a pidfd for as long as this
// object lives: the pid alone names whoever holds the number now, the pidfd only the process that
// connected. Move-only.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(pid_t pid, uid_t uid, quint64 startTime, QString executable, int pidfd);
    ~PeerProcess();
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Who is at the other end of the socket, read while its pidfd is held and confirmed alive
    // afterwards; nothing (with the reason) when it cannot be told for sure.
    static std::optional<PeerProcess> identify(int socketFd, QString* reason);

    pid_t pid() const { return m_pid; }
    uid_t uid() const { return m_uid; }
    // The process's start time in clock ticks after boot, as the kernel reports it in
    // /proc/PID/stat: with the pid, it names the process for authorities that take no pidfd.
    quint64 startTime() const { return m_startTime; }
    // The file the process runs, as /proc/PID/exe named it.
    QString executable() const { return m_executable; }
    // Becomes readable when the process exits; -1 for a peer made without one.
    int pidfd() const { return m_pidfd; }
    // The process has not exited. While it lives, its pid belongs to it alone.
    bool isAlive() const;

private:
    pid_t m_pid = 0;
    uid_t m_uid = 0;
    quint64 m_startTime = 0;
    QString m_executable;
    int m_pidfd = -1;
};

// The start time (field 22) of /proc/PID/stat; nothing when it cannot be read.
std::optional<quint64> processStartTime(pid_t pid);

} // namespace quillar
