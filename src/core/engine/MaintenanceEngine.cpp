#include "core/engine/MaintenanceEngine.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include "core/cleaner/Cleaner.h"
#include "core/settings/AppSettings.h"
#include "platform/LeftOutDisks.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Behaviours report failures as values; one that throws anyway must not take the engine down.
QString unexpectedFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what()).trimmed();
        if (!what.isEmpty())
            return what;
    } catch (...) {
    }
    return u"The task stopped with an unexpected error."_s;
}

TaskAnalysis analyzeSafely(const MaintenanceTask::Analyze& analyze)
{
    try {
        return analyze();
    } catch (...) {
        TaskAnalysis analysis;
        analysis.blockers = {unexpectedFailure(std::current_exception())};
        return analysis;
    }
}

template <typename F> TaskResult runSafely(F&& behaviour)
{
    try {
        return behaviour();
    } catch (...) {
        return TaskResult::failure(unexpectedFailure(std::current_exception()));
    }
}

// What a run stopped before the behaviour started returns: nothing done, nothing failed.
TaskResult cancelledResult()
{
    TaskResult result = TaskResult::failure(u"Cancelled"_s);
    result.failures = 0;
    result.cancelled = true;
    return result;
}

// Cleanups remove and move the items the never-touch list guards, so none runs while that list is
// unknown. Actions, reports and toggles never consult the list: what they do does not depend on it (an
// action that reaches the cleaner is still refused there).
bool mayRemove(const MaintenanceTask& task)
{
    return task.kind == TaskKind::Cleanup;
}

