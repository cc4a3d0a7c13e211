/*
 * Implements the tree builders, using Qt for files and folders and POSIX calls for links, dates
 * and sizes. Each refusal is reported through FixtureFailure, with strerror text where errno
 * applies.
 */
#include "FileTree.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/FixtureFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillar::test {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

void writeFile(const QString& path, qint64 size, char fill)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Truncate replaces any earlier contents; a size of zero or less leaves an empty file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FixtureFailure() << "cannot write " << path.toStdString();
        return;
    }
    if (size > 0 && file.write(QByteArray(size, fill)) != size)
        FixtureFailure() << "short write to " << path.toStdString();
}

void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        FixtureFailure() << "cannot create " << path.toStdString();
}

void makeSymlink(const QString& target, const QString& link)
{
    if (::symlink(native(target).constData(), native(link).constData()) != 0)
        FixtureFailure() << "symlink " << link.toStdString() << ": " << std::strerror(errno);
}

void makeHardLink(const QString& existing, const QString& link)
{
    if (::link(native(existing).constData(), native(link).constData()) != 0)
        FixtureFailure() << "link " << link.toStdString() << ": " << std::strerror(errno);
}

void setModified(const QString& path, const QDateTime& when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    struct timespec times[2];
    // UTIME_OMIT in the first entry leaves the access date as it is.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Milliseconds are split into seconds and nanoseconds, so 1500 ms gives 1 s and 500,000,000
    // ns.
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long((ms % 1000) * 1'000'000);
    if (::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        FixtureFailure() << "utimensat " << path.toStdString() << ": " << std::strerror(errno);
}

qint64 allocatedBytes(const QString& path)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return -1;
    // Counts blocks of 512 bytes, so 8 blocks give 4096 bytes.
    return qint64(st.st_blocks) * 512;
}

bool existsNoFollow(const QString& path)
{
    struct stat st {};
    // lstat succeeds on a dangling link, where following the link would fail.
    return ::lstat(native(path).constData(), &st) == 0;
}

} // namespace quillar::test
