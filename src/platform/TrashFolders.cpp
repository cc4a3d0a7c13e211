#include "platform/TrashFolders.h"

#include <cerrno>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/FileWalker.h"
#include "platform/Mounts.h"
#include "platform/PathUtil.h"
#include "platform/UniqueFd.h"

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

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr char kRecordSuffix[] = ".trashinfo";

QByteArray uidText()
{
    return QByteArray::number(::getuid());
}

// The user's own trash folder: a real folder (not a link) that the user owns.
bool isOwnFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The user's trash folder at the path: a real folder (not a link) that the user owns.
std::optional<Identity> ownTrashIdentity(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !isOwnFolder(st))
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// Whether the open folder is the top of its disk: the top of a mount or, when its parent may be looked
// at, a folder whose parent lies on another device (a disk's own volume, a mount the kernel does not
// mark), or "/".
bool isDiskTop(int folder, bool mayLookUp)
{
    struct statx sx {};
    if (::statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return true;
    if (!mayLookUp)
        return false;
    struct stat self {};
    struct stat parent {};
    return ::fstat(folder, &self) == 0 && ::fstatat(folder, "..", &parent, 0) == 0 &&
           (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}

// Whether the open folder `shared` is a disk's shared .Trash (a real sticky folder at the top of its
// disk) holding the user's own folder `uid`; the top is looked above only when mayLookUp.
bool isOwnInSharedTrash(int shared, const QByteArray& uid, bool mayLookUp)
{
    struct stat folder {};
    struct stat own {};
    if (::fstat(shared, &folder) != 0 || !isSharedTrashFolder(folder) ||
        ::fstatat(shared, uid.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0 || !isOwnFolder(own))
        return false;
    const UniqueFd top(::openat(shared, "..", kFolderFlags));
    return top.isOpen() && isDiskTop(top.get(), mayLookUp);
}

// Whether the folder at the path is the user's Trash at the top of a disk, <top>/.Trash-<uid> or
// <top>/.Trash/<uid>, judged from the folder and the folders above it.
bool isDiskTrash(const QString& root)
{
    const qsizetype slash = root.lastIndexOf(u'/');
    if (slash < 0)
        return false;
    const QByteArray name = QFile::encodeName(root.mid(slash + 1));
    const QByteArray parent = QFile::encodeName(slash == 0 ? u"/"_s : root.left(slash));
    const QByteArray uid = uidText();
    if (name == ".Trash-" + uid) {
        const UniqueFd top(::open(parent.constData(), kFolderFlags));
        struct stat own {};
        return top.isOpen() && ::fstatat(top.get(), name.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
               isOwnFolder(own) && isDiskTop(top.get(), true);
    }
    if (name == uid && parent.endsWith("/.Trash")) {
        const UniqueFd shared(::open(parent.constData(), kFolderFlags | O_NOFOLLOW));
        return shared.isOpen() && isOwnInSharedTrash(shared.get(), uid, true);
    }
    return false;
}

} // namespace

QString freedesktopRoot()
{
    // The home trash of the freedesktop layout: items from the home folder's disk go there. A data
    // folder given as a relative path means nothing (the base directory rules ignore it).
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = PathUtil::home() + u"/.local/share"_s;
    if (!QDir::isAbsolutePath(data))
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

QString trashHolding(const QString& physicalPath)
{
    const qsizetype slash = physicalPath.lastIndexOf(u'/');
    if (slash <= 0)
        return {};
    const QString name = physicalPath.mid(slash + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return {};
    const QString folder = physicalPath.left(slash);
    // Compared as folders, not as texts: the item may have been reached through ~/.Trash made a link to
    // files/.
    const std::optional<Identity> identity = folderIdentity(folder);
    if (!identity)
        return {};
    if (const QString home = freedesktopRoot(); !home.isEmpty() && folderIdentity(home + u"/files"_s) == identity)
        return home;
    if (!folder.endsWith(u"/files"_s))
        return {};
    const QString root = folder.chopped(6);
    return isDiskTrash(root) ? root : QString();
}

void forgetItem(const QString& physicalPath)
{
    const QString trash = trashHolding(physicalPath);
    if (trash.isEmpty())
        return;
    const QString name = physicalPath.mid(physicalPath.lastIndexOf(u'/') + 1);
    // unlink never follows a link: a record that is one goes itself, whatever it points at.
    ::unlink(QFile::encodeName(trash + u"/info/"_s + name + QLatin1StringView(kRecordSuffix)).constData());
}

int clearOrphanRecords(const QString& trashRoot, const struct timespec& before)
{
    const QByteArray root = QFile::encodeName(trashRoot);
    const UniqueFd info(::open((root + "/info").constData(), kFolderFlags | O_NOFOLLOW));
    const UniqueFd files(::open((root + "/files").constData(), kFolderFlags | O_NOFOLLOW));
    if (!info.isOpen() || !files.isOpen())
        return 0;
    DIR* listing = ::fdopendir(::dup(info.get()));
    if (!listing)
        return 0;
    constexpr qsizetype suffixSize = sizeof kRecordSuffix - 1;
    int removed = 0;
    while (const struct dirent* entry = ::readdir(listing)) {
        const QByteArrayView record(entry->d_name);
        if (record.size() <= suffixSize || !record.endsWith(kRecordSuffix))
            continue;
        struct stat st {};
        if (::fstatat(info.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) >= std::pair(before.tv_sec, before.tv_nsec))
            continue;
        const QByteArray item = record.chopped(suffixSize).toByteArray();
        struct stat itemStatus {};
        if (::fstatat(files.get(), item.constData(), &itemStatus, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            continue;
        if (::unlinkat(info.get(), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

WalkGuard::WalkGuard() : m_uid(uidText()), m_diskTrashName(".Trash-" + m_uid)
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
    const QByteArrayView name = entry.nameBytes();
    // A disk's Trash is never a link, and lies at the top of its disk: the folder that holds it is
    // looked above only when it is not the walk's root.
    if (name == QByteArrayView(m_diskTrashName)) {
        const struct stat* st = entry.stat();
        return st && isOwnFolder(*st) && isDiskTop(entry.folderFd(), entry.depth() >= 2);
    }
    if (name == QByteArrayView(m_uid) && entry.depth() >= 2) {
        const QString relative = entry.relativePath();
        const QString shared = u".Trash/"_s + QString::fromLatin1(m_uid);
        if (relative == shared || relative.endsWith(u'/' + shared))
            return isOwnInSharedTrash(entry.folderFd(), m_uid, entry.depth() >= 3);
    }
    for (const Folder& folder : m_folders) {
        if (name != QByteArrayView(folder.name))
            continue;
        const struct stat* st = entry.stat();
        if (st && st->st_dev == folder.device && st->st_ino == folder.inode)
            return true;
    }
    return false;
}

} // namespace quillar::TrashFolders
