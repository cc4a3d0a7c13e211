#include "platform/SystemRoot.h"

#include <array>
#include <cerrno>

#include "platform/LocalLinks.h"

using namespace Qt::StringLiterals;

namespace quillar::SystemRoot {

namespace {

constexpr std::array<QStringView, 9> kMappedTops = {u"/Applications", u"/Library", u"/System",
                                                   u"/Volumes",      u"/private", u"/usr",
                                                   u"/bin",          u"/sbin",    u"/opt"};

// The folders macOS keeps in /private, as they are named at the top.
constexpr std::array<QStringView, 3> kPrivateFolders = {u"/var", u"/tmp", u"/etc"};

bool isAtOrBelow(QStringView path, QStringView top)
{
    return path == top || (path.startsWith(top) && path.size() > top.size() && path[top.size()] == u'/');
}

bool isMapped(QStringView path)
{
    for (const auto top : kMappedTops) {
        if (isAtOrBelow(path, top))
            return true;
    }
    return false;
}

// Only a /private seen absent counts as missing: one that could not be looked at (a disk that may not answer
// mounted there) is taken as there, and its paths as they are.
bool machineLacksPrivate()
{
    static const bool lacks = [] {
        const LocalLinks::Reach reach = LocalLinks::locate(u"/private"_s);
        return !reach.reached() && reach.notChecked.isEmpty() && (reach.error == ENOENT || reach.error == ENOTDIR);
    }();
    return lacks;
}

} // namespace

QString root()
{
    QString value = qEnvironmentVariable("QUILLAR_SYSTEM_ROOT");
    while (value.size() > 1 && value.endsWith(u'/'))
        value.chop(1);
    return value;
}

QString physical(const QString& logicalPath)
{
    const QString base = root();
    if (base.isEmpty())
        return onThisMachine(logicalPath);
    if (!isMapped(logicalPath))
        return logicalPath;
    return base + logicalPath;
}

QString logical(const QString& physicalPath)
{
    const QString base = root();
    if (base.isEmpty() || !physicalPath.startsWith(base + u'/'))
        return physicalPath;
    const QString rest = physicalPath.mid(base.size());
    return isMapped(rest) ? rest : physicalPath;
}

QString onThisMachine(const QString& logicalPath)
{
    constexpr qsizetype kPrivate = 8; // "/private"
    if (!logicalPath.startsWith(u"/private/"))
        return logicalPath;
    const QStringView rest = QStringView(logicalPath).mid(kPrivate);
    for (const auto folder : kPrivateFolders) {
        if (isAtOrBelow(rest, folder))
            return machineLacksPrivate() ? rest.toString() : logicalPath;
    }
    return logicalPath;
}

bool privateFoldersAtTop()
{
    return root().isEmpty() && machineLacksPrivate();
}

QString topLevelForm(const QString& path)
{
    return privateFoldersAtTop() ? onThisMachine(path) : path;
}

} // namespace quillar::SystemRoot
