#pragma once

#include <memory>

#include <QString>

#include "core/model/MaintenanceTask.h"
#include "core/model/TaskAnalysis.h"
#include "core/model/TaskResult.h"
#include "support/Latch.h"

namespace quillar {
class MaintenanceEngine;
}

namespace quillar::test {

// Brings a real engine to each state a task can be in, by running copies of the task whose behaviours
// the driver controls (the engine keys its states by task id). Analysing and running hold their
// worker on a gate until release() or the driver's end, which also waits for those runs to finish.
class TaskStateDriver {
public:
    explicit TaskStateDriver(MaintenanceEngine* engine);
    ~TaskStateDriver();

    void analyzing(const MaintenanceTask& task);
    void analyzed(const MaintenanceTask& task, const TaskAnalysis& analysis);
    void running(const MaintenanceTask& task, double progress);
    void completed(const MaintenanceTask& task, const TaskResult& result);
    void failed(const MaintenanceTask& task, const QString& message);

    // Lets the held analyses and runs finish and waits until they have; later ones are held again.
    void release();

private:
    MaintenanceEngine* m_engine;
    std::shared_ptr<Latch> m_gate = std::make_shared<Latch>();
    std::shared_ptr<int> m_pending = std::make_shared<int>(0);
};

// A task of `kind` with plain texts, for cards and screens in tests.
MaintenanceTask sampleTask(const QString& id, TaskCategory category, TaskKind kind, const QString& name = QString());

} // namespace quillar::test
