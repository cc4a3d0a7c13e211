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
        TimedOut,      // a begun frame did not finish in time (or, without an idle bound, none began)
        Idle,          // no frame began within the idle time
        Failed,        // a socket error (lastError())
        ForeignSender, // bytes sent by another process than the required one (foreignSender())
        SenderExited,  // the required sender's process has exited
    };

    // maxPayload: maxRequestPayload where requests are read, maxReplyPayload where replies are.
    FrameChannel(int fd, quint32 maxPayload);

    // idleTimeoutMs bounds the wait for a frame to begin (negative: no bound); frameTimeoutMs bounds
    // the time from a frame's first byte to its last. A frame over the cap is read past and reported
    // as Oversized, with its request id in oversizedId().
    ReadStatus read(QByteArray* payload, int idleTimeoutMs, int frameTimeoutMs);
    // Writes all bytes within the time; false on a time-out or an error (lastError()).
    bool write(const QByteArray& bytes, int timeoutMs);

    // From now on every byte read must come from the process that pidfd holds, whose pid is pid: the
    // kernel stamps each write with its sender's pid (SO_PASSCRED), and the process must still be
    // alive when the bytes are read, so the pid cannot have passed to another process meanwhile. A
    // process that inherited or was handed the socket cannot speak for the one that was checked, nor
    // can one that later got its pid. The pidfd is watched while waiting: read() ends with
    // SenderExited once the process is gone. The pidfd stays owned by the caller.
    bool requireSender(pid_t pid, int pidfd);
    pid_t foreignSender() const { return m_foreignSender; }
    quint32 oversizedId() const { return m_buffer.oversizedId(); }
    int lastError() const { return m_error; }

private:
    int m_fd;
    FrameBuffer m_buffer;
    pid_t m_requiredSender = 0;
    int m_senderPidfd = -1;
    pid_t m_foreignSender = 0;
    int m_error = 0;
};

// Bytes waiting to be read on the socket (FIONREAD); -1 on error.
int pendingBytes(int fd);

} // namespace quillar::ipc
