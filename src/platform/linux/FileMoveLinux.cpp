#include "platform/FileMove.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

namespace quillar::FileMove {

Result renameWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return Result::Moved;
    if (errno == EEXIST)
        return Result::DestinationExists;
    if (errno != EINVAL && errno != ENOSYS)
        return Result::Failed;
    // File systems without the no-replace rename: a hard link is never made over an existing name.
    if (::link(source.constData(), target.constData()) != 0)
        return errno == EEXIST ? Result::DestinationExists : Result::Failed;
    ::unlink(source.constData());
    return Result::Moved;
}

} // namespace quillar::FileMove
