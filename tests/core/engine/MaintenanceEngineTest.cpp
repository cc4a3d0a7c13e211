/*
 * Drives MaintenanceEngine with fake task behaviours to check its analysis and run state machine,
 * the history it writes through OperationLogger, its signals, cancellation, and settings that
 * cannot be read. makeTask builds tasks whose analyze and execute closures share a Script with the
 * test: they count calls, keep each ExecutionContext, and can park at numbered Gates so the test
 * acts while a behaviour is mid-call on its worker. Results come back through QCoro::waitFor,
 * which keeps the main loop turning so updates posted from workers land. Tests that change
 * Defaults::setShared set it back to nullptr before they end.
 */
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/WaitUntil.h"
#include "core/concurrency/Detached.h"
#include "core/cleaner/Cleaner.h"
#include "core/engine/MaintenanceEngine.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/linux/DefaultsIniFile.h"
#include "core/settings/AppSettings.h"
#include "support/Latch.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::Latch;

namespace {

// Numbered calls of a behaviour that wait until the test lets them go. Calls made after
// releaseAll() pass straight through.
class Gates {
public:
    // started is opened before the wait, so a test waiting on started(call) knows the behaviour
    // has reached this gate and is now held.
    void pass(int call)
    {
        started(call).open();
        released(call).wait();
    }
    Latch& started(int call) { return slot(call).started; }
    Latch& released(int call) { return slot(call).released; }
    // TearDown calls this so no worker stays parked after a test stops early. The flag makes slots
    // created later start open too.
    void releaseAll()
    {
        std::lock_guard lock(m_mutex);
        m_allReleased = true;
        for (auto& [call, slot] : m_slots)
            slot->released.open();
    }

private:
    struct Slot {
        Latch started;
        Latch released;
    };
    // Slots are made on first use under the mutex. The test's started(n) and the worker's pass(n)
    // thus share one pair of latches, whichever of them comes first.
    Slot& slot(int call)
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_slots[call];
        if (!slot) {
            slot = std::make_unique<Slot>();
            if (m_allReleased)
                slot->released.open();
        }
        return *slot;
    }
    std::mutex m_mutex;
    std::map<int, std::unique_ptr<Slot>> m_slots;
    bool m_allReleased = false;
};

// What the fake behaviours do, shared with their worker threads.
struct Script {
    // Atomic because the behaviours read them on worker threads while the test sets them.
    std::atomic<bool> holdAnalyze = false;
    std::atomic<bool> holdExecute = false;
    Gates analyzeGates;
    Gates executeGates;
    std::atomic<int> analyzeCalls = 0;
    std::atomic<int> executeCalls = 0;
    // Counted only after the gate, so a cancel sent while the analysis was held is seen here.
    std::atomic<int> analysesThatSawCancel = 0;

    std::mutex mutex;
    // Filled from workers under mutex. Tests read it once the run they care about has ended.
    std::vector<ExecutionContext> contexts;
    std::function<TaskAnalysis(int call)> onAnalyze;                        // default: one item, call + 1 files
    std::function<TaskResult(const ExecutionContext&, int call)> onExecute; // default: success, 1 file

    // Call 0 estimates 1 file and call 1 estimates 2. Tests use this to tell which analysis
    // reached the engine's state.
    static TaskAnalysis defaultAnalysis(int call)
    {
        TaskAnalysis a;
        a.estimatedFiles = call + 1;
        a.estimatedSize = 1000;
        a.items = {CleanupItem{u"/tmp/a"_s, u"a"_s}};
        return a;
    }
};

TaskResult success(qint64 files = 1)
{
    TaskResult r;
    r.success = true;
    r.filesProcessed = files;
    r.details = u"Done"_s;
    return r;
}

// Sets only details and one failure and leaves every other field at TaskResult's defaults. The
// engine's refusals compare equal to this.
TaskResult expectedFailure(const QString& details)
{
    TaskResult r;
    r.details = details;
    r.failures = 1;
    return r;
}

// The state a run starts in.
const TaskRunState& runningAtStart()
{
    // A function-local static, so the reference returned stays valid. Running{} carries no
    // progress, as a run has before its first update.
    static const TaskRunState state{TaskRunState::Running{}};
    return state;
}

// The order must match the alternatives of TaskRunState's variant, because caseOf casts the
// variant index straight to Case.
enum class Case { Idle, Analyzing, Analyzed, Running, Completed, Failed };

Case caseOf(const TaskRunState& s)
{
    return static_cast<Case>(s.value().index());
}

// Runs queued calls already posted to the main thread, such as progress updates sent before now.
void processPostedCalls()
{
    // Posts a marker with QueuedConnection and waits until it runs. Calls posted to the main
    // thread earlier have run by then.
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return reached; }));
}

class MaintenanceEngineTest : public ::testing::Test {
protected:
    // Opens every gate so a test stopped by a failed ASSERT does not leave a behaviour blocked on
    // its worker.
    void TearDown() override
    {
        m_script->analyzeGates.releaseAll();
        m_script->executeGates.releaseAll();
    }

    MaintenanceTask makeTask(TaskKind kind, const QString& id = u"storage.userCaches"_s)
    {
        MaintenanceTask task;
        task.id = id;
        task.name = u"User Caches"_s;
        task.category = TaskCategory::Storage;
        task.kind = kind;
        // Captures the Script pointer current when the task is made. A test that replaces m_script
        // must call makeTask afterwards, or the task keeps the old script.
        task.analyze = [script = m_script] {
            // Post-increment makes calls zero-based: the first analysis is call 0, matching the
            // gate and defaultAnalysis numbers.
            const int call = script->analyzeCalls++;
            if (script->holdAnalyze)
                script->analyzeGates.pass(call);
            // Checked after the gate, so a cancel issued while the analysis was held counts here.
            if (isCancelled())
                ++script->analysesThatSawCancel;
            return script->onAnalyze ? script->onAnalyze(call) : Script::defaultAnalysis(call);
        };
        task.execute = [script = m_script](const ExecutionContext& context) {
            const int call = script->executeCalls++;
            {
                std::lock_guard lock(script->mutex);
                // The context is kept before the gate, so tests can read what the engine passed in
                // even for a run they then hold.
                script->contexts.push_back(context);
            }
            if (script->holdExecute)
                script->executeGates.pass(call);
            return script->onExecute ? script->onExecute(context, call) : success();
        };
        return task;
    }

