#include "platform/UserFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/LocalLinks.h"

using namespace Qt::StringLiterals;

namespace quillar::UserFile {

namespace {

constexpr int kMaxLinkHops = 40; // as the kernel's own limit on links in one lookup

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return u"a folder"_s;
    if (S_ISFIFO(mode))
        return u"a named pipe"_s;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return u"a device"_s;
    if (S_ISSOCK(mode))
        return u"a socket"_s;
    return u"not a regular file"_s;
}

QString notAFile(mode_t mode)
{
    return u"it is %1, not a file"_s.arg(kindOf(mode));
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 kMiB = qint64(1) << 20;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return u"%1 MiB"_s.arg(bytes / kMiB);
    return u"%1 bytes"_s.arg(bytes);
}

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

Identity identityFrom(const struct stat& status)
{
    Identity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modifiedNs = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    identity.changedNs = qint64(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
    identity.mode = status.st_mode;
    return identity;
}

// Why a path the mount table keeps off is not read: `notChecked` as LocalLinks words it.
QString farText(const QString& notChecked)
{
    return (notChecked.startsWith(u"a link"_s) ? u"it is "_s : u"it lies on "_s) + notChecked;
}

// Where `path` leads, asking the mount table before every status read on the way: a path onto a disk
// that may not answer is named to the analysis's LeftOutDisks and not looked at.
LocalLinks::Reach reachOf(const QByteArray& path, bool followLast)
{
    const QString name = QFile::decodeName(path);
    return followLast ? LocalLinks::followPathNamingLeftOut(name, name) : LocalLinks::locateNamingLeftOut(name, name);
}

// After following `path` ended in ENOENT: nothing when it is seen absent (the nearest folder above it was
// reached, and no link on the way dangles); else why its absence is not known. `file`: the path is the file
// itself rather than a folder on the way to it.
std::optional<QString> whyNotSeenAbsent(const QByteArray& path, bool& far, bool file = true)
{
    if (path == "/")
        return std::nullopt;
    const QByteArray parent = parentOf(path);
    const LocalLinks::Reach folder = reachOf(parent, true);
    if (!folder.notChecked.isEmpty())
        return far = true, farText(folder.notChecked);
    if (!folder.reached())
        return folder.error == ENOENT ? whyNotSeenAbsent(parent, far, false) : std::optional(errorText(folder.error));
    if (!S_ISDIR(folder.status.st_mode))
        return errorText(ENOTDIR);
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const LocalLinks::Reach item = reachOf(folder.path == "/" ? "/" + name : folder.path + '/' + name, false);
    if (!item.notChecked.isEmpty())
        return far = true, farText(item.notChecked);
    if (!item.reached())
        return item.error == ENOENT ? std::nullopt : std::optional(errorText(item.error));
    // Something is there, yet following it found nothing: a link that leads nowhere.
    if (!S_ISLNK(item.status.st_mode))
        return errorText(ENOENT);
    if (file)
        return u"it is a link to a file that does not exist"_s;
    return u"%1 is a link to a folder that does not exist"_s.arg(QFile::decodeName(path));
}

QByteArray absolute(const QString& path)
{
    // No status read: the path is only made absolute, as the kernel would read it.
    return QFile::encodeName(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        written += n;
    }
    return true;
}

// The file a write at `path` replaces: a final link followed to its target, step by step, so that a
// dotfile linked here is updated where it lives.
std::optional<QByteArray> writeTarget(const QByteArray& path, QString& error)
{
    // Where the links lead is found in the mount table first, so that a link onto a disk that may not
    // answer is named as one.
    if (const LocalLinks::Reach whole = reachOf(path, true); !whole.notChecked.isEmpty()) {
        error = farText(whole.notChecked);
        return std::nullopt;
    }
    QByteArray target = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        const LocalLinks::Reach at = reachOf(target, false);
        if (!at.notChecked.isEmpty()) {
            error = farText(at.notChecked);
            return std::nullopt;
        }
        if (!at.reached()) {
            if (at.error == ENOENT)
                return target;
            error = errorText(at.error);
            return std::nullopt;
        }
        if (!S_ISLNK(at.status.st_mode))
            return at.path;
        target = at.path;
        char text[PATH_MAX];
        const ssize_t size = ::readlink(target.constData(), text, sizeof text);
        if (size <= 0 || size_t(size) >= sizeof text) {
            error = errorText(size < 0 ? errno : ENAMETOOLONG);
            return std::nullopt;
        }
        const QByteArray next(text, size);
        target = next.startsWith('/') ? next : parentOf(target) + '/' + next;
    }
    error = errorText(ELOOP);
    return std::nullopt;
}

// Root making a file or folder of its own in another user's folder (a run with that user's home) gives
// it to the folder's owner, as the user's own run would have made it.
bool giveToFolderOwner(int fd, const QByteArray& folder)
{
    struct stat status {};
    if (::geteuid() != 0 || ::stat(folder.constData(), &status) != 0 || (status.st_uid == 0 && status.st_gid == 0))
        return true;
    return ::fchown(fd, status.st_uid, status.st_gid) == 0;
}

} // namespace

