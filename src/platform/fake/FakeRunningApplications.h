/*
 * Holds a list of running applications under one mutex: setApplications replaces it whole and
 * applications() returns a copy. app() builds a Regular entry, with pid 100 unless another is
 * given.
 */
#pragma once

#include <mutex>

#include "platform/RunningApplications.h"

namespace quillar {

class FakeRunningApplications final : public RunningApplications {
public:
    explicit FakeRunningApplications(QList<RunningApplication> apps = {}) : m_apps(std::move(apps)) {}

    QList<RunningApplication> applications() const override
    {
        std::lock_guard lock(m_mutex);
        return m_apps;
    }
    void setApplications(QList<RunningApplication> apps)
    {
        std::lock_guard lock(m_mutex);
        m_apps = std::move(apps);
    }
    // A regular application with a bundle identifier, the common case in tests.
    static RunningApplication app(const QString& bundleId, const QString& name, qint64 pid = 100)
    {
        return {bundleId, name, pid, RunningApplication::ActivationPolicy::Regular};
    }

private:
    mutable std::mutex m_mutex;
    QList<RunningApplication> m_apps;
};

} // namespace quillar