    // Keeps the case of every state the task goes through, as observers of taskStatesChanged see it.
    void recordStates(const QString& id)
    {
        // Uses the engine as context and keeps the shared vector by value. It reads the state at
        // each emission, the way a real observer would.
        QObject::connect(&m_engine, &MaintenanceEngine::taskStatesChanged, &m_engine,
                         [this, id, cases = m_recorded](const QString& changed) {
                             if (changed == id)
                                 cases->push_back(caseOf(m_engine.state(id)));
                         });
    }
    std::vector<Case> recorded() const { return *m_recorded; }

    QTemporaryDir m_dir;
    // Declared after m_dir, so the temporary directory exists before the logger gets its file path
    // inside it.
    std::shared_ptr<OperationLogger> m_logger = std::make_shared<OperationLogger>(m_dir.filePath(u"history.json"_s));
    // Declared after m_logger, which it is built with.
    MaintenanceEngine m_engine{m_logger};
    std::shared_ptr<Script> m_script = std::make_shared<Script>();
    std::shared_ptr<std::vector<Case>> m_recorded = std::make_shared<std::vector<Case>>();
    const QString m_id = u"storage.userCaches"_s;
};

} // namespace

TEST_F(MaintenanceEngineTest, ASecondExecuteWhileRunningIsRefusedAtOnce)
{
    m_script->holdExecute = true;
    const MaintenanceTask task = makeTask(TaskKind::Cleanup);
    QSignalSpy runningChanged(&m_engine, &MaintenanceEngine::runningTasksChanged);

    // The first run is parked at execute gate 0. The second call below is made while this one is
    // certainly running.
    auto first = m_engine.executeTask(task, Script::defaultAnalysis(0));
    ASSERT_TRUE(m_script->executeGates.started(0).wait());
    auto second = m_engine.executeTask(task, Script::defaultAnalysis(0));
    // The refusal completes without suspending, so the task is ready before anything is awaited.
    ASSERT_TRUE(second.isReady());
    EXPECT_EQ(QCoro::waitFor(second), expectedFailure(u"This task is already running."_s));
    // Refusing the second call left the first run's state exactly as it began.
    EXPECT_EQ(m_engine.state(m_id), runningAtStart());
    EXPECT_TRUE(m_engine.runningTasks().contains(m_id));
    // Only the first run's start was announced. The refused call emitted nothing.
    EXPECT_EQ(runningChanged.count(), 1);

    m_script->executeGates.released(0).open();
    const TaskResult result = QCoro::waitFor(first);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(m_script->executeCalls, 1);
    // The final state holds the result that the run returned.
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::completed(result));
    EXPECT_FALSE(m_engine.runningTasks().contains(m_id));
    EXPECT_EQ(m_logger->totalTasksRun(), 1);
}

TEST_F(MaintenanceEngineTest, ASecondExecuteDuringTheImplicitAnalysisIsRefusedToo)
{
    m_script->holdAnalyze = true;
    const MaintenanceTask task = makeTask(TaskKind::Cleanup);
    recordStates(m_id);

    // No analysis is passed, so the engine runs the task's analysis first and executes on what it
    // made.
    auto first = m_engine.executeTask(task);
    ASSERT_TRUE(m_script->analyzeGates.started(0).wait());
    // While the implicit analysis is held, the task shows Analyzing, not Running.
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::analyzing());
    auto second = m_engine.executeTask(task);
    ASSERT_TRUE(second.isReady());
    // The running check covers the implicit analysis too, so the second run is refused before it
    // analyses.
    EXPECT_EQ(QCoro::waitFor(second), expectedFailure(u"This task is already running."_s));

    m_script->analyzeGates.released(0).open();
    EXPECT_TRUE(QCoro::waitFor(first).success);
    EXPECT_EQ(m_script->analyzeCalls, 1);
    EXPECT_EQ(m_script->executeCalls, 1);
    // The run analysed first, with the analysis it made.
    EXPECT_EQ(recorded(), (std::vector{Case::Analyzing, Case::Analyzed, Case::Running, Case::Completed}));
    EXPECT_EQ(m_script->contexts.at(0).analysis, Script::defaultAnalysis(0));
    EXPECT_EQ(m_logger->totalTasksRun(), 1);
}

TEST_F(MaintenanceEngineTest, CancelDuringTheImplicitAnalysisStopsTheRun)
{
    m_script->holdAnalyze = true;
    QSignalSpy runningChanged(&m_engine, &MaintenanceEngine::runningTasksChanged);
    auto run = m_engine.executeTask(makeTask(TaskKind::Cleanup));
    ASSERT_TRUE(m_script->analyzeGates.started(0).wait());
    // Cancels while the run is still held in its own analysis.
    m_engine.cancel(m_id);
    m_script->analyzeGates.released(0).open();

    const TaskResult result = QCoro::waitFor(run);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.filesProcessed, 0);
    // A run that stopped before executing reports exactly "Cancelled", with no files.
    EXPECT_EQ(result.details, u"Cancelled"_s);
    EXPECT_EQ(m_script->executeCalls, 0);
    EXPECT_EQ(m_script->analysesThatSawCancel, 1); // the analysis itself was asked to stop
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::failed(u"Cancelled"_s));
    // The cancelled analysis is not kept as the task's last analysis.
    EXPECT_FALSE(m_engine.lastAnalyses().contains(m_id));
    // No runningTasksChanged, since the run never got past its analysis.
    EXPECT_EQ(runningChanged.count(), 0);
    EXPECT_EQ(m_logger->totalTasksRun(), 0);

    // The engine is free again for the next run of the task.
    m_script->holdAnalyze = false;
    EXPECT_TRUE(QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Cleanup))).success);
}

TEST_F(MaintenanceEngineTest, ANewerAnalysisThatSupersedesTheRunsOwnKeepsTheState)
{
    m_script->holdAnalyze = true;
    const MaintenanceTask task = makeTask(TaskKind::Cleanup);
    auto run = m_engine.executeTask(task);
    ASSERT_TRUE(m_script->analyzeGates.started(0).wait());
    // A separate analyzeTask on the same task while the run's own analysis is held. It becomes
    // analysis call 1.
    auto newer = m_engine.analyzeTask(task);
    ASSERT_TRUE(m_script->analyzeGates.started(1).wait());

    // The run's own analysis was superseded: the run stops without touching the newer one's state.
    m_script->analyzeGates.released(0).open();
    const TaskResult stopped = QCoro::waitFor(run);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(m_script->executeCalls, 0);
    // The state belongs to the newer analysis, still in progress, and the stopped run must not
    // overwrite it.
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::analyzing());

    // Cancelling the newer analysis still turns the task idle, and nothing was recorded.
    m_engine.cancelAnalysis(m_id);
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::idle());
    m_script->analyzeGates.released(1).open();
    QCoro::waitFor(newer);
    // The newer analysis finishing later does not bring back Analyzing or Analyzed.
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::idle());
    EXPECT_EQ(m_logger->totalTasksRun(), 0);
}

