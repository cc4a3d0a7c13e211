#pragma once

// The mount table parsed once, with look-ups whose cost does not grow with the mounts made elsewhere on
// the machine; one table for the whole process, read again only when the kernel says the mounts changed;
// and the scan (an analysis, a report, a removal batch, the dashboard's scan) that keeps one table for all
// its walks, probes and removals.

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "platform/Mounts.h"

namespace quillar::Mounts {

// One mount table as /proc/self/mountinfo gives it. Paths are compared as the bytes the kernel gives,
// never through decoded text. Read-only once built: any thread may ask it.
class Table {
public:
    Table() = default;
    explicit Table(QByteArrayView mountInfo);

    // The machine's table as it is now, read afresh; empty when it cannot be read.
    static std::shared_ptr<const Table> read();
    // The table of the scan open on this thread (taken at its first use), else the process's table. The
    // process keeps one table and reads the machine's again only when the kernel reports that a mount was
    // made, moved or removed since it last read it, so scans that follow one another without a change
    // share one reading.
    static std::shared_ptr<const Table> current();

    bool isEmpty() const { return m_lines.empty(); }

    // The file system a physical path (absolute, no link, "." or "..") lies on: of the mounts made on it or
    // above it, the last. Nothing for a relative path or a table without its root.
    std::optional<Holder> holderOf(QByteArrayView physicalPath) const;
    // The disk that may not answer (network, FUSE, automount) that a physical path is, or lies below, as a
    // point a walk reports; nothing when the path lies on a local disk or the table does not tell.
    std::optional<Point> farDiskOf(QByteArrayView physicalPath) const;
    // The mounts made strictly below a physical folder, in the table's order.
    QList<Point> pointsBelow(QByteArrayView physicalFolder) const;
    // The local disks, as Mounts::list() gives them.
    QList<Mount> localDisks() const;

    // How many times this process read the machine's table (read(), and the process's table).
    static quint64 readsForTesting();

    // Opens a scan on this thread until the scope ends: every walk, probe and removal on the thread asks
    // the one table of the scan, the process's table at the first question, kept to the end of the scan
    // whatever is mounted meanwhile. A scope opened while one is open joins it. Threads that work for the
    // scan join it through shared().
    class Scope {
    public:
        struct State;
        Scope();
        explicit Scope(std::shared_ptr<State> scan);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // The scan open on this thread, for the threads that work for it; null when none is.
        static std::shared_ptr<State> shared();

    private:
        std::shared_ptr<State> m_previous;
    };

private:
    // A line's mount point (unescaped) and type, views of m_bytes.
    struct Line {
        int id = -1;
        std::string_view point;
        std::string_view type;
    };

    bool isAutomounted(std::string_view path) const;
    // The line of the mount a path lies on, and whether it is on or below an automount point.
    std::optional<std::pair<int, bool>> holderLine(QByteArrayView physicalPath) const;
    Point pointOf(int line, bool mayWait) const;

    // Every line's mount point and type, one after another: the lines and the indexes below look into it,
    // and a copy of the table shares it, never changed once built.
    QByteArray m_bytes;
    std::vector<Line> m_lines;
    // The last line made on each mount point, and the automount points.
    std::unordered_map<std::string_view, int> m_lastAt;
    std::unordered_set<std::string_view> m_automounts;
    // Every line by its mount point, sorted by bytes: the mounts below a folder are one range of it.
    std::vector<std::pair<std::string_view, int>> m_sorted;
};

} // namespace quillar::Mounts
