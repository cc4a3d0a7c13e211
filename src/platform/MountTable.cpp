#include "platform/MountTable.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QFile>

namespace quillar::Mounts {

namespace {

std::atomic<quint64> g_reads{0};

// mountinfo writes a space, tab, newline and backslash in a path as "\ooo" (octal).
QByteArray unescaped(QByteArrayView field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out.append(char((a - '0') * 64 + (b - '0') * 8 + (d - '0')));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

// The path without the slashes that end it ("/" stays); nothing for a relative path.
std::optional<QByteArrayView> normalized(QByteArrayView path)
{
    if (!path.startsWith('/'))
        return std::nullopt;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// Calls visit with "/" and every folder on the way down to the path, the path itself last.
template <typename Visit> void forEachAtOrAbove(QByteArrayView path, Visit&& visit)
{
    visit(QByteArrayView("/"));
    for (qsizetype i = 1; i < path.size(); ++i) {
        if (path[i] == '/')
            visit(path.first(i));
    }
    if (path.size() > 1)
        visit(path);
}

} // namespace

struct Table::Scope::State {
    std::once_flag once;
    std::shared_ptr<const Table> table;
};

namespace {
thread_local std::shared_ptr<Table::Scope::State> t_scan;
}

Table::Table(QByteArrayView text)
{
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the mount point is the fifth
    // field, the type follows the lone "-" that ends the optional fields.
    for (const QByteArray& line : QByteArray::fromRawData(text.data(), text.size()).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 7)
            continue;
        qsizetype separator = -1;
        for (qsizetype i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                separator = i;
                break;
            }
        }
        if (separator < 0 || separator + 1 >= fields.size())
            continue;
        QByteArray point = unescaped(fields[4]);
        if (!point.startsWith('/'))
            continue;
        while (point.size() > 1 && point.endsWith('/'))
            point.chop(1);
        bool idOk = false;
        const int id = fields[0].toInt(&idOk);
        m_lines.push_back({idOk ? id : -1, std::move(point), fields[separator + 1]});
    }
    m_sorted.reserve(m_lines.size());
    for (int i = 0; i < int(m_lines.size()); ++i) {
        const Line& line = m_lines[size_t(i)];
        m_lastAt[line.point] = i;
        if (line.type == "autofs")
            m_automounts.insert(line.point);
        m_sorted.emplace_back(line.point, i);
    }
    std::sort(m_sorted.begin(), m_sorted.end());
}

std::shared_ptr<const Table> Table::read()
{
    ++g_reads;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::make_shared<const Table>();
    // A proc file reports no size: read it to its end.
    return std::make_shared<const Table>(file.readAll());
}

std::shared_ptr<const Table> Table::current()
{
    const std::shared_ptr<Scope::State> scan = t_scan;
    if (!scan)
        return read();
    std::call_once(scan->once, [&] { scan->table = read(); });
    return scan->table;
}

quint64 Table::readsForTesting()
{
    return g_reads.load();
}

bool Table::isAutomounted(QByteArrayView path) const
{
    if (m_automounts.empty())
        return false;
    bool found = false;
    forEachAtOrAbove(path,
                     [&](QByteArrayView folder) { found = found || m_automounts.count(folder.toByteArray()) != 0; });
    return found;
}

Point Table::pointOf(int index, bool mayWait) const
{
    const Line& line = m_lines[size_t(index)];
    return {QFile::decodeName(line.point), QString::fromUtf8(line.type), line.id, mayWait, line.point};
}

std::optional<Holder> Table::holderOf(QByteArrayView physicalPath) const
{
    const std::optional<QByteArrayView> path = normalized(physicalPath);
    if (!path)
        return std::nullopt;
    // The table lists mounts in the order they were made, and a mount hides whatever was mounted on its
    // folder or below it before: the last one on the path or above it is the one the path reaches.
    int last = -1;
    bool automounted = false;
    forEachAtOrAbove(*path, [&](QByteArrayView folder) {
        const QByteArray key = folder.toByteArray();
        if (const auto it = m_lastAt.find(key); it != m_lastAt.end())
            last = std::max(last, it->second);
        automounted = automounted || m_automounts.count(key) != 0;
    });
    if (last < 0)
        return std::nullopt;
    const Line& line = m_lines[size_t(last)];
    return Holder{{QFile::decodeName(line.point), QString::fromUtf8(line.type)}, line.point, line.id, automounted};
}

std::optional<Point> Table::farDiskOf(QByteArrayView physicalPath) const
{
    const std::optional<Holder> holder = holderOf(physicalPath);
    if (!holder || !holder->mayWait())
        return std::nullopt;
    return Point{holder->mount.mountPoint, holder->mount.type, holder->id, true, holder->path};
}

QList<Point> Table::pointsBelow(QByteArrayView physicalFolder) const
{
    const std::optional<QByteArrayView> folder = normalized(physicalFolder);
    if (!folder)
        return {};
    const QByteArray prefix = *folder == "/" ? QByteArray("/") : folder->toByteArray() + '/';
    std::vector<int> found;
    for (auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), std::pair(prefix, -1));
         it != m_sorted.end() && it->first.startsWith(prefix); ++it) {
        if (it->first != *folder)
            found.push_back(it->second);
    }
    std::sort(found.begin(), found.end());
    QList<Point> points;
    points.reserve(qsizetype(found.size()));
    for (const int index : found) {
        // An automount above the folder, or below it over this point, puts the point out of reach too.
        const Line& line = m_lines[size_t(index)];
        points.append(pointOf(index, isRemoteFileSystem(line.type) || isAutomounted(line.point)));
    }
    return points;
}

QList<Mount> Table::localDisks() const
{
    QList<Mount> mounts;
    for (const Line& line : m_lines) {
        // Looking at the top of an automount, or of anything mounted below one, would mount it (and wake
        // its server) or keep it from expiring.
        if (isPseudoFileSystem(line.type) || isRemoteFileSystem(line.type) || isAutomounted(line.point))
            continue;
        mounts.append({QFile::decodeName(line.point), QString::fromUtf8(line.type)});
    }
    return mounts;
}

Table::Scope::Scope() : m_previous(t_scan)
{
    if (!t_scan)
        t_scan = std::make_shared<State>();
}

Table::Scope::Scope(std::shared_ptr<State> scan) : m_previous(t_scan)
{
    t_scan = scan ? std::move(scan) : std::make_shared<State>();
}

Table::Scope::~Scope()
{
    t_scan = std::move(m_previous);
}

std::shared_ptr<Table::Scope::State> Table::Scope::shared()
{
    return t_scan;
}

} // namespace quillar::Mounts
