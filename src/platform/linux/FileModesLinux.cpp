#include "platform/FileModes.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

#include "platform/LocalLinks.h"

namespace quillar::FileModes {

ModeChange setMode(const QString& path, const std::function<std::optional<mode_t>(const struct stat&)>& choose)
{
    // O_PATH pins what the path leads to whatever its type and mode: opening a device for reading can
    // act on it (a tape rewinds, a terminal becomes the controlling one), a pipe's reader waits for a
    // writer, and a private key at 000 cannot be opened for reading by its owner at all.
    // Followed name by name after the mount table first: a mode is never changed on, nor waited for from,
    // a disk that may not answer.
    const LocalLinks::Reach reach = LocalLinks::followPath(path);
    if (!reach.reached())
        return {.error = reach.notChecked.isEmpty() ? reach.error : EREMOTE};
    // raw-fs: pinned where the mount table placed it on a local disk, with no link left to follow
    const int entry = ::open(reach.path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0)
        return {.error = errno};

    ModeChange change;
    struct stat status {};
    if (::fstat(entry, &status) != 0) {
        change.error = errno;
    } else if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        change.refused = true;
    } else if (const std::optional<mode_t> chosen = choose(status); !chosen) {
        change.refused = true;
    } else {
        // Linux has no fchmod on an O_PATH descriptor; its /proc name reaches exactly the pinned inode,
        // which was checked above, whatever the path leads to by now.
        const QByteArray pinned = "/proc/self/fd/" + QByteArray::number(entry);
        // raw-fs: /proc's name of the inode pinned above
        if (::chmod(pinned.constData(), *chosen) != 0)
            change.error = errno;
        else
            change.mode = *chosen;
    }
    ::close(entry);
    return change;
}

} // namespace quillar::FileModes