TEST_F(MaintenanceEngineTest, CancelDuringTheRunReachesTheBehaviour)
{
    // Cancelling an id the engine has no run for adds no state entry.
    m_engine.cancel(u"not.running"_s); // nothing to cancel: no effect
    EXPECT_TRUE(m_engine.taskStates().isEmpty());

    Latch running;
    std::atomic<bool> sawBefore = true;
    // The behaviour reads the context's flag before signalling, so sawBefore shows it was clear at
    // the start.
    m_script->onExecute = [&](const ExecutionContext& context, int) {
        sawBefore = context.isCancelled();
        Latch stopRequested;
        // The registration opens stopRequested when the engine's cancel reaches this detached
        // task.
        auto registration = onCancel([&] { stopRequested.open(); });
        running.open();
        // Both channels carry the request: the run's flag and the cancellation of its detached task.
        TaskResult r;
        // The latch opening, the context's flag and isCancelled() must all be true. That shows
        // both channels carry the request.
        r.cancelled = stopRequested.wait() && context.isCancelled() && isCancelled();
        r.details = u"Stopped"_s;
        return r;
    };
    // An Action with an empty analysis passed in, so the engine does not analyse before executing.
    auto run = m_engine.executeTask(makeTask(TaskKind::Action), TaskAnalysis{});
    ASSERT_TRUE(running.wait());
    EXPECT_FALSE(sawBefore);
    m_engine.cancel(m_id);
    const TaskResult result = QCoro::waitFor(run);
    EXPECT_TRUE(result.cancelled);
    // The state says "Cancelled" whatever details the behaviour returned, and nothing is written
    // to the history.
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::failed(u"Cancelled"_s));
    EXPECT_EQ(m_logger->totalTasksRun(), 0);
}

TEST_F(MaintenanceEngineTest, FinalStateAndHistoryFollowTheResult)
{
    const struct {
        const char* name;
        bool success;
        bool cancelled;
        qint64 files;
        TaskRunState expected;
        bool recorded;
    } cases[] = {
        {"success", true, false, 3, TaskRunState::completed({}), true},
        {"failure", false, false, 0, TaskRunState::failed(u"Partly done"_s), true},
        {"cancelled before any file", false, true, 0, TaskRunState::failed(u"Cancelled"_s), false},
        {"cancelled after a file, failed", false, true, 1, TaskRunState::failed(u"Partly done"_s), true},
        {"cancelled after files, succeeded", true, true, 2, TaskRunState::completed({}), true},
    };
    // What observers of runRecorded find when they hear of it: the history and the final state.
    std::vector<std::pair<qint64, bool>> heard;
    // Each pair holds the run count in the history and whether the task was still listed as
    // running when runRecorded arrived.
    QObject::connect(&m_engine, &MaintenanceEngine::runRecorded, &m_engine, [&](const QString& id) {
        EXPECT_EQ(id, m_id);
        heard.emplace_back(m_logger->totalTasksRun(), m_engine.runningTasks().contains(id));
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the history so each case counts its own run from zero.
        m_logger->clearHistory();
        heard.clear();
        m_script->onExecute = [&](const ExecutionContext&, int) {
            TaskResult r;
            r.success = c.success;
            r.cancelled = c.cancelled;
            r.filesProcessed = c.files;
            r.details = u"Partly done"_s;
            return r;
        };
        const TaskResult result = QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Cleanup), TaskAnalysis{}));
        const TaskRunState state = m_engine.state(m_id);
        if (c.expected.is<TaskRunState::Completed>())
            EXPECT_EQ(state, TaskRunState::completed(result));
        else
            EXPECT_EQ(state, c.expected);
        EXPECT_EQ(m_logger->totalTasksRun(), c.recorded ? 1 : 0);
        if (c.recorded)
            EXPECT_EQ(heard, (std::vector<std::pair<qint64, bool>>{{1, false}}));
        else
            EXPECT_TRUE(heard.empty());
    }
}

// What the analysis left out, or the run itself kept off, was left out of the run: the result and the history
// name it once, whatever the behaviour's own words, and a run that stopped says only that.
TEST_F(MaintenanceEngineTest, ARunNamesWhatItLeftOutInItsResultAndHistory)
{
    // LeftOutDisks::line builds the text naming a place and the reason it was left out. The cases
    // below compare against lines built the same way.
    const QString far = LeftOutDisks::line(PathUtil::home() + u"/Library/Logs"_s, u"a network disk"_s);
    const QString mountedSince = LeftOutDisks::line(PathUtil::home() + u"/Mail"_s, u"an automounted disk"_s);
    TaskResult flushed = success();
    flushed.details = u"Flushed"_s;
    flushed.log = {u"$ flush → exit 0"_s};
    TaskResult named = flushed;
    // The behaviour already names the place itself, in its details and its log.
    named.details = u"Flushed, but not ~/Library/Logs."_s;
    named.log.append(u"Left out: "_s + far);
    TaskResult stopped = success(1);
    stopped.details = u"Stopped"_s;
    stopped.cancelled = true;
    const struct {
        const char* name;
        TaskResult ran;
        QString notedByTheRun;
        QString details;
        QStringList log;
    } cases[] = {
        {"its own words",
         flushed,
         {},
         u"Flushed. Left out: "_s + far + u'.',
         {u"$ flush → exit 0"_s, u"Left out: "_s + far}},
        {"named by the run", named, {}, named.details, named.log},
        {"kept off by the run too",
         flushed,
         mountedSince,
         u"Flushed. Left out: "_s + far + u" (and 1 more)."_s,
         {u"$ flush → exit 0"_s, u"Left out: "_s + far, u"Left out: "_s + mountedSince}},
        {"stopped", stopped, mountedSince, u"Stopped"_s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_logger->clearHistory();
        // Captures the case by reference. It lives in the array for the whole loop.
        m_script->onExecute = [&c](const ExecutionContext&, int) {
            if (!c.notedByTheRun.isEmpty())
                LeftOutDisks::note(c.notedByTheRun);
            return c.ran;
        };
        // The analysis carries the place as data; its warning is only how the sheet names it.
        TaskAnalysis analysis;
        analysis.warnings = {u"Quit Mail first."_s, far};
        // The place itself comes from leftOut. The matching warning is only the text shown for it.
        analysis.leftOut = {LeftOutPlace{u"~/Library/Logs"_s, u"a network disk"_s, {}}};
        const TaskResult result = QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Action), analysis));
        EXPECT_EQ(result.details, c.details);
        EXPECT_EQ(result.log, c.log);
        EXPECT_EQ(result.success, c.ran.success);
        const QList<HistoryEntry> history = m_logger->getHistory();
        ASSERT_EQ(history.size(), 1);
        // The history entry carries the same details that the caller received.
        EXPECT_EQ(history.first().details, c.details);
    }
}

