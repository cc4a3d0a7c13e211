#include "core/format/SizeFormatter.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace quillar::SizeFormatter {

// The file-size style of the system's byte-count formatter:
// - below 1,000: whole bytes with the word, "0 bytes", "1 byte", "999 bytes";
// - above: the largest decimal unit (1 KB = 1,000 bytes, 1 MB = 1,000,000 bytes, ...) that keeps
//   the number at least 1, with adaptive precision: no decimals for KB, one for MB, two for GB and
//   above; trailing zeros are dropped ("1 MB", "1.5 MB", "12.34 GB");
// - rounding is to the nearest shown digit, halves away from zero, and a value that rounds up to
//   1,000 of its unit moves to the next unit (999,999 bytes is "1 MB", not "1000 KB").
// Counting is done in whole numbers so no binary fraction tips a half the wrong way.
QString file(qint64 bytes)
{
    struct Unit {
        QStringView name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> kUnits = {{
        {u"KB", 0},
        {u"MB", 1},
        {u"GB", 2},
        {u"TB", 2},
        {u"PB", 2},
        {u"EB", 2},
    }};
    static constexpr std::array<quint64, 3> kPowersOfTen = {1, 10, 100};

    const quint64 count = static_cast<quint64>(std::max<qint64>(bytes, 0));
    if (count == 1)
        return u"1 byte"_s;
    if (count < 1000)
        return u"%1 bytes"_s.arg(count);

    std::size_t unit = 0;
    quint64 unitSize = 1000;
    while (unit + 1 < kUnits.size() && count / unitSize >= 1000) {
        ++unit;
        unitSize *= 1000;
    }
    for (;;) {
        const quint64 scale = kPowersOfTen[kUnits[unit].decimals];
        const quint64 step = unitSize / scale; // bytes per last shown digit
        const quint64 digits = count / step + (count % step >= step / 2 ? 1 : 0);
        if (digits >= 1000 * scale && unit + 1 < kUnits.size()) {
            ++unit;
            unitSize *= 1000;
            continue;
        }
        QString number = QString::number(digits / scale);
        quint64 fraction = digits % scale;
        int width = kUnits[unit].decimals;
        while (width > 0 && fraction % 10 == 0 && fraction != 0) {
            fraction /= 10;
            --width;
        }
        if (fraction != 0)
            number += u'.' + u"%1"_s.arg(fraction, width, 10, QChar(u'0'));
        return number + u' ' + kUnits[unit].name.toString();
    }
}

} // namespace quillar::SizeFormatter
