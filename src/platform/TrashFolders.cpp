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
#include "platform/Mounts.h"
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

// The user's trash folder at the path: a real folder (not a link) that the user owns.
std::optional<Identity> ownTrashIdentity(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

} // namespace

QString freedesktopRoot()
{
    // The home trash of the freedesktop layout: items from the home folder's disk go there.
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

bool isSharedTrashFolder(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
}

QList<DiskTrash> diskTrashes()
{
    const QString uid = QString::number(::getuid());
    QList<Identity> seen;
    if (const std::optional<Identity> home = folderIdentity(freedesktopRoot()))
        seen.append(*home);

    QList<DiskTrash> trashes;
    for (const Mounts::Mount& mount : Mounts::list()) {
        const QString top = mount.mountPoint == u"/" ? QString() : mount.mountPoint;
        QStringList candidates;
        struct stat shared {};
        if (::lstat(QFile::encodeName(top + u"/.Trash"_s).constData(), &shared) == 0 && isSharedTrashFolder(shared))
            candidates.append(top + u"/.Trash/"_s + uid);
        candidates.append(top + u"/.Trash-"_s + uid);
        for (const QString& candidate : std::as_const(candidates)) {
            const std::optional<Identity> identity = ownTrashIdentity(candidate);
            // A disk mounted twice (a bind mount) shows the same trash twice.
            if (!identity || seen.contains(*identity))
                continue;
            seen.append(*identity);
            trashes.append({candidate, mount.mountPoint});
        }
    }
    return trashes;
}

void forgetItem(const QString& physicalPath)
{
    const qsizetype slash = physicalPath.lastIndexOf(u'/');
    if (slash <= 0)
        return;
    const QString name = physicalPath.mid(slash + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return;
    // Compared as folders, not as texts: the item may have been reached through ~/.Trash made a link to
    // files/.
    const std::optional<Identity> folder = folderIdentity(physicalPath.left(slash));
    if (!folder)
        return;
    QString trash;
    if (const QString home = freedesktopRoot(); !home.isEmpty() && folderIdentity(home + u"/files"_s) == folder) {
        trash = home;
    } else if (physicalPath.left(slash).endsWith(u"/files"_s)) {
        // Only an item in a folder named files/ can be in a disk's trash: the mount table is read for no other.
        for (const DiskTrash& disk : diskTrashes()) {
            if (folderIdentity(disk.root + u"/files"_s) == folder) {
                trash = disk.root;
                break;
            }
        }
    }
    if (trash.isEmpty())
        return;
    // unlink never follows a link: a record that is one goes itself, whatever it points at.
    ::unlink(QFile::encodeName(trash + u"/info/"_s + name + u".trashinfo"_s).constData());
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
    // A disk's trash is never a link: the walk meets it under its own name.
    for (const DiskTrash& disk : diskTrashes()) {
        if (const std::optional<Identity> identity = ownTrashIdentity(disk.root))
            m_folders.append({QFile::encodeName(QFileInfo(disk.root).fileName()), identity->first, identity->second});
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
