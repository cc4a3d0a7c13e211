// The no-follow tree removal the root helper relies on, and the no-follow opening of the folder it
// starts from. Every folder is opened relative to its parent with O_NOFOLLOW, so a folder swapped
// for a link while the removal runs only costs that link; the descriptors held stay bounded however
// deep the tree. A removal keeps to the mount of the folder that holds the item: what the mount table
// names inside is kept unseen, and each folder opened is checked to be reached through that mount.

#include "platform/FileWalkerRemoval.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/FileWalkerInternal.h"
#include "platform/LocalLinks.h"
#include "platform/MountTable.h"
#include "platform/OpenFiles.h"

namespace quillar::FileWalker {

using namespace detail;

namespace {

struct Child {
    std::string name;
    unsigned char type;
};

// Folders a removal keeps open at once: a deeper folder parks the open folder this many levels up
// and reopens it through ".." on the way back (checking it is the same folder), so no tree, however
// deep, exhausts the process's descriptors.
constexpr size_t kMaxOpenRemovalFolders = 32;

struct RemoveFrame {
    DIR* dir = nullptr; // nullptr while parked
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<Child> children;
    size_t next = 0;
    size_t relativeLength = 0; // prefix of the children's relative paths
    std::string name;          // this folder's name in its parent
    bool failed = false;       // something inside could not be removed
    bool keeps = false;        // a mount point inside is kept, so this folder stays
};

// The mount a removal keeps to: that of the folder holding the item.
struct OwnMount {
    dev_t dev = 0;
    std::optional<quint64> id; // nothing when the kernel does not tell: the device number alone decides
    // Paths below the item, as the remover builds them, where the mount table names a mount point.
    std::unordered_set<std::string> pointsInside;
};

class Remover {
public:
    Remover(const QString& displayPath, const CancelCheck& cancel, const OwnMount& own, Removal& result)
        : m_display(displayPath), m_cancel(cancel), m_own(own), m_result(result)
    {}

    // Removes the entry `name` of parentFd whose status is st; relative is its path below the item
    // ("" for the item itself). Returns false when the entry could not be removed.
    bool removeNonFolder(int parentFd, const char* name, const struct stat& st, std::string_view relative)
    {
        if (::unlinkat(parentFd, name, 0) != 0) {
            if (errno == ENOENT)
                return true; // gone already: nothing to free, nothing to report
            addError(relative, errno);
            return false;
        }
        ++m_result.entries;
        if (S_ISREG(st.st_mode) || (relative.empty() && !S_ISLNK(st.st_mode)))
            m_result.bytes += allocatedBytes(st);
        return true;
    }

