#include "platform/linux/TrashLinux.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/MountTable.h"
#include "platform/OpenFiles.h"
#include "platform/TrashFolders.h"
#include "platform/UniqueFd.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Names tried in files/ for one item before giving up: room for thousands of items of one name, and
// a bound on what one item can cost.
constexpr int kNameAttempts = 10'000;
constexpr char kRecordSuffix[] = ".trashinfo";
constexpr qsizetype kRecordSuffixSize = sizeof kRecordSuffix - 1;
// A name is never cut shorter than this to make it fit.
constexpr qsizetype kShortestName = 16;

// A freedesktop trash folder, opened: items go to files/, their restore records to info/.
struct OpenTrash {
    QString root;
    QByteArray diskTop; // the top of its disk for a disk's trash, whose records hold paths relative to it;
                        // empty for the home trash, whose records hold absolute paths
    UniqueFd folder;
    UniqueFd files;
    UniqueFd info;
};

Trash::Result failure(int error)
{
    return Trash::Result::failure(error, qt_error_string(error));
}

Trash::Result failure(const QString& message)
{
    return Trash::Result::failure(0, message);
}

// What keeps a Trash folder from being used: the folder at fault and why, an errno or a sentence. No
// error and no sentence: nothing.
struct Fault {
    int error = 0;
    QString folder;
    QString reason; // when no errno says it

    explicit operator bool() const { return error != 0 || !reason.isEmpty(); }
    QString why() const { return reason.isEmpty() ? qt_error_string(error) : reason; }
};

Fault faultAt(const QByteArray& folder, int error)
{
    return {error, QFile::decodeName(folder), {}};
}

Fault faultAt(const QByteArray& folder, const QString& reason)
{
    return {0, QFile::decodeName(folder), reason};
}

Trash::Result failure(const Fault& fault)
{
    return failure(u"the Trash cannot be used (%1: %2)"_s.arg(fault.folder, fault.why()));
}

// The open Trash folder at path must be a real folder of the user's that no other user may write to
// (TrashFolders::ownFolderFault), on the disk `disk` when one is given.
Fault checkOwn(int fd, const QByteArray& path, std::optional<dev_t> disk)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return faultAt(path, errno);
    if (const QString fault = TrashFolders::ownFolderFault(fd, st); !fault.isEmpty())
        return faultAt(path, fault);
    if (disk && st.st_dev != *disk)
        return faultAt(path, EXDEV);
    return {};
}

// Why the path, which must not be touched, lies on a disk that may not answer; empty when it does not.
QString farReason(const std::optional<Mounts::Point>& disk)
{
    if (!disk)
        return {};
    return LeftOutDisks::why(*disk);
}

// The entry `name` of the open folder, found in the mount table before anything looks at it: a fault when
// it is, or lies on, a disk that may not answer.
Fault farEntry(int folder, const QByteArray& name, const QByteArray& path)
{
    const std::optional<QByteArray> physical = OpenFiles::entryPath(folder, name);
    if (!physical)
        return {};
    return faultAt(path, farReason(Mounts::Table::current()->farDiskOf(*physical)));
}

QByteArray canonical(const QByteArray& path)
{
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return {};
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

bool isWithin(const QByteArray& path, const QByteArray& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder == "/" ? folder : folder + '/'));
}

// The disk that holds the folder at the path, or will once it is made: the path's own, else that of its
// nearest existing parent (links followed). Nothing, with the errno, when neither can be read.
std::optional<dev_t> diskOf(QByteArray path, int& error)
{
    for (;;) {
        struct stat st {};
        if (::stat(path.constData(), &st) == 0)
            return st.st_dev;
        error = errno;
        const qsizetype slash = path.lastIndexOf('/');
        if (error != ENOENT || slash < 0 || path == "/")
            return std::nullopt;
        path = slash == 0 ? QByteArray("/") : path.left(slash);
    }
}

// The top folder of the disk that holds the folder at the canonical path: the highest folder above it,
// itself included, that is still on that disk.
QByteArray diskTop(QByteArray path, dev_t disk)
{
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    while (path != "/") {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray up = slash <= 0 ? QByteArray("/") : path.left(slash);
        struct stat st {};
        if (table->farDiskOf(up) || ::stat(up.constData(), &st) != 0 || st.st_dev != disk)
            break;
        path = up;
    }
    return path;
}

// The folder at the path and the missing folders above it, each made 0700; links on the way are
// followed.
Fault makeFolders(const QByteArray& path)
{
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        const QByteArray part = path.left(end);
        if (const QString far = farReason(table->farDiskOf(part)); !far.isEmpty())
            return faultAt(part, far);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return faultAt(part, ENOTDIR);
            continue;
        }
        if (errno != ENOENT)
            return faultAt(part, errno);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return faultAt(part, errno);
    }
    return {};
}

