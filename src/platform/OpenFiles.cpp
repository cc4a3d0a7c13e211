/*
 * Tells what the kernel names an open descriptor and which mount it lies on. physicalBytes() reads
 * the /proc/self/fd link, and physicalPath(), entryPath() and mountsAtOrBelow() build on it.
 * mountId() asks statx and falls back to the fdinfo pseudo-file. mountsAtOrBelow() gives the
 * mounts below a folder's entry, led by any mount made on the entry itself.
 */
#include "platform/OpenFiles.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace quillar::OpenFiles {

std::optional<QString> physicalPath(int fd)
{
    const std::optional<QByteArray> path = physicalBytes(fd);
    return path ? std::optional<QString>(QFile::decodeName(*path)) : std::nullopt;
}

std::optional<quint64> mountId(int fd)
{
    struct statx status {};
    // raw-fs: an open file, by its descriptor
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) == 0 &&
        (status.stx_mask & STATX_MNT_ID) != 0)
        return status.stx_mnt_id;
    // Kernels before 5.8 give the id only here.
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd)); // raw-fs: a pseudo-file of /proc
    if (!info.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (!line.startsWith("mnt_id:"))
            continue;
        bool ok = false;
        // The value follows the seven characters of "mnt_id:". Only the first such line is read,
        // and a value that does not parse gives nothing.
        const quint64 id = line.mid(7).trimmed().toULongLong(&ok);
        return ok ? std::optional<quint64>(id) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QByteArray> physicalBytes(int fd)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer); // raw-fs: a pseudo-file of /proc
    // A link as long as the buffer may have been cut short, and a name without a leading slash is
    // no path on a disk.
    if (length <= 0 || size_t(length) >= sizeof buffer || buffer[0] != '/')
        return std::nullopt;
    const QByteArray path(buffer, length);
    // A removed folder is named with this suffix, which no real path of it has.
    if (path.endsWith(" (deleted)"))
        return std::nullopt;
    return path;
}

std::optional<QByteArray> entryPath(int folderFd, const QByteArray& name)
{
    const std::optional<QByteArray> folder = physicalBytes(folderFd);
    if (!folder)
        return std::nullopt;
    // Without this, a root of "/" would give "//name".
    return (*folder == "/" ? QByteArray() : *folder) + '/' + name;
}

QList<Mounts::Point> mountsAtOrBelow(const Mounts::Table& table, int folderFd, const QByteArray& name,
                                     QByteArray* entry)
{
    if (entry)
        entry->clear();
    const std::optional<QByteArray> folder = physicalBytes(folderFd);
    if (!folder)
        return {};
    const QByteArray path = (*folder == "/" ? QByteArray() : *folder) + '/' + name;
    if (entry)
        *entry = path;
    QList<Mounts::Point> points = table.pointsBelow(path);
    // pointsBelow(path) leaves out mounts made on path itself, so those are taken from the
    // parent's list and put ahead of the rest.
    for (const Mounts::Point& point : table.pointsBelow(*folder)) {
        if (point.path == path)
            points.prepend(point);
    }
    return points;
}

} // namespace quillar::OpenFiles
