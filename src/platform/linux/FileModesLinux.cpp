#include "platform/FileModes.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

namespace quillar::FileModes {

int setModeNoFollow(const QString& path, const std::function<mode_t(const struct stat&)>& choose)
{
    const QByteArray encoded = QFile::encodeName(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? encoded.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const QByteArray name = slash >= 0 ? encoded.mid(slash + 1) : encoded;
    if (name.isEmpty() || name == "." || name == "..")
        return EINVAL;

    const int folder = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return errno;
    // O_PATH pins the entry itself, whatever its mode, without opening what a link points at.
    const int entry = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close(folder);
    if (entry < 0)
        return openError;

    int error = 0;
    struct stat status {};
    if (::fstat(entry, &status) != 0) {
        error = errno;
    } else if (S_ISLNK(status.st_mode)) {
        error = ELOOP;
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
