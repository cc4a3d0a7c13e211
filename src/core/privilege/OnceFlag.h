#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quillar {

// Guards one wait for an answer that several parties race to give (a reply, the connection's error
// handler, a timer): the first party to use the flag wins, every later one finds it used.
class OnceFlag {
public:
    // True for the first caller only.
    bool tryUse()
    {
        std::lock_guard lock(m_mutex);
        if (m_used)
            return false;
        m_used = true;
        return true;
    }

private:
    std::mutex m_mutex;
    bool m_used = false;
};

// One wait resumed exactly once, with the value of whichever party wins its OnceFlag. The waiting
// thread is the timer: at the deadline it offers the time-out value like any other party, and a
// party that comes later is ignored. Shared (by shared_ptr) between the waiter and the parties.
template <typename T> class OnceWait {
public:
    using Clock = std::chrono::steady_clock;

    // Offers a value; false when another party came first.
    bool resume(T value)
    {
        if (!m_flag.tryUse())
            return false;
        {
            std::lock_guard lock(m_mutex);
            m_value = std::move(value);
        }
        m_ready.notify_all();
        return true;
    }

    // The winning value; at the deadline, timeoutValue races the other parties.
    T wait(Clock::time_point deadline, T timeoutValue)
    {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_until(lock, deadline, [this] { return m_value.has_value(); })) {
            lock.unlock();
            resume(std::move(timeoutValue));
            lock.lock();
            // Lost to a party that is storing its value right now.
            m_ready.wait(lock, [this] { return m_value.has_value(); });
        }
        return *m_value;
    }

private:
    OnceFlag m_flag;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

} // namespace quillar
