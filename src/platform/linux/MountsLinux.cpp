#include "platform/Mounts.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <QFile>

namespace quillar::Mounts {

namespace {

std::mutex testingMutex;
std::optional<QList<Mount>> testingList;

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

} // namespace

bool isPseudoFileSystem(QByteArrayView type)
{
    // autofs is only the trigger of an automount (the file system mounted there has a line of its
    // own); the desktop's own FUSE views hold no files of theirs.
    static constexpr auto kPseudo = std::to_array<QByteArrayView>({
        "proc",       "sysfs",      "devtmpfs", "devpts",   "cgroup",    "cgroup2", "pstore",          "bpf",
        "securityfs", "debugfs",    "tracefs",  "configfs", "fusectl",   "mqueue",  "hugetlbfs",       "binfmt_misc",
        "autofs",     "rpc_pipefs", "nsfs",     "efivarfs", "selinuxfs", "nfsd",    "fuse.gvfsd-fuse", "fuse.portal",
    });
    return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

bool isRemoteFileSystem(QByteArrayView type)
{
    // A FUSE file system is a program of its own, which may wait on a server (sshfs, rclone) or never
    // answer at all.
    static constexpr auto kRemote =
        std::to_array<QByteArrayView>({"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
                                       "9p", "davfs", "lustre", "gpfs", "beegfs", "virtiofs", "fuse"});
    return type.startsWith("fuse.") || std::find(kRemote.begin(), kRemote.end(), type) != kRemote.end();
}

namespace {

// One line of /proc/self/mountinfo: its mount id, its mount point, unescaped, and its type.
struct Line {
    int id = -1;
    QByteArray point;
    QByteArray type;
};

// The lines of a mount table that can be read, in its order.
QList<Line> linesOf(QByteArrayView text)
{
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the mount point is the fifth
    // field, the type follows the lone "-" that ends the optional fields.
    QList<Line> out;
    const QList<QByteArray> lines = QByteArray::fromRawData(text.data(), text.size()).split('\n');
    for (const QByteArray& line : lines) {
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
        bool idOk = false;
        const int id = fields[0].toInt(&idOk);
        out.append({idOk ? id : -1, std::move(point), fields[separator + 1]});
    }
    return out;
}

// Whether path is the folder `point` or lies below it.
bool isAtOrBelow(const QByteArray& path, const QByteArray& point)
{
    return path == point || path.startsWith(point == "/" ? point : point + '/');
}

} // namespace

QList<Mount> parseMountInfo(QByteArrayView text)
{
    QList<Mount> mounts;
    QList<QByteArray> automounts;
    for (const Line& line : linesOf(text)) {
        if (line.type == "autofs")
            automounts.append(line.point);
        if (isPseudoFileSystem(line.type) || isRemoteFileSystem(line.type))
            continue;
        mounts.append({QFile::decodeName(line.point), QString::fromUtf8(line.type)});
    }
    // Looking at the top of an automount, or of anything mounted below one, would mount it (and wake
    // its server) or keep it from expiring.
    mounts.removeIf([&](const Mount& mount) {
        const QByteArray point = QFile::encodeName(mount.mountPoint);
        return std::any_of(automounts.cbegin(), automounts.cend(),
                           [&](const QByteArray& automount) { return isAtOrBelow(point, automount); });
    });
    return mounts;
}

std::optional<Holder> holderOf(QByteArrayView mountInfo, const QString& physicalPath)
{
    const QByteArray path = QFile::encodeName(physicalPath);
    if (!path.startsWith('/'))
        return std::nullopt;
    // The table lists mounts in the order they were made, and a mount hides whatever was mounted on its
    // folder or below it before: the last one on the path or above it is the one the path reaches.
    std::optional<Holder> holder;
    bool automounted = false;
    for (const Line& line : linesOf(mountInfo)) {
        if (!isAtOrBelow(path, line.point))
            continue;
        automounted = automounted || line.type == "autofs";
        holder = Holder{{QFile::decodeName(line.point), QString::fromUtf8(line.type)}, false};
    }
    if (holder)
        holder->automounted = automounted;
    return holder;
}

QList<Point> pointsBelow(QByteArrayView mountInfo, const QString& physicalFolder)
{
    QByteArray folder = QFile::encodeName(physicalFolder);
    if (!folder.startsWith('/'))
        return {};
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    const QList<Line> lines = linesOf(mountInfo);
    QList<Point> points;
    QList<QByteArray> automounts;
    for (const Line& line : lines) {
        // An automount above the folder, or below it over this point, puts the point out of reach too.
        if (line.type == "autofs")
            automounts.append(line.point);
        if (line.point == folder || !isAtOrBelow(line.point, folder))
            continue;
        points.append(
            {QFile::decodeName(line.point), QString::fromUtf8(line.type), line.id, isRemoteFileSystem(line.type)});
    }
    for (Point& point : points) {
        const QByteArray path = QFile::encodeName(point.mountPoint);
        point.mayWait = point.mayWait || std::any_of(automounts.cbegin(), automounts.cend(),
                                                     [&](const QByteArray& a) { return isAtOrBelow(path, a); });
    }
    return points;
}

bool Holder::mayWait() const
{
    return automounted || isRemoteFileSystem(QFile::encodeName(mount.type));
}

QList<Mount> list()
{
    {
        const std::lock_guard lock(testingMutex);
        if (testingList)
            return *testingList;
    }
    return parseMountInfo(mountInfo());
}

QByteArray mountInfo()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // A proc file reports no size: read it to its end.
    return table.readAll();
}

void setListForTesting(std::optional<QList<Mount>> mounts)
{
    const std::lock_guard lock(testingMutex);
    testingList = std::move(mounts);
}

} // namespace quillar::Mounts
