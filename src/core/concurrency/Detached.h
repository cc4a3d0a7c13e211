#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <QCoroFuture>
#include <QCoroTask>

namespace quillar {

// How urgent detached work is; higher priorities leave the pool's queue first.
enum class TaskPriority {
    Background,
    Utility,
    Default,
    UserInitiated,
};

// True when the detached task running on this thread has been asked to stop. False outside one.
bool isCancelled();

// The stop token of the detached task running on this thread (a token that never stops outside one).
std::stop_token currentStopToken();

// Runs a callback once when the current detached task is asked to stop (at once if it already was).
// The callback runs on the thread that calls cancel(); keep it short and thread-safe. Destroying
// the registration unregisters it, waiting for a callback that is running right now.
class CancelRegistration {
public:
    CancelRegistration() = default;
    explicit CancelRegistration(std::stop_token token, std::function<void()> callback);
    CancelRegistration(CancelRegistration&&) noexcept = default;
    CancelRegistration& operator=(CancelRegistration&&) noexcept = default;

private:
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_callback;
};

[[nodiscard]] CancelRegistration onCancel(std::function<void()> callback);

namespace detail {

// The pool for blocking work: sized well above the core count because its tasks mostly wait on
// processes, the disk or the helper; never the global pool, which Qt itself uses.
QThreadPool& blockingPool();
int poolPriority(TaskPriority priority);

// Makes `token` the current stop token of this thread for the lifetime of the scope.
class StopTokenScope {
public:
    explicit StopTokenScope(std::stop_token token);
    ~StopTokenScope();
    StopTokenScope(const StopTokenScope&) = delete;
    StopTokenScope& operator=(const StopTokenScope&) = delete;

private:
    std::stop_token m_token;
    const std::stop_token* m_previous;
};

} // namespace detail

// Handle of work started with detached(): cancel() only requests a stop; awaiting (or result())
// waits for the function to return, whatever it decides to do about the request.
template <typename T>
class DetachedTask {
public:
    DetachedTask(std::shared_ptr<std::stop_source> stop, QFuture<T> future)
        : m_stop(std::move(stop)), m_future(std::move(future))
    {
    }

    void cancel() const { m_stop->request_stop(); }
    bool isCancelled() const { return m_stop->stop_requested(); }
    bool isFinished() const { return m_future.isFinished(); }

    // For main-thread coroutines: resumes on the awaiting thread once the function returned.
    QCoro::Task<T> value() const
    {
        QFuture<T> future = m_future;
        co_await future;
        if constexpr (std::is_void_v<T>)
            future.waitForFinished(); // rethrows a stored exception
        else
            co_return future.result();
    }

    // Blocking wait, for worker threads and tests.
    T result() const
    {
        QFuture<T> future = m_future;
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>)
            return future.result();
    }

private:
    std::shared_ptr<std::stop_source> m_stop;
    QFuture<T> m_future;
};

template <typename F>
using DetachedResult = std::remove_cvref_t<std::invoke_result_t<std::decay_t<F>&>>;

// Runs fn on the blocking pool with a stop source of its own. Inside fn, isCancelled() and onCancel()
// speak of this task. fn may be move-only; an exception it throws comes back out of value() or result().
template <typename F>
[[nodiscard]] DetachedTask<DetachedResult<F>> detached(TaskPriority priority, F&& fn)
{
    using T = DetachedResult<F>;
    auto stop = std::make_shared<std::stop_source>();
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    // The pool takes a copyable std::function; holding fn behind a shared pointer lets move-only
    // callables through as well.
    auto body = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
    detail::blockingPool().start(
        [stop, promise, body]() mutable {
            {
                detail::StopTokenScope scope(stop->get_token());
                try {
                    if constexpr (std::is_void_v<T>) {
                        (*body)();
                    } else {
                        promise->addResult((*body)());
                    }
                } catch (...) {
                    promise->setException(std::current_exception());
                }
                // Whatever fn holds is released before anyone awaiting the result resumes.
                body.reset();
            }
            promise->finish();
        },
        detail::poolPriority(priority));
    return DetachedTask<T>(std::move(stop), std::move(future));
}

} // namespace quillar
