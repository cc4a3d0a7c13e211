#include "core/concurrency/SerialQueue.h"

#include <pthread.h>

namespace quillar {

SerialQueue::SerialQueue(std::string label) : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    // Thread names are limited to 15 characters; keep the end, which tells queues apart.
    const std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    pthread_setname_np(m_thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> fn)
{
    if (isCurrent()) {
        // Queued behind the block that is running now, as from any other thread.
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(fn));
        return;
    }
    enqueue(std::move(fn));
}

void SerialQueue::drain()
{
    if (isCurrent())
        return;
    sync([] {});
}

void SerialQueue::enqueue(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(fn));
    }
    m_wake.notify_one();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
            if (m_blocks.empty())
                return; // stopping, and everything queued has run
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        try {
            block();
        } catch (...) {
            // A block queued with async() has nobody to report to; the queue carries on.
        }
    }
}

} // namespace quillar
