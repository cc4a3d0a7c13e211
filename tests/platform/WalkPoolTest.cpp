#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "platform/FileWalker.h"
#include "platform/FileWalkerParallel.h"
#include "platform/WalkPool.h"
#include "support/FileTree.h"
#include "support/WaitUntil.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

class WalkPoolTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        FileWalker::setBeforeOpenFolderHookForTesting({});
        WalkPool::shared().setBudget(0);
    }
};

TEST_F(WalkPoolTest, ForEachCallsEveryIndexOnceWithinTheBudget)
{
    WalkPool::shared().setBudget(3);
    std::vector<std::atomic<int>> calls(500);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    WalkPool::shared().forEach(calls.size(), [&](std::size_t i) {
        calls[i].fetch_add(1);
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < calls.size(); ++i)
        ASSERT_EQ(calls[i].load(), 1) << i;
    EXPECT_LE(threads.size(), 3u);
}

// Two measures at once borrow from the same pool: however many folders they share out, no more
// threads open folders than the budget's pool threads and the two callers.
TEST_F(WalkPoolTest, ConcurrentWalksShareThePoolInsteadOfMultiplyingThreads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int t = 0; t < 2; ++t) {
        for (int f = 0; f < 60; ++f)
            test::writeFile(dir.filePath(u"tree%1/d%2/e/x.bin"_s.arg(t).arg(f)), 10);
    }
    WalkPool::shared().setBudget(3);
    std::mutex mutex;
    std::set<std::thread::id> walkers;
    FileWalker::setBeforeOpenFolderHookForTesting([&](const QString&) {
        std::lock_guard lock(mutex);
        walkers.insert(std::this_thread::get_id());
    });
    FileWalker::Measurement results[2];
    std::thread callers[2];
    for (int t = 0; t < 2; ++t)
        callers[t] =
            std::thread([&, t] { results[t] = FileWalker::measureParallel(dir.filePath(u"tree%1"_s.arg(t)), 8); });
    for (std::thread& caller : callers)
        caller.join();

    for (const FileWalker::Measurement& m : results) {
        EXPECT_EQ(m.files, 60);
        EXPECT_EQ(m.entries, 180);
    }
    EXPECT_LE(walkers.size(), 2u + 2u); // two pool threads, two callers
}

TEST_F(WalkPoolTest, ALowerBudgetWindsSurplusThreadsDown)
{
    // The pool is the process's own: earlier walks may have left up to a machine's budget of threads in it,
    // and those wind down only when they are next scheduled. Start from none.
    WalkPool::shared().setBudget(1);
    ASSERT_TRUE(
        quillar::test::waitUntil([] { return WalkPool::shared().threadCount() == 0; }, std::chrono::seconds(60)));

    WalkPool::shared().setBudget(5);
    std::atomic<int> sum = 0;
    WalkPool::shared().forEach(64, [&](std::size_t i) { sum += int(i); });
    ASSERT_EQ(sum.load(), 64 * 63 / 2);
    EXPECT_EQ(WalkPool::shared().threadCount(), 4);

    WalkPool::shared().setBudget(2);
    // The surplus threads end once they are scheduled, however late that is on a loaded machine.
    EXPECT_TRUE(
        quillar::test::waitUntil([] { return WalkPool::shared().threadCount() <= 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(WalkPool::shared().threadCount(), 1);
    EXPECT_EQ(WalkPool::shared().budget(), 2);
}

} // namespace