    // Empties and removes the folder `name` of parentFd (the item itself or a folder inside it).
    void removeFolder(int parentFd, const std::string& rootName)
    {
        std::vector<RemoveFrame> stack;
        std::string relative;
        if (!pushFolder(stack, parentFd, rootName, relative, 0))
            return;

        while (!stack.empty()) {
            RemoveFrame& frame = stack.back();
            const int fd = ::dirfd(frame.dir);
            if (frame.next < frame.children.size()) {
                if (m_cancel && m_cancel()) {
                    m_result.cancelled = true;
                    break;
                }
                const Child& child = frame.children[frame.next++];
                relative.resize(frame.relativeLength);
                relative.append(child.name);
                // Not even a status read: the disk mounted there may never answer.
                if (!m_own.pointsInside.empty() && m_own.pointsInside.count(relative) != 0) {
                    keep(relative);
                    frame.keeps = true;
                    continue;
                }
                struct stat st {};
                std::optional<EntryType> type = typeOfDirent(child.type);
                if (!type || *type != EntryType::Symlink) {
                    // Regular files need their size; unknown types need a type.
                    if (::fstatat(fd, child.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                        if (errno != ENOENT) {
                            addError(relative, errno);
                            frame.failed = true;
                        }
                        continue;
                    }
                    type = typeOfMode(st.st_mode);
                } else {
                    st.st_mode = S_IFLNK;
                }
                if (*type == EntryType::Directory) {
                    // pushFolder grows the stack: nothing may refer into `frame` afterwards.
                    const std::string name = child.name;
                    const size_t parentIndex = stack.size() - 1;
                    if (pushFolder(stack, fd, name, relative, relative.size() + 1)) {
                        relative.push_back('/');
                        parkDeepFolders(stack);
                    } else if (m_lastPushFailed) {
                        stack[parentIndex].failed = true;
                    } else if (m_lastPushKept) {
                        stack[parentIndex].keeps = true;
                    }
                    continue;
                }
                if (!removeNonFolder(fd, child.name.c_str(), st, relative))
                    frame.failed = true;
                continue;
            }

            // Every child has been handled: close the folder and remove it from its parent.
            RemoveFrame done = std::move(frame);
            stack.pop_back();
            if (!stack.empty() && !stack.back().dir && !reopenParent(done, stack.back())) {
                // The folder was moved out of its parent meanwhile: nothing above can be reached
                // safely any more.
                ::closedir(done.dir);
                for (RemoveFrame& f : stack)
                    if (f.dir)
                        ::closedir(f.dir);
                m_result.removed = false;
                return;
            }
            ::closedir(done.dir);
            const int parentOfDone = stack.empty() ? parentFd : ::dirfd(stack.back().dir);
            const std::string_view doneRelative(relative.data(), done.relativeLength ? done.relativeLength - 1 : 0);
            bool failed = done.failed;
            // A folder that holds a kept mount point stays, without an error: it was kept on purpose.
            if (!failed && !done.keeps) {
                if (::unlinkat(parentOfDone, done.name.c_str(), AT_REMOVEDIR) == 0) {
                    ++m_result.entries;
                } else if (errno != ENOENT) {
                    addError(stack.empty() ? std::string_view() : doneRelative, errno);
                    failed = true;
                }
            }
            if (stack.empty())
                m_result.removed = !failed && !done.keeps;
            else if (failed)
                stack.back().failed = true;
            else if (done.keeps)
                stack.back().keeps = true;
        }
        for (RemoveFrame& frame : stack)
            if (frame.dir)
                ::closedir(frame.dir);
    }

private:
    static void parkDeepFolders(std::vector<RemoveFrame>& stack)
    {
        if (stack.size() <= kMaxOpenRemovalFolders)
            return;
        RemoveFrame& far = stack[stack.size() - 1 - kMaxOpenRemovalFolders];
        if (far.dir) {
            ::closedir(far.dir);
            far.dir = nullptr;
        }
    }

    // Opens the parked parent of `child` again through its "..", which must be the very folder that
    // was listed. False (with an error) when it is not.
    bool reopenParent(const RemoveFrame& child, RemoveFrame& parent)
    {
        const int fd = ::openat(::dirfd(child.dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino) {
            const int error = fd < 0 ? errno : ESTALE;
            if (fd >= 0)
                ::close(fd);
            addError(std::string_view(child.name), error);
            return false;
        }
        parent.dir = ::fdopendir(fd);
        if (!parent.dir) {
            addError(std::string_view(child.name), errno);
            ::close(fd);
            return false;
        }
        return true;
    }

    // Opens and lists a folder; false (with m_lastPushFailed telling whether that is a failure) when
    // it is not pushed. A folder swapped for a link or file since it was listed is removed as such.
    bool pushFolder(std::vector<RemoveFrame>& stack, int parentFd, const std::string& name, const std::string& relative,
                    size_t childPrefixLength)
    {
        m_lastPushFailed = false;
        m_lastPushKept = false;
        if (!relative.empty())
            runHook(m_display, relative);
        int error = 0;
        DIR* dir = openFolderAt(parentFd, name.c_str(), &error);
        if (!dir) {
            struct stat now {};
            if ((error == ELOOP || error == ENOTDIR) &&
                ::fstatat(parentFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(now.st_mode)) {
                // Never follow it: remove the link itself, as any link is removed.
                const bool ok = removeNonFolder(parentFd, name.c_str(), now, relative);
                if (relative.empty())
                    m_result.removed = ok;
                m_lastPushFailed = !ok;
                return false;
            }
            if (error != ENOENT) {
                addError(relative, error);
                m_lastPushFailed = true;
            }
            return false;
        }
        RemoveFrame frame;
        frame.dir = dir;
        struct stat st {};
        if (::fstat(::dirfd(dir), &st) != 0) {
            addError(relative, errno);
            ::closedir(dir);
            m_lastPushFailed = true;
            return false;
        }
        frame.dev = st.st_dev;
        frame.ino = st.st_ino;
        // Mounted since the mount table was read, or missed by it: a bind mount of a folder of the same
        // disk has the same device number, only the mount id tells it.
        if (isOtherMount(::dirfd(dir), st)) {
            keep(relative);
            ::closedir(dir);
            m_lastPushKept = true;
            return false;
        }
        frame.name = name;
        frame.relativeLength = childPrefixLength;
        for (;;) {
            errno = 0;
            const dirent* de = ::readdir(dir);
            if (!de) {
                if (errno != 0) {
                    addError(relative, errno);
                    frame.failed = true;
                }
                break;
            }
            if (!isDotOrDotDot(de->d_name))
                frame.children.push_back({de->d_name, de->d_type});
        }
        stack.push_back(std::move(frame));
        return true;
    }

    void addError(std::string_view relative, int error)
    {
        m_result.errors.append({relative.empty() ? m_display : joinPath(m_display, relative), error});
    }

    void keep(std::string_view relative)
    {
        m_result.kept.append(relative.empty() ? m_display : joinPath(m_display, relative));
    }

    bool isOtherMount(int fd, const struct stat& st) const
    {
        if (st.st_dev != m_own.dev)
            return true;
        if (!m_own.id)
            return false;
        const std::optional<quint64> id = OpenFiles::mountId(fd);
        return id && *id != *m_own.id;
    }

    const QString& m_display;
    const CancelCheck& m_cancel;
    const OwnMount& m_own;
    Removal& m_result;
    bool m_lastPushFailed = false;
    bool m_lastPushKept = false;
};

} // namespace

Removal removeTreeAt(int folderFd, const QByteArray& name, const QString& displayPath, const CancelCheck& cancel)
{
    Removal result;
    // One entry of the folder, never the folder itself, its parent or a path through it.
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) {
        result.errors.append({displayPath, EINVAL});
        return result;
    }
    OwnMount own;
    struct stat folder {};
    if (::fstat(folderFd, &folder) != 0) {
        result.errors.append({displayPath, errno});
        return result;
    }
    own.dev = folder.st_dev;
    own.id = OpenFiles::mountId(folderFd);
    // The mount table, read once, finds the mount points inside by path before anything there is looked
    // at; the mount ids catch what it misses.
    QByteArray itemPath;
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    for (const Mounts::Point& point : OpenFiles::mountsAtOrBelow(*table, folderFd, name, &itemPath)) {
        if (point.path == itemPath) {
            result.kept.append(displayPath); // the item is another disk's top, or a folder bound there
            return result;
        }
        own.pointsInside.insert(point.path.mid(itemPath.size() + 1).toStdString());
    }

    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            result.errors.append({displayPath, errno});
        return result;
    }
    result.rootType = typeOfMode(st.st_mode);
    Remover remover(displayPath, cancel, own, result);
    if (*result.rootType != EntryType::Directory) {
        result.removed = remover.removeNonFolder(folderFd, name.constData(), st, {});
        return result;
    }
    remover.removeFolder(folderFd, name.toStdString());
    return result;
}

Removal removeTree(const QString& path, const CancelCheck& cancel)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray parent;
    QByteArray name;
    const qsizetype slash = native.lastIndexOf('/');
    if (slash < 0) {
        parent = ".";
        name = native;
    } else {
        parent = slash == 0 ? QByteArray("/") : native.left(slash);
        name = native.mid(slash + 1);
    }
    Removal result;
    // The parent is found in the mount table before it is opened: a disk that may not answer mounted on it,
    // or above it, since the item was judged, must not hold the removal.
    const QString absoluteParent = QFile::decodeName(parent);
    const LocalLinks::Reach reach =
        LocalLinks::followPath(parent.startsWith('/') ? absoluteParent : QDir::currentPath() + u'/' + absoluteParent);
    if (!reach.notChecked.isEmpty()) {
        result.errors.append({path, EREMOTE});
        return result;
    }
    const int parentFd = reach.reached() ? ::open(reach.path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (!reach.reached())
        errno = reach.error;
    if (parentFd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            result.errors.append({path, errno});
        return result;
    }
    result = removeTreeAt(parentFd, name, path, cancel);
    ::close(parentFd);
    return result;
}

namespace {
const QString kKeptSuffix = QStringLiteral(": another disk is mounted there");
}

QString keptLine(const QString& name, const QString& place)
{
    return name + QStringLiteral(": kept ") + place + kKeptSuffix;
}

bool isKeptLine(const QString& line)
{
    return keptPlace(line).has_value();
}

std::optional<QString> keptPlace(const QString& line)
{
    static const QString marker = QStringLiteral(": kept ");
    const qsizetype at = line.indexOf(marker);
    if (at < 0 || !line.endsWith(kKeptSuffix) || at + marker.size() > line.size() - kKeptSuffix.size())
        return std::nullopt;
    return line.mid(at + marker.size(), line.size() - kKeptSuffix.size() - at - marker.size());
}

int openDirectoryNoFollow(const QString& absolutePath)
{
    const QByteArray native = QFile::encodeName(absolutePath);
    if (!native.startsWith('/')) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    for (const QByteArray& component : native.split('/')) {
        if (component.isEmpty() || component == ".")
            continue;
        if (component == "..") {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        const int next = ::openat(fd, component.constData(), kOpenFolderFlags);
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        fd = next;
    }
    return fd;
}

} // namespace quillar::FileWalker
