#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QString>

#include "core/format/DurationFormatter.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(DurationFormatter, WritesSecondsThenMinutesWithoutHours)
{
    struct Case {
        double seconds;
        QString text;
    } cases[] = {
        {-3.0, u"< 1 second"_s},         {0.0, u"< 1 second"_s},      {0.999, u"< 1 second"_s},
        {std::nan(""), u"< 1 second"_s}, {1.0, u"1 seconds"_s}, // the plural word always
        {1.2, u"1 seconds"_s},           {2.5, u"2 seconds"_s}, // C's "%.0f" rounds a half to even
        {3.5, u"4 seconds"_s},           {59.7, u"60 seconds"_s},     {60.0, u"1 min"_s},
        {61.0, u"1 min 1 sec"_s},        {119.99, u"1 min 59 sec"_s}, {120.0, u"2 min"_s},
        {125.9, u"2 min 5 sec"_s},       {3600.4, u"60 min"_s},       {86'461.0, u"1441 min 1 sec"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationFormatter::format(c.seconds), c.text) << c.seconds;
}

TEST(DurationFormatter, HugeDurationsStayDefined)
{
    // A conversion of an out-of-range double to an integer is undefined; the sanitizer would stop here.
    EXPECT_EQ(DurationFormatter::format(std::numeric_limits<double>::infinity()), u"150000000000000000 min"_s);
    EXPECT_EQ(DurationFormatter::format(1e300), u"150000000000000000 min"_s);
}
