// The never-touch test of a settings snapshot and the canonical path form it compares.

#include "core/settings/AppSettings.h"
#include "core/settings/CanonicalPaths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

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

// The components of an absolute path, cleaned up, with a folder macOS keeps in /private named by its one
// name where this machine keeps it at the top: there "/private/var/log" and "/var/log" are one folder.
QStringList topLevelComponents(const QString& absolutePath)
{
    return standardComponents(SystemRoot::topLevelForm(joined(standardComponents(absolutePath))));
}

// What one look at a folder on a path found: nothing reached, something that is not a link, or a link
// and its text (none when it could not be read).
struct FolderLook {
    bool reached = false;
    bool link = false;
    std::optional<QString> target;
};
// The looks already taken at one moment, by logical path.
using FolderLooks = QHash<QString, FolderLook>;

FolderLook lookAt(const QString& logical, FolderLooks* looks)
{
    if (looks) {
        if (const auto known = looks->constFind(logical); known != looks->constEnd())
            return *known;
    }
    // Found in the mount table before it is looked at: a folder on a disk that may not answer ends the
    // resolving, never waits.
    const LocalLinks::Reach at = LocalLinks::locate(SystemRoot::physical(logical));
    FolderLook look;
    look.reached = at.reached();
    look.link = look.reached && S_ISLNK(at.status.st_mode);
    if (look.link)
        look.target = LocalLinks::linkText(at);
    if (looks)
        looks->insert(logical, look);
    return look;
}

// Resolves every symbolic link in a logical folder path, component by component, looking each one
// up through its physical path. A link's absolute target is taken back to its logical form, so links
// inside a simulated system folder stay inside it. From the first component that cannot be looked up
// (missing, unreadable, or a loop of links) the rest of the path is kept as written.
QString resolveLinks(const QStringList& folderComponents, FolderLooks* looks)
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
        // Where this machine keeps the private folders at the top, "/private" is no folder of its own but a
        // part of their macOS names (a link may lead there): "/private/var" is "/var".
        if (resolved.first() == u"private" && SystemRoot::privateFoldersAtTop()) {
            if (resolved.size() == 1)
                continue;
            resolved = topLevelComponents(joined(resolved));
        }
        if (!resolving)
            continue;
        const FolderLook look = lookAt(joined(resolved), looks);
        if (!look.reached) {
            resolving = false;
            continue;
        }
        if (!look.link)
            continue;
        const std::optional<QString>& target = look.target;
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

QString canonicalWith(const QString& path, FolderLooks* looks)
{
    const QString absolute = path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
    QStringList components = topLevelComponents(absolute);
    if (components.isEmpty())
        return u"/"_s;
    const QString last = components.takeLast();
    const QString parent = resolveLinks(components, looks);
    QString result = parent == u"/" ? parent + last : parent + u'/' + last;
    while (result.size() >= 2 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

} // namespace

namespace detail {

// The entries of one never-touch list, for tests that cost steps of a path's depth: a set that answers
// whether a path or a folder above it is an entry, and the entries in order, where those that lie below a
// folder follow one another.
class NeverTouchIndex {
public:
    explicit NeverTouchIndex(const QStringList& entries) : m_source(entries)
    {
        m_entries.reserve(entries.size());
        for (const QString& entry : entries) {
            // An empty entry names no folder.
            if (!entry.isEmpty())
                m_entries.insert(entry);
        }
        m_sorted.assign(m_entries.cbegin(), m_entries.cend());
        std::sort(m_sorted.begin(), m_sorted.end());
    }

    // Shared lists compare at once; another list compares entry by entry.
    bool madeOf(const QStringList& entries) const { return m_source == entries; }

    // Whether an entry covers the canonical path: the path is the entry or lies below it (the entry
    // followed by "/", or an entry ending in "/" itself), never a sibling that shares its first letters.
    bool covers(const QString& candidate) const
    {
        if (m_entries.contains(candidate))
            return true;
        for (qsizetype slash = candidate.indexOf(u'/'); slash >= 0; slash = candidate.indexOf(u'/', slash + 1)) {
            if (slash > 0 && m_entries.contains(candidate.left(slash)))
                return true;
            if (m_entries.contains(candidate.left(slash + 1)))
                return true;
        }
        return false;
    }

    // Whether an entry begins with `prefix`.
    bool holdsEntryBeginning(const QString& prefix) const
    {
        const auto first = std::lower_bound(m_sorted.cbegin(), m_sorted.cend(), prefix);
        return first != m_sorted.cend() && first->startsWith(prefix);
    }

private:
    const QStringList m_source;
    QSet<QString> m_entries;
    std::vector<QString> m_sorted;
};

NeverTouchIndexSlot& NeverTouchIndexSlot::operator=(const NeverTouchIndexSlot& other)
{
    if (this != &other) {
        std::shared_ptr<const NeverTouchIndex> index = other.load();
        const std::lock_guard lock(m_mutex);
        m_index = std::move(index);
    }
    return *this;
}

std::shared_ptr<const NeverTouchIndex> NeverTouchIndexSlot::load() const
{
    const std::lock_guard lock(m_mutex);
    return m_index;
}

std::shared_ptr<const NeverTouchIndex> NeverTouchIndexSlot::indexOf(const QStringList& entries) const
{
    const std::lock_guard lock(m_mutex);
    if (!m_index || !m_index->madeOf(entries))
        m_index = std::make_shared<const NeverTouchIndex>(entries);
    return m_index;
}

} // namespace detail

QString AppSettings::Snapshot::canonical(const QString& path)
{
    return canonicalWith(path, nullptr);
}

QStringList canonicalPaths(const QStringList& paths)
{
    FolderLooks looks;
    QStringList result;
    result.reserve(paths.size());
    for (const QString& path : paths)
        result.append(canonicalWith(path, &looks));
    return result;
}

bool AppSettings::Snapshot::isExcluded(const QString& path) const
{
    if (excludedPaths.isEmpty())
        return false;
    return entryIndex.indexOf(excludedPaths)->covers(canonical(path));
}

bool AppSettings::Snapshot::isProtected(const QString& path) const
{
    if (excludedPaths.isEmpty())
        return false;
    const QString candidate = canonical(path);
    const QString inside = candidate.endsWith(u'/') ? candidate : candidate + u'/';
    const std::shared_ptr<const detail::NeverTouchIndex> index = entryIndex.indexOf(excludedPaths);
    return index->covers(candidate) || index->holdsEntryBeginning(inside);
}

} // namespace quillar
