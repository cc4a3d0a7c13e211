#pragma once

#include <chrono>
#include <thread>

#include <QTest>

namespace quillar::test {

// Checks the condition every few milliseconds until it holds or the limit has passed; true when it
// held. For what no signal announces: a file that appears, the state of another process. The limit
// only bounds a broken run; a healthy one goes on as soon as the condition holds. The result must be
// checked: a wait that gates an assertion fails at once, saying what it waited for.
template <typename Condition> [[nodiscard]] bool waitUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Processes events until the condition holds; true when it held. For what the event loop brings about:
// a signal, a finished coroutine, a timer. The limit only ends a wait that fails, so it is generous:
// under the sanitizers on a loaded machine, what takes milliseconds when idle can take many seconds.
// A wait that must show something does NOT happen passes its own, short limit (or is a plain
// QTest::qWait). The result must be checked, as for waitUntil.
template <typename Condition> [[nodiscard]] bool processEventsUntil(Condition condition, int limitMs = 60000)
{
    return QTest::qWaitFor(condition, limitMs);
}

} // namespace quillar::test
