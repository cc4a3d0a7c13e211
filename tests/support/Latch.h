#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillar::test {

// A one-shot gate between a test and code on other threads: wait() blocks until open() is called.
// Waits give up after a time-out, so a broken test fails instead of hanging the run.
class Latch {
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

    bool isOpen() const
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

    // True once open; false when the time ran out first.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace quillar::test
