#include "platform/LocalLinks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>

#include <unistd.h>

#include <QFile>
#include <QList>

#include "platform/LeftOutDisks.h"
#include "platform/MountTable.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar::LocalLinks {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    return folder == "/" ? folder + name : folder + '/' + name;
}

} // namespace

namespace {

// Why a path on the disk of `holder`, which may not answer, is not looked at; `target` names where a link
// led, empty when no link was met.
QString farReason(const Mounts::Holder& holder, const QByteArray& target)
{
    const QString disk =
        holder.automounted ? u"an automounted disk"_s : u"a network or FUSE disk ("_s + holder.mount.type + u')';
    if (target.isEmpty())
        return disk + u", which may not answer"_s;
    return u"a link to "_s + PathUtil::abbreviate(QFile::decodeName(target)) + u" on "_s + disk +
           u", which may not answer"_s;
}

// A way that stopped at the physical path `looked` for `error`. Names are looked at one at a time, every
// folder above having been passed already, so a refused search (EACCES) is the refusal of the folder that
// holds `looked`; any other error is that of `looked` itself.
Reach stopped(const QByteArray& looked, int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return {.error = error};
    QByteArray place = looked;
    if (error == EACCES) {
        const qsizetype slash = looked.lastIndexOf('/');
        place = slash <= 0 ? QByteArray("/") : looked.left(slash);
    }
    return {.error = error, .stoppedAt = place};
}

// follow() and locate(): followLast tells whether a link at the path's end is followed.
Reach reach(const QByteArray& base, const QByteArray& relative, bool followLast)
{
    // A path that ends in a slash names the folder a link there leads to, as the kernel reads it.
    followLast = followLast || relative.endsWith('/');
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    QByteArray resolved = base;
    QList<QByteArray> rest = relative.split('/');
    struct stat status {};
    bool looked = false; // whether status is that of `resolved`
    int links = 0;
    // Every path is found in the mount table before it is looked at: a disk that may not answer blocks
    // even the status read of its top.
    const auto farDisk = [&](const QByteArray& path) -> std::optional<Reach> {
        const std::optional<Mounts::Holder> holder = table->holderOf(path);
        if (!holder) {
            // A table that cannot be read, or lacks its root, tells nothing: a path no link led to is looked
            // at as the kernel would; a link's target is not.
            if (links == 0)
                return std::nullopt;
            return Reach{.notChecked =
                             table->isEmpty()
                                 ? u"a link, and the mount table cannot be read to tell which disk it leads onto"_s
                                 : u"a link, and the mount table does not tell which disk it leads onto"_s};
        }
        if (!holder->mayWait())
            return std::nullopt;
        QByteArray target;
        if (links > 0) {
            target = path;
            for (const QByteArray& name : rest) {
                if (!name.isEmpty())
                    target = joined(target, name);
            }
        }
        return Reach{.notChecked = farReason(*holder, target),
                     .farDisk =
                         Mounts::Point{holder->mount.mountPoint, holder->mount.type, holder->id, true, holder->path}};
    };
    if (std::optional<Reach> far = farDisk(resolved))
        return *far;
    while (!rest.isEmpty()) {
        const QByteArray name = rest.takeFirst();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            const qsizetype slash = resolved.lastIndexOf('/');
            resolved = slash <= 0 ? QByteArray("/") : resolved.left(slash);
            looked = false;
            continue;
        }
        const QByteArray candidate = joined(resolved, name);
        if (std::optional<Reach> far = farDisk(candidate))
            return *far;
        if (::lstat(candidate.constData(), &status) != 0)
            return stopped(candidate, errno);
        const bool last =
            std::none_of(rest.cbegin(), rest.cend(), [](const QByteArray& n) { return !n.isEmpty() && n != "."; });
        if (!S_ISLNK(status.st_mode) || (last && !followLast)) {
            resolved = candidate;
            looked = true;
            continue;
        }
        if (++links > kMostLinks)
            return stopped(candidate, ELOOP);
        char text[PATH_MAX];
        const ssize_t size = ::readlink(candidate.constData(), text, sizeof text);
        if (size < 0)
            return stopped(candidate, errno);
        if (size_t(size) >= sizeof text)
            return stopped(candidate, ENAMETOOLONG);
        const QByteArray target(text, size);
        rest = target.split('/') + rest;
        if (target.startsWith('/')) {
            resolved = "/";
            looked = false;
        }
    }
    if (!looked) {
        if (std::optional<Reach> far = farDisk(resolved))
            return *far;
        if (::lstat(resolved.constData(), &status) != 0)
            return stopped(resolved, errno);
    }
    return {.path = resolved, .status = status};
}