// files/ and info/ of an open trash, made 0700 when missing; neither may be a link, and each must be the
// user's own, on the trash's disk, that no other user may write to.
Fault openParts(OpenTrash& trash)
{
    const QByteArray root = QFile::encodeName(trash.root);
    struct stat folder {};
    if (::fstat(trash.folder.get(), &folder) != 0)
        return faultAt(root, errno);
    for (const auto& [name, fd] : {std::pair{"files", &trash.files}, std::pair{"info", &trash.info}}) {
        if (const Fault far = farEntry(trash.folder.get(), name, root + '/' + name))
            return far;
        if (::mkdirat(trash.folder.get(), name, 0700) != 0 && errno != EEXIST)
            return faultAt(root + '/' + name, errno);
        *fd = UniqueFd(::openat(trash.folder.get(), name, kFolderFlags | O_NOFOLLOW));
        if (!fd->isOpen())
            return faultAt(root + '/' + name, errno);
        if (const Fault fault = checkOwn(fd->get(), root + '/' + name, folder.st_dev))
            return fault;
    }
    return {};
}

// The home trash, made when missing.
Fault openHomeTrash(const QString& root, OpenTrash& trash)
{
    const QByteArray native = QFile::encodeName(root);
    if (const Fault fault = makeFolders(native))
        return fault;
    trash.folder = UniqueFd(::open(native.constData(), kFolderFlags));
    if (!trash.folder.isOpen())
        return faultAt(native, errno);
    if (const Fault fault = checkOwn(trash.folder.get(), native, std::nullopt))
        return fault;
    trash.root = root;
    return openParts(trash);
}

// The user's own trash folder `name` in the open folder `parent`, path naming it, made 0700 when
// missing: it must be a real folder (not a link) of the user's that no other user may write to, on the
// item's disk.
Fault openOwnFolder(int parent, const QByteArray& name, const QByteArray& path, dev_t disk, UniqueFd& out)
{
    if (const Fault far = farEntry(parent, name, path))
        return far;
    if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
        return faultAt(path, errno);
    UniqueFd fd(::openat(parent, name.constData(), kFolderFlags | O_NOFOLLOW));
    if (!fd.isOpen())
        return faultAt(path, errno);
    if (const Fault fault = checkOwn(fd.get(), path, disk))
        return fault;
    out = std::move(fd);
    return {};
}

// The user's trash at the top of a disk other than the home folder's: .Trash/<uid> when .Trash is a
// shared trash folder, else .Trash-<uid>. The fault is that of the last try; refused names the fault of
// .Trash/<uid> when it was tried and refused.
Fault openDiskTrash(const QByteArray& top, dev_t disk, OpenTrash& trash, Fault& refused)
{
    const UniqueFd topFolder(::open(top.constData(), kFolderFlags));
    if (!topFolder.isOpen())
        return faultAt(top, errno);
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(::getuid());

    // A .Trash that is a link, or lets any user remove another's folder, is never used.
    const UniqueFd shared(::openat(topFolder.get(), ".Trash", kFolderFlags | O_NOFOLLOW));
    struct stat st {};
    if (shared.isOpen() && ::fstat(shared.get(), &st) == 0 && TrashFolders::isSharedTrashFolder(st)) {
        OpenTrash candidate;
        candidate.root = QFile::decodeName(base + "/.Trash/" + uid);
        candidate.diskTop = top;
        refused = openOwnFolder(shared.get(), uid, base + "/.Trash/" + uid, disk, candidate.folder);
        if (!refused)
            refused = openParts(candidate);
        if (!refused) {
            trash = std::move(candidate);
            return {};
        }
    }
    const QByteArray root = base + "/.Trash-" + uid;
    trash.root = QFile::decodeName(root);
    trash.diskTop = top;
    if (const Fault fault = openOwnFolder(topFolder.get(), ".Trash-" + uid, root, disk, trash.folder))
        return fault;
    return openParts(trash);
}

// The restore record of the item, as file managers read it: the path's bytes percent-encoded (so a "%"
// or a newline in a name reads back unchanged), and the local time. The path is absolute in the home
// trash and relative to the disk's top in a disk's trash, so that a disk mounted elsewhere later puts
// its items back where they now are.
QByteArray recordFor(const QByteArray& path, const QByteArray& diskTop)
{
    QByteArray recorded = path;
    if (!diskTop.isEmpty())
        recorded = path.mid(diskTop == "/" ? 1 : diskTop.size() + 1);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32] = {};
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + recorded.toPercentEncoding("/") + "\nDeletionDate=" + QByteArray(date) + '\n';
}