TEST_F(MaintenanceEngineTest, BlockersFailTheRunWithoutStartingOrRecordingIt)
{
    TaskAnalysis blocked = Script::defaultAnalysis(0);
    // Two blockers, which the refusal joins with a space.
    blocked.blockers = {u"Quit Safari first."_s, u"Safari is running."_s};
    QSignalSpy runningChanged(&m_engine, &MaintenanceEngine::runningTasksChanged);

    const TaskResult result = QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Cleanup), blocked));
    // Refused with failures set to 1, executed never, recorded never.
    EXPECT_EQ(result, expectedFailure(u"Quit Safari first. Safari is running."_s));
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::failed(u"Quit Safari first. Safari is running."_s));
    EXPECT_EQ(m_script->executeCalls, 0);
    EXPECT_EQ(runningChanged.count(), 0);
    EXPECT_EQ(m_logger->totalTasksRun(), 0);

    // Blockers found by the run's own analysis stop it the same way.
    m_script->onAnalyze = [](int) {
        TaskAnalysis a;
        a.blockers = {u"Needs Xcode."_s};
        return a;
    };
    EXPECT_EQ(QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Action))).details, u"Needs Xcode."_s);
    EXPECT_EQ(m_script->executeCalls, 0);
}

// With the settings file unreadable the never-touch list is unknown: every run that removes or moves
// ends at once naming the file and the reason, its behaviour never called and the item still there;
// analyses and reports go on. The cleaner refuses as well, for callers that reach it another way.
TEST_F(MaintenanceEngineTest, NothingThatRemovesRunsWhileTheSettingsCannotBeRead)
{
    auto defaults = std::make_shared<FakeDefaults>();
    // Every Defaults reading now goes to the fake until the end, where the shared instance is
    // cleared.
    Defaults::setShared(defaults);
    defaults->setReadFailure(
        Defaults::ReadFailure{u"/home/me/.config/corvastell/Quillar.conf"_s, u"Permission denied"_s});
    // The exact text expected for the failure set above, naming the file and its reason.
    const QString blocker = u"Quillar cannot read its settings file /home/me/.config/corvastell/Quillar.conf: "
                            u"Permission denied. The folders you asked never to touch are unknown, so nothing is "
                            u"removed or moved until it can."_s;
    // A real folder. Its survival shows nothing was removed.
    const QString kept = m_dir.filePath(u"com.example.Big"_s);
    ASSERT_TRUE(QDir().mkpath(kept));
    m_script->onAnalyze = [kept](int) {
        CleanupItem item{kept, u"com.example.Big"_s};
        item.path = kept;
        TaskAnalysis a;
        a.items = {item};
        return a;
    };
    // Removes permanently through the Cleaner, as real cleanups do, so the Cleaner's own refusal
    // is also exercised.
    m_script->onExecute = [](const ExecutionContext& context, int) {
        return Cleaner::result(Cleaner::deleteItems(context.selectedItems(), DeletionMode::Permanent, context),
                               DeletionMode::Permanent, u"items"_s, context);
    };

    const struct {
        TaskKind kind;
        bool blocked;
    } cases[] = {{TaskKind::Cleanup, true}, {TaskKind::Action, false}, {TaskKind::Report, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.kind).toStdString());
        // Each kind gets its own id, so states and history of one case do not collide with
        // another's.
        const MaintenanceTask task = makeTask(c.kind, u"storage."_s + rawValue(c.kind));
        const TaskAnalysis analysis = QCoro::waitFor(m_engine.analyzeTask(task));
        EXPECT_EQ(analysis.items.size(), 1);
        // The analysis still runs for every kind. The unreadable file adds a blocker to the
        // Cleanup alone.
        EXPECT_EQ(analysis.blockers, c.blocked ? QStringList{blocker} : QStringList());
        // Even with an analysis made before the file went bad, the run looks again.
        const int callsBefore = m_script->executeCalls;
        // The analysis passed in is built directly and has no blockers. The refusal must come from
        // the run checking the settings itself.
        const TaskResult result = QCoro::waitFor(m_engine.executeTask(task, m_script->onAnalyze(0)));
        if (c.blocked) {
            EXPECT_EQ(result, expectedFailure(blocker));
            EXPECT_EQ(m_engine.state(task.id), TaskRunState::failed(blocker));
            EXPECT_EQ(m_script->executeCalls, callsBefore);
        } else {
            EXPECT_EQ(m_script->executeCalls, callsBefore + 1);
        }
        // The folder survives in all three cases. The Action's behaviour ran, but the Cleaner
        // refused it.
        EXPECT_TRUE(QFileInfo::exists(kept));
    }
    // Only the action went ahead, and the cleaner it reached refused: its failed run is on record.
    EXPECT_EQ(m_logger->totalTasksRun(), 1);

    // A context made by hand, outside the engine, so the Cleaner's own check is all that stands in
    // the way.
    ExecutionContext direct;
    direct.analysis = m_script->onAnalyze(0);
    const Cleaner::Outcome outcome = Cleaner::deleteItems(direct.selectedItems(), DeletionMode::Trash, direct);
    EXPECT_EQ(outcome.removed, 0);
    EXPECT_EQ(outcome.failures, QStringList{blocker});
    EXPECT_TRUE(QFileInfo::exists(kept));

    // Once the file can be read again, the same run goes ahead.
    defaults->setReadFailure(std::nullopt);
    // The same cleanup, with the file readable again, removes the folder. On failure the run's log
    // is printed.
    const TaskResult after = QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Cleanup), m_script->onAnalyze(0)));
    EXPECT_TRUE(after.success);
    EXPECT_FALSE(QFileInfo::exists(kept)) << after.log.join(u'\n').toStdString();
    Defaults::setShared(nullptr);
}

namespace {

// A settings file another program keeps saving: the n-th reading finds the never-touch list, finds nothing
// stored (the file emptied in place, or gone for a moment), or cannot read the file, as the test says.
class SettingsInTurn final : public Defaults {
public:
    enum class Answer { List, Nothing, Unreadable };

    SettingsInTurn(QStringList list, std::vector<Answer> answers)
        : m_list(std::move(list)), m_answers(std::move(answers))
    {}

