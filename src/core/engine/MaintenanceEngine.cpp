#include "core/engine/MaintenanceEngine.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include "core/cleaner/Cleaner.h"
#include "core/model/RunStop.h"
#include "core/settings/AppSettings.h"
#include "core/settings/RunReadings.h"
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

// Adds the run to the history off the main thread: nothing once the file holds it, else why not.
DetachedTask<std::optional<QString>> recordRun(const std::shared_ptr<OperationLogger>& logger,
                                               const MaintenanceTask& task, const TaskResult& result)
{
    return detached(TaskPriority::UserInitiated, [logger, entry = HistoryEntry(task, result)]() mutable {
        return logger->record(std::move(entry));
    });
}

// What a run the quit stopped says about it, in its details and its log.
QString stoppedByQuitSentence()
{
    return u"Run "_s + MaintenanceEngine::kStoppedByQuit + u"."_s;
}

double secondsSince(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

const QString MaintenanceEngine::kStoppedByQuit = u"stopped by quit"_s;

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
    // The run that may follow the analysis starts from what its readings of the settings held.
    const AnalysisOutcome outcome = co_await runAnalysis(std::move(task), nullptr, std::make_shared<RunReadings>());
    co_return outcome.analysis;
}

QCoro::Task<MaintenanceEngine::AnalysisOutcome> MaintenanceEngine::runAnalysis(MaintenanceTask task,
                                                                               std::shared_ptr<Execution> owner,
                                                                               std::shared_ptr<RunReadings> readings)
{
    const QString id = task.id;
    const QPointer<MaintenanceEngine> self(this);

    if (auto earlier = m_analysisTasks.find(id); earlier != m_analysisTasks.end())
        earlier->cancel();
    setState(id, TaskRunState::analyzing());

    auto handle =
        detached(TaskPriority::UserInitiated, [analyze = std::move(task.analyze), removes = mayRemove(task), readings] {
            TaskAnalysis analysis;
            {
                const RunReadings::Scope scope(readings.get());
                analysis = analyzeSafely(analyze);
                // The sheet says at once why the run cannot go ahead; the run looks again
                // when it starts.
                if (removes) {
                    if (const auto blocker = AppSettings::removalBlocker())
                        analysis.blockers.append(*blocker);
                }
            }
            analysis.readings = readings;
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
    // Once the application quits, nothing new is removed or run (a run-all would otherwise go on to its next task).
    if (m_quitting)
        co_return cancelledResult();
    // A run goes ahead on its caller's analysis, the one the user reviewed, or reads everything afresh: a
    // remembered analysis is never used, since its verdicts (the settings file as it was, a tool missing then)
    // would decide a run long after they stopped being true.
    // Every reading of the settings this run takes, from its analysis to its last removal, adds to one
    // memory: what any of them protected stays protected, and a blocker any of them saw blocks.
    const std::shared_ptr<RunReadings> readings =
        RunReadings::following(analysis ? analysis->readings : std::shared_ptr<const RunReadings>());
    if (mayRemove(task)) {
        const RunReadings::Scope scope(readings.get());
        if (const auto blocker = AppSettings::removalBlocker()) {
            setState(id, TaskRunState::failed(*blocker));
            co_return TaskResult::failure(*blocker);
        }
    }
    auto execution = std::make_shared<Execution>();
    execution->serial = ++m_nextSerial;
    execution->task = task;
    m_executions.insert(id, execution);

    if (!analysis && (task.kind == TaskKind::Cleanup || task.kind == TaskKind::Action)) {
        AnalysisOutcome outcome = co_await runAnalysis(task, execution, readings);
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

    auto handle = detached(TaskPriority::UserInitiated, [execute = task.execute, context = std::move(context), readings,
                                                         byQuit = execution->byQuit] {
            // What the run's own walks and probes keep off is gathered as the analysis's is.
            LeftOutDisks keptOff;
            TaskResult result;
            {
                const LeftOutDisks::Scope scope(&keptOff);
                const RunReadings::Scope settingsScope(readings.get());
                // A stop the quit asked for is said as such, not as the user's Cancel.
                const RunStop::Scope stopScope([byQuit] { return byQuit->load() ? stoppedByQuitSentence() : QString(); });
                result = runSafely([&] { return execute(context); });
            }
            // Whatever its own words, a run says what it left out, as its analysis did: never as if it had looked.
            if (!result.cancelled)
                Cleaner::nameLeftOut(result, Cleaner::leftOutPlaces(context) + keptOff.places());
            return result;
        });
    execution->run = handle;

    TaskResult result = co_await handle.value();
    result.duration = secondsSince(clock);
    execution->run.reset(); // the behaviour is over: what is left is this call's own, its record included
    if (!self)
        co_return result;

    // Reports change nothing, so they are never recorded; nor is a run cancelled before it processed anything.
    const bool cancelledBeforeAnything = result.cancelled && result.filesProcessed < 1;
    // A run the quit gave up on has its record already.
    const bool recorded = task.kind != TaskKind::Report && !cancelledBeforeAnything && !execution->givenUp;
    // A run the quit stopped says so, whatever words its behaviour has for a stop.
    if (recorded && execution->byQuit->load() && !result.details.contains(kStoppedByQuit)) {
        const QString sentence = stoppedByQuitSentence();
        result.details = result.details.isEmpty() ? sentence : result.details + u' ' + sentence;
        result.log.append(sentence);
    }
    if (recorded) {
        // Saved before the run counts as over, so that its result can say when the history did not take it.
        auto saving = recordRun(logger, task, result);
        result.notRecorded = co_await saving.value();
        if (!self)
            co_return result;
    }

    m_executions.remove(id);
    m_runningTasks.remove(id);
    const bool droppedAnalysis = m_lastAnalyses.remove(id);
    // A run cancelled before it processed anything did nothing: it is shown as cancelled, never recorded.
    if (cancelledBeforeAnything)
        m_taskStates.insert(id, TaskRunState::failed(u"Cancelled"_s));
    else if (result.success)
        m_taskStates.insert(id, TaskRunState::completed(result));
    else
        m_taskStates.insert(id, TaskRunState::failed(result.details));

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

void MaintenanceEngine::beginQuit()
{
    m_quitting = true;
    for (auto it = m_executions.cbegin(); it != m_executions.cend(); ++it) {
        const std::shared_ptr<Execution>& execution = *it;
        // A run the user had stopped already was stopped by the user.
        if (!execution->flag->value())
            execution->byQuit->store(true);
        cancel(it.key());
    }
}

void MaintenanceEngine::endQuit()
{
    m_quitting = false;
}

QList<HistoryEntry> MaintenanceEngine::giveUpForQuit()
{
    QList<HistoryEntry> entries;
    for (const std::shared_ptr<Execution>& execution : std::as_const(m_executions)) {
        // One still analysing for itself has done nothing; a report is never recorded.
        if (!execution->run || !execution->task || execution->givenUp || execution->task->kind == TaskKind::Report)
            continue;
        execution->givenUp = true;
        HistoryEntry entry(*execution->task,
                           TaskResult::failure(u"Run "_s + kStoppedByQuit + u" before it could say what it had done."_s));
        // The run never said what it could not reach: the count is unknown, not none.
        entry.placesLeftOut.reset();
        entries.append(std::move(entry));
    }
    return entries;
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
    auto saving = recordRun(logger, task, result);
    result.notRecorded = co_await saving.value();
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
