#pragma once

#include <functional>
#include <mutex>

#include "core/privilege/PrivilegeBroker.h"

namespace quillar {

// A broker for tests: records every call and answers with scripted results.
class FakePrivilegeBroker final : public PrivilegeBroker {
public:
    // Answers a batch; by default every command succeeds with empty output.
    std::function<QList<ShellResult>(const QList<Command>&, double)> onRunBatch;
    // Answers a removal; by default every path is removed and frees nothing.
    std::function<RemovalResult(const QStringList&)> onRemove;
    HelperStatus currentStatus = HelperStatus::enabled();

    HelperStatus status() override { return currentStatus; }
    HelperStatus registerHelper() override
    {
        std::lock_guard lock(m_mutex);
        ++registerCalls;
        return currentStatus;
    }
    void unregisterHelper() override
    {
        std::lock_guard lock(m_mutex);
        ++unregisterCalls;
    }

    QList<ShellResult> runBatch(const QList<Command>& commands, double timeout) override
    {
        {
            std::lock_guard lock(m_mutex);
            batches.append(commands);
            timeouts.append(timeout);
        }
        if (onRunBatch)
            return onRunBatch(commands, timeout);
        QList<ShellResult> results;
        for (qsizetype i = 0; i < commands.size(); ++i) {
            ShellResult ok;
            ok.exitCode = 0;
            results.append(ok);
        }
        return results;
    }

    RemovalResult remove(const QStringList& paths) override
    {
        {
            std::lock_guard lock(m_mutex);
            removals.append(paths);
        }
        if (onRemove)
            return onRemove(paths);
        return RemovalResult{paths.size(), 0, {}};
    }

    // What the broker was asked, in order.
    QList<QList<Command>> batches;
    QList<double> timeouts;
    QList<QStringList> removals;
    int registerCalls = 0;
    int unregisterCalls = 0;

private:
    std::mutex m_mutex;
};

} // namespace quillar
