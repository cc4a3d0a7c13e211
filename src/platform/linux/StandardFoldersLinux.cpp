#include "platform/linux/StandardFoldersLinux.h"

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>

#include "platform/LocalLinks.h"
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

QString StandardFoldersLinux::temporary() const
{
    const QString fromEnv = qEnvironmentVariable("TMPDIR");
    if (!fromEnv.isEmpty()) {
        // One that could not be reached for any reason but its absence is named to the analysis asking: what
        // it holds was not looked at, though the private folder below is used in its place.
        const LocalLinks::Reach reach = LocalLinks::followPathNamingUnreached(fromEnv, fromEnv);
        const QString path = QDir::cleanPath(fromEnv);
        if (reach.reached() && S_ISDIR(reach.status.st_mode) && path != u"/tmp" && path != u"/var/tmp")
            return path;
    }
    static std::once_flag once;
    static QString privateFolder;
    std::call_once(once, [] {
        privateFolder = UserFile::makePrivateFolder(u"/tmp/quillar-%1"_s.arg(::geteuid())).value_or(QString());
    });
    return privateFolder;
}

} // namespace quillar