    // Goes through reading(), so each value() call also consumes one answer in turn.
    QVariant value(const QString& key) const override { return reading().value(key); }
    WriteOutcome setValue(const QString&, const QVariant&) override { return {}; }
    WriteOutcome remove(const QString&) override { return {}; }
    void registerDefaults(const QVariantMap&) override {}
    // Each call takes the next answer. Past the end of the list it answers Nothing, as if the
    // stored settings were empty.
    Reading reading(const QStringList& = {}) const override
    {
        // Atomic and mutable because reading() is const and may be called from worker threads.
        const std::size_t call = m_calls++;
        const Answer answer = call < m_answers.size() ? m_answers[call] : Answer::Nothing;
        Reading now;
        if (answer == Answer::List)
            now.stored.insert(u"excludedPaths"_s, m_list);
        else if (answer == Answer::Unreadable)
            now.failure = ReadFailure{u"/home/me/.config/corvastell/Quillar.conf"_s, u"Permission denied"_s};
        return now;
    }

private:
    const QStringList m_list;
    const std::vector<Answer> m_answers;
    mutable std::atomic<std::size_t> m_calls = 0;
};

// Makes `task` a cleanup of every folder in `root`, removed for good through the cleaner as the catalogue's are.
// `blockers`, when given, are the analysis's own.
void cleanFoldersOf(MaintenanceTask& task, const QString& root, std::function<QStringList()> blockers = {})
{
    // Scans the root's children afresh each time, so each child folder becomes one item.
    task.analyze = [root, blockers] {
        TaskAnalysis analysis;
        analysis.items =
            Cleaner::scan({Cleaner::Target{.path = root, .granularity = Cleaner::Granularity::children()}});
        // Blockers are optional and are computed at each analysis when given.
        if (blockers)
            analysis.blockers = blockers();
        return analysis;
    };
    task.execute = [](const ExecutionContext& context) {
        return Cleaner::result(Cleaner::deleteItems(context.selectedItems(), DeletionMode::Permanent, context),
                               DeletionMode::Permanent, u"items"_s, context);
    };
}

// Makes each folder, with a 4 KB file in it.
bool fillFolders(const QStringList& folders)
{
    for (const QString& folder : folders) {
        QFile file(folder + u"/cache.db"_s);
        // Stops at the first folder that cannot be made or filled, so the test can assert before
        // it relies on the files.
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(QByteArray(4096, 'c')) != 4096)
            return false;
    }
    return true;
}

} // namespace

// One unlucky reading of the settings costs nothing: a run honours every never-touch entry and every
// blocker that any of its readings saw, from its analysis to its removal, in the window's flow (an
// analysis, then a run on it) as in a run that analyses on its own.
TEST_F(MaintenanceEngineTest, ARunHonoursEveryReadingOfTheSettingsItTook)
{
    using Answer = SettingsInTurn::Answer;
    const QString root = m_dir.filePath(u"Caches"_s);
    const QString kept = root + u"/com.example.keep"_s;
    const QString other = root + u"/com.example.other"_s;
    MaintenanceTask task = makeTask(TaskKind::Cleanup);
    // The task now removes every folder under root permanently, through the Cleaner.
    cleanFoldersOf(task, root);

    // The readings in order. The window's flow: the scan, the analysis's blocker check, the run's blocker
    // check, the removal. A run on its own: its blocker check, then the scan, the analysis's check, the removal.
    const struct {
        const char* name;
        bool window;
        std::vector<Answer> answers;
        bool blocked;
    } cases[] = {
        {"list seen only by the analysis's last reading", true, {Answer::Nothing, Answer::List}, false},
        {"list seen only by the run's first reading", false, {Answer::List}, false},
        {"file unreadable for the scan alone", true, {Answer::Unreadable}, true},
        {"file unreadable for the scan of a run on its own", false, {Answer::List, Answer::Unreadable}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-creates both folders, since an earlier case may have removed other.
        ASSERT_TRUE(fillFolders({kept, other}));
        // A new fake for each case, so its reading counter starts again at 0.
        Defaults::setShared(std::make_shared<SettingsInTurn>(QStringList{kept}, c.answers));
        // Clears the previous case's state and analysis, so this case starts idle.
        m_engine.resetTask(task.id);
        std::optional<TaskAnalysis> analysis;
        if (c.window)
            analysis = QCoro::waitFor(m_engine.analyzeTask(task));
        // With no analysis given, the engine analyses on its own, taking the second order of
        // readings.
        const TaskResult result = QCoro::waitFor(m_engine.executeTask(task, analysis));
        EXPECT_TRUE(QFileInfo::exists(kept)) << result.log.join(u'\n').toStdString();
        EXPECT_EQ(result.success, !c.blocked) << result.details.toStdString();
        // other is removed exactly when the run was not blocked.
        EXPECT_EQ(QFileInfo::exists(other), c.blocked) << result.details.toStdString();
        if (c.blocked) {
            EXPECT_TRUE(result.details.contains(u"Permission denied"_s)) << result.details.toStdString();
        }
    }
    Defaults::setShared(nullptr);
}

TEST_F(MaintenanceEngineTest, ReportsRunWithoutAnAnalysisAndAreNeverRecorded)
{
    QSignalSpy recordedRuns(&m_engine, &MaintenanceEngine::runRecorded);
    for (const bool succeeds : {true, false}) {
        m_script->onExecute = [succeeds](const ExecutionContext&, int) {
            // Starts from a success with no files, then sets the outcome this pass tests.
            TaskResult r = success(0);
            r.success = succeeds;
            return r;
        };
        const TaskResult result = QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Report)));
        EXPECT_EQ(result.success, succeeds);
        // A report still ends in Completed or Failed, following its result.
        EXPECT_EQ(caseOf(m_engine.state(m_id)), succeeds ? Case::Completed : Case::Failed);
    }
    EXPECT_EQ(m_script->analyzeCalls, 0);
    ASSERT_EQ(m_script->contexts.size(), 2u);
    // A report gets neither an analysis nor a selection in its context.
    EXPECT_FALSE(m_script->contexts[0].analysis);
    EXPECT_FALSE(m_script->contexts[0].selectedItemIDs);
    // Neither the failing nor the succeeding report reaches the history or emits runRecorded.
    EXPECT_EQ(m_logger->totalTasksRun(), 0);
    EXPECT_EQ(recordedRuns.count(), 0);
}

