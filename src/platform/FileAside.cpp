/*
 * Keeps the bytes of a file the product will not use on disk under a time-stamped name beside it,
 * never replacing a file that already has that name. setAside moves the file itself with a
 * no-replace rename, and falls back to a plain rename where the file system lacks that. keepCopy
 * first reuses an earlier copy with equal bytes; otherwise it writes the bytes whole under a
 * hidden name and hard-links that to its final name. Both try up to 999 numbered names under one
 * UTC stamp before giving up with EEXIST.
 */
#include "platform/FileAside.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar::FileAside {

std::optional<QString> setAside(const QString& path, QStringView why)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    const QByteArray from = QFile::encodeName(path);
    // n 1 gives "<path>.<why>-<stamp>"; n 2 to 999 give "<path>.<why>-<stamp>-<n>".
    for (int n = 1; n < 1000; ++n) {
        const QString aside = n == 1 ? u"%1.%2-%3"_s.arg(path, why, stamp)
                                     : u"%1.%2-%3-%4"_s.arg(path, why, stamp).arg(n);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(aside).constData(), RENAME_NOREPLACE) ==
            0)
            return aside;
        if (errno == EINVAL && !QFile::exists(aside)) {
            // A file system without the no-replace rename: the name was free a moment ago.
            if (::rename(from.constData(), QFile::encodeName(aside).constData()) == 0)
                return aside;
            // A failed fallback rename ends the search, and errno keeps the rename's reason for
            // the caller.
            return std::nullopt;
        }
        // Only a taken name moves on to the next number; any other error ends the search with
        // errno intact.
        if (errno != EEXIST)
            return std::nullopt;
    }
    // All 999 names were taken, so errno is set to say so.
    errno = EEXIST;
    return std::nullopt;
}

Copy keepCopy(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const QString prefix = info.fileName() + u".corrupt-"_s;
    // Earlier copies of this file, in name order; the first whose content equals bytes is returned
    // as is, so the same damaged bytes are kept once.
    const QStringList earlier = folder.entryList({prefix + u'*'}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : earlier) {
        const QString candidate = folder.filePath(name);
        const UserFile::Reading reading = UserFile::read(candidate, bytes.size());
        if (reading.isRead() && reading.bytes == bytes)
            return {candidate, {}};
    }

    // Written whole under a name of its own first, so that no copy is ever seen in part.
    const QString partial =
        folder.filePath(u".%1.copy-%2"_s.arg(info.fileName()).arg(QCoreApplication::applicationPid()));
    // The hidden name carries the process id, so two processes copying the same file do not write
    // into one partial file; a failed write returns its error with no path.
    if (const auto error = UserFile::write(partial, bytes))
        return {{}, *error};
    const QByteArray from = QFile::encodeName(partial);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    for (int n = 1; n < 1000; ++n) {
        const QString kept =
            n == 1 ? u"%1.corrupt-%2"_s.arg(path, stamp) : u"%1.corrupt-%2-%3"_s.arg(path, stamp).arg(n);
        // A hard link never replaces a file that has the name already.
        if (::link(from.constData(), QFile::encodeName(kept).constData()) == 0) {
            ::unlink(from.constData());
            // The copy now has both names, and removing the hidden one leaves only the kept name.
            return {kept, {}};
        }
        if (errno != EEXIST) {
            // errno is saved before unlink can change it.
            const int error = errno;
            ::unlink(from.constData());
            return {{}, UserFile::errorText(error)};
        }
    }
    ::unlink(from.constData());
    // Every numbered name was taken: the partial copy is removed, and the error reads as for a
    // name that already exists.
    return {{}, UserFile::errorText(EEXIST)};
}

} // namespace quillar::FileAside
