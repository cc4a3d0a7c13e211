#include "platform/WalkPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>

#include <QThread>

namespace quillar {

namespace {

int machineBudget()
{
    // Honours the process's CPU affinity (taskset, cgroups), not just the cores the machine has.
    return std::clamp(QThread::idealThreadCount(), 1, WalkPool::kMaxThreads);
}

} // namespace

struct WalkPool::State {
    std::mutex mutex;
    std::condition_variable work; // an offer is waiting, the budget changed, or the pool stops
    std::condition_variable left; // a pool thread left a job
    std::deque<Job*> offers;      // jobs that invited helpers who have not arrived yet
    std::vector<std::unique_ptr<std::thread>> threads;
    std::vector<bool> alive;
    int budget = machineBudget();
    bool stopping = false;
};

void WalkPool::Job::askForHelpers(int wanted)
{
    if (m_pool && wanted > 0)
        m_pool->offer(*this, wanted);
}

WalkPool& WalkPool::shared()
{
    static WalkPool pool;
    static const bool forkHandlers = [] {
        // The child of a fork has none of the parent's threads: give it a fresh, empty pool.
        ::pthread_atfork([] { shared().m_state->mutex.lock(); }, [] { shared().m_state->mutex.unlock(); },
                         [] { shared().afterFork(); });
        return true;
    }();
    (void)forkHandlers;
    return pool;
}

WalkPool::WalkPool() : m_state(new State) {}

WalkPool::~WalkPool()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->work.notify_all();
    for (auto& thread : m_state->threads) {
        if (thread && thread->joinable())
            thread->join();
    }
    delete m_state;
}

void WalkPool::afterFork()
{
    // The old state's lock is held (by the forking thread's prepare handler) and its threads do not
    // exist here: leave both behind.
    const int budget = m_state->budget;
    for (auto& thread : m_state->threads)
        (void)thread.release();
    m_state = new State;
    m_state->budget = budget;
}

int WalkPool::budget() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->budget;
}

void WalkPool::setBudget(int threads)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->budget = threads <= 0 ? machineBudget() : std::clamp(threads, 1, kMaxThreads);
    }
    // Threads beyond the new budget wind down once idle.
    m_state->work.notify_all();
}

int WalkPool::threadCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(std::count(m_state->alive.cbegin(), m_state->alive.cend(), true));
}

void WalkPool::offer(Job& job, int wanted)
{
    std::unique_lock lock(m_state->mutex);
    State& s = *m_state;
    if (job.m_closed)
        return;
    const int helpers = s.budget - 1;
    const int invite = std::min(wanted, helpers) - job.m_active;
    if (invite <= job.m_wanted)
        return;
    job.m_wanted = invite;
    if (!job.m_offered) {
        s.offers.push_back(&job);
        job.m_offered = true;
    }
    // Threads start on first use, so a process that never walks in parallel has none.
    if (s.threads.size() < size_t(helpers)) {
        s.threads.resize(size_t(helpers));
        s.alive.resize(size_t(helpers), false);
    }
    for (int i = 0; i < helpers; ++i) {
        if (s.alive[size_t(i)])
            continue;
        if (s.threads[size_t(i)] && s.threads[size_t(i)]->joinable())
            s.threads[size_t(i)]->join(); // wound down after an earlier budget cut; gone already
        s.alive[size_t(i)] = true;
        s.threads[size_t(i)] = std::make_unique<std::thread>([this, i] { workerLoop(i); });
    }
    lock.unlock();
    s.work.notify_all();
}

void WalkPool::workerLoop(int index)
{
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.work.wait(lock, [&] { return s.stopping || index >= s.budget - 1 || !s.offers.empty(); });
        if (s.stopping || index >= s.budget - 1) {
            s.alive[size_t(index)] = false;
            return;
        }
        Job* job = s.offers.front();
        s.offers.pop_front();
        --job->m_wanted;
        ++job->m_active;
        if (job->m_wanted > 0)
            s.offers.push_back(job); // the next free thread serves another job first
        else
            job->m_offered = false;
        lock.unlock();
        {
            std::optional<Mounts::Table::Scope> scan;
            if (job->m_scan)
                scan.emplace(job->m_scan);
            job->join();
        }
        lock.lock();
        --job->m_active;
        s.left.notify_all();
    }
}

void WalkPool::run(Job& job)
{
    job.m_pool = this;
    job.m_closed = false;
    job.m_scan = Mounts::Table::Scope::shared();
    job.join();
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    job.m_closed = true;
    job.m_wanted = 0;
    if (job.m_offered) {
        s.offers.erase(std::remove(s.offers.begin(), s.offers.end(), &job), s.offers.end());
        job.m_offered = false;
    }
    s.left.wait(lock, [&] { return job.m_active == 0; });
    job.m_pool = nullptr;
}

namespace {

class ForEachJob final : public WalkPool::Job {
public:
    ForEachJob(std::size_t count, const std::function<void(std::size_t)>& body) : m_count(count), m_body(body) {}

    void join() override
    {
        if (!m_asked.exchange(true))
            askForHelpers(int(std::min<std::size_t>(m_count - 1, WalkPool::kMaxThreads)));
        for (;;) {
            const std::size_t i = m_next.fetch_add(1, std::memory_order_relaxed);
            if (i >= m_count)
                return;
            m_body(i);
        }
    }

private:
    const std::size_t m_count;
    const std::function<void(std::size_t)>& m_body;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_asked{false};
};

} // namespace

void WalkPool::forEach(std::size_t count, const std::function<void(std::size_t)>& body)
{
    if (count == 0)
        return;
    if (count == 1) {
        body(0);
        return;
    }
    ForEachJob job(count, body);
    run(job);
}

} // namespace quillar
