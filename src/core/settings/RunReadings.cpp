/*
 * Keeps one run's record of its settings readings: following() seeds a new record from an earlier
 * one, each reading merges its entries and blocker under the mutex, and a Scope makes a record the
 * thread's current one so current() finds it without it being passed along.
 */
#include "core/settings/RunReadings.h"

namespace quillar {

namespace {

// One per thread, so a Scope opened on one thread is never seen by another.
thread_local RunReadings* t_current = nullptr;

} // namespace

std::shared_ptr<RunReadings> RunReadings::following(const std::shared_ptr<const RunReadings>& earlier)
{
    auto readings = std::make_shared<RunReadings>();
    if (earlier) {
        readings->m_entries = earlier->entries();
        readings->m_held = QSet<QString>(readings->m_entries.cbegin(), readings->m_entries.cend());
        readings->m_blocker = earlier->blocker();
    }
    return readings;
}

QStringList RunReadings::mergeEntries(const QStringList& entries)
{
    const std::lock_guard lock(m_mutex);
    QStringList merged = entries;
    const QSet<QString> own(entries.cbegin(), entries.cend());
    // Example: held {a, b}, entries {b, c} leaves m_entries {a, b, c} and returns {b, c, a}.
    for (const QString& entry : entries) {
        if (!m_held.contains(entry)) {
            m_held.insert(entry);
            m_entries.append(entry);
        }
    }
    for (const QString& entry : std::as_const(m_entries)) {
        if (!own.contains(entry))
            merged.append(entry);
    }
    return merged;
}

std::optional<QString> RunReadings::mergeBlocker(const std::optional<QString>& blocker)
{
    const std::lock_guard lock(m_mutex);
    // The first blocker any reading gave stays; a later one never replaces it.
    if (!m_blocker)
        m_blocker = blocker;
    // A reading's own blocker is the truest word on it; an earlier one still stands when this reading saw none.
    return blocker ? blocker : m_blocker;
}

QStringList RunReadings::entries() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries;
}

std::optional<QString> RunReadings::blocker() const
{
    const std::lock_guard lock(m_mutex);
    return m_blocker;
}

RunReadings* RunReadings::current()
{
    return t_current;
}

// Saving the previous record lets scopes nest; each must end before the one opened before it.
RunReadings::Scope::Scope(RunReadings* readings) : m_previous(t_current)
{
    t_current = readings;
}

RunReadings::Scope::~Scope()
{
    t_current = m_previous;
}

} // namespace quillar
