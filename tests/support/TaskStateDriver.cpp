/*
 * Drives a real MaintenanceEngine into chosen task states by handing it copies of a task whose
 * analyze or execute functions the driver replaces. The held states (analyzing, running) block
 * their worker on the shared gate and count themselves in m_pending. release() opens that gate,
 * processes events until the count is back at zero, then installs a fresh gate. The settled states
 * (analyzed, completed, failed) wait for the engine's coroutine to finish before returning. The
 * destructor calls release(), so the gate is opened before the driver goes away.
 */
#include "support/WaitUntil.h"
#include "support/TaskStateDriver.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QCoroTask>

#include "core/engine/MaintenanceEngine.h"

namespace quillar::test {

TaskStateDriver::TaskStateDriver(MaintenanceEngine* engine) : m_engine(engine) {}

TaskStateDriver::~TaskStateDriver()
{
    release();
}

void TaskStateDriver::release()
{
    // The gate is opened first so every held worker can pass its wait; events are then processed
    // so the engine's completions, whose callbacks lower the count, can be delivered.
    m_gate->open();
    if (!quillar::test::processEventsUntil([&] { return *m_pending == 0; }))
        ADD_FAILURE() << *m_pending << " held analyses or runs did not end after their release";
    m_gate = std::make_shared<Latch>(); // later holds wait again
}

void TaskStateDriver::analyzing(const MaintenanceTask& task)
{
    MaintenanceTask held = task;
    // The lambda holds the gate by shared_ptr, so a worker keeps the gate it started with even
    // after release() replaces m_gate.
    held.analyze = [gate = m_gate] {
        gate->wait();
        return TaskAnalysis{};
    };
    // Counted before the call, so release() waits for this hold even if the engine has not started
    // it yet.
    ++*m_pending;
    // Not awaited, which leaves the task analysing; the callback holds the counter's shared_ptr,
    // so it stays valid even if it runs after the driver is gone.
    QCoro::connect(m_engine->analyzeTask(held), m_engine, [pending = m_pending](const TaskAnalysis&) { --*pending; });
}

void TaskStateDriver::analyzed(const MaintenanceTask& task, const TaskAnalysis& analysis)
{
    MaintenanceTask done = task;
    done.analyze = [analysis] { return analysis; };
    QCoro::waitFor(m_engine->analyzeTask(done));
}

void TaskStateDriver::running(const MaintenanceTask& task, double progress)
{
    MaintenanceTask held = task;
    held.execute = [gate = m_gate, progress](const ExecutionContext& context) {
        // Progress is reported before the wait, so the engine can show Running at this value while
        // the worker is still held.
        context.progress(progress, std::nullopt);
        gate->wait();
        TaskResult result;
        result.success = true;
        return result;
    };
    ++*m_pending;
    QCoro::connect(m_engine->executeTask(held, TaskAnalysis{}), m_engine,
                   [pending = m_pending](const TaskResult&) { --*pending; });
    // Unlike analyzing(), this waits until the engine's state for the id is Running with exactly
    // this progress.
    const bool shown = quillar::test::processEventsUntil([&] {
        const TaskRunState state = m_engine->state(task.id);
        const auto* running = state.as<TaskRunState::Running>();
        return running && running->progress == progress;
    });
    if (!shown)
        ADD_FAILURE() << "The engine never showed " << task.id.toStdString() << " running at " << progress;
}

void TaskStateDriver::completed(const MaintenanceTask& task, const TaskResult& result)
{
    MaintenanceTask done = task;
    done.execute = [result](const ExecutionContext&) { return result; };
    QCoro::waitFor(m_engine->executeTask(done, TaskAnalysis{}));
}

void TaskStateDriver::failed(const MaintenanceTask& task, const QString& message)
{
    // An analysis with a blocker fails the run with the blocker as its text.
    TaskAnalysis blocked;
    blocked.blockers = {message};
    QCoro::waitFor(m_engine->executeTask(task, blocked));
}

MaintenanceTask sampleTask(const QString& id, TaskCategory category, TaskKind kind, const QString& name)
{
    MaintenanceTask task;
    task.id = id;
    // An empty name falls back to the id: sampleTask("t1", ...) is named "t1" and has the summary
    // "Summary of t1".
    task.name = name.isEmpty() ? id : name;
    task.category = category;
    task.icon = QStringLiteral("trash");
    task.summary = QStringLiteral("Summary of ") + task.name;
    task.kind = kind;
    task.reversible = true;
    task.analyze = [] { return TaskAnalysis{}; };
    task.execute = [](const ExecutionContext&) {
        TaskResult result;
        result.success = true;
        result.details = QStringLiteral("Done.");
        return result;
    };
    return task;
}

} // namespace quillar::test
