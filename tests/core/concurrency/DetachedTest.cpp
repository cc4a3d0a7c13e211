/*
 * Exercises detached(), which runs a function on a worker at a given TaskPriority and hands back a
 * DetachedTask handle that can be cancelled, blocked on with result() or awaited through value()
 * inside a QCoro coroutine. Paired Latch objects make the worker and the test thread meet at fixed
 * points, so each check runs while the function is known to be running or known to be let go.
 * Cancellation is only a request, read inside the function through isCancelled(),
 * currentStopToken() and onCancel() registrations. The function still returns its own value, or
 * throws, and that is what the waiter gets.
 */
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTimer>

#include "core/concurrency/Detached.h"
#include "support/Latch.h"

using namespace quillar;
using quillar::test::Latch;

namespace {

// Takes the handle by value so the coroutine owns it across its suspension, and lets
// QCoro::waitFor drive the await from the test's main loop.
QCoro::Task<int> awaitValue(DetachedTask<int> handle)
{
    co_return co_await handle.value();
}

} // namespace

TEST(Detached, CancelOnlyRequestsAStopAndTheFunctionDecidesWhatToReturn)
{
    Latch started;
    Latch release;
    auto handle = detached(TaskPriority::UserInitiated, [&] {
        started.open();
        release.wait();
        // The function still runs to its own end after the request and reports what it saw.
        return isCancelled() ? 1 : 0;
    });
    // Latch::wait() reports whether the latch opened. Asserting on it stops the test instead of
    // checking a handle whose function never began.
    ASSERT_TRUE(started.wait());
    EXPECT_FALSE(handle.isCancelled());
    // The function is still parked in release.wait(), so the request can only be recorded here.
    // That is why the handle reports cancelled yet not finished.
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_FALSE(handle.isFinished());
    release.open();
    // result() blocks until the function returns. The value 1 shows that the function's own
    // isCancelled() saw the handle's request.
    EXPECT_EQ(handle.result(), 1);
    EXPECT_TRUE(handle.isFinished());
}

TEST(Detached, AwaitingWaitsForTheFunctionEvenAfterCancel)
{
    std::atomic<bool> returned = false;
    Latch release;
    auto handle = detached(TaskPriority::UserInitiated, [&] {
        release.wait();
        returned = true;
        return 42;
    });
    handle.cancel();
    // Released from the main loop while the coroutine waits: the await must not end before fn does.
    QTimer::singleShot(20, [&] { release.open(); });
    // waitFor keeps the main loop turning, so the 20 ms timer can fire and open the latch while
    // the await is still pending on the worker.
    const int value = QCoro::waitFor(awaitValue(handle));
    EXPECT_TRUE(returned);
    EXPECT_EQ(value, 42);
}

TEST(Detached, ReleasesWhatTheFunctionHoldsBeforeTheWaitEnds)
{
    // What fn captured may point at state of the waiter: it must be gone, slow destructor and all,
    // before the waiter goes on.
    std::atomic<bool> released = false;
    // The custom deleter sleeps 50 ms before it sets the flag. A wait that ended before the
    // capture was destroyed would then find the flag still false.
    std::shared_ptr<int> held(new int(7), [&released](int* p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        delete p;
        released = true;
    });
    // The lambda becomes the only owner of the pointer. Destroying the function object therefore
    // runs the slow deleter.
    auto handle = detached(TaskPriority::Default, [held = std::move(held)] { return *held; });
    EXPECT_EQ(handle.result(), 7);
    EXPECT_TRUE(released);
}

TEST(Detached, OnCancelFiresOnceAndAtOnceWhenAlreadyCancelled)
{
    Latch registered;
    Latch cancelledOnce;
    std::atomic<int> before = 0;
    std::atomic<int> after = 0;
    auto handle = detached(TaskPriority::UserInitiated, [&] {
        // Registered before any request, so the later cancel() must call it exactly once.
        auto early = onCancel([&] { ++before; });
        registered.open();
        cancelledOnce.wait();
        // Registered after the request: runs inside this call, before it returns.
        auto late = onCancel([&] { ++after; });
        return after.load();
    });
    ASSERT_TRUE(registered.wait());
    handle.cancel();
    handle.cancel(); // a second request must not fire the callback again
    cancelledOnce.open();
    // The late registration ran its callback inside onCancel() itself, so after was already 1 when
    // the function read it and returned.
    EXPECT_EQ(handle.result(), 1);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
}

