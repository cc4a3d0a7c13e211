#pragma once

#include <functional>
#include <mutex>

#include <QStringList>

#include "platform/Trash.h"

namespace quillar {

// Records every path it is asked to trash and touches nothing; onMove scripts the answer.
class FakeTrash final : public Trash {
public:
    std::function<Result(const QString& path)> onMove;

    Result moveToTrash(const QString& path) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_moved.append(path);
        }
        return onMove ? onMove(path) : Result::success(path);
    }

    QStringList moved() const
    {
        std::lock_guard lock(m_mutex);
        return m_moved;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_moved;
};

} // namespace quillar