// A run without its caller's analysis reads everything afresh: the analysis the engine remembers is of an
// earlier moment (a settings file caught empty, a tool that was not there), and it never decides a later run,
// neither to stop it nor to let it through.
TEST_F(MaintenanceEngineTest, ARunWithoutItsCallersAnalysisReadsEverythingAfresh)
{
    const QString conf = m_dir.filePath(u"Quillar.conf"_s);
    const QString root = m_dir.filePath(u"Caches"_s);
    const QString kept = root + u"/com.example.keep"_s;
    const QString other = root + u"/com.example.other"_s;
    // An INI file whose never-touch list holds kept. Saving empty bytes instead leaves an empty
    // file.
    const QByteArray whole = "[General]\nexcludedPaths=" + kept.toUtf8() + "\n";
    const auto save = [&conf](const QByteArray& bytes) {
        QSaveFile file(conf); // whole or not at all, as an editor that saves well does
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    };
    auto toolThere = std::make_shared<std::atomic<bool>>(true);
    auto analyses = std::make_shared<std::atomic<int>>(0);
    MaintenanceTask task = makeTask(TaskKind::Cleanup);
    // The blocker function counts each analysis and reports the tool missing while toolThere is
    // false.
    cleanFoldersOf(task, root, [toolThere, analyses] {
        ++*analyses;
        return *toolThere ? QStringList() : QStringList{u"Docker is not running."_s};
    });

    const struct {
        const char* name;
        QByteArray fileAtAnalysis;
        bool toolAtAnalysis;
        QByteArray fileAtRun;
        bool runs;
    } cases[] = {
        {"the settings file empty at the analysis, whole at the run", {}, true, whole, true},
        {"a tool missing at the analysis, there at the run", whole, false, whole, true},
        {"the settings file whole at the analysis, empty at the run", whole, true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fillFolders({kept, other}));
        // A fresh ini-backed Defaults for each case, registered with the app's defaults and made
        // shared.
        auto defaults = std::make_shared<DefaultsIniFile>(conf);
        AppSettings::registerDefaults(*defaults);
        Defaults::setShared(defaults);
        m_engine.resetTask(task.id);
        *analyses = 0;

        ASSERT_TRUE(save(c.fileAtAnalysis));
        *toolThere = c.toolAtAnalysis;
        const TaskAnalysis remembered = QCoro::waitFor(m_engine.analyzeTask(task));
        // The remembered analysis is blocked when the file was empty or the tool missing, and
        // clear only when both were fine.
        EXPECT_EQ(remembered.blockers.isEmpty(), !c.fileAtAnalysis.isEmpty() && c.toolAtAnalysis)
            << remembered.blockers.join(u' ').toStdString();
        ASSERT_TRUE(m_engine.lastAnalyses().contains(task.id));

        // The file and tool change between the analysis and the run, so the run sees a later
        // moment.
        ASSERT_TRUE(save(c.fileAtRun));
        *toolThere = true;
        // No analysis is passed. The engine must analyse again and not reuse what it remembers.
        const TaskResult result = QCoro::waitFor(m_engine.executeTask(task));
        EXPECT_EQ(result.success, c.runs) << result.details.toStdString();
        EXPECT_TRUE(QFileInfo::exists(kept)) << result.log.join(u'\n').toStdString();
        EXPECT_EQ(QFileInfo::exists(other), !c.runs) << result.details.toStdString();
        if (c.runs) {
            // Two analyses: the one remembered above and the run's own.
            EXPECT_EQ(*analyses, 2); // the run's own
            EXPECT_FALSE(m_engine.lastAnalyses().contains(task.id)); // gone with the run that ended
        } else {
            // Said with the file's reason now, whatever the analysis read.
            EXPECT_TRUE(result.details.contains(conf) && result.details.contains(u"empty"_s))
                << result.details.toStdString();
            // The failed state carries the same text as the result.
            EXPECT_EQ(m_engine.state(task.id), TaskRunState::failed(result.details));
        }
    }
    Defaults::setShared(nullptr);
}

// A caller's analysis is what the run goes ahead on, as it was reviewed; reports and toggles need none.
TEST_F(MaintenanceEngineTest, ARunGoesAheadOnItsCallersAnalysis)
{
    const MaintenanceTask task = makeTask(TaskKind::Cleanup);
    const TaskAnalysis analysed = QCoro::waitFor(m_engine.analyzeTask(task));
    const QSet<QString> selected{u"/tmp/a"_s};
    // The selection is passed through as given. The analysis is not redone.
    EXPECT_TRUE(QCoro::waitFor(m_engine.executeTask(task, analysed, selected)).success);
    // Only the analyzeTask above called the behaviour's analysis.
    EXPECT_EQ(m_script->analyzeCalls, 1);
    EXPECT_EQ(m_script->contexts.at(0).analysis, analysed);
    EXPECT_EQ(m_script->contexts.at(0).selectedItemIDs, selected);
    // The run used up the remembered analysis, so the engine forgets it.
    EXPECT_FALSE(m_engine.lastAnalyses().contains(m_id));
}

TEST_F(MaintenanceEngineTest, ANewerAnalysisSupersedesTheOlderWhicheverEndsFirst)
{
    for (const bool olderEndsFirst : {true, false}) {
        SCOPED_TRACE(olderEndsFirst ? "older ends first" : "newer ends first");
        // A fresh Script for each order, so call numbers and gates start at 0. The task below is
        // made afterwards, so it uses this script.
        m_script = std::make_shared<Script>();
        m_script->holdAnalyze = true;
        const MaintenanceTask task = makeTask(TaskKind::Cleanup);

        // Call 0, estimating 1 file, held at its gate.
        auto older = m_engine.analyzeTask(task);
        ASSERT_TRUE(m_script->analyzeGates.started(0).wait());
        // Call 1, estimating 2 files, started while the older one is still held.
        auto newer = m_engine.analyzeTask(task);
        ASSERT_TRUE(m_script->analyzeGates.started(1).wait());

        auto finishOlder = [&] {
            m_script->analyzeGates.released(0).open();
            // The older call returns what its behaviour made, and publishes none of it.
            EXPECT_EQ(QCoro::waitFor(older).estimatedFiles, 1);
        };
        if (olderEndsFirst) {
            finishOlder();
            // The older one ending first does not end the Analyzing state, because the newer is
            // still pending.
            EXPECT_EQ(m_engine.state(m_id), TaskRunState::analyzing());
            EXPECT_FALSE(m_engine.lastAnalyses().contains(m_id));
        }
        m_script->analyzeGates.released(1).open();
        EXPECT_EQ(QCoro::waitFor(newer).estimatedFiles, 2);
        if (!olderEndsFirst)
            finishOlder();

        // In both orders the newer analysis is the one published.
        EXPECT_EQ(m_engine.state(m_id), TaskRunState::analyzed(Script::defaultAnalysis(1)));
        EXPECT_EQ(m_engine.lastAnalyses().value(m_id).estimatedFiles, 2);
        // The older analysis saw the cancel after its gate opened, since the newer one superseded
        // it. The newer one saw none.
        EXPECT_EQ(m_script->analysesThatSawCancel, 1);
    }
}

