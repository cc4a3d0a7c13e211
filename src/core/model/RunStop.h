#pragma once

#include <functional>

#include <QString>

// Why the run on this thread stops early, when that is not the user's Cancel: the application's quit. The engine
// names it around a task's execute behaviour; what a behaviour says about its stop reads note().
namespace quillar::RunStop {

namespace detail {
inline thread_local const std::function<QString()>* t_note = nullptr;
} // namespace detail

// While it lives, note() on this thread answers with `note`, which is read each time it is asked.
class Scope {
public:
    explicit Scope(std::function<QString()> note) : m_note(std::move(note)), m_previous(detail::t_note)
    {
        detail::t_note = &m_note;
    }
    ~Scope() { detail::t_note = m_previous; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::function<QString()> m_note;
    const std::function<QString()>* m_previous;
};

// Empty while a stop can only be the user's Cancel; else the sentence a result and its log say the stop with.
inline QString note()
{
    return detail::t_note && *detail::t_note ? (*detail::t_note)() : QString();
}

} // namespace quillar::RunStop
