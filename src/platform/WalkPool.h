#pragma once

#include <cstddef>
#include <functional>

#include "platform/MountTable.h"

namespace quillar {

// The process's one set of threads for walking trees, sized from the machine: the hardware threads
// the process may run on, at most 8. A parallel walk runs on the thread that starts it and borrows
// pool threads as they become free, so it makes progress even while every pool thread is busy, and
// two walks at once share the pool instead of multiplying threads. Fork-safe: a forked child starts
// with no pool threads and makes its own on demand.
class WalkPool {
public:
    static constexpr int kMaxThreads = 8;

    // Work that several threads may share. join() is called on every thread that takes part and
    // returns when that thread finds nothing more to do; it must cope with being called after the
    // work is done. A job calls askForHelpers() whenever it has work waiting.
    class Job {
    public:
        virtual ~Job() = default;
        virtual void join() = 0;

    protected:
        // Lets up to `wanted` pool threads in all take part in this job (fewer when the budget is
        // smaller); threads already helping count.
        void askForHelpers(int wanted);

    private:
        friend class WalkPool;
        WalkPool* m_pool = nullptr;
        int m_wanted = 0; // pool threads invited and not yet arrived (under the pool's lock)
        int m_active = 0; // pool threads inside join() (under the pool's lock)
        // The scan of the thread that started it: its helpers ask the same mount table.
        std::shared_ptr<Mounts::Table::Scope::State> m_scan;
        bool m_offered = false;
        bool m_closed = false; // its starter is done: no more invitations
    };

    static WalkPool& shared();

    // Threads a walk may use at once, the starting thread included (1 to kMaxThreads).
    int budget() const;
    // Benchmarks and tests pin the budget; 0 sizes it from the machine again.
    void setBudget(int threads);
    // Pool threads that exist now (at most budget() - 1, once surplus threads have wound down).
    int threadCount() const;

    // Runs job.join() on the calling thread, pool threads joining in as the job asks; returns once
    // the calling thread is done and no pool thread is inside the job any more.
    void run(Job& job);

    // Calls body(i) for every i below count, on the calling thread and on pool threads; body must
    // be thread-safe. Returns when every call has returned.
    void forEach(std::size_t count, const std::function<void(std::size_t)>& body);

    WalkPool(const WalkPool&) = delete;
    WalkPool& operator=(const WalkPool&) = delete;

private:
    WalkPool();
    ~WalkPool();
    struct State;
    void offer(Job& job, int wanted);
    void workerLoop(int index);
    void afterFork();

    State* m_state;
};

} // namespace quillar
