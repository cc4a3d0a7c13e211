#include "platform/FolderListing.h"

#include <cerrno>

#include <sys/stat.h>

#include <QFile>

#include "platform/FileWalker.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"

namespace quillar::FolderListing {

bool isAbsence(int error)
{
    return LocalLinks::Reach{.error = error}.isAbsent();
}

QStringList entryNames(const QString& physical, const QString& shown)
{
    QStringList names;
    // Found in the mount table before it is looked at; one not reached for any reason but its absence is
    // named there.
    const LocalLinks::Reach reach = LocalLinks::followPathNamingUnreached(physical, shown);
    if (!reach.reached())
        return names;
    if (!S_ISDIR(reach.status.st_mode))
        return names;
    const QString root = QFile::decodeName(reach.path);
    FileWalker::WalkOptions options;
    options.maxDepth = 1;
    options.onError = [&](const QString& path, int error) {
        if (isAbsence(error))
            return;
        LeftOutDisks::note(path == root ? shown : shown + path.mid(root.size()), LeftOutDisks::whyUnreadable(error));
    };
    FileWalker::walk(
        root,
        [&names](const FileWalker::Entry& entry) {
            names.append(entry.fileName());
            return FileWalker::Visit::Continue;
        },
        options);
    return names;
}

} // namespace quillar::FolderListing
