/*
 * Reads and writes frames on a connected Unix stream socket made non-blocking, with poll()
 * enforcing every deadline. read() first serves whatever the FrameBuffer already holds, then waits
 * under the frame deadline once a frame has begun and under the idle deadline otherwise. When a
 * sender is required, read() also checks the kernel-stamped pid of each received chunk and that
 * the pidfd's process is still alive. write() alternates send() and poll(POLLOUT) until every byte
 * is out or the deadline passes; any error is kept for lastError().
 */
#include "ipc/FrameChannel.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillar::ipc {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left for poll(): 0 once the deadline has passed, and capped at 2^30 so the cast to
// int cannot overflow; a deadline 1.5 s ahead gives 1500.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

// Waits for events; 1 ready, 0 timed out, -1 error (errno).
int waitFor(int fd, short events, int timeoutMs)
{
    // After EINTR the poll is retried with the same timeout, so the wait starts over rather than
    // continuing.
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

// Waits for input on fd or for the process of pidfd to exit (2); 1 input, 0 timed out, -1 error.
int waitForInputOrExit(int fd, int pidfd, int timeoutMs)
{
    if (pidfd < 0)
        return waitFor(fd, POLLIN, timeoutMs);
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int r = ::poll(p, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        // The sender's exit wins over pending input: when both are ready, 2 is returned and the
        // input is not read.
        if (r > 0 && p[1].revents)
            return 2;
        return r;
    }
}

// A pidfd polls readable once its process has exited; the zero timeout makes this an instant
// check, and a poll error (-1) also counts as exited.
bool exited(int pidfd)
{
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

} // namespace

// Only O_NONBLOCK is added to the existing flags; if F_GETFL fails the socket is left unchanged.
// The buffer receives the payload cap.
FrameChannel::FrameChannel(int fd, quint32 maxPayload) : m_fd(fd), m_buffer(maxPayload)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool FrameChannel::requireSender(pid_t pid, int pidfd)
{
    if (pid <= 0 || pidfd < 0) {
        m_error = EINVAL;
        return false;
    }
    const int on = 1;
    // With SO_PASSCRED set, the kernel attaches an SCM_CREDENTIALS message to each received chunk;
    // a nonzero m_requiredSender is what makes read() look for it.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        m_error = errno;
        return false;
    }
    m_requiredSender = pid;
    m_senderPidfd = pidfd;
    return true;
}

FrameChannel::ReadStatus FrameChannel::read(QByteArray* payload, int idleTimeoutMs, int frameTimeoutMs)
{
    const Clock::time_point idleDeadline = Clock::now() + std::chrono::milliseconds(std::max(idleTimeoutMs, 0));
    Clock::time_point frameDeadline = Clock::now() + std::chrono::milliseconds(frameTimeoutMs);
    // A frame left half-read by an earlier call resumes under the frame bound, but its deadline
    // restarts from this call.
    bool frameStarted = m_buffer.midFrame();

    char data[64 * 1024];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    for (;;) {
        // Bytes buffered by an earlier recvmsg are served first, so a second frame that arrived in
        // the same chunk returns without waiting.
        switch (m_buffer.next(payload)) {
        case FrameBuffer::Status::Ready:
            return ReadStatus::Frame;
        case FrameBuffer::Status::Oversized:
            return ReadStatus::Oversized;
        case FrameBuffer::Status::NeedMore:
            break;
        }
        // -1 makes poll wait without limit: no frame has begun and there is no idle bound.
        int timeout = -1;
        if (frameStarted)
            timeout = remainingMs(frameDeadline);
        else if (idleTimeoutMs >= 0)
            timeout = remainingMs(idleDeadline);
        const int ready = waitForInputOrExit(m_fd, m_senderPidfd, timeout);
        if (ready == 2)
            return ReadStatus::SenderExited;
        if (ready == 0)
            return frameStarted || idleTimeoutMs < 0 ? ReadStatus::TimedOut : ReadStatus::Idle;
        if (ready < 0) {
            m_error = errno;
            return ReadStatus::Failed;
        }

        iovec io{data, sizeof data};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        if (m_requiredSender) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
        }
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            // EAGAIN after poll() reported input just loops back to waiting.
            if (errno == EAGAIN || errno == EINTR)
                continue;
            m_error = errno;
            // A reset peer is treated like a close: Truncated mid-frame, Closed between frames.
            if (errno == ECONNRESET)
                return m_buffer.midFrame() ? ReadStatus::Truncated : ReadStatus::Closed;
            return ReadStatus::Failed;
        }
        if (n == 0)
            return m_buffer.midFrame() ? ReadStatus::Truncated : ReadStatus::Closed;
        if (m_requiredSender) {
            // If no credentials message arrived, sender stays 0 and cannot match the positive
            // required pid, so the chunk is foreign.
            pid_t sender = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                    ucred cred{};
                    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                    sender = cred.pid;
                } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                    // Nobody passes descriptors to us: close any that arrived.
                    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (size_t i = 0; i < count; ++i) {
                        int fd = -1;
                        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                        ::close(fd);
                    }
                }
            }
            if (sender != m_requiredSender) {
                m_foreignSender = sender;
                return ReadStatus::ForeignSender;
            }
            // The pid was the checked process's when these bytes were sent only if that process
            // has lived until now.
            if (exited(m_senderPidfd))
                return ReadStatus::SenderExited;
        }
        // The frame deadline runs from the frame's first received byte, not from the start of the
        // call.
        if (!frameStarted) {
            frameStarted = true;
            frameDeadline = Clock::now() + std::chrono::milliseconds(frameTimeoutMs);
        }
        m_buffer.append(data, n);
        // A frame that has just completed ends the wait; the next one gets a fresh deadline.
        if (!m_buffer.midFrame())
            frameStarted = false;
    }
}

bool FrameChannel::write(const QByteArray& bytes, int timeoutMs)
{
    // One deadline covers the whole write, however many partial sends it takes.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            m_error = errno;
            return false;
        }
        // A full socket buffer waits until it is writable; once the deadline has passed,
        // remainingMs gives 0, poll returns 0 at once and the write ends with ETIMEDOUT.
        const int ready = waitFor(m_fd, POLLOUT, remainingMs(deadline));
        if (ready == 0) {
            m_error = ETIMEDOUT;
            return false;
        }
        if (ready < 0) {
            m_error = errno;
            return false;
        }
    }
    return true;
}

int pendingBytes(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

} // namespace quillar::ipc
