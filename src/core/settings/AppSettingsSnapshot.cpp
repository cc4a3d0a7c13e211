// The never-touch test of a settings snapshot and the canonical path form it compares.

#include "core/settings/AppSettings.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/LocalLinks.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// As many links as the kernel follows in one lookup; more means a loop.
constexpr int kMaxLinks = 40;

// Lexical clean-up of an absolute path: empty and "." components dropped, ".." takes away the
// component before it (and stays at the root). Returns the components.
QStringList standardComponents(const QString& absolutePath)
{
    QStringList components;
    const QStringList parts = absolutePath.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == u".")
            continue;
        if (part == u"..") {
            if (!components.isEmpty())
                components.removeLast();
            continue;
        }
        components.append(part);
    }
    return components;
}

QString joined(const QStringList& components)
{
    return u'/' + components.join(u'/');
}

// Resolves every symbolic link in a logical folder path, component by component, looking each one
// up through its physical path. A link's absolute target is taken back to its logical form, so links
// inside a simulated system folder stay inside it. From the first component that cannot be looked up
// (missing, unreadable, or a loop of links) the rest of the path is kept as written.
QString resolveLinks(const QStringList& folderComponents)
{
    QStringList pending = folderComponents;
    QStringList resolved;
    int linksFollowed = 0;
    bool resolving = true;
    while (!pending.isEmpty()) {
        const QString component = pending.takeFirst();
        if (component.isEmpty() || component == u".")
            continue;
        if (component == u"..") {
            if (!resolved.isEmpty())
                resolved.removeLast();
            continue;
        }
        resolved.append(component);
        if (!resolving)
            continue;
        // Found in the mount table before it is looked at: a folder on a disk that may not answer ends the
        // resolving, never waits.
        const LocalLinks::Reach at = LocalLinks::locate(SystemRoot::physical(joined(resolved)));
        if (!at.reached()) {
            resolving = false;
            continue;
        }
        if (!S_ISLNK(at.status.st_mode))
            continue;
        const auto target = LocalLinks::linkText(at);
        if (!target || ++linksFollowed > kMaxLinks) {
            resolving = false;
            continue;
        }
        resolved.removeLast();
        QStringList targetComponents;
        if (target->startsWith(u'/')) {
            resolved.clear();
            targetComponents = SystemRoot::logical(*target).split(u'/', Qt::SkipEmptyParts);
        } else {
            targetComponents = target->split(u'/', Qt::SkipEmptyParts);
        }
        pending = targetComponents + pending;
    }
    return joined(resolved);
}

// Whether a canonical entry of the list covers a canonical path: the path is the entry or lies below it.
bool covers(const QString& entry, const QString& candidate)
{
    if (entry.isEmpty())
        return false;
    if (candidate == entry)
        return true;
    // "/" itself covers every path; any other entry covers the paths below it, never a sibling that
    // merely shares its first letters ("/a/Projects2" is not below "/a/Projects").
    const QString prefix = entry.endsWith(u'/') ? entry : entry + u'/';
    return candidate.startsWith(prefix);
}

} // namespace

QString AppSettings::Snapshot::canonical(const QString& path)
{
    const QString absolute = path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
    QStringList components = standardComponents(absolute);
    if (components.isEmpty())
        return u"/"_s;
    const QString last = components.takeLast();
    const QString parent = resolveLinks(components);
    QString result = parent == u"/" ? parent + last : parent + u'/' + last;
    while (result.size() >= 2 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

bool AppSettings::Snapshot::isExcluded(const QString& path) const
{
    const QString candidate = canonical(path);
    return std::any_of(excludedPaths.cbegin(), excludedPaths.cend(),
                       [&candidate](const QString& entry) { return covers(entry, candidate); });
}

bool AppSettings::Snapshot::isProtected(const QString& path) const
{
    if (excludedPaths.isEmpty())
        return false;
    const QString candidate = canonical(path);
    const QString inside = candidate.endsWith(u'/') ? candidate : candidate + u'/';
    return std::any_of(excludedPaths.cbegin(), excludedPaths.cend(),
                       [&](const QString& entry) { return covers(entry, candidate) || entry.startsWith(inside); });
}

} // namespace quillar
