#include "platform/LocalLinks.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <unistd.h>

#include <QFile>
#include <QList>

#include "platform/LeftOutDisks.h"
#include "platform/Mounts.h"
#include "platform/PathUtil.h"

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

Reach follow(const QByteArray& base, const QString& relative)
{
    QByteArray resolved = base;
    QList<QByteArray> rest = QFile::encodeName(relative).split('/');
    std::optional<QByteArray> table; // read at the first link
    std::optional<Mounts::Holder> linkDisk;
    struct stat status {};
    bool looked = true; // whether status is that of `resolved`
    int links = 0;
    const auto onFarDisk = [&](const QByteArray& path) -> std::optional<QString> {
        if (!table)
            return std::nullopt;
        const std::optional<Mounts::Holder> holder = Mounts::holderOf(*table, QFile::decodeName(path));
        if (!holder)
            return u"a link, and the mount table does not tell which disk it leads onto"_s;
        if (!holder->mayWait() || holder == linkDisk)
            return std::nullopt;
        QByteArray target = path;
        for (const QByteArray& name : rest) {
            if (!name.isEmpty())
                target = joined(target, name);
        }
        const QString disk =
            holder->automounted ? u"an automounted disk"_s : u"a network or FUSE disk ("_s + holder->mount.type + u')';
        return u"a link to "_s + PathUtil::abbreviate(QFile::decodeName(target)) + u" on "_s + disk +
               u", which may not answer"_s;
    };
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
        if (std::optional<QString> far = onFarDisk(candidate))
            return {.notChecked = *far};
        if (::lstat(candidate.constData(), &status) != 0)
            return {.error = errno};
        if (!S_ISLNK(status.st_mode)) {
            resolved = candidate;
            looked = true;
            continue;
        }
        if (++links > kMostLinks)
            return {.error = ELOOP};
        char text[PATH_MAX];
        const ssize_t size = ::readlink(candidate.constData(), text, sizeof text);
        if (size < 0)
            return {.error = errno};
        if (size_t(size) >= sizeof text)
            return {.error = ENAMETOOLONG};
        if (!table) {
            table = Mounts::mountInfo();
            if (table->isEmpty())
                return {.notChecked = u"a link, and the mount table cannot be read to tell which disk it leads onto"_s};
            linkDisk = Mounts::holderOf(*table, QFile::decodeName(resolved));
        }
        const QByteArray target(text, size);
        rest = target.split('/') + rest;
        if (target.startsWith('/')) {
            resolved = "/";
            looked = false;
        }
    }
    if (!looked) {
        if (std::optional<QString> far = onFarDisk(resolved))
            return {.notChecked = *far};
        if (::lstat(resolved.constData(), &status) != 0)
            return {.error = errno};
    }
    return {.path = resolved, .status = status};
}

QByteArray physicalHome()
{
    char* resolved = ::realpath(QFile::encodeName(PathUtil::home()).constData(), nullptr);
    if (!resolved)
        return {};
    const QByteArray home(resolved);
    std::free(resolved);
    return home;
}

Reach followInHome(const QByteArray& home, const QString& tildePath)
{
    if (home.isEmpty())
        return {.error = ENOENT};
    return follow(home, tildePath.mid(2));
}

Reach followPath(const QString& path)
{
    if (!path.startsWith(u'/'))
        return {.error = EINVAL};
    return follow(QByteArrayLiteral("/"), path.mid(1));
}

Reach followPathNamingLeftOut(const QString& path, const QString& shown)
{
    Reach reach = followPath(path);
    if (!reach.notChecked.isEmpty())
        LeftOutDisks::note(LeftOutDisks::line(shown, reach.notChecked));
    return reach;
}

} // namespace quillar::LocalLinks
