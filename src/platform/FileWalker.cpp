#include "platform/FileWalker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "platform/WalkPool.h"

namespace quillar::FileWalker {

namespace {

constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How many entries pass between two polls of the cancellation check (folders always poll).
constexpr unsigned kCancelPollMask = 255;

std::atomic<bool> g_hasHook{false};
std::mutex g_hookMutex;
std::function<void(const QString&)> g_hook;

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
    std::function<void(const QString&)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(joinPath(root, relative));
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The type the listing reports; nothing when the file system does not say (DT_UNKNOWN).
std::optional<EntryType> typeOfDirent(unsigned char type)
{
    switch (type) {
    case DT_DIR:
        return EntryType::Directory;
    case DT_REG:
        return EntryType::RegularFile;
    case DT_LNK:
        return EntryType::Symlink;
    case DT_UNKNOWN:
        return std::nullopt;
    default:
        return EntryType::Other;
    }
}

qint64 allocatedBytes(const struct stat& st)
{
    return qint64(st.st_blocks) * 512;
}

// Opens the folder `name` of folderFd without following a link; a DIR stream that owns the fd.
DIR* openFolderAt(int folderFd, const char* name, int* error)
{
    const int fd = ::openat(folderFd, name, kOpenFolderFlags);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        *error = errno;
        ::close(fd);
    }
    return dir;
}

// The files with more than one name seen so far in one measurement: such a file occupies its blocks
// once, however many of its names lie below the measured folder.
class HardLinks {
public:
    // True when the blocks of this file have not been counted yet.
    bool firstSighting(const struct stat& st)
    {
        if (st.st_nlink <= 1)
            return true;
        return m_seen.insert(Key{st.st_dev, st.st_ino}).second;
    }

private:
    struct Key {
        dev_t dev;
        ino_t ino;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return std::hash<ino_t>()(k.ino) ^ (std::hash<dev_t>()(k.dev) << 1); }
    };
    std::unordered_set<Key, KeyHash> m_seen;
};

struct Frame {
    DIR* dir;
    size_t relativeLength; // length of the relative path prefix of this folder's entries
    int depth;             // depth of this folder's entries
};

