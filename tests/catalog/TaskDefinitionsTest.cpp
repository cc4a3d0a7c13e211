/*
 * Checks the task catalogue that TaskDefinitions exposes. all() must join the categories in their
 * enum order, with every id unique and starting with its category's prefix. tasks(category) must
 * keep each category's own order, and together those lists must add up to all(). task(id) must
 * match only the exact id, and threads that call all() for the first time at once must get the
 * same list.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "catalog/TaskDefinitions.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Indexed by int(task.category), so the entries must follow the TaskCategory values in order; a
// category past the ninth entry would read beyond the array.
const QString kPrefixes[] = {u"storage."_s, u"health."_s, u"maint."_s, u"apps."_s, u"net."_s,
                             u"sec."_s,     u"dev."_s,    u"bg."_s,    u"tweak."_s};

QStringList idsOf(const QList<MaintenanceTask>& tasks)
{
    QStringList ids;
    for (const MaintenanceTask& task : tasks)
        ids.append(task.id);
    return ids;
}

TEST(TaskDefinitions, JoinsTheCataloguesInCategoryOrderWithUniquePrefixedIds)
{
    const QList<MaintenanceTask>& all = TaskDefinitions::all();
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.first().id, u"storage.userCaches"_s);
    QSet<QString> seen;
    // Starts at 0, the lowest category value, so each task's category may only stay the same or
    // rise through the list.
    int previous = 0;
    for (const MaintenanceTask& task : all) {
        SCOPED_TRACE(task.id.toStdString());
        const int category = int(task.category);
        EXPECT_GE(category, previous) << "categories out of order";
        previous = category;
        // Picks the expected prefix by the task's own category; for example, a category value of 3
        // must give an id starting "apps.".
        EXPECT_TRUE(task.id.startsWith(kPrefixes[category]));
        EXPECT_FALSE(seen.contains(task.id)) << "duplicate identifier";
        seen.insert(task.id);
    }
}

TEST(TaskDefinitions, TasksOfACategoryKeepTheirOrder)
{
    EXPECT_EQ(idsOf(TaskDefinitions::tasks(TaskCategory::Storage)),
              (QStringList{u"storage.userCaches"_s, u"storage.userLogs"_s, u"storage.systemLogs"_s,
                           u"storage.tempFiles"_s, u"storage.browserCaches"_s, u"storage.xcodeData"_s,
                           u"storage.iosBackups"_s, u"storage.mailDownloads"_s, u"storage.trash"_s,
                           u"storage.oldDownloads"_s, u"storage.largeFiles"_s}));
    // Each category list is checked to hold only its own category, and then their sizes must sum
    // to all()'s size, so a task dropped from or repeated across the lists changes the total.
    qsizetype total = 0;
    for (const TaskCategory category : kAllTaskCategories) {
        const QList<MaintenanceTask> tasks = TaskDefinitions::tasks(category);
        for (const MaintenanceTask& task : tasks)
            EXPECT_EQ(task.category, category) << task.id.toStdString();
        total += tasks.size();
    }
    EXPECT_EQ(total, TaskDefinitions::all().size());
}

TEST(TaskDefinitions, LookupIsExact)
{
    const std::optional<MaintenanceTask> trash = TaskDefinitions::task(u"storage.trash"_s);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->name, u"Empty Trash"_s);
    // Exact means case-sensitive, with no trimming and no prefix match: the upper-case, padded,
    // bare-prefix and empty forms must all miss.
    for (const QString& id : {u"STORAGE.TRASH"_s, u"storage.trash "_s, u" storage.trash"_s, u"storage."_s, QString()})
        EXPECT_FALSE(TaskDefinitions::task(id)) << id.toStdString();
}

TEST(TaskDefinitions, ConcurrentFirstReadersShareOneList)
{
    // Eight slots, one per thread; each thread stores the address that all() returns, so equal
    // pointers show one shared list rather than a copy per caller.
    std::vector<const QList<MaintenanceTask>*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &TaskDefinitions::all(); });
    for (std::thread& t : threads)
        t.join();
    for (const auto* list : seen) {
        EXPECT_EQ(list, seen.front());
        // Also checks that the shared list holds the same ids in the same order as a later call.
        EXPECT_EQ(idsOf(*list), idsOf(TaskDefinitions::all()));
    }
}

} // namespace

namespace {

TEST(TaskDefinitions, BackgroundTasksFollowTheirCatalogueAndAreFoundByExactId)
{
    EXPECT_EQ(idsOf(TaskDefinitions::tasks(TaskCategory::Background)),
              (QStringList{u"bg.userAgents"_s, u"bg.orphanedAgents"_s, u"bg.systemAgents"_s, u"bg.loginItems"_s,
                           u"bg.menuBarApps"_s}));
    EXPECT_EQ(TaskDefinitions::task(u"bg.loginItems"_s)->name, u"Login Items & Background Apps"_s);
    // The upper-case, trailing-space and empty forms of a real id must not be found.
    for (const QString& id : {u"BG.LOGINITEMS"_s, u"bg.loginItems "_s, QString()})
        EXPECT_FALSE(TaskDefinitions::task(id)) << id.toStdString();
}

} // namespace