double secondsSince(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

MaintenanceEngine::MaintenanceEngine(std::shared_ptr<OperationLogger> logger, QObject* parent)
    : QObject(parent), m_logger(std::move(logger))
{}

MaintenanceEngine::~MaintenanceEngine()
{
    // Workers still running are asked to stop; their coroutines notice that the engine is gone.
    for (const auto& execution : std::as_const(m_executions)) {
        execution->flag->set();
        if (execution->analysis)
            execution->analysis->cancel();
        if (execution->run)
            execution->run->cancel();
    }
    for (const auto& analysis : std::as_const(m_analysisTasks))
        analysis.cancel();
}

MaintenanceEngine* MaintenanceEngine::shared()
{
    // Lives for the whole process, on the thread of its first use: the main thread.
    static MaintenanceEngine* engine = new MaintenanceEngine(OperationLogger::shared());
    return engine;
}

QCoro::Task<TaskAnalysis> MaintenanceEngine::analyzeTask(MaintenanceTask task)
{
    const AnalysisOutcome outcome = co_await runAnalysis(std::move(task), nullptr);
    co_return outcome.analysis;
}

QCoro::Task<MaintenanceEngine::AnalysisOutcome> MaintenanceEngine::runAnalysis(MaintenanceTask task,
                                                                               std::shared_ptr<Execution> owner)
{
    const QString id = task.id;
    const QPointer<MaintenanceEngine> self(this);

    if (auto earlier = m_analysisTasks.find(id); earlier != m_analysisTasks.end())
        earlier->cancel();
    setState(id, TaskRunState::analyzing());

    auto handle = detached(TaskPriority::UserInitiated, [analyze = std::move(task.analyze), removes = mayRemove(task)] {
        TaskAnalysis analysis = analyzeSafely(analyze);
        // The sheet says at once why the run cannot go ahead; the run looks again when it starts.
        if (removes) {
            if (const auto blocker = AppSettings::removalBlocker())
                analysis.blockers.append(*blocker);
        }
        return analysis;
    });
    const QUuid token = QUuid::createUuid();
    m_analysisTasks.insert(id, handle);
    m_analysisTokens.insert(id, token);
    if (owner)
        owner->analysis = handle;

    TaskAnalysis analysis = co_await handle.value();
    if (!self)
        co_return AnalysisOutcome{std::move(analysis), true};

    if (owner)
        owner->analysis.reset();
    if (m_analysisTokens.value(id) == token) {
        m_analysisTasks.remove(id);
        m_analysisTokens.remove(id);
    }

    // Superseded by a newer analysis, cancelled by the user, or the execution it serves was cancelled:
    // publish nothing, and leave the state to the newer analysis when there is one.
    if (handle.isCancelled() || (owner && owner->flag->value())) {
        if (!m_analysisTokens.contains(id) && state(id).is<TaskRunState::Analyzing>())
            setState(id, TaskRunState::idle());
        co_return AnalysisOutcome{std::move(analysis), true};
    }

    m_lastAnalyses.insert(id, analysis);
    m_taskStates.insert(id, TaskRunState::analyzed(analysis));
    emit lastAnalysesChanged(id);
    emit taskStatesChanged(id);
    co_return AnalysisOutcome{std::move(analysis), false};
}

QCoro::Task<TaskResult> MaintenanceEngine::executeTask(MaintenanceTask task, std::optional<TaskAnalysis> analysis,
                                                       std::optional<QSet<QString>> selected)
{
    const QString id = task.id;
    const QPointer<MaintenanceEngine> self(this);
    const std::shared_ptr<OperationLogger> logger = m_logger;

    // An execution counts from here, not only once its behaviour runs: a second call that arrives while
    // the first still analyses the task must not start a second run.
    if (m_runningTasks.contains(id) || m_executions.contains(id))
        co_return TaskResult::failure(u"This task is already running."_s);
    if (mayRemove(task)) {
        if (const auto blocker = AppSettings::removalBlocker()) {
            setState(id, TaskRunState::failed(*blocker));
            co_return TaskResult::failure(*blocker);
        }
    }
    auto execution = std::make_shared<Execution>();
    execution->serial = ++m_nextSerial;
    m_executions.insert(id, execution);

    if (!analysis) {
        if (const auto remembered = m_lastAnalyses.constFind(id); remembered != m_lastAnalyses.constEnd())
            analysis = *remembered;
    }
    if (!analysis && (task.kind == TaskKind::Cleanup || task.kind == TaskKind::Action)) {
        AnalysisOutcome outcome = co_await runAnalysis(task, execution);
        if (!self)
            co_return cancelledResult();
        // A cancelled analysis may be partial: running on it could touch what the user never saw.
        if (outcome.cancelled) {
            m_executions.remove(id);
            // A newer analysis of the task that superseded this one owns the state now.
            if (!m_analysisTokens.contains(id))
                setState(id, TaskRunState::failed(u"Cancelled"_s));
            co_return cancelledResult();
        }
        analysis = std::move(outcome.analysis);
    }

    if (analysis && !analysis->blockers.isEmpty()) {
        const QString blockers = analysis->blockers.join(u' ');
        m_executions.remove(id);
        setState(id, TaskRunState::failed(blockers));
        co_return TaskResult::failure(blockers);
    }

    m_runningTasks.insert(id);
    m_taskStates.insert(id, TaskRunState::running(0.0));
    emit taskStatesChanged(id);
    emit runningTasksChanged();

    QElapsedTimer clock;
    clock.start();

    ExecutionContext context;
    context.selectedItemIDs = std::move(selected);
    context.analysis = std::move(analysis);
    const quint64 serial = execution->serial;
    context.progress = [self, id, serial](double fraction, const std::optional<QString>& message) {
        // Called on a worker thread: hop to the main thread with a queued call; never wait for it.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, id, serial, fraction, message] {
                if (self)
                    self->applyProgress(id, serial, fraction, message);
            },
            Qt::QueuedConnection);
    };
    context.isCancelled = [flag = execution->flag] { return flag->value() || quillar::isCancelled(); };

    auto handle = detached(TaskPriority::UserInitiated, [execute = task.execute, context = std::move(context)] {
        // What the run's own walks and probes keep off is gathered as the analysis's is.
        LeftOutDisks keptOff;
        TaskResult result;
        {
            const LeftOutDisks::Scope scope(&keptOff);
            result = runSafely([&] { return execute(context); });
        }
        // Whatever its own words, a run says what it left out, as its analysis did: never as if it had looked.
        if (!result.cancelled)
            Cleaner::nameLeftOut(result, Cleaner::leftOut(context) + keptOff.lines());
        return result;
    });
    execution->run = handle;

    TaskResult result = co_await handle.value();
    result.duration = secondsSince(clock);
    if (!self)
        co_return result;

    m_executions.remove(id);
    m_runningTasks.remove(id);
    const bool droppedAnalysis = m_lastAnalyses.remove(id);
    // A run cancelled before it processed anything did nothing: it is shown as cancelled, never recorded.
    const bool cancelledBeforeAnything = result.cancelled && result.filesProcessed < 1;
    if (cancelledBeforeAnything)
        m_taskStates.insert(id, TaskRunState::failed(u"Cancelled"_s));
    else if (result.success)
        m_taskStates.insert(id, TaskRunState::completed(result));
    else
        m_taskStates.insert(id, TaskRunState::failed(result.details));

    // Reports change nothing, so they are never recorded.
    const bool recorded = task.kind != TaskKind::Report && !cancelledBeforeAnything;
    if (recorded)
        logger->log(task, result);

    // The final state and the history are in place before anyone hears that the run is over.
    emit taskStatesChanged(id);
    if (droppedAnalysis)
        emit lastAnalysesChanged(id);
    emit runningTasksChanged();
    if (recorded)
        emit runRecorded(id);
    co_return result;
}