// Writes the record into its new file and makes it durable; the file is closed either way. 0 or the
// errno (a full disk, a file-size limit, an input/output error).
int writeRecord(UniqueFd file, const QByteArray& record)
{
    qsizetype written = 0;
    while (written < record.size()) {
        const ssize_t n = ::write(file.get(), record.constData() + written, size_t(record.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        written += n;
    }
    if (::fsync(file.get()) != 0)
        return errno;
    // A network file system may report a lost write only when the file is closed.
    if (::close(file.release()) != 0)
        return errno;
    return 0;
}

// The name in files/ of the attempt-th try for an item called `name`: the name itself, then name.1,
// name.2, ..., cut short where needed to fit `budget` bytes, never inside a UTF-8 character.
QByteArray trashName(const QByteArray& name, int attempt, qsizetype budget)
{
    const QByteArray suffix = attempt == 0 ? QByteArray() : '.' + QByteArray::number(attempt);
    qsizetype keep = std::min(name.size(), budget - suffix.size());
    // A UTF-8 character has at most three bytes after its first.
    for (int i = 0; i < 3 && keep > 1 && keep < name.size() && (uchar(name[keep]) & 0xC0) == 0x80; ++i)
        --keep;
    return name.left(keep) + suffix;
}

qsizetype nameBudget(const OpenTrash& trash)
{
    const auto limit = [](int fd) {
        const long max = ::fpathconf(fd, _PC_NAME_MAX);
        return max > 0 ? qsizetype(max) : qsizetype(NAME_MAX);
    };
    return std::max(kShortestName, std::min(limit(trash.files.get()), limit(trash.info.get()) - kRecordSuffixSize));
}

// For a file system whose names are shorter than it says: false when the budget cannot shrink.
bool shrink(qsizetype& budget)
{
    const qsizetype smaller = std::max(kShortestName, budget * 3 / 4);
    if (smaller == budget)
        return false;
    budget = smaller;
    return true;
}

// Moves the entry into files/ under its new name without ever replacing what holds that name. 0 or the
// errno; EEXIST when the name is taken.
int renameWithoutReplacing(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to, bool isFolder)
{
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace rename (or a folder moved into itself, which fails below
    // again). A new hard link never replaces a name.
    if (!isFolder) {
        if (::linkat(fromFolder, from.constData(), toFolder, to.constData(), 0) == 0) {
            if (::unlinkat(fromFolder, from.constData(), 0) == 0)
                return 0;
            const int error = errno;
            ::unlinkat(toFolder, to.constData(), 0);
            return error;
        }
        if (errno == EEXIST)
            return EEXIST;
    }
    // Folders, and files where hard links are unknown (FAT): files/ is the user's own, so only the user's
    // own programs could take the name between the check and the rename.
    struct stat st {};
    if (::fstatat(toFolder, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0)
        return 0;
    return errno;
}

// The record first, then the move; whatever fails on the way leaves the item where it was and no
// record behind. recordPath is the item's canonical path.
Trash::Result moveInto(int parent, const QByteArray& name, bool isFolder, const QByteArray& recordPath,
                       const OpenTrash& trash)
{
    const QByteArray root = QFile::encodeName(trash.root);
    const QByteArray record = recordFor(recordPath, trash.diskTop);
    qsizetype budget = nameBudget(trash);
    // A name in files/ where a disk is mounted that may not answer is taken: looking at it could wait for
    // ever.
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    const std::optional<QByteArray> files = OpenFiles::physicalBytes(trash.files.get());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray candidate = trashName(name, attempt, budget);
        const QByteArray recordName = candidate + kRecordSuffix;
        if (files && table->farDiskOf(*files + '/' + candidate))
            continue;
        struct stat st {};
        if (::fstatat(trash.files.get(), candidate.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue; // taken
        if (errno == ENAMETOOLONG && shrink(budget))
            continue;
        if (errno != ENOENT)
            return failure(faultAt(root + "/files", errno));

        UniqueFd file(::openat(trash.info.get(), recordName.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen()) {
            if (errno == EEXIST)
                continue; // a record whose item is gone keeps its name
            if (errno == ENAMETOOLONG && shrink(budget))
                continue;
            return failure(faultAt(root + "/info", errno));
        }
        if (const int error = writeRecord(std::move(file), record)) {
            ::unlinkat(trash.info.get(), recordName.constData(), 0);
            return failure(faultAt(root + "/info", error));
        }
        const int error = renameWithoutReplacing(parent, name, trash.files.get(), candidate, isFolder);
        if (error == 0)
            return Trash::Result::success(trash.root + u"/files/"_s + QFile::decodeName(candidate));
        ::unlinkat(trash.info.get(), recordName.constData(), 0);
        if (error == EEXIST)
            continue;
        if (error == EXDEV)
            return failure(u"its Trash is on another disk, and it is never copied there"_s);
        // Refused where it goes rather than where it is: files/ is at fault.
        if ((error == EACCES || error == EPERM || error == EROFS) &&
            ::faccessat(trash.files.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            return failure(faultAt(root + "/files", error));
        return failure(error);
    }
    return failure(u"the Trash already holds too many items of this name"_s);
}

} // namespace

Trash::Result TrashLinux::moveToTrash(const QString& path)
{
    // One mount table for every look of the move (that of the run, when one is open).
    const Mounts::Table::Scope mountTable;
    const QString original = QDir::cleanPath(path);
    if (!original.startsWith(u'/'))
        return failure(u"not an absolute path"_s);
    if (original == u"/")
        return failure(EBUSY);
    const qsizetype slash = original.lastIndexOf(u'/');
    const QByteArray parentPath = QFile::encodeName(slash == 0 ? u"/"_s : original.left(slash));
    const QByteArray name = QFile::encodeName(original.mid(slash + 1));

    // Every folder on the way is found in the mount table before it is looked at: a disk that may not
    // answer, mounted on the item's folder or above it, must not hold the move.
    const LocalLinks::Reach folderReach = LocalLinks::followPath(QFile::decodeName(parentPath));
    if (!folderReach.notChecked.isEmpty())
        return failure(folderReach.notChecked);
    if (!folderReach.reached())
        return failure(folderReach.error);
    const UniqueFd parent(::open(folderReach.path.constData(), kFolderFlags));
    if (!parent.isOpen())
        return failure(errno);
    // The rename would carry a disk mounted inside the item into the Trash, and the top of a disk cannot
    // leave it. Found in the mount table by path alone: a disk mounted there may never answer.
    QByteArray itemPath;
    const QList<Mounts::Point> mounted =
        OpenFiles::mountsAtOrBelow(*Mounts::Table::current(), parent.get(), name, &itemPath);
    for (const Mounts::Point& point : mounted) {
        if (point.path == itemPath)
            return failure(EBUSY);
    }
    if (!mounted.isEmpty())
        return failure(u"another disk is mounted inside it, at %1"_s.arg(mounted.first().mountPoint));
    struct stat item {};
    struct stat folder {};
    if (::fstatat(parent.get(), name.constData(), &item, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(parent.get(), &folder) != 0)
        return failure(errno);
    // The top folder of a disk cannot leave its disk.
    if (item.st_dev != folder.st_dev)
        return failure(EBUSY);
    const QByteArray& canonicalParent = folderReach.path;

    const QString homeTrash = TrashFolders::freedesktopRoot();
    if (homeTrash.isEmpty())
        return failure(u"there is no data folder to keep the Trash in"_s);
    if (const LocalLinks::Reach home = LocalLinks::followPath(homeTrash); home.farDisk)
        return failure(Fault{0, homeTrash, home.notChecked});
    int error = 0;
    const std::optional<dev_t> homeDisk = diskOf(QFile::encodeName(homeTrash), error);
    if (!homeDisk)
        return failure(Fault{error, homeTrash});

    OpenTrash trash;
    if (item.st_dev == *homeDisk) {
        if (const Fault fault = openHomeTrash(homeTrash, trash))
            return failure(fault);
    } else {
        const QByteArray top = diskTop(canonicalParent, item.st_dev);
        Fault refused;
        if (const Fault fault = openDiskTrash(top, item.st_dev, trash, refused)) {
            // The shared Trash comes first: when it was refused, that is what the user must mend.
            const QString first = refused ? u"%1: %2; "_s.arg(refused.folder, refused.why()) : QString();
            return failure(u"no Trash can be used on its disk (%1%2: %3), and it is never copied to another disk"_s.arg(
                first, fault.folder, fault.why()));
        }
    }

    const QByteArray trashRoot = canonical(QFile::encodeName(trash.root));
    const QByteArray canonicalItem = canonicalParent + (canonicalParent == "/" ? "" : "/") + name;
    if (isWithin(canonicalParent, trashRoot))
        return failure(u"it is already in the Trash"_s);
    if (S_ISDIR(item.st_mode) && isWithin(trashRoot, canonicalItem))
        return failure(u"it holds the Trash"_s);
    // The home trash records the path the item was given by; a disk's trash records where it lies below
    // the disk's top, which only the canonical path tells.
    return moveInto(parent.get(), name, S_ISDIR(item.st_mode),
                    trash.diskTop.isEmpty() ? QFile::encodeName(original) : canonicalItem, trash);
}

} // namespace quillar