// Makes the missing folders above a new file, for the user alone. Each folder is found in the mount table
// before it is looked at or made: a folder on a disk that may not answer is named and not made (EREMOTE).
bool makeFolders(const QByteArray& folder)
{
    const LocalLinks::Reach at = reachOf(folder, true);
    if (!at.notChecked.isEmpty())
        return errno = EREMOTE, false;
    if (at.reached())
        return S_ISDIR(at.status.st_mode) || (errno = ENOTDIR, false);
    if (at.error != ENOENT)
        return errno = at.error, false;
    const QByteArray parent = parentOf(folder);
    if (parent == folder || !makeFolders(parent))
        return false;
    // Made where the folder above really is, so that no link on the way is followed again.
    const LocalLinks::Reach above = reachOf(parent, true);
    if (!above.reached())
        return errno = above.notChecked.isEmpty() ? above.error : EREMOTE, false;
    const QByteArray name = folder.mid(folder.lastIndexOf('/') + 1);
    const QByteArray made = above.path == "/" ? "/" + name : above.path + '/' + name;
    if (::mkdir(made.constData(), 0700) != 0)
        return errno == EEXIST;
    const UniqueFd held(::open(made.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return held.isOpen() && giveToFolderOwner(held.get(), above.path);
}

bool makeFolders(const QString& folder)
{
    return makeFolders(absolute(folder));
}

std::optional<QString> makePrivateFolder(const QString& path)
{
    const QByteArray name = absolute(path);
    const QByteArray parent = parentOf(name);
    const LocalLinks::Reach above = reachOf(parent, true);
    if (!above.reached() || !S_ISDIR(above.status.st_mode))
        return std::nullopt;
    const auto isPrivate = [](const QByteArray& folder) {
        const LocalLinks::Reach at = LocalLinks::locate(QFile::decodeName(folder));
        return at.reached() && S_ISDIR(at.status.st_mode) && at.status.st_uid == ::geteuid() &&
               (at.status.st_mode & 077) == 0;
    };
    const QByteArray preferred = (above.path == "/" ? QByteArray() : above.path) + '/' + name.mid(parent.size() + 1);
    if ((::mkdir(preferred.constData(), 0700) == 0 || errno == EEXIST) && isPrivate(preferred))
        return QFile::decodeName(preferred);
    // Someone else holds the predictable name: take a fresh unpredictable one beside it.
    QByteArray fresh = preferred + "-XXXXXX";
    if (!::mkdtemp(fresh.data()))
        return std::nullopt;
    return QFile::decodeName(fresh);
}

bool remove(const QString& path)
{
    const LocalLinks::Reach at = reachOf(absolute(path), false);
    if (!at.reached())
        return errno = at.notChecked.isEmpty() ? at.error : EREMOTE, false;
    return ::unlink(at.path.constData()) == 0;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Reading read(const QString& path, qint64 limit)
{
    Reading reading;
    reading.state = Reading::State::Unreadable;
    const QByteArray name = absolute(path);
    // Looked at before it is opened (opening a device or a pipe can block or act), and found in the mount
    // table before it is looked at: a disk that may not answer blocks even a status read.
    const LocalLinks::Reach reach = reachOf(name, true);
    if (!reach.notChecked.isEmpty()) {
        reading.reason = farText(reach.notChecked);
        reading.far = true;
        return reading;
    }
    if (!reach.reached()) {
        if (reach.error != ENOENT)
            reading.reason = errorText(reach.error);
        else if (const auto why = whyNotSeenAbsent(name, reading.far)) {
            reading.reason = *why;
            reading.leadsNowhere = !reading.far;
        } else
            reading.state = Reading::State::Absent;
        return reading;
    }
    struct stat status = reach.status;
    if (!S_ISREG(status.st_mode)) {
        reading.reason = notAFile(status.st_mode);
        return reading;
    }
    // A regular file that cannot be read keeps its identity too: a store asks again only once it changed.
    reading.identity = identityFrom(status);
    const QString tooLarge = u"it is larger than %1"_s.arg(sizeText(limit));
    if (status.st_size > limit) {
        reading.reason = tooLarge;
        return reading;
    }
    // The physical path has no link left in it: one put there meanwhile is refused, not followed.
    const UniqueFd fd(::open(reach.path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        reading.reason = errorText(errno);
        return reading;
    }
    // What was opened is judged again: the name may have been given to something else meanwhile.
    if (::fstat(fd.get(), &status) != 0) {
        reading.reason = errorText(errno);
        return reading;
    }
    if (!S_ISREG(status.st_mode)) {
        reading.reason = notAFile(status.st_mode);
        return reading;
    }
    reading.identity = identityFrom(status);
    if (status.st_size > limit) {
        reading.reason = tooLarge;
        return reading;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reading.reason = errorText(errno);
            return reading;
        }
        if (n == 0)
            break;
        // A file that grows while it is read is held to the same bound.
        if (bytes.size() + n > limit) {
            reading.reason = tooLarge;
            return reading;
        }
        bytes.append(buffer, n);
    }
    reading.state = Reading::State::Read;
    reading.bytes = std::move(bytes);
    return reading;
}

std::optional<Identity> identityOf(const QString& path)
{
    const LocalLinks::Reach reach = reachOf(absolute(path), true);
    if (!reach.reached() || !S_ISREG(reach.status.st_mode))
        return std::nullopt;
    return identityFrom(reach.status);
}

namespace {

bool stillHolds(const QString& path, const Basis& basis)
{
    // A file longer than the basis cannot hold it, so the bound is the basis itself.
    const Reading now = read(path, basis.bytes.size());
    return basis.absent ? now.isAbsent() : now.isRead() && now.bytes == basis.bytes;
}

Replacement replaceFile(const QString& path, const QByteArray& bytes, mode_t newFileMode, const Basis* basis)
{
    const auto failed = [](const QString& error) { return Replacement{Replacement::Outcome::Failed, error}; };
    QString error;
    const std::optional<QByteArray> target = writeTarget(absolute(path), error);
    if (!target)
        return failed(error);
    const QByteArray folder = parentOf(*target);

    mode_t mode = newFileMode & 07777;
    std::optional<std::pair<uid_t, gid_t>> owner;
    struct stat status {};
    if (::stat(target->constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return failed(notAFile(status.st_mode));
        mode = status.st_mode & 07777;
        owner.emplace(status.st_uid, status.st_gid);
    } else if (errno != ENOENT) {
        return failed(errorText(errno));
    } else if (*target != absolute(path)) {
        // A link to a file not made yet is followed only into a folder that is there: folders are never
        // made where a disk that is not mounted should be.
        if (::stat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return failed(u"it is a link into a folder that does not exist"_s);
    } else if (!makeFolders(folder)) {
        return failed(errorText(errno));
    }

    const qsizetype slash = target->lastIndexOf('/');
    QByteArray temporary = folder + "/." + target->mid(slash + 1) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.isOpen())
        return failed(errorText(errno));
    auto fail = [&](int cause) {
        fd.reset();
        ::unlink(temporary.constData());
        return failed(errorText(cause));
    };
    if (::fchmod(fd.get(), mode) != 0)
        return fail(errno);
    // Root writing a file of another user's (a run with that user's home) leaves it theirs.
    if (owner && ::geteuid() == 0 && (owner->first != 0 || owner->second != 0) &&
        ::fchown(fd.get(), owner->first, owner->second) != 0)
        return fail(errno);
    if (!owner && !giveToFolderOwner(fd.get(), folder))
        return fail(errno);
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0)
        return fail(errno);
    if (::close(fd.release()) != 0)
        return fail(errno);
    // Checked as late as can be: whatever saved the file up to here is seen, and nothing is written over it.
    if (basis && !stillHolds(path, *basis)) {
        ::unlink(temporary.constData());
        return {Replacement::Outcome::Changed, {}};
    }
    if (::rename(temporary.constData(), target->constData()) != 0)
        return fail(errno);
    // The rename itself is made durable; a file system that cannot sync a folder has still renamed.
    if (const UniqueFd held(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); held.isOpen())
        ::fsync(held.get());
    return {};
}

} // namespace

std::optional<QString> write(const QString& path, const QByteArray& bytes, mode_t newFileMode)
{
    Replacement done = replaceFile(path, bytes, newFileMode, nullptr);
    return done.written() ? std::nullopt : std::optional<QString>(std::move(done.error));
}

Replacement replace(const QString& path, const Basis& basis, const QByteArray& bytes, mode_t newFileMode)
{
    return replaceFile(path, bytes, newFileMode, &basis);
}

QString keptChangingText()
{
    return u"another program kept changing it while the change was being saved, so nothing was written"_s;
}

Settled settle(Reading first, const std::function<Reading()>& reread, const std::function<bool(const Reading&)>& whole,
               const std::function<void(std::chrono::milliseconds)>& pause, std::chrono::milliseconds heldAlready)
{
    Reading current = std::move(first);
    if (!current.isRead())
        return {std::move(current), Settled::Outcome::Gone};
    std::chrono::milliseconds still = std::max(heldAlready, std::chrono::milliseconds(0));
    std::chrono::milliseconds waited{0};
    for (;;) {
        if (still >= kHoldStill)
            return {std::move(current), Settled::Outcome::HeldStill};
        if (waited >= kStillCap)
            return {std::move(current), Settled::Outcome::Changing};
        pause(kStillStep);
        still += kStillStep;
        waited += kStillStep;
        Reading next = reread();
        if (!next.isRead())
            return {std::move(next), Settled::Outcome::Gone};
        if (whole && whole(next))
            return {std::move(next), Settled::Outcome::Whole};
        if (next.bytes != current.bytes || next.identity != current.identity)
            still = std::chrono::milliseconds(0);
        current = std::move(next);
    }
}

Lock::Lock(const QString& path, std::chrono::milliseconds wait)
{
    const QByteArray name = absolute(path);
    // The folder the lock goes in is found in the mount table before it is touched.
    if (const LocalLinks::Reach at = reachOf(name, false); !at.notChecked.isEmpty()) {
        m_error = u"its lock file %1 cannot be opened: %2"_s.arg(path, farText(at.notChecked));
        return;
    }
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::open(name.constData(), kFlags, 0600));
    // The first write of a new home makes the folder it goes in, as write() does.
    if (!fd.isOpen() && errno == ENOENT && makeFolders(parentOf(name)))
        fd = UniqueFd(::open(name.constData(), kFlags, 0600));
    if (!fd.isOpen()) {
        const int error = errno;
        if (error == ELOOP)
            m_error = u"its lock file %1 is a link"_s.arg(path);
        else if (error == EISDIR)
            m_error = u"its lock file %1 is a folder, not a file"_s.arg(path);
        else
            m_error = u"its lock file %1 cannot be opened: %2"_s.arg(path, errorText(error));
        return;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        m_error = u"its lock file %1 is %2, not a file"_s.arg(path, kindOf(status.st_mode));
        return;
    }
    // Root's lock file in a folder of another user's (a run with that user's home, now or earlier) is
    // theirs, or the user could never take the lock again.
    if (status.st_uid == 0 && !giveToFolderOwner(fd.get(), parentOf(name))) {
        m_error = u"its lock file %1 cannot be given to its folder's owner: %2"_s.arg(path, errorText(errno));
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            m_fd = std::move(fd);
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = u"its lock file %1 cannot be locked: %2"_s.arg(path, errorText(errno));
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_error = u"another Quillar process holds its lock file %1"_s.arg(path);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace quillar::UserFile
