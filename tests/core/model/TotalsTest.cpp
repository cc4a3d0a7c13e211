#include <gtest/gtest.h>

#include <limits>

#include "core/model/Totals.h"

using namespace quillar;

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// The sanitizer build stops at any wrap-around, so every case near the limit is a real check.
TEST(Totals, AddingSaturatesAtTheLargestFigureAndCountsNegativeAmountsAsNothing)
{
    struct Case {
        qint64 total;
        qint64 amount;
        qint64 expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {5, 7, 12},
        {kMax - 1, 1, kMax},
        {kMax - 1, 2, kMax},
        {9'000'000'000'000'000'000, 9'000'000'000'000'000'000, kMax},
        {kMax, kMax, kMax},
        {1, kMax, kMax},
        {100, -5000, 100},
        {100, kMin, 100},
        {kMax, -1, kMax},
        {-10, 4, -6}, // a total below zero is no input of ours, but still adds without harm
        {kMin, kMax, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Totals::add(c.total, c.amount), c.expected) << c.total << " + " << c.amount;
    static_assert(Totals::add(kMax, 1) == kMax);
}

} // namespace
