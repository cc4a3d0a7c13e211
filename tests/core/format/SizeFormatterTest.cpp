/*
 * Checks SizeFormatter::file: negative sizes read as 0 bytes, one byte is singular, and units step
 * by 1000. Kilobytes are whole, megabytes carry one decimal and larger units two, with trailing
 * zeros dropped. Rounding can carry into the next unit, so 999,500 bytes is 999.5 KB, which rounds
 * to 1000 and reads as 1 MB.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QString>

#include "core/format/SizeFormatter.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(SizeFormatter, WritesFileSizesInDecimalUnitsWithAdaptivePrecision)
{
    // The smallest qint64 reads as 0 bytes, like -5; the largest reaches exabytes.
    struct Case {
        qint64 bytes;
        QString text;
    } cases[] = {
        {std::numeric_limits<qint64>::min(), u"0 bytes"_s},
        {-5, u"0 bytes"_s},
        {0, u"0 bytes"_s},
        {1, u"1 byte"_s},
        {2, u"2 bytes"_s},
        {999, u"999 bytes"_s},
        {1000, u"1 KB"_s},
        {1499, u"1 KB"_s},
        {1500, u"2 KB"_s},
        {999'499, u"999 KB"_s},
        {999'500, u"1 MB"_s}, // rounds up to the next unit, never "1000 KB"
        {1'000'000, u"1 MB"_s},
        {1'240'000, u"1.2 MB"_s},
        {1'250'000, u"1.3 MB"_s},
        {1'500'000, u"1.5 MB"_s},
        {999'949'999, u"999.9 MB"_s},
        {999'950'000, u"1 GB"_s},
        {1'050'000'000, u"1.05 GB"_s},
        {1'100'000'000, u"1.1 GB"_s},
        {12'340'000'000, u"12.34 GB"_s},
        {12'345'000'000, u"12.35 GB"_s},
        {2'000'000'000'000, u"2 TB"_s},
        {3'456'000'000'000'000, u"3.46 PB"_s},
        {std::numeric_limits<qint64>::max(), u"9.22 EB"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeFormatter::file(c.bytes), c.text) << c.bytes;
}
