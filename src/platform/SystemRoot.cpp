#include "platform/SystemRoot.h"

#include <array>

#include <QDir>

using namespace Qt::StringLiterals;

namespace quillar::SystemRoot {

namespace {

constexpr std::array<QStringView, 9> kMappedTops = {u"/Applications", u"/Library", u"/System",
                                                   u"/Volumes",      u"/private", u"/usr",
                                                   u"/bin",          u"/sbin",    u"/opt"};

bool isMapped(QStringView path)
{
    for (const auto top : kMappedTops) {
        if (path == top || (path.startsWith(top) && path.size() > top.size() && path[top.size()] == u'/'))
            return true;
    }
    return false;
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
    if (base.isEmpty() || !isMapped(logicalPath))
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

} // namespace quillar::SystemRoot
