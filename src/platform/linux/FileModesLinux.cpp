#include "platform/FileModes.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

namespace quillar::FileModes {

int setMode(const QString& path, const std::function<mode_t(const struct stat&)>& choose)
{
    // O_PATH pins what the path leads to, whatever its mode, without opening it for reading.
    const int entry = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (entry < 0)
        return errno;

    int error = 0;
    struct stat status {};
    if (::fstat(entry, &status) != 0) {
        error = errno;
    } else {
        // Linux has no fchmod on an O_PATH descriptor; its /proc name reaches exactly the pinned inode.
        const QByteArray pinned = "/proc/self/fd/" + QByteArray::number(entry);
        if (::chmod(pinned.constData(), choose(status)) != 0)
            error = errno;
    }
    ::close(entry);
    return error;
}

} // namespace quillar::FileModes
