#include "platform/MountTable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace quillar::Mounts {

namespace {

std::atomic<quint64> g_reads{0};

constexpr char kMountInfo[] = "/proc/self/mountinfo";

// Appends a mountinfo field to out, unescaped: the kernel writes a space, tab, newline and backslash in a
// path as "\ooo" (octal).
void appendUnescaped(QByteArray& out, std::string_view field)
{
    if (field.find('\\') == std::string_view::npos) {
        out.append(field.data(), qsizetype(field.size()));
        return;
    }
    for (size_t i = 0; i < field.size(); ++i) {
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
}

std::string_view viewOf(QByteArrayView bytes)
{
    return {bytes.data(), size_t(bytes.size())};
}

// The path without the slashes that end it ("/" stays); nothing for a relative path.
std::optional<std::string_view> normalized(QByteArrayView bytes)
{
    std::string_view path = viewOf(bytes);
    if (!path.starts_with('/'))
        return std::nullopt;
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

// Calls visit with "/" and every folder on the way down to the path, the path itself last.
template <typename Visit> void forEachAtOrAbove(std::string_view path, Visit&& visit)
{
    visit(std::string_view("/"));
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/')
            visit(path.substr(0, i));
    }
    if (path.size() > 1)
        visit(path);
}

// The whole of a proc file from its start: it reports no size, so read until the end. Nothing on failure.
std::optional<QByteArray> readFromStart(int fd, qsizetype expected)
{
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return std::nullopt;
    QByteArray bytes;
    // Room for the whole table in one read where possible: the kernel then writes it in one go.
    bytes.resize(std::max<qsizetype>(64 * 1024, expected + expected / 4));
    qsizetype size = 0;
    for (;;) {
        if (size == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        size += n;
    }
    bytes.truncate(size);
    return bytes;
}

// The mount namespace this process is in; 0 when it cannot be told.
ino_t mountNamespace()
{
    struct stat st {};
    return ::stat("/proc/self/ns/mnt", &st) == 0 ? st.st_ino : 0;
}

// The process's table. An open mountinfo file tells, through poll, whether the mounts changed since the
// last look (POLLERR | POLLPRI): the table is read again only then. The file stays open, close-on-exec,
// for the life of the process.
class ProcessTable {
public:
    std::shared_ptr<const Table> get()
    {
        const std::lock_guard lock(m_mutex);
        // A forked child, or a process that went into another mount namespace, watches a file of its own:
        // the one open is its parent's, or the old namespace's.
        const pid_t pid = ::getpid();
        const ino_t ns = mountNamespace();
        if (m_fd >= 0 && (pid != m_pid || (ns != 0 && ns != m_namespace))) {
            ::close(m_fd);
            m_fd = -1;
            m_table.reset();
        }
        if (m_fd >= 0 && m_table && !changed())
            return m_table;
        if (m_fd < 0) {
            m_fd = ::open(kMountInfo, O_RDONLY | O_CLOEXEC);
            m_pid = pid;
            m_namespace = ns;
        }
        ++g_reads;
        const std::optional<QByteArray> text =
            m_fd >= 0 ? readFromStart(m_fd, m_table ? m_size : 0) : std::optional<QByteArray>();
        if (!text) {
            // Never kept: the next question tries again.
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            m_table.reset();
            return std::make_shared<const Table>();
        }
        m_size = text->size();
        m_table = std::make_shared<const Table>(*text);
        return m_table;
    }

private:
    // Whether the kernel reported a change since the last look; a poll that fails counts as one. The
    // report is taken by the poll, so the table is read after it: a change made while it is read is
    // reported again at the next look.
    bool changed() const
    {
        struct pollfd watch {
            m_fd, POLLPRI, 0
        };
        int ready = 0;
        do
            ready = ::poll(&watch, 1, 0);
        while (ready < 0 && errno == EINTR);
        return ready < 0 || (watch.revents & (POLLERR | POLLPRI)) != 0;
    }

    std::mutex m_mutex;
    int m_fd = -1;
    pid_t m_pid = 0;
    ino_t m_namespace = 0;
    qsizetype m_size = 0;
    std::shared_ptr<const Table> m_table;
};

ProcessTable& processTable()
{
    static ProcessTable* table = new ProcessTable; // never destroyed: threads may ask until the very end
    return *table;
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
    // field, the type follows the lone "-" that ends the optional fields. Fields are split at each space.
    // The lines' views into m_bytes are made once it is whole.
    m_bytes.reserve(text.size());
    struct Place {
        int id;
        qsizetype point, pointSize, type, typeSize;
    };
    std::vector<Place> places;
    const std::string_view all = viewOf(text);
    size_t lineStart = 0;
    while (lineStart < all.size()) {
        size_t lineEnd = all.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = all.size();
        const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        std::string_view idField, pointField, typeField;
        bool separated = false, typed = false;
        size_t fieldStart = 0;
        for (int field = 0; fieldStart <= line.size() && !typed; ++field) {
            size_t fieldEnd = line.find(' ', fieldStart);
            if (fieldEnd == std::string_view::npos)
                fieldEnd = line.size();
            const std::string_view value = line.substr(fieldStart, fieldEnd - fieldStart);
            fieldStart = fieldEnd + 1;
            if (field == 0)
                idField = value;
            else if (field == 4)
                pointField = value;
            else if (separated) {
                typeField = value;
                typed = true;
            } else if (field >= 6 && value == "-") {
                separated = true;
            }
        }
        if (!typed)
            continue;
        int id = -1;
        if (const auto [end, error] = std::from_chars(idField.data(), idField.data() + idField.size(), id);
            error != std::errc() || end != idField.data() + idField.size())
            id = -1;
        const qsizetype point = m_bytes.size();
        appendUnescaped(m_bytes, pointField);
        if (m_bytes.size() == point || m_bytes.at(point) != '/') {
            m_bytes.truncate(point);
            continue;
        }
        while (m_bytes.size() - point > 1 && m_bytes.endsWith('/'))
            m_bytes.chop(1);
        const qsizetype type = m_bytes.size();
        m_bytes.append(typeField.data(), qsizetype(typeField.size()));
        places.push_back({id, point, type - point, type, qsizetype(typeField.size())});
    }

    const char* bytes = m_bytes.constData();
    m_lines.reserve(places.size());
    m_sorted.reserve(places.size());
    m_lastAt.reserve(places.size());
    for (const Place& place : places) {
        const int index = int(m_lines.size());
        const Line& line = m_lines.emplace_back(Line{
            place.id, {bytes + place.point, size_t(place.pointSize)}, {bytes + place.type, size_t(place.typeSize)}});
        m_lastAt[line.point] = index;
        if (line.type == "autofs")
            m_automounts.insert(line.point);
        m_sorted.emplace_back(line.point, index);
    }
    std::sort(m_sorted.begin(), m_sorted.end());
}

std::shared_ptr<const Table> Table::read()
{
    ++g_reads;
    const int fd = ::open(kMountInfo, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::make_shared<const Table>();
    const std::optional<QByteArray> text = readFromStart(fd, 0);
    ::close(fd);
    return std::make_shared<const Table>(text ? QByteArrayView(*text) : QByteArrayView());
}

std::shared_ptr<const Table> Table::current()
{
    const std::shared_ptr<Scope::State> scan = t_scan;
    if (!scan)
        return processTable().get();
    std::call_once(scan->once, [&] { scan->table = processTable().get(); });
    return scan->table;
}

quint64 Table::readsForTesting()
{
    return g_reads.load();
}

bool Table::isAutomounted(std::string_view path) const
{
    if (m_automounts.empty())
        return false;
    bool found = false;
    forEachAtOrAbove(path, [&](std::string_view folder) { found = found || m_automounts.count(folder) != 0; });
    return found;
}

Point Table::pointOf(int index, bool mayWait) const
{
    const Line& line = m_lines[size_t(index)];
    const QByteArray point(line.point.data(), qsizetype(line.point.size()));
    return {QFile::decodeName(point), QString::fromUtf8(line.type.data(), qsizetype(line.type.size())), line.id,
            mayWait, point};
}

std::optional<std::pair<int, bool>> Table::holderLine(QByteArrayView physicalPath) const
{
    const std::optional<std::string_view> path = normalized(physicalPath);
    if (!path)
        return std::nullopt;
    // The table lists mounts in the order they were made, and a mount hides whatever was mounted on its
    // folder or below it before: the last one on the path or above it is the one the path reaches.
    int last = -1;
    bool automounted = false;
    forEachAtOrAbove(*path, [&](std::string_view folder) {
        if (const auto it = m_lastAt.find(folder); it != m_lastAt.end())
            last = std::max(last, it->second);
        automounted = automounted || (!m_automounts.empty() && m_automounts.count(folder) != 0);
    });
    if (last < 0)
        return std::nullopt;
    return std::pair(last, automounted);
}

std::optional<Holder> Table::holderOf(QByteArrayView physicalPath) const
{
    const std::optional<std::pair<int, bool>> found = holderLine(physicalPath);
    if (!found)
        return std::nullopt;
    const Line& line = m_lines[size_t(found->first)];
    const QByteArray point(line.point.data(), qsizetype(line.point.size()));
    return Holder{{QFile::decodeName(point), QString::fromUtf8(line.type.data(), qsizetype(line.type.size()))},
                  point,
                  line.id,
                  found->second};
}

std::optional<Point> Table::farDiskOf(QByteArrayView physicalPath) const
{
    // Most paths lie on a local disk: nothing is decoded for them.
    const std::optional<std::pair<int, bool>> found = holderLine(physicalPath);
    if (!found)
        return std::nullopt;
    const auto [index, automounted] = *found;
    const Line& line = m_lines[size_t(index)];
    if (!automounted && !isRemoteFileSystem(QByteArrayView(line.type.data(), qsizetype(line.type.size()))))
        return std::nullopt;
    return pointOf(index, true);
}

QList<Point> Table::pointsBelow(QByteArrayView physicalFolder) const
{
    const std::optional<std::string_view> folder = normalized(physicalFolder);
    if (!folder)
        return {};
    std::string prefix(*folder);
    if (prefix != "/")
        prefix += '/';
    std::vector<int> found;
    for (auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), std::pair(std::string_view(prefix), -1));
         it != m_sorted.end() && it->first.starts_with(prefix); ++it) {
        if (it->first != *folder)
            found.push_back(it->second);
    }
    std::sort(found.begin(), found.end());
    QList<Point> points;
    points.reserve(qsizetype(found.size()));
    for (const int index : found) {
        // An automount above the folder, or below it over this point, puts the point out of reach too.
        const Line& line = m_lines[size_t(index)];
        const bool mayWait = isRemoteFileSystem(QByteArrayView(line.type.data(), qsizetype(line.type.size()))) ||
                             isAutomounted(line.point);
        points.append(pointOf(index, mayWait));
    }
    return points;
}

QList<Mount> Table::localDisks() const
{
    QList<Mount> mounts;
    for (const Line& line : m_lines) {
        // Looking at the top of an automount, or of anything mounted below one, would mount it (and wake
        // its server) or keep it from expiring.
        const QByteArrayView type(line.type.data(), qsizetype(line.type.size()));
        if (isPseudoFileSystem(type) || isRemoteFileSystem(type) || isAutomounted(line.point))
            continue;
        mounts.append(
            {QFile::decodeName(QByteArray(line.point.data(), qsizetype(line.point.size()))), QString::fromUtf8(type)});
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