TEST_F(MaintenanceEngineTest, CancelAnalysisInEachState)
{
    const MaintenanceTask task = makeTask(TaskKind::Cleanup);

    // Nothing known about the task: nothing changes.
    m_engine.cancelAnalysis(m_id);
    // Cancelling an unknown task adds no state entry.
    EXPECT_FALSE(m_engine.taskStates().contains(m_id));

    // Analysing: idle at once; the analysis, when it comes, is not published.
    m_script->holdAnalyze = true;
    auto pending = m_engine.analyzeTask(task);
    ASSERT_TRUE(m_script->analyzeGates.started(0).wait());
    m_engine.cancelAnalysis(m_id);
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::idle());
    m_script->analyzeGates.released(0).open();
    // The pending call still returns its analysis to its caller.
    EXPECT_EQ(QCoro::waitFor(pending).estimatedFiles, 1);
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::idle());
    EXPECT_FALSE(m_engine.lastAnalyses().contains(m_id));

    // Analysed: stays analysed, and the analysis stays remembered.
    m_script->holdAnalyze = false;
    const TaskAnalysis done = QCoro::waitFor(m_engine.analyzeTask(task));
    m_engine.cancelAnalysis(m_id);
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::analyzed(done));
    EXPECT_TRUE(m_engine.lastAnalyses().contains(m_id));

    // Failed or completed: unchanged.
    TaskAnalysis blocked;
    blocked.blockers = {u"No."_s};
    // Execution with a blocked analysis leaves the task Failed. The next check shows
    // cancelAnalysis does not touch that state.
    QCoro::waitFor(m_engine.executeTask(task, blocked));
    m_engine.cancelAnalysis(m_id);
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::failed(u"No."_s));
}

TEST_F(MaintenanceEngineTest, ResetTaskForgetsTheLastRunButNotOneUnderWay)
{
    const MaintenanceTask task = makeTask(TaskKind::Cleanup);
    QSignalSpy states(&m_engine, &MaintenanceEngine::taskStatesChanged);
    QSignalSpy analyses(&m_engine, &MaintenanceEngine::lastAnalysesChanged);
    // Each reset must emit exactly one taskStatesChanged and one lastAnalysesChanged, both
    // carrying this task's id.
    const auto resetAndExpectIdle = [&](const char* after) {
        SCOPED_TRACE(after);
        states.clear();
        analyses.clear();
        m_engine.resetTask(m_id);
        EXPECT_EQ(m_engine.state(m_id), TaskRunState::idle());
        EXPECT_FALSE(m_engine.lastAnalyses().contains(m_id));
        ASSERT_EQ(states.count(), 1);
        EXPECT_EQ(states.at(0).at(0).toString(), m_id);
        ASSERT_EQ(analyses.count(), 1);
        EXPECT_EQ(analyses.at(0).at(0).toString(), m_id);
    };

    QCoro::waitFor(m_engine.analyzeTask(task));
    ASSERT_TRUE(m_engine.lastAnalyses().contains(m_id));
    resetAndExpectIdle("an analysis");

    QCoro::waitFor(m_engine.executeTask(task, Script::defaultAnalysis(0)));
    ASSERT_TRUE(m_engine.state(m_id).is<TaskRunState::Completed>());
    resetAndExpectIdle("a completed run");

    // Another task's analysis stays.
    const MaintenanceTask other = makeTask(TaskKind::Cleanup, u"storage.logs"_s);
    QCoro::waitFor(m_engine.analyzeTask(other));
    // Here m_id was already idle, yet the reset still emits both signals for it, while the other
    // task's entries are untouched.
    resetAndExpectIdle("another task's analysis");
    EXPECT_TRUE(m_engine.lastAnalyses().contains(u"storage.logs"_s));
    EXPECT_TRUE(m_engine.state(u"storage.logs"_s).is<TaskRunState::Analyzed>());

    // A run under way keeps its state: it is not over.
    m_script->holdExecute = true;
    auto run = m_engine.executeTask(task, Script::defaultAnalysis(0));
    // Gate 1 because the run at 1127 was execute call 0.
    ASSERT_TRUE(m_script->executeGates.started(1).wait());
    states.clear();
    m_engine.resetTask(m_id);
    EXPECT_EQ(m_engine.state(m_id), runningAtStart());
    // A reset during a run emits nothing and leaves the Running state in place.
    EXPECT_EQ(states.count(), 0);
    m_script->executeGates.released(1).open();
    EXPECT_TRUE(QCoro::waitFor(run).success);
    EXPECT_TRUE(m_engine.state(m_id).is<TaskRunState::Completed>());
}

TEST_F(MaintenanceEngineTest, ProgressIsClampedToZeroToOne)
{
    struct Step {
        double sent;
        double shown;
    };
    constexpr int kSteps = 4;
    // 1.7 clamps to 1.0, -0.2 to 0.0, 0.4 is kept, and NaN becomes 0.0.
    const Step steps[kSteps] = {{1.7, 1.0}, {-0.2, 0.0}, {0.4, 0.4}, {std::nan(""), 0.0}};
    Latch seen[kSteps];
    m_script->onExecute = [&](const ExecutionContext& context, int) {
        for (int i = 0; i < kSteps; ++i) {
            context.progress(steps[i].sent, u"step %1"_s.arg(i));
            // The behaviour waits until the test has seen this step, so each clamped value is
            // checked before the next one replaces it.
            seen[i].wait();
        }
        return success();
    };
    auto run = m_engine.executeTask(makeTask(TaskKind::Action), TaskAnalysis{});
    for (int i = 0; i < kSteps; ++i) {
        const TaskRunState expected = TaskRunState::running(steps[i].shown, u"step %1"_s.arg(i));
        // Progress is posted to the main thread, so events are processed until the state shows
        // this step.
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return m_engine.state(m_id) == expected; }))
            << "step " << i;
        seen[i].open();
    }
    EXPECT_TRUE(QCoro::waitFor(run).success);
}