Reach fromRoot(const QString& path, bool followLast)
{
    if (!path.startsWith(u'/'))
        return {.error = EINVAL};
    return reach(QByteArrayLiteral("/"), QFile::encodeName(path.mid(1)), followLast);
}

Reach namingLeftOut(Reach reach, const QString& shown)
{
    if (!reach.notChecked.isEmpty())
        LeftOutDisks::note(shown, reach.notChecked);
    return reach;
}

Reach namingUnreached(Reach reach, const QString& shown)
{
    nameUnreached(reach, shown);
    return reach;
}

} // namespace

Reach follow(const QByteArray& base, const QString& relative)
{
    return reach(base, QFile::encodeName(relative), true);
}

QByteArray physicalHome()
{
    // Found as every other path is: a home on a disk that may not answer is not looked at.
    return fromRoot(PathUtil::home(), true).path;
}

Reach followInHome(const QByteArray& home, const QString& tildePath)
{
    if (home.isEmpty())
        return {.error = ENOENT};
    return follow(home, tildePath.mid(2));
}

Reach followPath(const QString& path)
{
    return fromRoot(path, true);
}

Reach followPathNamingLeftOut(const QString& path, const QString& shown)
{
    return namingLeftOut(fromRoot(path, true), shown);
}

Reach locate(const QString& path)
{
    return fromRoot(path, false);
}

Reach locateNamingLeftOut(const QString& path, const QString& shown)
{
    return namingLeftOut(fromRoot(path, false), shown);
}

Reach followPathNamingUnreached(const QString& path, const QString& shown)
{
    return namingUnreached(fromRoot(path, true), shown);
}

Reach locateNamingUnreached(const QString& path, const QString& shown)
{
    return namingUnreached(fromRoot(path, false), shown);
}

void nameUnreached(const Reach& reach, const QString& shown)
{
    if (!reach.notChecked.isEmpty()) {
        LeftOutDisks::note(shown, reach.notChecked);
        return;
    }
    if (reach.reached() || reach.isAbsent())
        return;
    // Where the way stopped is the place not searched: a folder above the path hides all below it, which
    // is then named once however many paths lie there.
    const QString place = reach.stoppedAt.isEmpty() ? shown : SystemRoot::logical(QFile::decodeName(reach.stoppedAt));
    LeftOutDisks::note(place, LeftOutDisks::whyUnreadable(reach.error));
}

std::optional<QString> linkText(const Reach& reach)
{
    const std::optional<QByteArray> target = linkTarget(reach);
    return target ? std::optional<QString>(QFile::decodeName(*target)) : std::nullopt;
}

std::optional<QByteArray> linkTarget(const Reach& reach)
{
    if (!reach.reached() || !S_ISLNK(reach.status.st_mode))
        return std::nullopt;
    char text[PATH_MAX];
    const ssize_t size = ::readlink(reach.path.constData(), text, sizeof text);
    if (size <= 0 || size_t(size) >= sizeof text)
        return std::nullopt;
    return QByteArray(text, size);
}

bool isExecutable(const Reach& reach)
{
    return reach.reached() && ::access(reach.path.constData(), X_OK) == 0;
}

} // namespace quillar::LocalLinks
