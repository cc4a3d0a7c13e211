#include "platform/linux/StandardFoldersLinux.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar {

QString StandardFoldersLinux::applicationSupport() const
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Quillar"_s;
    // Made as the user's own files are: root running with the user's home gives the folders to the user.
    UserFile::makeFolders(path);
    return path;
}

bool StandardFoldersLinux::ensurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString StandardFoldersLinux::temporary() const
{
    const QString fromEnv = qEnvironmentVariable("TMPDIR");
    if (!fromEnv.isEmpty() && QFileInfo(fromEnv).isDir()) {
        QString path = QDir::cleanPath(fromEnv);
        if (path != u"/tmp" && path != u"/var/tmp")
            return path;
    }
    static std::once_flag once;
    static QString privateFolder;
    std::call_once(once, [] {
        const QString preferred = u"/tmp/quillar-%1"_s.arg(::geteuid());
        if (ensurePrivateFolder(preferred)) {
            privateFolder = preferred;
            return;
        }
        // Someone else holds the predictable name: take a fresh unpredictable one.
        QByteArray templ = QFile::encodeName(u"/tmp/quillar-%1-XXXXXX"_s.arg(::geteuid()));
        if (::mkdtemp(templ.data()))
            privateFolder = QFile::decodeName(templ);
    });
    return privateFolder;
}

} // namespace quillar
