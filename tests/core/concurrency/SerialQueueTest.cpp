/*
 * Checks SerialQueue from outside. Blocks queued with async() from many threads run one at a time,
 * in the order each producer queued them. sync() runs its block after everything queued earlier
 * and hands back its value or its exception, and a nested sync() inside a block runs at once.
 * drain() serves as a barrier before the test reads shared state, and destroying the queue still
 * runs every block left in it.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/concurrency/SerialQueue.h"
#include "support/Latch.h"

using namespace quillar;
using quillar::test::Latch;

TEST(SerialQueue, RunsBlocksOneAtATimeInTheOrderQueuedFromManyThreads)
{
    SerialQueue queue("test.order");
    std::vector<int> seen; // touched only on the queue
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 100; ++i) {
                // Each value carries both its producer and its index: producer 2, block 37 gives
                // 2037. The checks below split it again with /1000 and %1000.
                queue.async([&, value = p * 1000 + i] {
                    // If two blocks ever ran together, the counter would reach 2 inside one of
                    // them.
                    if (++inside > 1)
                        overlapped = true;
                    seen.push_back(value);
                    --inside;
                });
            }
        });
    }
    for (auto& producer : producers)
        producer.join();
    // Waits for all 400 blocks, so seen is read only after the queue stopped touching it.
    queue.drain();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 400u);
    // Each producer's blocks keep their own order.
    std::vector<int> last(4, -1);
    for (const int value : seen) {
        const int producer = value / 1000;
        // Only each producer's own order is checked, since how the four producers interleave
        // depends on thread scheduling.
        EXPECT_GT(value % 1000, last[producer]);
        last[producer] = value % 1000;
    }
}

TEST(SerialQueue, SyncReturnsAfterEarlierBlocksAndRethrows)
{
    SerialQueue queue("test.sync");
    Latch release;
    std::atomic<bool> earlierDone = false;
    queue.async([&] {
        release.wait();
        earlierDone = true;
    });
    std::thread opener([&] { release.open(); });
    // This block is queued behind the one parked on release, so it can only return 7 once the
    // opener thread has let that one finish.
    EXPECT_EQ(queue.sync([&] { return earlierDone ? 7 : -1; }), 7);
    opener.join();
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    // A block that throws from async() does not stop the queue.
    queue.async([] { throw std::runtime_error("ignored"); });
    EXPECT_EQ(queue.sync([] { return 1; }), 1);
}

TEST(SerialQueue, SyncFromInsideABlockDoesNotWaitForItself)
{
    SerialQueue queue("test.nested");
    // The inner sync() is called from the queue's own thread. It runs at once instead of waiting
    // behind the outer block, giving 3 + 1.
    const int value = queue.sync([&] { return queue.sync([] { return 3; }) + 1; });
    EXPECT_EQ(value, 4);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
}

TEST(SerialQueue, DestroyingTheQueueRunsEverythingStillQueued)
{
    auto count = std::make_shared<std::atomic<int>>(0);
    Latch release;
    {
        SerialQueue queue("test.drain");
        // The first block holds the queue, so all 50 counters are still queued when the destructor
        // starts.
        queue.async([&] { release.wait(); });
        for (int i = 0; i < 50; ++i)
            queue.async([count] { ++*count; });
        release.open();
    }
    // The count is shared by value with the blocks, so it outlives the queue and every block that
    // ran during its destruction.
    EXPECT_EQ(*count, 50);
}
