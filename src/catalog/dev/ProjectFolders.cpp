#include "catalog/dev/ProjectFolders.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar::DevTasks::ProjectFolders {

QString walkablePath(const QString& folder)
{
    const QString physical = SystemRoot::physical(folder);
    const QFileInfo info(physical);
    if (info.isSymLink() && info.isDir())
        return info.canonicalFilePath();
    return physical;
}

std::optional<QString> folderIdentity(const QString& folder)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(SystemRoot::physical(folder)).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return u"%1:%2"_s.arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
}

} // namespace quillar::DevTasks::ProjectFolders
