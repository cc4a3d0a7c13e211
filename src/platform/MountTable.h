#pragma once

// The mount table parsed once, with look-ups whose cost does not grow with the mounts made elsewhere on
// the machine, and the scan (an analysis, a report, a removal batch, the dashboard's scan) that reads it
// once for all its walks, probes and removals.

#include <memory>
#include <optional>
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

    // The machine's table as it is now; empty when it cannot be read.
    static std::shared_ptr<const Table> read();
    // The table of the scan open on this thread (read at its first use), else the machine's read now.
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

    // How many times the machine's table was read by this process (read()).
    static quint64 readsForTesting();

    // Opens a scan on this thread until the scope ends: every walk, probe and removal on the thread asks
    // the one table of the scan, read at the first question. A scope opened while one is open joins it.
    // Threads that work for the scan join it through shared().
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
    struct Line {
        int id = -1;
        QByteArray point;
        QByteArray type;
    };
    struct Hash {
        size_t operator()(const QByteArray& bytes) const { return qHash(bytes); }
    };

    bool isAutomounted(QByteArrayView path) const;
    Point pointOf(int line, bool mayWait) const;

    std::vector<Line> m_lines;
    // The last line made on each mount point, and the automount points.
    std::unordered_map<QByteArray, int, Hash> m_lastAt;
    std::unordered_set<QByteArray, Hash> m_automounts;
    // Every line by its mount point, sorted by bytes: the mounts below a folder are one range of it.
    std::vector<std::pair<QByteArray, int>> m_sorted;
};

} // namespace quillar::Mounts
