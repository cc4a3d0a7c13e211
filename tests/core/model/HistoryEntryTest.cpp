/*
 * Checks how HistoryEntry is built from a MaintenanceTask and a TaskResult. It copies the task id,
 * name and category title and the outcome figures, and stamps a fresh id and the current time. It
 * keeps at most the first 200 log lines, and keeps no log at all when the result had none.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/model/HistoryEntry.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

QStringList lines(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(u"line %1"_s.arg(i));
    return out;
}

MaintenanceTask devTask()
{
    MaintenanceTask task;
    task.id = u"dev.homebrewHealth"_s;
    task.name = u"Homebrew Health"_s;
    task.category = TaskCategory::DevEnvironment;
    return task;
}

} // namespace

TEST(HistoryEntry, KeepsTheFirstTwoHundredLogLinesAndNoLogWhenThereWasNone)
{
    struct Case {
        int logLines;
        std::optional<int> kept;
    } cases[] = {{250, 200}, {201, 200}, {200, 200}, {1, 1}, {0, std::nullopt}};
    for (const auto& c : cases) {
        TaskResult result;
        result.log = lines(c.logLines);
        const HistoryEntry entry(devTask(), result);
        if (!c.kept) {
            EXPECT_FALSE(entry.log.has_value()) << c.logLines;
            continue;
        }
        ASSERT_TRUE(entry.log.has_value()) << c.logLines;
        EXPECT_EQ(*entry.log, lines(*c.kept)) << c.logLines;
    }
}

TEST(HistoryEntry, CopiesTheTaskAndResultIntoAFreshEntry)
{
    TaskResult result;
    result.success = true;
    result.spaceRecovered = 4'200'000;
    result.filesProcessed = 17;
    result.details = u"Removed 17 items"_s;
    result.failures = 2; // not recorded

    // The timestamp must fall between two UTC readings taken around construction.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const HistoryEntry first(devTask(), result);
    const HistoryEntry second(devTask(), result);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    EXPECT_FALSE(first.id.isNull());
    // Two entries built from identical inputs still get distinct ids.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.taskId, u"dev.homebrewHealth"_s);
    EXPECT_EQ(first.taskName, u"Homebrew Health"_s);
    EXPECT_EQ(first.categoryRaw, u"Dev Environment"_s);
    EXPECT_EQ(first.category(), TaskCategory::DevEnvironment);
    EXPECT_TRUE(first.success);
    EXPECT_EQ(first.spaceRecovered, 4'200'000);
    EXPECT_EQ(first.filesProcessed, 17);
    EXPECT_EQ(first.details, u"Removed 17 items"_s);
    EXPECT_GE(first.timestamp, before);
    EXPECT_LE(first.timestamp, after);

    HistoryEntry unknown = first;
    // category() parses categoryRaw by exact title only, so a lower-case title yields no category.
    unknown.categoryRaw = u"dev environment"_s;
    EXPECT_EQ(unknown.category(), std::nullopt);
}
