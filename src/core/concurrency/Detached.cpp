/*
 * Keeps, per thread, a pointer to the stop token of the detached task running there, so
 * isCancelled, currentStopToken and onCancel need no token passed in; StopTokenScope sets and
 * restores it around each task.
 */
#include "core/concurrency/Detached.h"

#include <algorithm>
#include <thread>

namespace quillar {

namespace {

// Null outside any StopTokenScope; otherwise points at that scope's own token copy.
thread_local const std::stop_token* t_currentToken = nullptr;

} // namespace

bool isCancelled()
{
    return t_currentToken && t_currentToken->stop_requested();
}

std::stop_token currentStopToken()
{
    return t_currentToken ? *t_currentToken : std::stop_token();
}

CancelRegistration::CancelRegistration(std::stop_token token, std::function<void()> callback)
{
    // A token that can never stop registers nothing.
    if (token.stop_possible())
        m_callback = std::make_unique<std::stop_callback<std::function<void()>>>(token, std::move(callback));
}

CancelRegistration onCancel(std::function<void()> callback)
{
    return CancelRegistration(currentStopToken(), std::move(callback));
}

namespace detail {

QThreadPool& blockingPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Example: 8 cores give max(32, 32) = 32 threads; 16 cores give 64.
        const int cores = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
        p->setMaxThreadCount(std::max(32, cores * 4));
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

int poolPriority(TaskPriority priority)
{
    // Enumerator order makes UserInitiated (3) outrank Background (0).
    return static_cast<int>(priority);
}

// Saving the previous pointer lets scopes nest, restoring the outer token on destruction.
StopTokenScope::StopTokenScope(std::stop_token token) : m_token(std::move(token)), m_previous(t_currentToken)
{
    t_currentToken = &m_token;
}

StopTokenScope::~StopTokenScope()
{
    t_currentToken = m_previous;
}

} // namespace detail
} // namespace quillar
