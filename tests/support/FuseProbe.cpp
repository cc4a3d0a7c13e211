/*
 * Mounts a FUSE file system at a folder by speaking the kernel protocol on /dev/fuse directly, and
 * serves it from one thread until destruction. The constructor opens the device, mounts with that
 * descriptor and starts serve(). On either failure it keeps the reason in m_failure, leaves m_fd
 * at -1 and starts no thread. serve() answers INIT, reports every node as a directory, refuses
 * every lookup and counts the other requests in m_requests.
 */
#include "FuseProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace quillar::test {

namespace {

template <typename Body> void reply(int fd, uint64_t unique, int error, const Body* body)
{
    struct {
        fuse_out_header header;
        Body body;
    } message{};
    // Without a body, only the header is sent, which is what replyError needs. The header's error
    // field is the negated errno, or 0 for success.
    const size_t size = body ? sizeof message : sizeof(fuse_out_header);
    message.header = {uint32_t(size), -error, unique};
    if (body)
        message.body = *body;
    if (::write(fd, &message, size) < 0) {
        // The connection is gone: the read that follows ends the server.
    }
}

void replyError(int fd, uint64_t unique, int error)
{
    // int only fills the template parameter; with a null body, only the header is ever sent.
    reply<int>(fd, unique, error, nullptr);
}

} // namespace

FuseProbe::FuseProbe(const QString& folder) : FuseProbe(QFile::encodeName(folder)) {}

FuseProbe::FuseProbe(const QByteArray& folder) : m_point(folder)
{
    m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        m_failure = "no /dev/fuse (" + QByteArray(strerrorname_np(errno)) + ")";
        return;
    }
    // fd ties the mount to this descriptor, rootmode makes the root a directory, and user_id and
    // group_id give it to the current user.
    const QByteArray options = "fd=" + QByteArray::number(m_fd) +
                               ",rootmode=40000,user_id=" + QByteArray::number(::getuid()) +
                               ",group_id=" + QByteArray::number(::getgid());
    if (::mount("quillar-probe", m_point.constData(), "fuse.quillar-probe", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_failure = "no FUSE mount (" + QByteArray(strerrorname_np(errno)) + ")";
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // The thread captures this, so the destructor has to join it before the object is gone.
    m_server = std::thread([this] { serve(); });
}

FuseProbe::~FuseProbe()
{
    if (m_fd < 0)
        return;
    ::umount2(m_point.constData(), MNT_DETACH);
    m_server.join();
    ::close(m_fd);
}

void FuseProbe::serve()
{
    // The kernel asks for a buffer that holds its largest request.
    std::vector<char> buffer(std::max<size_t>(FUSE_MIN_READ_BUFFER, 256 * 1024));
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == ENOENT))
            continue; // interrupted, or a request withdrawn
        // Any other error, including ENODEV after unmount, or a read too short for a header ends
        // the thread.
        if (n < ssize_t(sizeof(fuse_in_header)))
            return; // ENODEV: unmounted
        fuse_in_header in{};
        std::memcpy(&in, buffer.data(), sizeof in);
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            // Copies no more than arrived, so a shorter init body from the kernel is read without
            // going past n.
            std::memcpy(&init, buffer.data() + sizeof in, std::min(sizeof init, size_t(n) - sizeof in));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            // Answers with the lower of the kernel's minor version and this one.
            out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_write = 4096;
            reply(m_fd, in.unique, 0, &out);
            break;
        }
        case FUSE_FORGET:
        // The kernel expects no reply to forgets, and they are not counted.
        case FUSE_BATCH_FORGET:
            break; // answered by nobody
        case FUSE_GETATTR: {
            ++m_requests;
            fuse_attr_out out{};
            out.attr.ino = in.nodeid;
            out.attr.mode = S_IFDIR | 0755;
            out.attr.nlink = 2;
            out.attr.uid = ::getuid();
            out.attr.gid = ::getgid();
            out.attr.blksize = 4096;
            reply(m_fd, in.unique, 0, &out);
            break;
        }
        default:
            ++m_requests;
            // LOOKUP gets ENOENT, so every name below the root is absent. Every other opcode gets
            // ENOSYS.
            replyError(m_fd, in.unique, in.opcode == FUSE_LOOKUP ? ENOENT : ENOSYS);
            break;
        }
    }
}

} // namespace quillar::test
