#include "platform/TrashFolders.h"

#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/FileWalker.h"
#include "platform/PathUtil.h"

using namespace Qt::StringLiterals;

namespace quillar::TrashFolders {

namespace {

using Identity = std::pair<dev_t, ino_t>;

// The folder at the path, a link followed; nothing when no folder is there.
std::optional<Identity> folderIdentity(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

QString macTrash()
{
    return PathUtil::home() + u"/.Trash"_s;
}

} // namespace

QString freedesktopRoot()
{
    // The folder QFile::moveToTrash files items under on the home volume.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        return {};
    const QString clean = QDir::cleanPath(data);
    return clean == u"/" ? u"/Trash"_s : clean + u"/Trash"_s;
}

QStringList itemFolders()
{
    QStringList candidates = {macTrash()};
    if (const QString root = freedesktopRoot(); !root.isEmpty())
        candidates.append(root + u"/files"_s);

    QStringList folders;
    QList<Identity> seen;
    for (QString candidate : std::as_const(candidates)) {
        // Walks and measures never follow links: a link to the folder is listed as where it leads.
        const QFileInfo info(candidate);
        if (info.isSymLink() && info.isDir())
            candidate = info.canonicalFilePath();
        if (const std::optional<Identity> identity = folderIdentity(candidate)) {
            if (seen.contains(*identity))
                continue;
            seen.append(*identity);
        }
        folders.append(candidate);
    }
    return folders;
}

void forgetItem(const QString& physicalPath)
{
    const QString root = freedesktopRoot();
    const qsizetype slash = physicalPath.lastIndexOf(u'/');
    if (root.isEmpty() || slash <= 0)
        return;
    const QString name = physicalPath.mid(slash + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return;
    // Compared as folders, not as texts: the item may have been reached through ~/.Trash made a link to
    // files/.
    const std::optional<Identity> files = folderIdentity(root + u"/files"_s);
    if (!files || folderIdentity(physicalPath.left(slash)) != files)
        return;
    // unlink never follows a link: a record that is one goes itself, whatever it points at.
    ::unlink(QFile::encodeName(root + u"/info/"_s + name + u".trashinfo"_s).constData());
}

WalkGuard::WalkGuard()
{
    for (const QString& path : {macTrash(), freedesktopRoot()}) {
        const std::optional<Identity> identity = folderIdentity(path);
        if (!identity)
            continue;
        // Walks never follow links: where a link leads, they meet the folder under its own name.
        const QString name = QFileInfo(QFileInfo(path).canonicalFilePath()).fileName();
        if (!name.isEmpty())
            m_folders.append({QFile::encodeName(name), identity->first, identity->second});
    }
}

bool WalkGuard::isTrash(const FileWalker::Entry& entry) const
{
    if (entry.type() != FileWalker::EntryType::Directory)
        return false;
    for (const Folder& folder : m_folders) {
        if (entry.nameBytes() != QByteArrayView(folder.name))
            continue;
        const struct stat* st = entry.stat();
        if (st && st->st_dev == folder.device && st->st_ino == folder.inode)
            return true;
    }
    return false;
}

} // namespace quillar::TrashFolders