void MaintenanceEngine::cancel(const QString& taskId)
{
    const auto found = m_executions.constFind(taskId);
    if (found == m_executions.constEnd())
        return;
    const std::shared_ptr<Execution>& execution = *found;
    execution->flag->set();
    if (execution->analysis)
        execution->analysis->cancel();
    if (execution->run)
        execution->run->cancel();
}

void MaintenanceEngine::cancelAnalysis(const QString& taskId)
{
    if (auto found = m_analysisTasks.find(taskId); found != m_analysisTasks.end()) {
        found->cancel();
        m_analysisTasks.erase(found);
    }
    if (state(taskId).is<TaskRunState::Analyzing>())
        setState(taskId, TaskRunState::idle());
}

void MaintenanceEngine::resetTask(const QString& taskId)
{
    if (m_executions.contains(taskId) || m_runningTasks.contains(taskId))
        return;
    m_taskStates.insert(taskId, TaskRunState::idle());
    m_lastAnalyses.remove(taskId);
    emit taskStatesChanged(taskId);
    emit lastAnalysesChanged(taskId);
}

QCoro::Task<std::optional<bool>> MaintenanceEngine::readToggle(MaintenanceTask task)
{
    if (!task.readState)
        co_return std::nullopt;
    auto handle = detached(TaskPriority::Default, [read = std::move(task.readState)]() -> std::optional<bool> {
        try {
            return read();
        } catch (...) {
            return std::nullopt;
        }
    });
    co_return co_await handle.value();
}

QCoro::Task<TaskResult> MaintenanceEngine::setToggle(MaintenanceTask task, bool value)
{
    if (!task.setState)
        co_return TaskResult::failure(u"Not a toggle"_s);
    const std::shared_ptr<OperationLogger> logger = m_logger;
    const QPointer<MaintenanceEngine> self(this);
    QElapsedTimer clock;
    clock.start();
    auto handle =
        detached(TaskPriority::Default, [set = task.setState, value] { return runSafely([&] { return set(value); }); });
    TaskResult result = co_await handle.value();
    result.duration = secondsSince(clock);
    logger->log(task, result);
    if (self)
        emit self->runRecorded(task.id);
    co_return result;
}

void MaintenanceEngine::setState(const QString& taskId, TaskRunState state)
{
    m_taskStates.insert(taskId, std::move(state));
    emit taskStatesChanged(taskId);
}

void MaintenanceEngine::applyProgress(const QString& taskId, quint64 serial, double fraction,
                                      const std::optional<QString>& message)
{
    // Only the run that sent it: a late call from an earlier run of the same task is dropped too.
    const auto found = m_executions.constFind(taskId);
    if (found == m_executions.constEnd() || (*found)->serial != serial || !m_runningTasks.contains(taskId))
        return;
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    setState(taskId, TaskRunState::running(clamped, message));
}

} // namespace quillar