// The depth-first walk shared by measure() and walk(). onEntry(folderFd, name, type, knownStat,
// relative, depth) returns a Visit; onError(relative, errno) reports what could not be read.
template <typename OnEntry, typename OnError>
void walkFolder(DIR* rootDir, const QString& rootPath, const CancelCheck& cancel, int maxDepth, OnEntry&& onEntry,
                OnError&& onError, bool* stopped, bool* cancelled)
{
    std::vector<Frame> stack;
    stack.push_back({rootDir, 0, 1});
    std::string relative;
    unsigned counter = 0;

    while (!stack.empty()) {
        const Frame frame = stack.back();
        const int folderFd = ::dirfd(frame.dir);
        errno = 0;
        const dirent* de = ::readdir(frame.dir);
        if (!de) {
            if (errno != 0) {
                const std::string_view folder(relative.data(), frame.relativeLength ? frame.relativeLength - 1 : 0);
                onError(folder, errno);
            }
            ::closedir(frame.dir);
            stack.pop_back();
            continue;
        }
        if (isDotOrDotDot(de->d_name))
            continue;
        if ((++counter & kCancelPollMask) == 0 && cancel && cancel()) {
            *cancelled = true;
            break;
        }
        relative.resize(frame.relativeLength);
        relative.append(de->d_name);

        std::optional<EntryType> type = typeOfDirent(de->d_type);
        struct stat st {};
        const struct stat* known = nullptr;
        if (!type) {
            if (::fstatat(folderFd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                onError(std::string_view(relative), errno);
                continue;
            }
            type = typeOfMode(st.st_mode);
            known = &st;
        }

        const Visit visit = onEntry(folderFd, de->d_name, *type, known, std::string_view(relative), frame.depth);
        if (visit == Visit::Stop) {
            *stopped = true;
            break;
        }
        if (*type != EntryType::Directory || visit != Visit::Continue || (maxDepth > 0 && frame.depth >= maxDepth))
            continue;
        if (cancel && cancel()) {
            *cancelled = true;
            break;
        }
        runHook(rootPath, relative);
        int error = 0;
        DIR* child = openFolderAt(folderFd, de->d_name, &error);
        if (!child) {
            onError(std::string_view(relative), error);
            continue;
        }
        relative.push_back('/');
        stack.push_back({child, relative.size(), frame.depth + 1});
    }
    for (const Frame& frame : stack)
        ::closedir(frame.dir);
}

// lstat of the item, then its folder opened without following a link. Nothing when the item is
// not a folder or cannot be opened (rootType tells which).
DIR* openRoot(const QString& path, std::optional<EntryType>* rootType, struct stat* st, int* error)
{
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), st) != 0) {
        *error = errno;
        return nullptr;
    }
    *rootType = typeOfMode(st->st_mode);
    if (*rootType != EntryType::Directory)
        return nullptr;
    return openFolderAt(AT_FDCWD, native.constData(), error);
}

} // namespace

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
    DIR* dir = openRoot(path, &m.rootType, &st, &error);
    if (!m.rootType)
        return m;
    if (*m.rootType == EntryType::Symlink)
        return m;
    if (*m.rootType != EntryType::Directory) {
        m.bytes = allocatedBytes(st);
        m.files = *m.rootType == EntryType::RegularFile ? 1 : 0;
        return m;
    }
    if (!dir) {
        ++m.unreadable;
        return m;
    }
    if (cancel && cancel()) {
        ::closedir(dir);
        m.cancelled = true;
        return m;
    }
    bool stopped = false;
    HardLinks hardLinks;
    walkFolder(
        dir, path, cancel, 0,
        [&m, &hardLinks](int folderFd, const char* name, EntryType type, const struct stat* known, std::string_view,
                         int) {
            ++m.entries;
            if (type != EntryType::RegularFile)
                return Visit::Continue;
            struct stat fileStat {};
            if (!known) {
                if (::fstatat(folderFd, name, &fileStat, AT_SYMLINK_NOFOLLOW) != 0) {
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
    return m;
}

// ---- parallel measure ----

namespace {

// Entries a worker of a parallel walk lists between two looks at the cancellation check, so that a
// stop request ends a walk within a few hundred entries however many threads take part.
constexpr unsigned kParallelCancelPollMask = 31;

// An open folder shared by the tasks of its sub-folders; closed when the last of them is done.
struct OpenFolder {
    explicit OpenFolder(DIR* d) : dir(d) {}
    ~OpenFolder() { ::closedir(dir); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    DIR* dir;
};

// The root of a parallel walk, open before the walk starts and handed to the first task; the
// folder of any other task is opened inside its parent's open folder.
class RootFolder {
public:
    RootFolder(const QString& path, DIR* dir) : m_path(path), m_dir(dir) {}
    ~RootFolder()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    RootFolder(const RootFolder&) = delete;
    RootFolder& operator=(const RootFolder&) = delete;

    const QString& path() const { return m_path; }

    // The folder of a task: the root's stream when parent is null, else the folder named by the last
    // component of `relative` inside the parent. Nothing (with errno in *error) when it cannot be opened.
    DIR* open(const std::shared_ptr<OpenFolder>& parent, const std::string& relative, int* error)
    {
        if (!parent) {
            std::lock_guard lock(m_mutex);
            return std::exchange(m_dir, nullptr);
        }
        runHook(m_path, relative);
        const std::string name = relative.substr(relative.rfind('/') + 1);
        return openFolderAt(::dirfd(parent->dir), name.c_str(), error);
    }

private:
    const QString& m_path;
    std::mutex m_mutex;
    DIR* m_dir;
};

// The folders waiting to be listed, shared by the threads of one parallel walk: a stack, so that
// the threads stay near the front of the walk order and few parent folders are open at once.
template <typename Task> class TaskStack {
public:
    // Takes the next task; false when the walk is over for this thread (nothing left, or stopped).
    bool take(std::unique_lock<std::mutex>& lock, Task* task)
    {
        m_wake.wait(lock, [this] { return !m_tasks.empty() || m_busy == 0 || m_stop; });
        if (m_stop || m_tasks.empty())
            return false;
        *task = std::move(m_tasks.back());
        m_tasks.pop_back();
        ++m_busy;
        return true;
    }
    // Ends a task, pushing the folders it found (in listing order; the first is taken next).
    // Returns how many tasks wait now.
    size_t finish(std::vector<Task>& found)
    {
        --m_busy;
        if (!m_stop) {
            for (auto it = found.rbegin(); it != found.rend(); ++it)
                m_tasks.push_back(std::move(*it));
        }
        found.clear();
        if (m_stop || (m_tasks.empty() && m_busy == 0) || m_tasks.size() > 1)
            m_wake.notify_all();
        else if (!m_tasks.empty())
            m_wake.notify_one();
        return m_tasks.size();
    }
    // Adds the first folder, before any thread takes part.
    void push(Task task) { m_tasks.push_back(std::move(task)); }
    void stop()
    {
        m_stop = true;
        m_tasks.clear();
        m_wake.notify_all();
    }
    bool stopped() const { return m_stop; }

private:
    std::condition_variable m_wake;
    std::vector<Task> m_tasks;
    int m_busy = 0;
    bool m_stop = false;
};

struct MeasureTask {
    std::shared_ptr<OpenFolder> parent; // null for the root
    std::string relative;               // path below the root; empty for the root
};

class ParallelMeasure final : public WalkPool::Job {
public:
    ParallelMeasure(const QString& root, DIR* rootDir, int threads, const CancelCheck& cancel)
        : m_root(root, rootDir), m_cancel(cancel), m_threads(threads)
    {
        m_stack.push({nullptr, {}});
    }
    ParallelMeasure(const ParallelMeasure&) = delete;
    ParallelMeasure& operator=(const ParallelMeasure&) = delete;

    void join() override
    {
        Measurement local;
        std::vector<MeasureTask> found;
        unsigned polls = 0;
        std::unique_lock lock(m_mutex);
        MeasureTask task;
        while (m_stack.take(lock, &task)) {
            lock.unlock();
            const bool cancelled = !measureFolder(task, local, found, polls);
            task = {};
            lock.lock();
            if (cancelled) {
                m_cancelled = true;
                m_stopRequested.store(true, std::memory_order_relaxed);
                m_stack.stop();
            }
            const size_t waiting = m_stack.finish(found);
            if (waiting > 1) {
                lock.unlock();
                askForHelpers(int(std::min<size_t>(waiting, size_t(m_threads - 1))));
                lock.lock();
            }
        }
        m_total.bytes += local.bytes;
        m_total.files += local.files;
        m_total.entries += local.entries;
        m_total.unreadable += local.unreadable;
    }

    Measurement result() const
    {
        Measurement m = m_total;
        m.cancelled = m_cancelled;
        m.rootType = EntryType::Directory;
        return m;
    }

private:
    // Lists one folder into local sums; false when the walk was cancelled meanwhile.
    bool measureFolder(const MeasureTask& task, Measurement& local, std::vector<MeasureTask>& found, unsigned& polls)
    {
        if (stopRequested())
            return false;
        int error = 0;
        DIR* dir = m_root.open(task.parent, task.relative, &error);
        if (!dir) {
            ++local.unreadable;
            return true;
        }
        auto folder = std::make_shared<OpenFolder>(dir);
        const int fd = ::dirfd(dir);
        for (;;) {
            errno = 0;
            const dirent* de = ::readdir(dir);
            if (!de) {
                if (errno != 0)
                    ++local.unreadable;
                return true;
            }
            if (isDotOrDotDot(de->d_name))
                continue;
            if ((++polls & kParallelCancelPollMask) == 0 && stopRequested())
                return false;
            ++local.entries;
            std::optional<EntryType> type = typeOfDirent(de->d_type);
            struct stat st {};
            bool haveStat = false;
            if (!type || *type == EntryType::RegularFile) {
                if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    ++local.unreadable;
                    continue;
                }
                type = typeOfMode(st.st_mode);
                haveStat = true;
            }
            if (*type == EntryType::RegularFile && haveStat) {
                if (firstSighting(st))
                    local.bytes += allocatedBytes(st);
                ++local.files;
            } else if (*type == EntryType::Directory) {
                std::string relative =
                    task.relative.empty() ? std::string(de->d_name) : task.relative + '/' + de->d_name;
                found.push_back({folder, std::move(relative)});
            }
        }
    }

    bool stopRequested()
    {
        if (m_stopRequested.load(std::memory_order_relaxed))
            return true;
        if (m_cancel && m_cancel()) {
            m_stopRequested.store(true, std::memory_order_relaxed);
            return true;
        }
        return false;
    }

    bool firstSighting(const struct stat& st)
    {
        if (st.st_nlink <= 1)
            return true;
        std::lock_guard lock(m_hardLinksMutex);
        return m_hardLinks.firstSighting(st);
    }

    RootFolder m_root;
    const CancelCheck& m_cancel;
    const int m_threads;
    std::mutex m_hardLinksMutex;
    HardLinks m_hardLinks;
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_mutex;
    TaskStack<MeasureTask> m_stack;
    bool m_cancelled = false;
    Measurement m_total; // summed under m_mutex
};

} // namespace

Measurement measureParallel(const QString& path, int threads, const CancelCheck& cancel)
{
    threads = std::min(threads, WalkPool::shared().budget());
    if (threads <= 1)
        return measure(path, cancel);
    Measurement m;
    struct stat st {};
    int error = 0;
    DIR* dir = openRoot(path, &m.rootType, &st, &error);
    if (!dir)
        return measure(path, cancel); // not a folder, or unreadable: nothing to share
    if (cancel && cancel()) {
        ::closedir(dir);
        m.cancelled = true;
        return m;
    }
    ParallelMeasure job(path, dir, threads, cancel);
    WalkPool::shared().run(job);
    return job.result();
}

Measurement measureParallel(const QString& path, const CancelCheck& cancel)
{
    return measureParallel(path, WalkPool::kMaxThreads, cancel);
}

// ---- walk ----

struct EntryAccess {
    static Entry make(QByteArrayView name, QByteArrayView relative, const QString* root, int depth, EntryType type,
                      int folderFd, const struct stat* known)
    {
        Entry e;
        e.m_name = name;
        e.m_relative = relative;
        e.m_root = root;
        e.m_depth = depth;
        e.m_type = type;
        e.m_folderFd = folderFd;
        if (known) {
            e.m_statTried = true;
            e.m_statOk = true;
            e.m_stat = *known;
        }
        return e;
    }
};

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
    if (!m_statTried) {
        m_statTried = true;
        // m_name views the listing's NUL-terminated d_name.
        m_statOk = ::fstatat(m_folderFd, m_name.data(), &m_stat, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return m_statOk ? &m_stat : nullptr;
}

WalkResult walk(const QString& root, const std::function<Visit(const Entry&)>& visit, const WalkOptions& options)
{
    WalkResult result;
    struct stat st {};
    int error = 0;
    DIR* dir = openRoot(root, &result.rootType, &st, &error);
    if (!dir) {
        if (!result.rootType || *result.rootType == EntryType::Directory) {
            ++result.errors;
            if (options.onError)
                options.onError(root, error);
        }
        return result;
    }
    if (options.cancel && options.cancel()) {
        ::closedir(dir);
        result.cancelled = true;
        return result;
    }
    walkFolder(
        dir, root, options.cancel, options.maxDepth,
        [&](int folderFd, const char* name, EntryType type, const struct stat* known, std::string_view relative,
            int depth) {
            const Entry entry = EntryAccess::make(QByteArrayView(name, qsizetype(std::strlen(name))),
                                                  QByteArrayView(relative.data(), qsizetype(relative.size())), &root,
                                                  depth, type, folderFd, known);
            return visit(entry);
        },
        [&](std::string_view relative, int err) {
            ++result.errors;
            if (options.onError)
                options.onError(joinPath(root, relative), err);
        },
        &result.stopped, &result.cancelled);
    return result;
}

// ---- ordered parallel collection ----

namespace {

// One folder of a parallel collection. Its listing becomes segments in listing order: the entries
// kept, then the sub-folder that followed them. A sub-folder whose whole tree is done is folded into
// its segment, so only folders still in progress take room.
struct CollectNode;

struct Segment {
    std::vector<KeptEntry> kept;
    std::unique_ptr<CollectNode> child; // a sub-folder still in progress, met after `kept`
};

struct CollectNode {
    CollectNode* parent = nullptr;
    std::list<Segment>::iterator slot; // this folder's segment in its parent
    std::list<Segment> segments;
    bool listed = false;
    int pendingChildren = 0;
};

struct CollectTask {
    std::shared_ptr<OpenFolder> parent; // null for the root
    std::string relative;
    int depth = 1; // depth of the folder's entries
    CollectNode* node = nullptr;
};

// What one thread found in one folder, in listing order.
struct LocalSegment {
    std::vector<KeptEntry> kept;
    std::string childRelative; // empty when the segment ends without a sub-folder
};

class ParallelCollect final : public WalkPool::Job {
public:
    ParallelCollect(const QString& root, DIR* rootDir, const std::function<Pick(const Entry&)>& pick,
                    const CollectOptions& options, int threads)
        : m_root(root, rootDir), m_pick(pick), m_options(options), m_threads(threads)
    {
        m_stack.push({nullptr, {}, 1, &m_tree});
    }
    ParallelCollect(const ParallelCollect&) = delete;
    ParallelCollect& operator=(const ParallelCollect&) = delete;

    void join() override
    {
        std::vector<LocalSegment> segments;
        std::vector<CollectTask> found;
        std::shared_ptr<OpenFolder> folder;
        qint64 polls = 0;
        qint64 errors = 0;
        std::unique_lock lock(m_mutex);
        CollectTask task;
        while (m_stack.take(lock, &task)) {
            lock.unlock();
            segments.clear();
            const bool cancelled = !listFolder(task, segments, folder, polls, errors);
            lock.lock();
            if (cancelled) {
                m_cancelled = true;
                m_stopRequested.store(true, std::memory_order_relaxed);
                m_stack.stop();
            } else if (!m_stack.stopped()) {
                install(task, segments, folder, found);
                if (m_options.limit > 0 && m_keptTotal >= m_options.limit && ++m_sinceCheck >= kChecksEvery) {
                    m_sinceCheck = 0;
                    if (prefixReachesLimit()) {
                        m_stopRequested.store(true, std::memory_order_relaxed);
                        m_stack.stop();
                    }
                }
            }
            task = {};
            folder.reset();
            const size_t waiting = m_stack.finish(found);
            if (waiting > 1) {
                lock.unlock();
                askForHelpers(int(std::min<size_t>(waiting, size_t(m_threads - 1))));
                lock.lock();
            }
        }
        m_errors += errors;
    }

    Collection result()
    {
        Collection c;
        c.rootType = EntryType::Directory;
        c.cancelled = m_cancelled;
        c.errors = m_errors;
        flatten(c.kept);
        return c;
    }

private:
    // After this many folders once enough was kept, look whether the first kept entries in walk
    // order are all known.
    static constexpr int kChecksEvery = 8;

    // Lists one folder into segments; folder keeps it open for its sub-folders. False when the walk
    // was stopped meanwhile.
    bool listFolder(const CollectTask& task, std::vector<LocalSegment>& segments, std::shared_ptr<OpenFolder>& folder,
                    qint64& polls, qint64& errors)
    {
        const qint64 interval = std::max<qint64>(m_options.cancelInterval, 1);
        if (m_stopRequested.load(std::memory_order_relaxed))
            return false;
        int error = 0;
        DIR* dir = m_root.open(task.parent, task.relative, &error);
        if (!dir) {
            ++errors;
            return true;
        }
        folder = std::make_shared<OpenFolder>(dir);
        const int fd = ::dirfd(dir);
        std::string relative;
        segments.emplace_back();
        for (;;) {
            errno = 0;
            const dirent* de = ::readdir(dir);
            if (!de) {
                if (errno != 0)
                    ++errors;
                return true;
            }
            if (isDotOrDotDot(de->d_name))
                continue;
            if (++polls % interval == 0 &&
                (m_stopRequested.load(std::memory_order_relaxed) || (m_options.cancel && m_options.cancel())))
                return false;
            relative = task.relative;
            if (!relative.empty())
                relative.push_back('/');
            relative.append(de->d_name);
            std::optional<EntryType> type = typeOfDirent(de->d_type);
            struct stat st {};
            const struct stat* known = nullptr;
            if (!type) {
                if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    ++errors;
                    continue;
                }
                type = typeOfMode(st.st_mode);
                known = &st;
            }
            const Entry entry = EntryAccess::make(QByteArrayView(de->d_name, qsizetype(std::strlen(de->d_name))),
                                                  QByteArrayView(relative.data(), qsizetype(relative.size())),
                                                  &m_root.path(), task.depth, *type, fd, known);
            const Pick pick = m_pick(entry);
            if (pick == Pick::Keep) {
                const struct stat* status = entry.stat();
                segments.back().kept.push_back(
                    {entry.path(), entry.fileName(), status ? std::optional<struct stat>(*status) : std::nullopt});
            } else if (pick == Pick::Continue && *type == EntryType::Directory) {
                segments.back().childRelative = relative;
                segments.emplace_back();
            }
        }
    }

    // Puts a listed folder's segments in place and queues its sub-folders (under m_mutex).
    void install(const CollectTask& task, std::vector<LocalSegment>& segments,
                 const std::shared_ptr<OpenFolder>& folder, std::vector<CollectTask>& found)
    {
        CollectNode* node = task.node;
        node->listed = true;
        for (LocalSegment& local : segments) {
            m_keptTotal += qsizetype(local.kept.size());
            Segment& segment = node->segments.emplace_back();
            segment.kept = std::move(local.kept);
            if (local.childRelative.empty())
                continue;
            segment.child = std::make_unique<CollectNode>();
            segment.child->parent = node;
            segment.child->slot = std::prev(node->segments.end());
            ++node->pendingChildren;
            found.push_back({folder, std::move(local.childRelative), task.depth + 1, segment.child.get()});
        }
        if (node->pendingChildren == 0)
            complete(node);
    }

    // Folds finished folders into their parents, as far up as they are finished.
    void complete(CollectNode* node)
    {
        while (node != &m_tree) {
            std::vector<KeptEntry> flat;
            for (Segment& segment : node->segments)
                std::move(segment.kept.begin(), segment.kept.end(), std::back_inserter(flat));
            CollectNode* parent = node->parent;
            Segment& slot = *node->slot;
            std::move(flat.begin(), flat.end(), std::back_inserter(slot.kept));
            slot.child.reset(); // node is gone from here on
            if (--parent->pendingChildren > 0 || !parent->listed)
                return;
            node = parent;
        }
    }

    // Whether the first `limit` kept entries in walk order are all known: counts along the walk
    // until the first folder still in progress (every sub-folder left in the tree is one).
    bool prefixReachesLimit() const
    {
        qsizetype count = 0;
        const CollectNode* node = &m_tree;
        while (node && node->listed) {
            const CollectNode* next = nullptr;
            for (const Segment& segment : node->segments) {
                count += qsizetype(segment.kept.size());
                if (count >= m_options.limit)
                    return true;
                if (segment.child) {
                    next = segment.child.get();
                    break;
                }
            }
            node = next;
        }
        return false;
    }

    // Everything kept, in walk order, cut at the limit.
    void flatten(QList<KeptEntry>& out)
    {
        std::vector<std::pair<const CollectNode*, std::list<Segment>::const_iterator>> stack;
        stack.emplace_back(&m_tree, m_tree.segments.cbegin());
        while (!stack.empty()) {
            auto& [node, it] = stack.back();
            if (it == node->segments.cend()) {
                stack.pop_back();
                continue;
            }
            const Segment& segment = *it++;
            for (const KeptEntry& kept : segment.kept) {
                if (m_options.limit > 0 && out.size() >= m_options.limit)
                    return;
                out.append(kept);
            }
            if (segment.child && segment.child->listed)
                stack.emplace_back(segment.child.get(), segment.child->segments.cbegin());
        }
    }

    RootFolder m_root;
    const std::function<Pick(const Entry&)>& m_pick;
    const CollectOptions& m_options;
    const int m_threads;
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_mutex;
    TaskStack<CollectTask> m_stack;
    CollectNode m_tree;
    qsizetype m_keptTotal = 0;
    int m_sinceCheck = 0;
    qint64 m_errors = 0;
    bool m_cancelled = false;
};

// One thread: the plain walk, which meets the entries in walk order by itself.
Collection collectSequential(const QString& root, const std::function<Pick(const Entry&)>& pick,
                             const CollectOptions& options)
{
    Collection c;
    const qint64 interval = std::max<qint64>(options.cancelInterval, 1);
    qint64 seen = 0;
    WalkOptions walkOptions;
    walkOptions.onError = [&c](const QString&, int) { ++c.errors; };
    const WalkResult result = walk(
        root,
        [&](const Entry& entry) {
            if (++seen % interval == 0 && options.cancel && options.cancel()) {
                c.cancelled = true;
                return Visit::Stop;
            }
            const Pick p = pick(entry);
            if (p == Pick::Keep) {
                const struct stat* status = entry.stat();
                c.kept.append(
                    {entry.path(), entry.fileName(), status ? std::optional<struct stat>(*status) : std::nullopt});
                if (options.limit > 0 && c.kept.size() >= options.limit)
                    return Visit::Stop;
            }
            return p == Pick::Continue ? Visit::Continue : Visit::SkipChildren;
        },
        walkOptions);
    c.rootType = result.rootType;
    return c;
}

} // namespace

Collection collectParallel(const QString& root, const std::function<Pick(const Entry&)>& pick,
                           const CollectOptions& options)
{
    const int threads = std::min(options.threads, WalkPool::shared().budget());
    if (threads <= 1)
        return collectSequential(root, pick, options);
    Collection c;
    struct stat st {};
    int error = 0;
    DIR* dir = openRoot(root, &c.rootType, &st, &error);
    if (!dir) {
        if (!c.rootType || *c.rootType == EntryType::Directory)
            ++c.errors;
        return c;
    }
    ParallelCollect job(root, dir, pick, options, threads);
    WalkPool::shared().run(job);
    return job.result();
}

// ---- removal ----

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
};

class Remover {
public:
    Remover(const QString& displayPath, const CancelCheck& cancel, Removal& result)
        : m_display(displayPath), m_cancel(cancel), m_result(result)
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
                    } else if (m_lastPushFailed)
                        stack[parentIndex].failed = true;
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
            bool ok = !done.failed;
            if (ok && ::unlinkat(parentOfDone, done.name.c_str(), AT_REMOVEDIR) != 0) {
                if (errno != ENOENT) {
                    addError(stack.empty() ? std::string_view() : doneRelative, errno);
                    ok = false;
                }
            } else if (ok) {
                ++m_result.entries;
            }
            if (stack.empty())
                m_result.removed = ok;
            else if (!ok)
                stack.back().failed = true;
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
        if (::fstat(::dirfd(dir), &st) == 0) {
            frame.dev = st.st_dev;
            frame.ino = st.st_ino;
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

    const QString& m_display;
    const CancelCheck& m_cancel;
    Removal& m_result;
    bool m_lastPushFailed = false;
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
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            result.errors.append({displayPath, errno});
        return result;
    }
    result.rootType = typeOfMode(st.st_mode);
    Remover remover(displayPath, cancel, result);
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
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            result.errors.append({path, errno});
        return result;
    }
    result = removeTreeAt(parentFd, name, path, cancel);
    ::close(parentFd);
    return result;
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

void setBeforeOpenFolderHookForTesting(std::function<void(const QString& path)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hasHook.store(static_cast<bool>(hook), std::memory_order_release);
    g_hook = std::move(hook);
}

} // namespace quillar::FileWalker
