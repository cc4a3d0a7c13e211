// The shared helpers of the file walker's parts and the test hook they all call before opening a
// folder.

#include "platform/FileWalkerInternal.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"

namespace quillar::FileWalker {

namespace {

// The flag lets runHook skip the mutex when no hook is set. It is stored under the mutex together
// with the function, so a reader that sees it locks and then checks the copied function for
// emptiness.
std::atomic<bool> g_hasHook{false};
std::mutex g_hookMutex;
std::function<void(const QString&)> g_hook;

std::atomic<bool> g_hasRefusal{false};
std::mutex g_refusalMutex;
std::function<int(const QString&)> g_refusal;

} // namespace

namespace detail {

// Adds a slash only when root lacks one, so root "/" and relative "b/c" give "/b/c", and root "/a"
// gives "/a/b/c".
QString joinPath(const QString& root, std::string_view relative)
{
    QString path = root;
    if (!path.endsWith(u'/'))
        path += u'/';
    path += QFile::decodeName(QByteArray(relative.data(), qsizetype(relative.size())));
    return path;
}

void runHook(const QString& root, std::string_view relative)
{
    if (!g_hasHook.load(std::memory_order_acquire))
        return;
    // The function is copied under the lock and called outside it, so a hook that clears or
    // replaces itself does not deadlock on g_hookMutex.
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(joinPath(root, relative));
}

void noteLeftOut(const QList<Mounts::Point>& leftOut)
{
    for (const Mounts::Point& point : leftOut) {
        // Only disks that may not answer are named; local mounts a measure kept off are left
        // unreported.
        if (point.mayWait)
            LeftOutDisks::note(point);
    }
}

void noteUnreadable(LeftOutDisks* list, const QString& root, std::string_view relative, int error, bool listing)
{
    // Gone, or a file now where a folder was listed: nothing is there to look into.
    if (!list || error == ENOENT || error == ENOTDIR)
        return;
    // An empty relative part names the starting folder itself.
    const QString path = relative.empty() ? root : joinPath(root, relative);
    list->add(LeftOutPlace{PathUtil::abbreviate(SystemRoot::logical(path)), LeftOutDisks::whyUnreadable(error, listing),
                           {}});
}

std::string_view folderOf(std::string_view relative)
{
    // "a/b/c" gives "a/b"; "c", having no slash, gives the empty view.
    const size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

int refusalForTesting(const QString& path)
{
    if (!g_hasRefusal.load(std::memory_order_acquire))
        return 0;
    std::function<int(const QString&)> refusal;
    {
        std::lock_guard lock(g_refusalMutex);
        refusal = g_refusal;
    }
    return refusal ? refusal(path) : 0;
}

DIR* openFolderBelow(int folderFd, const char* name, const QString& root, std::string_view relative, int* error)
{
    runHook(root, relative);
    // Checking the flag first means the full path is only built while a test refusal is set.
    if (g_hasRefusal.load(std::memory_order_acquire)) {
        if (const int refused = refusalForTesting(joinPath(root, relative))) {
            *error = refused;
            return nullptr;
        }
    }
    return openFolderAt(folderFd, name, error);
}

DIR* openFolderAt(int folderFd, const char* name, int* error)
{
    // O_NOFOLLOW in kOpenFolderFlags makes a name that was swapped for a link fail here instead of
    // being entered.
    const int fd = ::openat(folderFd, name, kOpenFolderFlags);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    // Only on success does the stream own fd, so the fd is closed here when fdopendir fails.
    if (!dir) {
        *error = errno;
        ::close(fd);
    }
    return dir;
}

DIR* openRoot(const QString& path, std::optional<EntryType>* rootType, struct stat* st, int* error,
              QList<Mounts::Point>* leftOut)
{
    // A relative path is the current folder's, as the kernel would read it.
    const QString absolute = path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
    const LocalLinks::Reach reach = LocalLinks::locate(absolute);
    // The root is, or lies below, a disk that may not answer: it is reported and never touched.
    if (reach.farDisk) {
        leftOut->append(*reach.farDisk);
        *error = EREMOTE;
        return nullptr;
    }
    if (!reach.reached()) {
        *error = reach.error ? reach.error : EREMOTE;
        return nullptr;
    }
    *st = reach.status;
    *rootType = typeOfMode(st->st_mode);
    // For a root that is not a folder, *error stays as it was; callers tell this case apart by
    // rootType.
    if (*rootType != EntryType::Directory)
        return nullptr;
    if (const int refused = refusalForTesting(path)) {
        *error = refused;
        return nullptr;
    }
    // The root is opened by the path locate resolved, and the before-open hook is not run for it.
    return openFolderAt(AT_FDCWD, reach.path.constData(), error);
}

} // namespace detail

void setFolderRefusalForTesting(std::function<int(const QString& path)> refusal)
{
    std::lock_guard lock(g_refusalMutex);
    g_hasRefusal.store(static_cast<bool>(refusal), std::memory_order_release);
    g_refusal = std::move(refusal);
}

void setBeforeOpenFolderHookForTesting(std::function<void(const QString& path)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hasHook.store(static_cast<bool>(hook), std::memory_order_release);
    g_hook = std::move(hook);
}

} // namespace quillar::FileWalker
