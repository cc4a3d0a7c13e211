/*
 * Builds paths inside the application's bundle from bundlePath(), and finds the bundle that holds
 * an executable from its path alone. contentsPath and resourcePath give nothing whenever
 * bundlePath does.
 */
#include "platform/Bundle.h"

using namespace Qt::StringLiterals;

namespace quillar {

std::optional<QString> Bundle::contentsPath(const QString& relative) const
{
    const auto base = bundlePath();
    if (!base)
        return std::nullopt;
    return *base + u"/Contents/"_s + relative;
}

std::optional<QString> Bundle::resourcePath(const QString& name) const
{
    return contentsPath(u"Resources/"_s + name);
}

std::optional<QString> Bundle::enclosingBundle(const QString& executablePath)
{
    const QStringList parts = executablePath.split(u'/');
    // .../<Name>.app/Contents/MacOS/<exe>
    if (parts.size() < 5)
        return std::nullopt;
    const qsizetype n = parts.size();
    // The size check refuses a folder named just ".app"; an executable path ending in a slash
    // leaves an empty last part and is refused too.
    if (parts[n - 2] != u"MacOS" || parts[n - 3] != u"Contents" || !parts[n - 4].endsWith(u".app") ||
        parts[n - 4].size() <= 4 || parts[n - 1].isEmpty())
        return std::nullopt;
    // For "/A/X.app/Contents/MacOS/x" the parts are "", "A", "X.app", "Contents", "MacOS", "x"; n
    // is 6, and the first three parts join to "/A/X.app".
    return parts.mid(0, n - 3).join(u'/');
}

} // namespace quillar
