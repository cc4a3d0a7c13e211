/*
 * Tests that a one-shot flag lets exactly one of many racing threads win, and that OnceWait hands
 * back the first value it gets, whether from resume() or from the deadline's fallback, while
 * refusing every later resume(). The racing tests repeat over many rounds, because a single round
 * can pass by luck.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/privilege/OnceFlag.h"

using namespace std::chrono_literals;
using namespace quillar;

TEST(OnceFlag, OnlyTheFirstOfManyRacingPartiesWins)
{
    for (int round = 0; round < 50; ++round) {
        OnceFlag flag;
        std::atomic<int> winners = 0;
        std::atomic<bool> go = false;
        std::vector<std::thread> parties;
        for (int i = 0; i < 8; ++i) {
            parties.emplace_back([&] {
                // Each thread spins here until `go` is set, so all eight call tryUse() at nearly
                // the same moment and the race is real.
                while (!go) {
                }
                if (flag.tryUse())
                    ++winners;
            });
        }
        go = true;
        for (auto& t : parties)
            t.join();
        EXPECT_EQ(winners, 1);
        // The flag stays used after the race, so any later call fails as well.
        EXPECT_FALSE(flag.tryUse());
    }
}

TEST(OnceWait, TheFirstValueWinsAndLaterOnesAreIgnored)
{
    using Clock = OnceWait<int>::Clock;
    // An answer before the deadline.
    {
        auto wait = std::make_shared<OnceWait<int>>();
        std::thread reply([wait] {
            std::this_thread::sleep_for(20ms);
            wait->resume(1);
        });
        // The second argument is what wait() returns if the deadline passes first. Here the reply
        // comes after 20 ms, well before 10 s.
        EXPECT_EQ(wait->wait(Clock::now() + 10s, -1), 1);
        reply.join();
        // Once a value has been taken, resume() reports false and the value is not replaced.
        EXPECT_FALSE(wait->resume(2));
    }
    // Nobody answers: the timer's value, and a reply after it is dropped.
    {
        auto wait = std::make_shared<OnceWait<int>>();
        const auto start = Clock::now();
        EXPECT_EQ(wait->wait(start + 50ms, -1), -1);
        // Checks that wait() actually blocked until the deadline rather than returning early with
        // the fallback.
        EXPECT_GE(Clock::now() - start, 50ms);
        EXPECT_FALSE(wait->resume(1));
    }
    // An answer given before anyone waits is kept.
    {
        OnceWait<int> wait;
        EXPECT_TRUE(wait.resume(7));
        // The stored value is returned even though the deadline is already now.
        EXPECT_EQ(wait.wait(Clock::now(), -1), 7);
    }
}

TEST(OnceWait, ARaceAtTheDeadlineResumesExactlyOnce)
{
    using Clock = OnceWait<int>::Clock;
    for (int round = 0; round < 30; ++round) {
        auto wait = std::make_shared<OnceWait<int>>();
        const auto deadline = Clock::now() + 5ms;
        std::atomic<int> accepted = 0;
        std::vector<std::thread> parties;
        for (int i = 1; i <= 4; ++i) {
            // `wait` is captured by value, so each thread's shared_ptr keeps the OnceWait alive.
            // `deadline` and `accepted` are shared by reference.
            parties.emplace_back([&, wait, i] {
                std::this_thread::sleep_until(deadline);
                if (wait->resume(i))
                    ++accepted;
            });
        }
        // The fallback 0 cannot be confused with a party's value, because parties send 1 to 4.
        const int value = wait->wait(deadline, 0);
        for (auto& t : parties)
            t.join();
        // Either the timer won (no party's value was accepted) or exactly one party did.
        EXPECT_EQ(accepted, value == 0 ? 0 : 1);
        EXPECT_LE(value, 4);
    }
}
