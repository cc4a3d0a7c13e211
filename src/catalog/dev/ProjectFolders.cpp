#include "catalog/dev/ProjectFolders.h"

#include <sys/stat.h>

#include <QFile>

#include "platform/LocalLinks.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar::DevTasks::ProjectFolders {

namespace {

// Where the folder leads, a link followed only onto a local disk; one onto a disk that may not answer, or
// one that could not be reached (refused to this account, a loop of links), is named to the analysis and
// not reached.
LocalLinks::Reach reachOf(const QString& physical)
{
    return LocalLinks::followPathNamingUnreached(physical, SystemRoot::logical(physical));
}

} // namespace

QString walkablePath(const QString& folder)
{
    const QString physical = SystemRoot::physical(folder);
    // Found in the mount table before it is looked at; the walk leaves out one on a disk that may not answer.
    const LocalLinks::Reach own = LocalLinks::locate(physical);
    if (!own.reached() || !S_ISLNK(own.status.st_mode))
        return physical;
    const LocalLinks::Reach reach = reachOf(physical);
    return reach.reached() && S_ISDIR(reach.status.st_mode) ? QFile::decodeName(reach.path) : physical;
}

std::optional<QString> folderIdentity(const QString& folder)
{
    const LocalLinks::Reach reach = reachOf(SystemRoot::physical(folder));
    if (!reach.reached() || !S_ISDIR(reach.status.st_mode))
        return std::nullopt;
    return u"%1:%2"_s.arg(qulonglong(reach.status.st_dev)).arg(qulonglong(reach.status.st_ino));
}

} // namespace quillar::DevTasks::ProjectFolders
