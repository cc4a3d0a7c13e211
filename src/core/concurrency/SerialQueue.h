#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace quillar {

// Runs blocks one after another, in the order they were queued, on one thread of its own.
// Destroying the queue runs every block still queued, so nothing handed to it is dropped.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    // Queues fn and returns at once.
    void async(std::function<void()> fn);

    // Queues fn, waits for it and returns its value (or rethrows its exception). Called from a block
    // of this queue, fn runs at once, since waiting for itself would never end.
    template <typename F> auto sync(F&& fn) -> std::invoke_result_t<F&>
    {
        using T = std::invoke_result_t<F&>;
        if (isCurrent())
            return fn();
        std::packaged_task<T()> task(std::forward<F>(fn));
        std::future<T> result = task.get_future();
        enqueue([&task] { task(); });
        return result.get();
    }

    // Returns once every block queued before the call has run.
    void drain();

    // True on the queue's own thread.
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void enqueue(std::function<void()> fn);
    void run();

    std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_blocks;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace quillar
