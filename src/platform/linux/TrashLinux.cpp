#include "platform/linux/TrashLinux.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include "platform/TrashFolders.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// QFile reports a failed move only as text; the errno behind the common texts is recovered so that
// callers can tell a permission problem from the rest.
int errnoForMessage(const QString& message)
{
    static constexpr std::array<int, 10> kKnown = {EACCES, EPERM,  ENOENT, EXDEV,   EROFS,
                                                   EBUSY,  ENOSPC, EIO,    ENOTDIR, ELOOP};
    for (const int error : kKnown) {
        if (message == qt_error_string(error))
            return error;
    }
    return 0;
}

Trash::Result failureFromErrno(int error)
{
    return Trash::Result::failure(error, qt_error_string(error));
}

bool makeFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    return false;
}

// QFile::moveToTrash in this Qt refuses symbolic links ("No such file or directory", even for a link
// whose target exists). A link is trashed here by hand into the home trash, following the layout the
// file managers read: info/<name>.trashinfo reserved first, then the link itself moved into files/.
Trash::Result trashLink(const QString& path, const QString& trash)
{
    if (!makeFolder(trash) || !makeFolder(trash + u"/files"_s) || !makeFolder(trash + u"/info"_s))
        return failureFromErrno(errno);

    const QString baseName = QFileInfo(path).fileName();
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(path, "/") +
                            "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n";
    for (int attempt = 0; attempt < 10'000; ++attempt) {
        const QString name = attempt == 0 ? baseName : u"%1.%2"_s.arg(baseName).arg(attempt);
        const QByteArray infoPath = QFile::encodeName(trash + u"/info/"_s + name + u".trashinfo"_s);
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return failureFromErrno(errno);
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        const QString destination = trash + u"/files/"_s + name;
        const QByteArray destinationNative = QFile::encodeName(destination);
        struct stat st {};
        if (!written || ::lstat(destinationNative.constData(), &st) == 0) {
            ::unlink(infoPath.constData());
            if (!written)
                return failureFromErrno(EIO);
            continue;
        }
        if (::rename(QFile::encodeName(path).constData(), destinationNative.constData()) != 0) {
            const int error = errno;
            ::unlink(infoPath.constData());
            return failureFromErrno(error);
        }
        return Trash::Result::success(destination);
    }
    return failureFromErrno(EEXIST);
}

} // namespace

Trash::Result TrashLinux::moveToTrash(const QString& path)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Without its data folder, Qt 6.4 "trashes" into ./files/ of the current folder: make sure it exists.
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome) || !QDir().mkpath(dataHome))
        return Trash::Result::failure(0, u"The Trash folder cannot be created."_s);

    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return failureFromErrno(errno);
    if (S_ISLNK(st.st_mode))
        return trashLink(path, TrashFolders::freedesktopRoot());

    QFile file(path);
    if (!file.moveToTrash()) {
        const QString message = file.errorString();
        return Trash::Result::failure(errnoForMessage(message), message);
    }
    const QString location = file.fileName();
    if (QDir::isRelativePath(location)) {
        // Moved somewhere below the current folder instead of into a trash: put it back.
        const QFileInfo misplaced(QDir::current().absoluteFilePath(location));
        if (::rename(QFile::encodeName(misplaced.absoluteFilePath()).constData(),
                     QFile::encodeName(path).constData()) == 0) {
            const QString info =
                misplaced.dir().absolutePath() + u"/../info/"_s + misplaced.fileName() + u".trashinfo"_s;
            ::unlink(QFile::encodeName(QDir::cleanPath(info)).constData());
        }
        return Trash::Result::failure(0, u"The item could not be moved to the Trash."_s);
    }
    return Trash::Result::success(location);
}

} // namespace quillar
