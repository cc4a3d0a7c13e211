/*
 * Reads the product version from the system's version plist into three numbers, falling back to
 * 14.0.0 when the file cannot be read or a part is not a number.
 */
#include "platform/SystemVersion.h"

#include <QStringList>
#include <QVariantMap>

#include "platform/PlistReader.h"

using namespace Qt::StringLiterals;

namespace quillar::SystemVersion {

OperatingSystemVersion current()
{
    const OperatingSystemVersion oldestSupported{14, 0, 0};
    const std::optional<QVariantMap> info =
        PlistReader::dictionary(u"/System/Library/CoreServices/SystemVersion.plist"_s);
    if (!info)
        return oldestSupported;
    const QStringList parts = info->value(u"ProductVersion"_s).toString().split(u'.');
    qint64 numbers[3] = {0, 0, 0};
    // Extra parts are ignored and missing ones stay 0, so "14.2" gives 14.2.0.
    for (qsizetype i = 0; i < parts.size() && i < 3; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toLongLong(&ok);
        // A missing ProductVersion key splits into one empty part, which fails here and so yields
        // the fallback.
        if (!ok)
            return oldestSupported;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

} // namespace quillar::SystemVersion
