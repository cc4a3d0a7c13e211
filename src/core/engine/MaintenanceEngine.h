#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include "core/concurrency/Detached.h"
#include "core/history/OperationLogger.h"
#include "core/model/HistoryEntry.h"
#include "core/model/MaintenanceTask.h"
#include "core/model/TaskAnalysis.h"
#include "core/model/TaskResult.h"
#include "core/model/TaskRunState.h"
#include "core/settings/RunReadings.h"

namespace quillar {

// The one object through which the views analyse, execute, cancel and switch tasks. Behaviours run on
// worker threads; everything here lives on the main thread, and the coroutines resume there after
// every wait. A change signal is emitted once the whole state is consistent: a run's final state is
// set before runningTasksChanged announces that the run is over.
class MaintenanceEngine : public QObject {
    Q_OBJECT

public:
    // The cancel request of one execution, shared between the engine (which sets it) and the
    // execution context's isCancelled query on the worker thread.
    class CancelFlag {
    public:
        void set()
        {
            std::lock_guard lock(m_mutex);
            m_value = true;
        }
        bool value() const
        {
            std::lock_guard lock(m_mutex);
            return m_value;
        }

    private:
        mutable std::mutex m_mutex;
        bool m_value = false;
    };

    // An engine that records runs in `logger`. The application uses shared(); tests make their own.
    explicit MaintenanceEngine(std::shared_ptr<OperationLogger> logger, QObject* parent = nullptr);
    ~MaintenanceEngine() override;

    // The application's engine, recording into OperationLogger::shared(). Main thread only.
    static MaintenanceEngine* shared();

    // Analyses the task off the main thread. A newer analysis of the same task cancels this one,
    // which then returns whatever its behaviour returned and publishes nothing.
    QCoro::Task<TaskAnalysis> analyzeTask(MaintenanceTask task);
    // Runs the task with `analysis` on the items in `selected` (absent: all of them). Without one, a cleanup or
    // an action is analysed afresh for this run, and a report or a toggle runs without: the last analysis is
    // never reused, so that the settings and whatever else the run depends on are read again. Never fails by
    // exception. The result carries, and names in its details and one log line each, the places the analysis
    // or the run itself could not look at (Cleaner::nameLeftOut), unless it names them already.
    QCoro::Task<TaskResult> executeTask(MaintenanceTask task, std::optional<TaskAnalysis> analysis = std::nullopt,
                                        std::optional<QSet<QString>> selected = std::nullopt);
    // Asks the execution of the task to stop, including one still in its own analysis.
    void cancel(const QString& taskId);
    // Stops waiting for the task's analysis; an analysing state turns idle.
    void cancelAnalysis(const QString& taskId);
    // Forgets how the task last went: its state turns idle and its last analysis is dropped. A task
    // whose execution is under way keeps both.
    void resetTask(const QString& taskId);
    // The toggle's current state; nothing for a task without one.
    QCoro::Task<std::optional<bool>> readToggle(MaintenanceTask task);
    // Switches the toggle and records the switch, whatever its success.
    QCoro::Task<TaskResult> setToggle(MaintenanceTask task, bool value);

    // The application quits: every execution under way is asked to stop at its next item (as cancel() asks), and
    // one that did something says in its result and history record that it was "stopped by quit" (kStoppedByQuit).
    // No execution starts until endQuit(): executeTask() then returns a cancelled result at once.
    void beginQuit();
    // The quit did not happen after all (the user stayed): executions may start again.
    void endQuit();
    // Whether an execution is under way: analysing for itself, running, or recording its result.
    bool hasExecutions() const { return !m_executions.isEmpty(); }
    // The tasks whose execution is under way in that sense.
    QList<QString> executingTasks() const { return m_executions.keys(); }
    // For the quit, once it has waited as long as it will: the record of each execution still running, saying that
    // the quit stopped it before it told what it did; none of them records anything of its own afterwards.
    QList<HistoryEntry> giveUpForQuit();
    // The words a run stopped by the quit adds to its details.
    static const QString kStoppedByQuit;

    // Tasks whose execution is under way.
    const QSet<QString>& runningTasks() const { return m_runningTasks; }
    // The state per task id; a missing entry reads as idle.
    const QHash<QString, TaskRunState>& taskStates() const { return m_taskStates; }
    TaskRunState state(const QString& taskId) const { return m_taskStates.value(taskId, TaskRunState::idle()); }
    // The last analysis per task that completed without being cancelled, until that task's next run ends. For
    // views: a run never goes ahead on it.
    const QHash<QString, TaskAnalysis>& lastAnalyses() const { return m_lastAnalyses; }

    const std::shared_ptr<OperationLogger>& logger() const { return m_logger; }

signals:
    void runningTasksChanged();
    void taskStatesChanged(const QString& taskId);
    void lastAnalysesChanged(const QString& taskId);
    // A run of the task was written to the history (an execution or a toggle switch), for views that
    // show history and totals. Emitted after the run's final state is in place.
    void runRecorded(const QString& taskId);

private:
    // One call of executeTask, from its first step to its last (its own analysis included).
    struct Execution {
        quint64 serial = 0;
        std::shared_ptr<CancelFlag> flag = std::make_shared<CancelFlag>();
        // Set before the flag when the stop came from the quit, not from the user.
        std::shared_ptr<std::atomic<bool>> byQuit = std::make_shared<std::atomic<bool>>(false);
        std::optional<MaintenanceTask> task; // the task, for a record the quit makes in the run's place
        bool givenUp = false;                // the quit recorded it: the run records nothing itself
        std::optional<DetachedTask<TaskAnalysis>> analysis; // while it analyses the task itself
        std::optional<DetachedTask<TaskResult>> run;        // while the behaviour runs
    };
    struct AnalysisOutcome {
        TaskAnalysis analysis;
        bool cancelled = false;
    };

    // `readings` gathers what the analysis's readings of the settings held; the analysis carries it.
    QCoro::Task<AnalysisOutcome> runAnalysis(MaintenanceTask task, std::shared_ptr<Execution> owner,
                                             std::shared_ptr<RunReadings> readings);
    void setState(const QString& taskId, TaskRunState state);
    void applyProgress(const QString& taskId, quint64 serial, double fraction, const std::optional<QString>& message);

    std::shared_ptr<OperationLogger> m_logger;
    QSet<QString> m_runningTasks;
    QHash<QString, TaskRunState> m_taskStates;
    QHash<QString, TaskAnalysis> m_lastAnalyses;
    QHash<QString, std::shared_ptr<Execution>> m_executions;
    QHash<QString, DetachedTask<TaskAnalysis>> m_analysisTasks;
    QHash<QString, QUuid> m_analysisTokens;
    quint64 m_nextSerial = 0;
    bool m_quitting = false;
};

} // namespace quillar
