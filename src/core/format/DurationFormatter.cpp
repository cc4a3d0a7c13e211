#include "core/format/DurationFormatter.h"

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace quillar::DurationFormatter {

QString format(double seconds)
{
    // Written so that a NaN also lands here rather than in an integer conversion.
    if (!(seconds >= 1.0))
        return u"< 1 second"_s;
    if (seconds < 60.0) {
        // C's own rounding of "%.0f" (59.7 gives "60 seconds"), which Qt's formatting does not promise.
        char text[32];
        std::snprintf(text, sizeof text, "%.0f seconds", seconds);
        return QString::fromLatin1(text);
    }
    // Beyond what a 64-bit count holds the duration is meaningless anyway; keep the conversion defined.
    const qint64 total = seconds < 9.0e18 ? static_cast<qint64>(seconds) : qint64(9'000'000'000'000'000'000);
    const qint64 minutes = total / 60;
    const qint64 rest = total - minutes * 60;
    if (rest != 0)
        return u"%1 min %2 sec"_s.arg(minutes).arg(rest);
    return u"%1 min"_s.arg(minutes);
}

} // namespace quillar::DurationFormatter
