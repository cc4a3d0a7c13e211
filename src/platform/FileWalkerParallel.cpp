// The walks shared among the threads of the process's walk pool: the parallel measure and the
// ordered parallel collection. A folder is the unit of work; a task stack keeps the threads near the
// front of the walk order, and the collection puts what each thread kept back into walk order.

#include "platform/FileWalkerParallel.h"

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
#include <utility>
#include <vector>

#include <dirent.h>

#include "platform/FileWalkerInternal.h"
#include "platform/WalkPool.h"

namespace quillar::FileWalker {

using namespace detail;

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
    RootFolder(const QString& path, DIR* dir, MountFence::Off off)
        : m_path(path), m_fence(MountFence::below(::dirfd(dir), off)), m_dir(dir)
    {}
    ~RootFolder()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    RootFolder(const RootFolder&) = delete;
    RootFolder& operator=(const RootFolder&) = delete;

    const QString& path() const { return m_path; }
    // The mount points the walk keeps out of; shared read-only by its threads.
    const MountFence& fence() const { return m_fence; }

    // The folder of a task: the root's stream when parent is null, else the folder named by the last
    // component of `relative` inside the parent. Nothing (with errno in *error) when it cannot be opened.
    DIR* open(const std::shared_ptr<OpenFolder>& parent, const std::string& relative, int* error)
    {
        if (!parent) {
            std::lock_guard lock(m_mutex);
            return std::exchange(m_dir, nullptr);
        }
        const std::string name = relative.substr(relative.rfind('/') + 1);
        return openFolderBelow(::dirfd(parent->dir), name.c_str(), m_path, relative, error);
    }

private:
    const QString& m_path;
    const MountFence m_fence;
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
        : m_root(root, rootDir, MountFence::Off::All), m_cancel(cancel), m_threads(threads)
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
        m_total.leftOut += local.leftOut;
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
            noteUnreadable(m_unreadable, m_root.path(), task.relative, error, false);
            ++local.unreadable;
            return true;
        }
        auto folder = std::make_shared<OpenFolder>(dir);
        const int fd = ::dirfd(dir);
        const MountFence::Names* fenced = m_root.fence().namesIn(task.relative);
        for (;;) {
            errno = 0;
            const dirent* de = ::readdir(dir);
            if (!de) {
                if (const int listError = errno; listError != 0) {
                    noteUnreadable(m_unreadable, m_root.path(), task.relative, listError, true);
                    ++local.unreadable;
                }
                return true;
            }
            if (isDotOrDotDot(de->d_name))
                continue;
            if ((++polls & kParallelCancelPollMask) == 0 && stopRequested())
                return false;
            if (const Mounts::Point* point = MountFence::find(fenced, de->d_name)) {
                local.leftOut.append(*point);
                continue;
            }
            ++local.entries;
            std::optional<EntryType> type = typeOfDirent(de->d_type);
            struct stat st {};
            bool haveStat = false;
            if (!type || *type == EntryType::RegularFile) {
                if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    noteUnreadable(m_unreadable, m_root.path(), task.relative, errno, true);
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
    // The analysis's list of places left out, taken on the thread that started the walk.
    LeftOutDisks* const m_unreadable = LeftOutDisks::current();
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
    DIR* dir = openRoot(path, &m.rootType, &st, &error, &m.leftOut);
    if (!dir && !m.leftOut.isEmpty()) {
        noteLeftOut(m.leftOut);
        return m;
    }
    if (!dir)
        return measure(path, cancel); // not a folder, or unreadable: nothing to share
    if (cancel && cancel()) {
        ::closedir(dir);
        m.cancelled = true;
        return m;
    }
    ParallelMeasure job(path, dir, threads, cancel);
    WalkPool::shared().run(job);
    m = job.result();
    noteLeftOut(m.leftOut);
    return m;
}

Measurement measureParallel(const QString& path, const CancelCheck& cancel)
{
    return measureParallel(path, WalkPool::kMaxThreads, cancel);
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
        : m_root(root, rootDir, MountFence::Off::MayWait), m_pick(pick), m_options(options), m_threads(threads)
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
        QList<Mounts::Point> leftOut;
        std::unique_lock lock(m_mutex);
        CollectTask task;
        while (m_stack.take(lock, &task)) {
            lock.unlock();
            segments.clear();
            const bool cancelled = !listFolder(task, segments, folder, polls, errors, leftOut);
            lock.lock();
            if (cancelled) {
                // A folder cut short because the limit was reached is no cancellation: the entries
                // before it in walk order are all known.
                if (!m_limitReached)
                    m_cancelled = true;
                m_stopRequested.store(true, std::memory_order_relaxed);
                m_stack.stop();
            } else if (!m_stack.stopped()) {
                install(task, segments, folder, found);
                if (m_options.limit > 0 && m_keptTotal >= m_options.limit && ++m_sinceCheck >= kChecksEvery) {
                    m_sinceCheck = 0;
                    if (prefixReachesLimit()) {
                        m_limitReached = true;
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
        m_leftOut += leftOut;
    }

    Collection result()
    {
        Collection c;
        c.rootType = EntryType::Directory;
        c.cancelled = m_cancelled;
        c.errors = m_errors;
        c.leftOut = m_leftOut;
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
                    qint64& polls, qint64& errors, QList<Mounts::Point>& leftOut)
    {
        const qint64 interval = std::max<qint64>(m_options.cancelInterval, 1);
        if (m_stopRequested.load(std::memory_order_relaxed))
            return false;
        int error = 0;
        DIR* dir = m_root.open(task.parent, task.relative, &error);
        if (!dir) {
            noteUnreadable(m_unreadable, m_root.path(), task.relative, error, false);
            ++errors;
            return true;
        }
        folder = std::make_shared<OpenFolder>(dir);
        const int fd = ::dirfd(dir);
        const MountFence::Names* fenced = m_root.fence().namesIn(task.relative);
        std::string relative;
        segments.emplace_back();
        for (;;) {
            errno = 0;
            const dirent* de = ::readdir(dir);
            if (!de) {
                if (const int listError = errno; listError != 0) {
                    noteUnreadable(m_unreadable, m_root.path(), task.relative, listError, true);
                    ++errors;
                }
                return true;
            }
            if (isDotOrDotDot(de->d_name))
                continue;
            if (++polls % interval == 0 &&
                (m_stopRequested.load(std::memory_order_relaxed) || (m_options.cancel && m_options.cancel())))
                return false;
            if (const Mounts::Point* point = MountFence::find(fenced, de->d_name)) {
                leftOut.append(*point);
                continue;
            }
            relative = task.relative;
            if (!relative.empty())
                relative.push_back('/');
            relative.append(de->d_name);
            std::optional<EntryType> type = typeOfDirent(de->d_type);
            struct stat st {};
            const struct stat* known = nullptr;
            if (!type) {
                if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    noteUnreadable(m_unreadable, m_root.path(), task.relative, errno, true);
                    ++errors;
                    continue;
                }
                type = typeOfMode(st.st_mode);
                known = &st;
            }
            const Entry entry = EntryAccess::make(QByteArrayView(de->d_name, qsizetype(std::strlen(de->d_name))),
                                                  QByteArrayView(relative.data(), qsizetype(relative.size())),
                                                  &m_root.path(), task.depth, *type, fd, known, &m_root.fence());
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
    // The analysis's list of places left out, taken on the thread that started the walk.
    LeftOutDisks* const m_unreadable = LeftOutDisks::current();
    TaskStack<CollectTask> m_stack;
    CollectNode m_tree;
    qsizetype m_keptTotal = 0;
    int m_sinceCheck = 0;
    qint64 m_errors = 0;
    QList<Mounts::Point> m_leftOut; // under m_mutex
    bool m_cancelled = false;
    bool m_limitReached = false; // under m_mutex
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
    c.leftOut = result.leftOut;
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
    DIR* dir = openRoot(root, &c.rootType, &st, &error, &c.leftOut);
    if (!dir) {
        if (!c.leftOut.isEmpty()) {
            noteLeftOut(c.leftOut);
            return c;
        }
        if (!c.rootType || *c.rootType == EntryType::Directory) {
            noteUnreadable(LeftOutDisks::current(), root, {}, error, false);
            ++c.errors;
        }
        return c;
    }
    ParallelCollect job(root, dir, pick, options, threads);
    WalkPool::shared().run(job);
    c = job.result();
    noteLeftOut(c.leftOut);
    return c;
}

} // namespace quillar::FileWalker
