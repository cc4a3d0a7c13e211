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
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer || buffer[0] != '/')
        return std::nullopt;
    const QByteArray path(buffer, length);
    // A removed folder is named with this suffix, which no real path of it has.
    if (path.endsWith(" (deleted)"))
        return std::nullopt;
    return QFile::decodeName(path);
}

std::optional<quint64> mountId(int fd)
{
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) == 0 &&
        (status.stx_mask & STATX_MNT_ID) != 0)
        return status.stx_mnt_id;
    // Kernels before 5.8 give the id only here.
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (!line.startsWith("mnt_id:"))
            continue;
        bool ok = false;
        const quint64 id = line.mid(7).trimmed().toULongLong(&ok);
        return ok ? std::optional<quint64>(id) : std::nullopt;
    }
    return std::nullopt;
}

QList<Mounts::Point> mountsAtOrBelow(QByteArrayView mountInfo, int folderFd, const QByteArray& name, QString* entryPath)
{
    if (entryPath)
        entryPath->clear();
    const std::optional<QString> folder = physicalPath(folderFd);
    if (!folder)
        return {};
    const QString path = (*folder == u'/' ? QString() : *folder) + u'/' + QFile::decodeName(name);
    if (entryPath)
        *entryPath = path;
    const QString inside = path + u'/';
    QList<Mounts::Point> points = Mounts::pointsBelow(mountInfo, *folder);
    points.removeIf(
        [&](const Mounts::Point& point) { return point.mountPoint != path && !point.mountPoint.startsWith(inside); });
    return points;
}

} // namespace quillar::OpenFiles
