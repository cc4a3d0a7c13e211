#include "platform/FileAside.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

#include <QDateTime>
#include <QFile>

using namespace Qt::StringLiterals;

namespace quillar::FileAside {

std::optional<QString> setAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n < 1000; ++n) {
        const QString aside =
            n == 1 ? u"%1.corrupt-%2"_s.arg(path, stamp) : u"%1.corrupt-%2-%3"_s.arg(path, stamp).arg(n);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(aside).constData(), RENAME_NOREPLACE) ==
            0)
            return aside;
        if (errno == EINVAL && !QFile::exists(aside)) {
            // A file system without the no-replace rename: the name was free a moment ago.
            if (::rename(from.constData(), QFile::encodeName(aside).constData()) == 0)
                return aside;
            return std::nullopt;
        }
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace quillar::FileAside
