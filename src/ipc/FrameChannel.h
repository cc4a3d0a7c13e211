#pragma once

#include <QByteArray>

#include <sys/types.h>

#include "ipc/Wire.h"

namespace quillar::ipc {

// Blocking, time-limited reading and writing of frames on a connected Unix stream socket. The socket
// stays owned by the caller (the channel makes it non-blocking). Another thread may shut the socket
// down to end a read or write in progress.
class FrameChannel {
public:
    enum class ReadStatus {
        Frame,         // one payload read
        Closed,        // the peer closed the connection between frames
        Truncated,     // the peer closed the connection in the middle of a frame
        Oversized,     // a frame announced more than the cap
        TimedOut,      // no frame began within the idle time, or a begun frame did not finish in time
        Failed,        // a socket error (lastError())
        ForeignSender, // bytes sent by another process than the required one (foreignSender())
    };

    // maxPayload: maxRequestPayload where requests are read, maxReplyPayload where replies are.
    FrameChannel(int fd, quint32 maxPayload);

    // idleTimeoutMs bounds the wait for a frame to begin (negative: no bound); frameTimeoutMs bounds
    // the time from a frame's first byte to its last.
    ReadStatus read(QByteArray* payload, int idleTimeoutMs, int frameTimeoutMs);
    // Writes all bytes within the time; false on a time-out or an error (lastError()).
    bool write(const QByteArray& bytes, int timeoutMs);

    // From now on every byte read must come from process pid: the kernel stamps each write with its
    // sender (SO_PASSCRED), so a process that inherited or was handed the socket cannot speak for the
    // one that was checked.
    bool requireSender(pid_t pid);
    pid_t foreignSender() const { return m_foreignSender; }
    int lastError() const { return m_error; }

private:
    int m_fd;
    FrameBuffer m_buffer;
    pid_t m_requiredSender = 0;
    pid_t m_foreignSender = 0;
    int m_error = 0;
};

// Bytes waiting to be read on the socket (FIONREAD); -1 on error.
int pendingBytes(int fd);

} // namespace quillar::ipc
