#include "platform/TrashFolders.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include "platform/AccessList.h"
#include "platform/FileWalker.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/MountTable.h"
#include "platform/OpenFiles.h"
#include "platform/PathUtil.h"
#include "platform/UniqueFd.h"

using namespace Qt::StringLiterals;

namespace quillar::TrashFolders {

namespace {

using Identity = std::pair<dev_t, ino_t>;

// The folder at the path, a link followed; nothing when no folder is there, or when it lies on a disk that
// may not answer (never looked at).
std::optional<Identity> folderIdentity(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const LocalLinks::Reach reach = LocalLinks::followPath(path);
    if (!reach.reached() || !S_ISDIR(reach.status.st_mode))
        return std::nullopt;
    return Identity{reach.status.st_dev, reach.status.st_ino};
}

// Why the Trash folder at the path cannot be used because it is, or lies on, a disk that may not answer,
// as the mount table says before anything there is looked at: faultText's sentence, and the place named to
// the analysis's LeftOutDisks. Empty when it lies on a local disk. followLast: a link at the path's end is
// followed, as opening it the ordinary way does.
QString farFault(const QString& path, bool followLast)
{
    const LocalLinks::Reach reach = followLast ? LocalLinks::followPath(path) : LocalLinks::locate(path);
    if (!reach.farDisk)
        return {};
    LeftOutDisks::note(path, reach.notChecked);
    return u"the Trash cannot be used (%1: %2)"_s.arg(path, reach.notChecked);
}

// The same for the entry `name` of the open folder `parent`, named `path`.
QString farEntryFault(int parent, const QByteArray& name, const QByteArray& path)
{
    const std::optional<QByteArray> physical = OpenFiles::entryPath(parent, name);
    if (!physical)
        return {};
    const std::optional<Mounts::Point> disk = Mounts::Table::current()->farDiskOf(*physical);
    if (!disk)
        return {};
    const QString shown = QFile::decodeName(path);
    LeftOutDisks::note(shown, LeftOutDisks::why(*disk));
    return u"the Trash cannot be used (%1: %2)"_s.arg(shown, LeftOutDisks::why(*disk));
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

// A folder that a walk takes for the user's trash folder: a real folder (not a link) that the user owns.
bool isOwnFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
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

QString faultText(const QByteArray& folder, const QString& reason)
{
    return u"the Trash cannot be used (%1: %2)"_s.arg(QFile::decodeName(folder), reason);
}

// The entry `name` of the open folder `parent`, opened as one of the user's Trash folders: a real
// folder, never a link, of the user's (ownFolderFault), on the disk `device` when one is given. path
// names it in why. Closed with why set when it cannot be used; closed with why left empty when it does
// not exist and mayBeMissing.
UniqueFd openOwnPart(int parent, const QByteArray& name, std::optional<dev_t> device, const QByteArray& path,
                     bool mayBeMissing, QString& why)
{
    if (why = farEntryFault(parent, name, path); !why.isEmpty())
        return {};
    UniqueFd fd(::openat(parent, name.constData(), kFolderFlags | O_NOFOLLOW));
    if (!fd.isOpen()) {
        const int error = errno;
        struct stat st {};
        if (error == ENOENT && mayBeMissing)
            return {};
        if ((error == ELOOP || error == ENOTDIR) && ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            why = faultText(path, S_ISLNK(st.st_mode) ? u"a link"_s : u"not a folder"_s);
        else
            why = faultText(path, qt_error_string(error));
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = faultText(path, qt_error_string(errno));
        return {};
    }
    if (const QString fault = ownFolderFault(fd.get(), st); !fault.isEmpty()) {
        why = faultText(path, fault);
        return {};
    }
    if (device && st.st_dev != *device) {
        why = faultText(path, u"on another disk"_s);
        return {};
    }
    return fd;
}

// A freedesktop trash, opened: its own folder, and files/ and info/ when they exist.
struct Chain {
    UniqueFd folder; // closed when the trash does not exist
    UniqueFd files;
    UniqueFd info;
};

// files/ and info/ of the open trash at path, each a real folder of the user's on the trash's disk when
// it exists. False with why set when either cannot be used.
bool openParts(Chain& chain, const QByteArray& path, QString& why)
{
    struct stat st {};
    if (::fstat(chain.folder.get(), &st) != 0) {
        why = faultText(path, qt_error_string(errno));
        return false;
    }
    chain.files = openOwnPart(chain.folder.get(), "files", st.st_dev, path + "/files", true, why);
    if (why.isEmpty())
        chain.info = openOwnPart(chain.folder.get(), "info", st.st_dev, path + "/info", true, why);
    return why.isEmpty();
}

// The home trash, reached as the move reaches it: links on the way to it are the home folder's own and
// followed; from its folder down none is.
std::optional<Chain> openHomeChain(QString& why)
{
    const QByteArray root = QFile::encodeName(freedesktopRoot());
    Chain chain;
    if (root.isEmpty())
        return chain;
    if (why = farFault(QFile::decodeName(root), true); !why.isEmpty())
        return std::nullopt;
    chain.folder = UniqueFd(::open(root.constData(), kFolderFlags));
    if (!chain.folder.isOpen()) {
        if (errno == ENOENT)
            return chain;
        why = faultText(root, qt_error_string(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(chain.folder.get(), &st) != 0) {
        why = faultText(root, qt_error_string(errno));
        return std::nullopt;
    }
    if (const QString fault = ownFolderFault(chain.folder.get(), st); !fault.isEmpty()) {
        why = faultText(root, fault);
        return std::nullopt;
    }
    if (!openParts(chain, root, why))
        return std::nullopt;
    return chain;
}

// The user's trash in the open top folder of a disk, path naming it: <top>/.Trash/<uid> when shared,
// else <top>/.Trash-<uid>; the folders below the top are never links.
std::optional<Chain> openDiskChain(int top, bool shared, const QByteArray& path, QString& why)
{
    struct stat topStatus {};
    if (::fstat(top, &topStatus) != 0) {
        why = faultText(path, qt_error_string(errno));
        return std::nullopt;
    }
    const QByteArray uid = uidText();
    Chain chain;
    if (shared) {
        const QByteArray sharedPath = path.chopped(uid.size() + 1);
        const UniqueFd folder(::openat(top, ".Trash", kFolderFlags | O_NOFOLLOW));
        struct stat st {};
        if (!folder.isOpen() || ::fstat(folder.get(), &st) != 0 || !isSharedTrashFolder(st) ||
            st.st_dev != topStatus.st_dev) {
            why = faultText(sharedPath, u"not a shared Trash folder"_s);
            return std::nullopt;
        }
        chain.folder = openOwnPart(folder.get(), uid, topStatus.st_dev, path, true, why);
    } else {
        chain.folder = openOwnPart(top, ".Trash-" + uid, topStatus.st_dev, path, true, why);
    }
    if (!why.isEmpty())
        return std::nullopt;
    if (chain.folder.isOpen() && !openParts(chain, path, why))
        return std::nullopt;
    return chain;
}

// The freedesktop trash at the path: the home trash, or the user's trash at the top of a disk
// (<top>/.Trash-<uid>, <top>/.Trash/<uid>), its top checked to be one. Nothing, with why set, when the
// path names neither or it cannot be used.
std::optional<Chain> openTrashRoot(const QString& rootPath, QString& why)
{
    const QString home = freedesktopRoot();
    if (!home.isEmpty() && rootPath == home)
        return openHomeChain(why);
    const QByteArray root = QFile::encodeName(rootPath);
    const qsizetype slash = root.lastIndexOf('/');
    const QByteArray uid = uidText();
    const QByteArray name = slash < 0 ? QByteArray() : root.mid(slash + 1);
    const bool shared = name == uid && root.left(slash).endsWith("/.Trash");
    if (!shared && name != ".Trash-" + uid) {
        why = faultText(root, u"not a Trash folder"_s);
        return std::nullopt;
    }
    QByteArray topPath = shared ? root.left(slash - 7) : root.left(slash);
    if (topPath.isEmpty())
        topPath = "/";
    if (why = farFault(QFile::decodeName(topPath), true); !why.isEmpty())
        return std::nullopt;
    const UniqueFd top(::open(topPath.constData(), kFolderFlags));
    if (!top.isOpen()) {
        why = faultText(topPath, qt_error_string(errno));
        return std::nullopt;
    }
    if (!isDiskTop(top.get(), true)) {
        why = faultText(root, u"not at the top of a disk"_s);
        return std::nullopt;
    }
    return openDiskChain(top.get(), shared, root, why);
}

// <volume>/.Trashes/<uid> of a Mac volume: .Trashes a real folder on the volume's disk, shared (sticky)
// or the user's own, and <uid> in it the user's own.
UniqueFd openVolumeTrash(const QString& folderPath, QString& why)
{
    const QByteArray folder = QFile::encodeName(folderPath);
    const QByteArray trashes = folder.left(folder.lastIndexOf('/'));
    const QByteArray volume = trashes.left(trashes.lastIndexOf('/'));
    if (why = farFault(volume.isEmpty() ? u"/"_s : QFile::decodeName(volume), true); !why.isEmpty())
        return {};
    const UniqueFd top(::open(volume.isEmpty() ? "/" : volume.constData(), kFolderFlags));
    struct stat topStatus {};
    if (!top.isOpen() || ::fstat(top.get(), &topStatus) != 0) {
        why = faultText(volume, qt_error_string(errno));
        return {};
    }
    const UniqueFd shared(::openat(top.get(), ".Trashes", kFolderFlags | O_NOFOLLOW));
    struct stat st {};
    if (!shared.isOpen() || ::fstat(shared.get(), &st) != 0 || st.st_dev != topStatus.st_dev ||
        (!isSharedTrashFolder(st) && !ownFolderFault(shared.get(), st).isEmpty())) {
        why = faultText(trashes, u"not a Trash folder"_s);
        return {};
    }
    return openOwnPart(shared.get(), uidText(), topStatus.st_dev, folder, false, why);
}

std::optional<Identity> identityOf(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// Whether the entry `name` of the open folder `parent` may hold trashed items: a folder with an entry in
// it, or something that cannot be looked into without following a link (a link, a file) or at all; not
// when it is missing or an empty folder.
bool mayHoldItems(int parent, const char* name)
{
    // A disk that may not answer is never asked what it holds: it may hold items.
    if (const std::optional<QByteArray> physical = OpenFiles::entryPath(parent, name);
        physical && Mounts::Table::current()->farDiskOf(*physical))
        return true;
    UniqueFd folder(::openat(parent, name, kFolderFlags | O_NOFOLLOW));
    if (!folder.isOpen())
        return errno != ENOENT;
    DIR* listing = ::fdopendir(folder.get());
    if (!listing)
        return true;
    folder.release();
    bool found = false;
    while (const struct dirent* entry = ::readdir(listing)) {
        const QByteArrayView entryName(entry->d_name);
        if (entryName != "." && entryName != "..") {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

// Whether the freedesktop trash `name` of the open folder `parent` (never a link) may hold items, as
// mayHoldItems tells of its files/.
bool trashMayHoldItems(int parent, const char* name)
{
    if (const std::optional<QByteArray> physical = OpenFiles::entryPath(parent, name);
        physical && Mounts::Table::current()->farDiskOf(*physical))
        return true;
    const UniqueFd trash(::openat(parent, name, kFolderFlags | O_NOFOLLOW));
    if (!trash.isOpen())
        return errno != ENOENT;
    return mayHoldItems(trash.get(), "files");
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

QStringList itemFolders(QList<LeftOut>* leftOut)
{
    QStringList folders;
    QString why;
    const std::optional<Chain> home = openHomeChain(why);
    const QString root = freedesktopRoot();
    const QString mac = macTrash();
    const QByteArray macPath = QFile::encodeName(mac);
    const QString macFar = farFault(mac, false);
    const UniqueFd macFolder(macFar.isEmpty() ? ::open(macPath.constData(), kFolderFlags | O_NOFOLLOW) : -1);
    const int macError = errno;
    struct stat st {};
    if (!macFar.isEmpty()) {
        if (leftOut)
            leftOut->append({mac, {}, macFar});
    } else if (macFolder.isOpen()) {
        const QString fault =
            ::fstat(macFolder.get(), &st) == 0 ? ownFolderFault(macFolder.get(), st) : qt_error_string(errno);
        if (fault.isEmpty())
            folders.append(mac);
        else if (leftOut && mayHoldItems(macFolder.get(), "."))
            leftOut->append({mac, {}, faultText(macPath, fault)});
    } else if (macError == ENOENT) {
        folders.append(mac);
    } else if (::lstat(macPath.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A Mac's Trash made a link to the desktop's: listed once, as the desktop's below. A link that
        // leads anywhere else (or onto a disk that may not answer) is never emptied, nor followed to see what
        // it holds: it is named as left out, as it may hold anything.
        const std::optional<Identity> target = folderIdentity(mac);
        const bool toDesktops = home && !root.isEmpty() && target && target == folderIdentity(root + u"/files"_s);
        if (!toDesktops && leftOut)
            leftOut->append({mac, {}, faultText(macPath, u"a link, which is not followed"_s)});
    } else if (leftOut) {
        leftOut->append(
            {mac, {}, faultText(macPath, macError == ENOTDIR ? u"not a folder"_s : qt_error_string(macError))});
    }
    // Listed whether it exists or not, unless what exists cannot be used.
    if (home && !root.isEmpty()) {
        folders.append(root + u"/files"_s);
    } else if (!home && leftOut) {
        // A Trash on a disk that may not answer is never asked whether it holds anything.
        const bool far = !farFault(root, true).isEmpty();
        const UniqueFd trash(far ? -1 : ::open(QFile::encodeName(root).constData(), kFolderFlags));
        if (!trash.isOpen() || mayHoldItems(trash.get(), "files"))
            leftOut->append({root, {}, why});
    }
    return folders;
}

bool isSharedTrashFolder(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
}

QString ownFolderFault(int folder, const struct stat& status)
{
    if (!S_ISDIR(status.st_mode))
        return u"not a folder"_s;
    if (status.st_uid != ::getuid())
        return u"someone else's folder"_s;
    // Whoever may write to it may swap files/ or info/ for a folder or a link of their own. With an access
    // list the group bits are only its mask, and the users and groups it names show nowhere in the mode.
    if ((status.st_mode & S_IWOTH) != 0 || ((status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getgid()))
        return u"other users can write to it"_s;
    return AccessList::writeFault(folder, status);
}

namespace {

// Adds the disk's trash that cannot be used to leftOut when it may hold items and was not met before
// (a disk mounted twice shows it twice): <uid> in the top's shared .Trash, else .Trash-<uid> in the top.
void noteLeftOut(int top, bool shared, LeftOut trash, QList<Identity>& seen, QList<LeftOut>& leftOut)
{
    const UniqueFd sharedFolder(shared ? ::openat(top, ".Trash", kFolderFlags | O_NOFOLLOW) : -1);
    const int parent = shared ? sharedFolder.get() : top;
    const QByteArray name = shared ? uidText() : ".Trash-" + uidText();
    if (parent >= 0 && !farEntryFault(parent, name, QFile::encodeName(trash.root)).isEmpty()) {
        leftOut.append(std::move(trash));
        return;
    }
    struct stat st {};
    if (parent < 0 || ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (seen.contains(Identity{st.st_dev, st.st_ino}) || !trashMayHoldItems(parent, name.constData()))
        return;
    seen.append(Identity{st.st_dev, st.st_ino});
    leftOut.append(std::move(trash));
}

// Whether the top of a local disk (its path base, empty for "/") may hold one of the user's Trash folders:
// <top>/.Trash-<uid>, or <top>/.Trash as a shared Trash folder. Most disks hold neither, and the machine may
// have thousands: a name of the top is looked up only, the top itself never opened, and nothing at all is
// looked at where the table says a name lies on a disk that may not answer (the full look that follows
// names it).
bool mayHoldDiskTrash(const Mounts::Table& table, const QByteArray& base, const QByteArray& uid)
{
    const QByteArray own = base + "/.Trash-" + uid;
    const QByteArray shared = base + "/.Trash";
    if (table.farDiskOf(own) || table.farDiskOf(shared))
        return true;
    struct stat st {};
    if (::lstat(own.constData(), &st) == 0 || errno != ENOENT)
        return true;
    if (::lstat(shared.constData(), &st) == 0)
        return isSharedTrashFolder(st);
    return errno != ENOENT;
}

} // namespace

QList<DiskTrash> diskTrashes(QList<LeftOut>* leftOut)
{
    QList<Identity> seen;
    if (const std::optional<Identity> home = folderIdentity(freedesktopRoot()))
        seen.append(*home);

    const QByteArray uid = uidText();
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    QList<DiskTrash> trashes;
    for (const Mounts::Mount& mount : Mounts::list()) {
        const QByteArray topPath = QFile::encodeName(mount.mountPoint);
        if (!mayHoldDiskTrash(*table, topPath == "/" ? QByteArray() : topPath, uid))
            continue;
        const UniqueFd top(::open(topPath.constData(), kFolderFlags));
        if (!top.isOpen())
            continue;
        const QByteArray base = topPath == "/" ? QByteArray() : topPath;
        struct stat shared {};
        QList<std::pair<bool, QByteArray>> candidates;
        if (::fstatat(top.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && isSharedTrashFolder(shared))
            candidates.append({true, base + "/.Trash/" + uid});
        candidates.append({false, base + "/.Trash-" + uid});
        for (const auto& [isShared, path] : std::as_const(candidates)) {
            QString why;
            const std::optional<Chain> chain = openDiskChain(top.get(), isShared, path, why);
            if (!chain) {
                if (leftOut)
                    noteLeftOut(top.get(), isShared, {QFile::decodeName(path), mount.mountPoint, why}, seen, *leftOut);
                continue;
            }
            const std::optional<Identity> identity = identityOf(chain->folder.get());
            // A disk mounted twice (a bind mount) shows the same trash twice.
            if (!identity || seen.contains(*identity))
                continue;
            seen.append(*identity);
            trashes.append({QFile::decodeName(path), mount.mountPoint});
        }
    }
    return trashes;
}

namespace {

// The folder of trashed items at the physical path, opened as openItem opens it; the item's name is left
// empty.
std::optional<OpenItem> openItemFolder(const QString& folder, QString* why)
{
    QString fault;
    const auto fail = [&](const QString& text) -> std::optional<OpenItem> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (!folder.startsWith(u'/'))
        return fail(u"not an item of a Trash folder"_s);
    OpenItem item;

    if (folder == macTrash()) {
        const QByteArray homePath = QFile::encodeName(PathUtil::home());
        if (fault = farFault(folder, false); !fault.isEmpty())
            return fail(fault);
        const UniqueFd home(::open(homePath.constData(), kFolderFlags));
        if (!home.isOpen())
            return fail(faultText(homePath, qt_error_string(errno)));
        struct stat st {};
        if (::fstatat(home.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            // A Mac's Trash made a link to the desktop's: the item is the desktop's, with its record.
            std::optional<Chain> chain = openHomeChain(fault);
            struct stat target {};
            if (!chain || !chain->files.isOpen() || ::fstatat(home.get(), ".Trash", &target, 0) != 0 ||
                identityOf(chain->files.get()) != Identity{target.st_dev, target.st_ino})
                return fail(faultText(QFile::encodeName(folder), u"a link to a folder outside the Trash"_s));
            item.folder = std::move(chain->files);
            item.info = std::move(chain->info);
            item.trashRoot = freedesktopRoot();
            return item;
        }
        item.folder = openOwnPart(home.get(), ".Trash", std::nullopt, QFile::encodeName(folder), false, fault);
        return item.folder.isOpen() ? std::optional<OpenItem>(std::move(item)) : fail(fault);
    }

    if (folder.endsWith(u"/files"_s)) {
        const QString root = folder.chopped(6);
        std::optional<Chain> chain = openTrashRoot(root, fault);
        if (!chain)
            return fail(fault);
        if (!chain->files.isOpen())
            return fail(faultText(QFile::encodeName(folder), qt_error_string(ENOENT)));
        item.folder = std::move(chain->files);
        item.info = std::move(chain->info);
        item.trashRoot = root;
        return item;
    }

    const QString uid = QString::fromLatin1(uidText());
    if (folder.endsWith(u"/.Trashes/"_s + uid)) {
        item.folder = openVolumeTrash(folder, fault);
        return item.folder.isOpen() ? std::optional<OpenItem>(std::move(item)) : fail(fault);
    }
    return fail(u"not an item of a Trash folder"_s);
}

} // namespace

std::optional<OpenItem> openItem(const QString& physicalPath, QString* why)
{
    const qsizetype slash = physicalPath.lastIndexOf(u'/');
    const QString name = physicalPath.mid(slash + 1);
    if (slash <= 0 || name.isEmpty() || name == u"." || name == u"..") {
        if (why)
            *why = u"not an item of a Trash folder"_s;
        return std::nullopt;
    }
    std::optional<OpenItem> item = openItemFolder(physicalPath.left(slash), why);
    if (item)
        item->name = QFile::encodeName(name);
    return item;
}

bool isItemFolder(const QString& physicalFolder)
{
    return openItemFolder(physicalFolder, nullptr).has_value();
}

QString trashHolding(const QString& physicalPath)
{
    const std::optional<OpenItem> item = openItem(physicalPath);
    return item ? item->trashRoot : QString();
}

void forgetItem(const QString& physicalPath)
{
    if (const std::optional<OpenItem> item = openItem(physicalPath))
        forgetItem(*item);
}

void forgetItem(const OpenItem& item)
{
    // unlinkat never follows a link: a record that is one goes itself, whatever it points at.
    if (item.info.isOpen())
        ::unlinkat(item.info.get(), (item.name + kRecordSuffix).constData(), 0);
}

int clearOrphanRecords(const QString& trashRoot, const struct timespec& runStarted)
{
    QString why;
    const std::optional<Chain> chain = openTrashRoot(trashRoot, why);
    if (!chain || !chain->info.isOpen() || !chain->files.isOpen())
        return 0;
    const int info = chain->info.get();
    // An item on which a disk that may not answer is mounted is never looked at: its record stays.
    QSet<QByteArray> unreachable;
    if (const std::optional<QByteArray> folder = OpenFiles::physicalBytes(chain->files.get())) {
        const QByteArray prefix = *folder + '/';
        for (const Mounts::Point& point : Mounts::Table::current()->pointsBelow(*folder)) {
            if (point.mayWait && point.path.startsWith(prefix) && !point.path.mid(prefix.size()).contains('/'))
                unreachable.insert(point.path.mid(prefix.size()));
        }
    }
    DIR* listing = ::fdopendir(::dup(info));
    if (!listing)
        return 0;
    const std::pair before(runStarted.tv_sec - kOrphanRecordMarginSeconds, runStarted.tv_nsec);
    constexpr qsizetype suffixSize = sizeof kRecordSuffix - 1;
    int removed = 0;
    while (const struct dirent* entry = ::readdir(listing)) {
        const QByteArrayView record(entry->d_name);
        if (record.size() <= suffixSize || !record.endsWith(kRecordSuffix))
            continue;
        struct stat st {};
        if (::fstatat(info, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) > before)
            continue;
        const QByteArray item = record.chopped(suffixSize).toByteArray();
        if (unreachable.contains(item))
            continue;
        struct stat itemStatus {};
        if (::fstatat(chain->files.get(), item.constData(), &itemStatus, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            continue;
        if (::unlinkat(info, entry->d_name, 0) == 0)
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
