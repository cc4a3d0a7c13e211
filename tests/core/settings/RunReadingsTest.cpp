#include <gtest/gtest.h>

#include <memory>

#include <QSet>

#include "core/settings/RunReadings.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

QStringList numbered(const QString& stem, int from, int to)
{
    QStringList entries;
    for (int i = from; i < to; ++i)
        entries.append(stem + QString::number(i));
    return entries;
}

} // namespace

// Readings of a 50,000-entry list that changed between them (half its entries replaced, one stored twice):
// each merge gives the reading's own entries first, in their order, then every entry only an earlier
// reading held, once each; a run that follows an analysis starts with all of it.
TEST(RunReadings, TheMergeOfFiftyThousandEntriesKeepsEveryEntryOnceInItsOrder)
{
    const QStringList first = numbered(u"/Users/me/keep/"_s, 0, 50'000);
    QStringList second = numbered(u"/Users/me/keep/"_s, 25'000, 75'000);
    second.append(u"/Users/me/keep/30000"_s);

    RunReadings analysis;
    EXPECT_EQ(analysis.mergeEntries(first), first);
    const QStringList merged = analysis.mergeEntries(second);
    EXPECT_EQ(merged, second + numbered(u"/Users/me/keep/"_s, 0, 25'000));
    EXPECT_EQ(analysis.entries(), numbered(u"/Users/me/keep/"_s, 0, 75'000));

    const std::shared_ptr<const RunReadings> earlier = [&analysis] {
        auto copy = RunReadings::following(nullptr);
        copy->mergeEntries(analysis.entries());
        return std::shared_ptr<const RunReadings>(std::move(copy));
    }();
    const std::shared_ptr<RunReadings> run = RunReadings::following(earlier);
    // A reading that finds the list gone still protects everything the analysis saw, each entry once.
    const QStringList afterLoss = run->mergeEntries({u"/Users/me/new"_s});
    ASSERT_EQ(afterLoss.size(), 75'001);
    EXPECT_EQ(afterLoss.first(), u"/Users/me/new"_s);
    EXPECT_EQ(QSet<QString>(afterLoss.cbegin(), afterLoss.cend()).size(), 75'001);
    EXPECT_EQ(run->entries().size(), 75'001);
    EXPECT_EQ(run->entries().last(), u"/Users/me/new"_s);
}

// The first blocker any reading saw stays with the run; a reading's own blocker is said in its place.
TEST(RunReadings, ABlockerOnceSeenBlocksTheRest)
{
    RunReadings run;
    EXPECT_EQ(run.mergeBlocker(std::nullopt), std::nullopt);
    EXPECT_EQ(run.mergeBlocker(u"first"_s), u"first"_s);
    EXPECT_EQ(run.mergeBlocker(std::nullopt), u"first"_s);
    EXPECT_EQ(run.mergeBlocker(u"second"_s), u"second"_s);
    EXPECT_EQ(RunReadings::following(std::make_shared<RunReadings>())->blocker(), std::nullopt);
}
