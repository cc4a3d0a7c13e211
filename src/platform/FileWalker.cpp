// The walk on one thread and its measure: one depth-first loop over open folders, shared by walk()
// and measure().

#include "platform/FileWalker.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>

#include <QFile>

#include "platform/FileWalkerInternal.h"

namespace quillar::FileWalker {

using namespace detail;

namespace {

// How many entries pass between two polls of the cancellation check (folders always poll).
constexpr unsigned kCancelPollMask = 255;

// One open folder on the walk's stack. Each turn reads one entry from the top frame, so a folder's
// listing goes on where it stopped once the subfolders above it are done.
struct Frame {
    // Closed by walkFolder when its listing ends, or at the end of walkFolder for frames still on
    // the stack after a stop or cancel.
    DIR* dir;
    size_t relativeLength;           // length of the relative path prefix of this folder's entries
    int depth;                       // depth of this folder's entries
    const MountFence::Names* fenced; // the mount points among its entries; null when none
};

// The depth-first walk shared by measure() and walk(). onEntry(folderFd, name, type, knownStat,
// relative, depth) returns a Visit; onError(relative, errno) reports what could not be read, and the folder
// it lies in is named to `unreadable` (may be null). An entry the fence names is neither looked at nor handed
// on: it goes to leftOut.
template <typename OnEntry, typename OnError>
void walkFolder(DIR* rootDir, const QString& rootPath, const MountFence& fence, QList<Mounts::Point>* leftOut,
                LeftOutDisks* unreadable, const CancelCheck& cancel, int maxDepth, OnEntry&& onEntry,
                OnError&& onError, bool* stopped, bool* cancelled)
{
    // The root frame has an empty prefix, depth 1 and the fence's names for the root itself.
    std::vector<Frame> stack;
    stack.push_back({rootDir, 0, 1, fence.namesIn({})});
    // One buffer is reused for every entry: it is cut back to the frame's prefix and the name is
    // appended. So each string_view handed to a callback holds only for that call.
    std::string relative;
    unsigned counter = 0;

    while (!stack.empty()) {
        const Frame frame = stack.back();
        const int folderFd = ::dirfd(frame.dir);
        // readdir gives null both at the end of a listing and on an error; only a nonzero errno
        // tells the two apart.
        errno = 0;
        const dirent* de = ::readdir(frame.dir);
        if (!de) {
            if (const int error = errno; error != 0) {
                // The prefix ends in a slash, so the folder's own path drops it: the prefix "a/b/"
                // (length 4) gives "a/b", and the root gives an empty path.
                const std::string_view folder(relative.data(), frame.relativeLength ? frame.relativeLength - 1 : 0);
                noteUnreadable(unreadable, rootPath, folder, error, true);
                onError(folder, error);
            }
            ::closedir(frame.dir);
            stack.pop_back();
            continue;
        }
        if (isDotOrDotDot(de->d_name))
            continue;
        // The counter counts entries, so with mask 255 the check runs on every 256th entry; each
        // descent into a folder polls again below.
        if ((++counter & kCancelPollMask) == 0 && cancel && cancel()) {
            *cancelled = true;
            break;
        }
        relative.resize(frame.relativeLength);
        relative.append(de->d_name);
        // A mount point the fence names is recorded and skipped: it is never stat'd, visited or
        // entered.
        if (const Mounts::Point* point = MountFence::find(frame.fenced, de->d_name)) {
            leftOut->append(*point);
            continue;
        }

        // When the listing gives no type, fstatat, which does not follow links, supplies it, and
        // the status is handed on so that the callback need not read it again.
        std::optional<EntryType> type = typeOfDirent(de->d_type);
        struct stat st {};
        const struct stat* known = nullptr;
        if (!type) {
            if (::fstatat(folderFd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                noteUnreadable(unreadable, rootPath, folderOf(relative), error, true);
                onError(std::string_view(relative), error);
                continue;
            }
            type = typeOfMode(st.st_mode);
            known = &st;
        }

        // known is null whenever the type came from the listing.
        const Visit visit = onEntry(folderFd, de->d_name, *type, known, std::string_view(relative), frame.depth);
        if (visit == Visit::Stop) {
            *stopped = true;
            break;
        }
        // Only folders the callback answers Continue to are entered, and maxDepth 0 means no
        // limit. With maxDepth 2, folders among the root's entries (depth 1) are entered, but
        // those among their entries (depth 2) are not.
        if (*type != EntryType::Directory || visit != Visit::Continue || (maxDepth > 0 && frame.depth >= maxDepth))
            continue;
        if (cancel && cancel()) {
            *cancelled = true;
            break;
        }
        int error = 0;
        // A folder that cannot be opened is reported and skipped, and the rest of its parent's
        // listing carries on.
        DIR* child = openFolderBelow(folderFd, de->d_name, rootPath, relative, &error);
        if (!child) {
            noteUnreadable(unreadable, rootPath, relative, error, false);
            onError(std::string_view(relative), error);
            continue;
        }
        // The child's fence names are looked up by its path before the trailing slash is added.
        const MountFence::Names* fenced = fence.namesIn(relative);
        relative.push_back('/');
        stack.push_back({child, relative.size(), frame.depth + 1, fenced});
    }
    // The root's DIR is among these frames whenever the loop broke off, so walkFolder closes
    // rootDir in every case.
    for (const Frame& frame : stack)
        ::closedir(frame.dir);
}

} // namespace

// A device, pipe or socket is Other.
EntryType typeOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryType::Directory;
    if (S_ISREG(mode))
        return EntryType::RegularFile;
    if (S_ISLNK(mode))
        return EntryType::Symlink;
    return EntryType::Other;
}

// ---- measure ----

Measurement measure(const QString& path, const CancelCheck& cancel)
{
    Measurement m;
    struct stat st {};
    int error = 0;
    LeftOutDisks* const unreadable = LeftOutDisks::current();
    DIR* dir = openRoot(path, &m.rootType, &st, &error, &m.leftOut);
    // The root could not be looked at; it counts as unreadable only when it was not left out as a
    // mount point.
    if (!m.rootType) {
        if (m.leftOut.isEmpty())
            noteUnreadable(unreadable, path, {}, error, false);
        noteLeftOut(m.leftOut);
        return m;
    }
    // A symbolic link at the root is not followed and counts nothing.
    if (*m.rootType == EntryType::Symlink)
        return m;
    // A root that is not a folder counts its allocated bytes, but counts as a file only when it is
    // a regular file.
    if (*m.rootType != EntryType::Directory) {
        m.bytes = allocatedBytes(st);
        m.files = *m.rootType == EntryType::RegularFile ? 1 : 0;
        return m;
    }
    if (!dir) {
        noteUnreadable(unreadable, path, {}, error, false);
        ++m.unreadable;
        return m;
    }
    if (cancel && cancel()) {
        ::closedir(dir);
        m.cancelled = true;
        return m;
    }
    bool stopped = false;
    // A file with several links adds its bytes once, at its first sighting, though every link adds
    // to files.
    HardLinks hardLinks;
    const MountFence fence = MountFence::below(::dirfd(dir), MountFence::Off::All);
    // maxDepth 0 measures the whole tree.
    walkFolder(
        dir, path, fence, &m.leftOut, unreadable, cancel, 0,
        [&m, &hardLinks, &path, unreadable](int folderFd, const char* name, EntryType type, const struct stat* known,
                                            std::string_view relative, int) {
            // Every visited entry counts, folders and links included; fenced mount points never
            // reach here.
            ++m.entries;
            if (type != EntryType::RegularFile)
                return Visit::Continue;
            struct stat fileStat {};
            if (!known) {
                if (::fstatat(folderFd, name, &fileStat, AT_SYMLINK_NOFOLLOW) != 0) {
                    noteUnreadable(unreadable, path, folderOf(relative), errno, true);
                    ++m.unreadable;
                    return Visit::Continue;
                }
                known = &fileStat;
            }
            // A file swapped for something else since the listing counts as what it is now.
            if (S_ISREG(known->st_mode)) {
                if (hardLinks.firstSighting(*known))
                    m.bytes += allocatedBytes(*known);
                ++m.files;
            }
            return Visit::Continue;
        },
        [&m](std::string_view, int) { ++m.unreadable; }, &stopped, &m.cancelled);
    noteLeftOut(m.leftOut);
    return m;
}

// ---- walk ----

QString Entry::fileName() const
{
    return QFile::decodeName(m_name.toByteArray());
}

QString Entry::relativePath() const
{
    return QFile::decodeName(m_relative.toByteArray());
}

QString Entry::path() const
{
    return joinPath(*m_root, std::string_view(m_relative.data(), size_t(m_relative.size())));
}

const struct stat* Entry::stat() const
{
    // The status is read once, on first use, and the result is remembered, a failure included. It
    // is read relative to the folder descriptor the walk had open when the entry was made.
    if (!m_statTried) {
        m_statTried = true;
        // m_name views the listing's NUL-terminated d_name.
        m_statOk = ::fstatat(m_folderFd, m_name.data(), &m_stat, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return m_statOk ? &m_stat : nullptr;
}

// Splits `below`, a path relative to this entry, into folder and name: below "x/y" under entry "a"
// looks up "y" among the fence's names in "a/x". Without a slash, the whole of `below` is looked
// up in "a".
bool Entry::isKeptOff(QByteArrayView below) const
{
    if (!m_fence || m_fence->isEmpty())
        return false;
    const qsizetype slash = below.lastIndexOf('/');
    std::string folder(m_relative.data(), size_t(m_relative.size()));
    if (slash >= 0) {
        folder.push_back('/');
        folder.append(below.data(), size_t(slash));
    }
    const std::string name(below.data() + slash + 1, size_t(below.size() - slash - 1));
    return MountFence::find(m_fence->namesIn(folder), name.c_str()) != nullptr;
}

WalkResult walk(const QString& root, const std::function<Visit(const Entry&)>& visit, const WalkOptions& options)
{
    WalkResult result;
    struct stat st {};
    int error = 0;
    LeftOutDisks* const unreadable = LeftOutDisks::current();
    DIR* dir = openRoot(root, &result.rootType, &st, &error, &result.leftOut);
    if (!dir) {
        // A root on a disk that may not answer is left out, as any such disk below it: no error.
        if (!result.leftOut.isEmpty()) {
            noteLeftOut(result.leftOut);
            return result;
        }
        // A root that is a file or a link yields nothing and no error; only an untyped or folder
        // root counts as an error.
        if (!result.rootType || *result.rootType == EntryType::Directory) {
            noteUnreadable(unreadable, root, {}, error, false);
            ++result.errors;
            if (options.onError)
                options.onError(root, error);
        }
        return result;
    }
    // A cancellation before the first read still closes the root folder.
    if (options.cancel && options.cancel()) {
        ::closedir(dir);
        result.cancelled = true;
        return result;
    }
    const MountFence fence = MountFence::below(::dirfd(dir), MountFence::Off::MayWait);
    walkFolder(
        dir, root, fence, &result.leftOut, unreadable, options.cancel, options.maxDepth,
        [&](int folderFd, const char* name, EntryType type, const struct stat* known, std::string_view relative,
            int depth) {
            // The Entry views the name, the relative path, the root and the fence without copying
            // them, so it holds only for the duration of visit.
            const Entry entry = EntryAccess::make(QByteArrayView(name, qsizetype(std::strlen(name))),
                                                  QByteArrayView(relative.data(), qsizetype(relative.size())), &root,
                                                  depth, type, folderFd, known, &fence);
            return visit(entry);
        },
        [&](std::string_view relative, int err) {
            // errors counts every report, whether or not onError is set.
            ++result.errors;
            if (options.onError)
                options.onError(joinPath(root, relative), err);
        },
        &result.stopped, &result.cancelled);
    noteLeftOut(result.leftOut);
    return result;
}

} // namespace quillar::FileWalker
