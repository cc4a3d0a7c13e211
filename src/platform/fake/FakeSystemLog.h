/*
 * Keeps every line written through SystemLog with its level, in order, under one mutex, so tests
 * can read, search or clear them from any thread.
 */
#pragma once

#include <mutex>
#include <utility>

#include <QList>

#include "platform/SystemLog.h"

namespace quillar {

// Records every line with its level.
class FakeSystemLog final : public SystemLog {
public:
    using Line = std::pair<Level, QString>;

    void write(Level level, const QString& line) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.append({level, line});
    }
    QList<Line> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Searches a copy taken through lines(), so the mutex is never held twice.
    bool contains(Level level, const QString& line) const { return lines().contains(Line{level, line}); }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    QList<Line> m_lines;
};

} // namespace quillar