TEST_F(MaintenanceEngineTest, ProgressAfterTheRunEndedIsDropped)
{
    ExecutionContext::Progress kept;
    std::mutex keptMutex;
    m_script->onExecute = [&](const ExecutionContext& context, int call) {
        if (call == 0) {
            std::lock_guard lock(keptMutex);
            // Keeps a copy of the first run's progress callback, so it can be called after that
            // run is over.
            kept = context.progress;
        }
        return success();
    };
    const MaintenanceTask task = makeTask(TaskKind::Action);
    const TaskResult result = QCoro::waitFor(m_engine.executeTask(task, TaskAnalysis{}));
    // Called from another thread after the run ended. processPostedCalls then runs anything it
    // posted.
    std::thread([&] { kept(0.5, u"late"_s); }).join();
    processPostedCalls();
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::completed(result));

    // Nor may it land on a later run of the same task.
    m_script->holdExecute = true;
    auto next = m_engine.executeTask(task, TaskAnalysis{});
    ASSERT_TRUE(m_script->executeGates.started(1).wait());
    // The first run's stale callback must not land on the second run of the same task, which is
    // held at its gate.
    std::thread([&] { kept(0.9, u"late"_s); }).join();
    processPostedCalls();
    EXPECT_EQ(m_engine.state(m_id), runningAtStart());
    m_script->executeGates.released(1).open();
    EXPECT_TRUE(QCoro::waitFor(next).success);
}

TEST_F(MaintenanceEngineTest, RunningTasksObserversSeeTheFinalStateAndTheHistory)
{
    struct Seen {
        bool running;
        TaskRunState state;
        qint64 recorded;
    };
    std::vector<Seen> seen;
    QObject::connect(&m_engine, &MaintenanceEngine::runningTasksChanged, &m_engine, [&] {
        seen.push_back({m_engine.runningTasks().contains(m_id), m_engine.state(m_id), m_logger->totalTasksRun()});
    });
    const TaskResult result = QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Cleanup), TaskAnalysis{}));
    // Two emissions: one when the run starts and one when it ends.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].running);
    EXPECT_EQ(seen[0].state, runningAtStart());
    EXPECT_FALSE(seen[1].running);
    EXPECT_EQ(seen[1].state, TaskRunState::completed(result));
    // When the second emission arrives, the final state is set and the run is already in the
    // history.
    EXPECT_EQ(seen[1].recorded, 1);
}

TEST_F(MaintenanceEngineTest, TheDurationIsTheEnginesOwnMeasurement)
{
    m_script->onExecute = [](const ExecutionContext&, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        TaskResult r = success();
        // The behaviour's own duration is ignored: 999 would fail the upper bound below.
        r.duration = 999.0;
        return r;
    };
    const TaskResult result = QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Action), TaskAnalysis{}));
    // 40 ms of sleep gives at least 0.04 s. 0.038 leaves room for the timer's resolution.
    EXPECT_GE(result.duration, 0.038);
    EXPECT_LT(result.duration, 100.0);
}

TEST_F(MaintenanceEngineTest, TogglesReadWithoutStateAndRecordEverySwitch)
{
    QSignalSpy recordedRuns(&m_engine, &MaintenanceEngine::runRecorded);
    MaintenanceTask plain = makeTask(TaskKind::Action, u"tweak.plain"_s);
    // readToggle gives nullopt for a task that is not a Toggle, and setToggle refuses it.
    EXPECT_EQ(QCoro::waitFor(m_engine.readToggle(plain)), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(m_engine.setToggle(plain, true)), expectedFailure(u"Not a toggle"_s));

    MaintenanceTask toggle = makeTask(TaskKind::Toggle, u"tweak.finder.hidden"_s);
    std::atomic<bool> stored = false;
    toggle.readState = [&] { return stored.load(); };
    toggle.setState = [&](bool value) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stored = value;
        TaskResult r;
        r.success = false; // recorded whatever its success
        r.details = u"defaults failed"_s;
        // The engine measures the duration itself, so the -5 here is replaced.
        r.duration = -5.0;
        return r;
    };
    EXPECT_EQ(QCoro::waitFor(m_engine.readToggle(toggle)), false);
    const TaskResult switched = QCoro::waitFor(m_engine.setToggle(toggle, true));
    EXPECT_TRUE(stored);
    EXPECT_EQ(QCoro::waitFor(m_engine.readToggle(toggle)), true);
    // At least the 20 ms that setState slept.
    EXPECT_GE(switched.duration, 0.019);

    // Toggles leave no task state and are never listed as running.
    EXPECT_TRUE(m_engine.taskStates().isEmpty());
    EXPECT_TRUE(m_engine.runningTasks().isEmpty());
    const QList<HistoryEntry> history = m_logger->getHistory();
    // One entry: the switch, recorded though it failed. The reads are not recorded.
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].taskId, u"tweak.finder.hidden"_s);
    EXPECT_FALSE(history[0].success);
    ASSERT_EQ(recordedRuns.count(), 1);
    EXPECT_EQ(recordedRuns.at(0).at(0).toString(), u"tweak.finder.hidden"_s);
}

TEST_F(MaintenanceEngineTest, ABehaviourThatThrowsBecomesAFailure)
{
    // The exception's message becomes the failed run's details. The run is still recorded.
    m_script->onExecute = [](const ExecutionContext&, int) -> TaskResult { throw std::runtime_error("disk gone"); };
    const TaskResult result = QCoro::waitFor(m_engine.executeTask(makeTask(TaskKind::Action), TaskAnalysis{}));
    EXPECT_EQ(result.details, u"disk gone"_s);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(m_engine.state(m_id), TaskRunState::failed(u"disk gone"_s));
    EXPECT_EQ(m_logger->totalTasksRun(), 1);

    m_script->onAnalyze = [](int) -> TaskAnalysis { throw std::runtime_error("unreadable"); };
    // A throwing analysis becomes one blocker carrying the message.
    EXPECT_EQ(QCoro::waitFor(m_engine.analyzeTask(makeTask(TaskKind::Action))).blockers, QStringList{u"unreadable"_s});
}

TEST_F(MaintenanceEngineTest, TheMainLoopKeepsTurningWhileABehaviourRuns)
{
    m_script->holdExecute = true;
    auto run = m_engine.executeTask(makeTask(TaskKind::Cleanup), TaskAnalysis{});
    ASSERT_TRUE(m_script->executeGates.started(0).wait());

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    // Five ticks of a 5 ms timer show the main loop kept turning while the behaviour was held on
    // its worker.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return ticks >= 5; }));
    EXPECT_FALSE(run.isReady()); // the behaviour is still held on its worker
    m_script->executeGates.released(0).open();
    EXPECT_TRUE(QCoro::waitFor(run).success);
}

TEST(MaintenanceEngineShared, OneEngineRecordingIntoTheSharedHistory)
{
    // shared() gives the same engine on each call. That engine writes to the shared logger and
    // belongs to the application's main thread.
    MaintenanceEngine* engine = MaintenanceEngine::shared();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine, MaintenanceEngine::shared());
    EXPECT_EQ(engine->logger(), OperationLogger::shared());
    EXPECT_EQ(engine->thread(), QCoreApplication::instance()->thread());
}
