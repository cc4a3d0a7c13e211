#pragma once

#include <chrono>
#include <thread>

namespace quillar::test {

// Checks the condition every few milliseconds until it holds or the limit has passed; true when it
// held. For what no signal announces: a file that appears, the state of another process. The limit
// only bounds a broken run; a healthy one goes on as soon as the condition holds.
template <typename Condition> bool waitUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace quillar::test