TEST(Detached, OnCancelNeverFiresWithoutARequestOrAfterItsRegistrationIsGone)
{
    std::atomic<int> fired = 0;
    Latch unregistered;
    auto handle = detached(TaskPriority::UserInitiated, [&] {
        {
            // The registration ends with this scope. The cancel() issued later has nothing left to
            // call.
            auto gone = onCancel([&] { ++fired; });
        }
        unregistered.open();
        return 0;
    });
    ASSERT_TRUE(unregistered.wait());
    handle.result();
    // Cancelling a task that already finished must not reach the registration, which is long gone.
    handle.cancel();
    EXPECT_EQ(fired, 0);

    // Never cancelled: the registration lives until the function returns, and its callback must
    // still not run.
    auto untouched = detached(TaskPriority::UserInitiated, [&] {
        auto kept = onCancel([&] { ++fired; });
        return 0;
    });
    untouched.result();
    EXPECT_EQ(fired, 0);
}

TEST(Detached, OutsideADetachedTaskNothingIsCancelled)
{
    EXPECT_FALSE(isCancelled());
    // Outside a detached task there is no stop source, so the token cannot even be stopped.
    EXPECT_FALSE(currentStopToken().stop_possible());
    bool fired = false;
    {
        auto registration = onCancel([&] { fired = true; });
    }
    EXPECT_FALSE(fired);

    // A plain thread is outside one too, even while detached tasks run elsewhere.
    bool seen = true;
    std::thread([&] { seen = isCancelled() || currentStopToken().stop_possible(); }).join();
    EXPECT_FALSE(seen);
}

TEST(Detached, EachTaskSeesOnlyItsOwnCancellation)
{
    Latch bothStarted[2];
    Latch release;
    auto make = [&](int index) {
        // index is captured by value so each task keeps its own slot. The latches are shared by
        // reference.
        return detached(TaskPriority::UserInitiated, [&, index] {
            bothStarted[index].open();
            release.wait();
            return isCancelled() ? 1 : 0;
        });
    };
    auto first = make(0);
    auto second = make(1);
    ASSERT_TRUE(bothStarted[0].wait());
    ASSERT_TRUE(bothStarted[1].wait());
    second.cancel();
    release.open();
    // Only the second handle was cancelled, so the first task's isCancelled() stayed false: 0
    // against 1.
    EXPECT_EQ(first.result(), 0);
    EXPECT_EQ(second.result(), 1);
}

TEST(Detached, ManyTasksAtOnceAllFinishWithTheirOwnValues)
{
    // More than the pool has threads, each blocking a little, all awaited from one coroutine.
    constexpr int kTasks = 300;
    std::vector<DetachedTask<int>> handles;
    handles.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        // Odd indices go to Utility and even ones to UserInitiated, so both priorities run at the
        // same time.
        handles.push_back(detached(i % 2 ? TaskPriority::Utility : TaskPriority::UserInitiated, [i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return i * 3;
        }));
    }
    // The vector is taken by value. Passing handles below copies each DetachedTask, and the
    // coroutine keeps those copies alive while it awaits.
    auto sum = [](std::vector<DetachedTask<int>> all) -> QCoro::Task<long> {
        long total = 0;
        for (const auto& handle : all)
            total += co_await handle.value();
        co_return total;
    };
    // The sum of 3*i for i from 0 to 299 is 3*300*299/2 = 134550.
    EXPECT_EQ(QCoro::waitFor(sum(handles)), 3L * kTasks * (kTasks - 1) / 2);
}

TEST(Detached, ExceptionsComeBackToTheWaiter)
{
    auto throwing = detached(TaskPriority::Default, []() -> int { throw std::runtime_error("boom"); });
    // The exception thrown on the worker comes back out of the blocking result() as the same type.
    EXPECT_THROW(throwing.result(), std::runtime_error);
    auto awaited = [](DetachedTask<int> handle) -> QCoro::Task<bool> {
        try {
            // The same failure is raised again through the awaitable, on every wait of one handle.
            co_await handle.value();
        } catch (const std::runtime_error&) {
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(QCoro::waitFor(awaited(throwing)));
}

TEST(Detached, TakesMoveOnlyFunctionsAndVoidResults)
{
    auto owned = std::make_unique<int>(5);
    auto value = detached(TaskPriority::Default, [owned = std::move(owned)] { return *owned + 1; });
    EXPECT_EQ(value.result(), 6);

    std::atomic<bool> ran = false;
    // A function returning void yields a DetachedTask<void>, whose value() is awaited only for
    // completion.
    auto nothing = detached(TaskPriority::Background, [&] { ran = true; });
    auto awaitVoid = [](DetachedTask<void> handle) -> QCoro::Task<bool> {
        co_await handle.value();
        co_return true;
    };
    EXPECT_TRUE(QCoro::waitFor(awaitVoid(nothing)));
    EXPECT_TRUE(ran);
}
