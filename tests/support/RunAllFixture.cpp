/*
 * Builds scripted cleanup tasks whose analyse and execute lambdas share a Script with the test.
 * The worker threads read the script's hold flags and write its counters while the test flips
 * holds and released from outside. History can be swapped for a JSON file written here.
 * viewModel() then assembles services from the catalogue and that store, so useHistory and
 * addCleanup must come before it.
 */
#include "support/RunAllFixture.h"

#include <chrono>
#include <thread>

#include <QFile>

#include "core/concurrency/Detached.h"
#include "core/history/HistoryCodec.h"

namespace quillar::test {

namespace {

// Waits while the script holds this step, until the test releases it or the step is cancelled.
// Answers whether it was cancelled.
bool waitWhileHeld(const std::atomic<bool>& hold, const RunAllFixture::Script& script,
                   const std::function<bool()>& cancelled)
{
    // Polls every 2 ms. The wait ends when this step's hold is cleared, when released is set for
    // the whole script, or on cancel.
    while (hold.load() && !script.released.load()) {
        if (cancelled())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The final check reports a cancel that arrived while nothing was held, so a task that was
    // never held still honours a stop.
    return cancelled();
}

} // namespace

std::shared_ptr<RunAllFixture::Script> RunAllFixture::addCleanup(const QString& id, const QString& name,
                                                                 QList<qint64> itemSizes, TaskCategory category)
{
    // The script is kept in scripts for the test and captured by both lambdas, so changes made
    // after adding reach the worker threads.
    auto script = std::make_shared<Script>();
    script->itemSizes = std::move(itemSizes);
    scripts.insert(id, script);

    MaintenanceTask t;
    t.id = id;
    t.name = name;
    t.category = category;
    t.icon = QStringLiteral("trash");
    t.summary = name + QStringLiteral(" of the test catalogue");
    t.riskLevel = RiskLevel::Safe;
    t.kind = TaskKind::Cleanup;
    t.deletion = DeletionMode::Permanent;
    t.analyze = [script, id] {
        ++script->analyses;
        script->analysing = true;
        // The analysis ignores its own cancel result and builds the full list either way.
        waitWhileHeld(script->holdAnalysis, *script, [] { return quillar::isCancelled(); });
        TaskAnalysis analysis;
        for (qsizetype i = 0; i < script->itemSizes.size(); ++i) {
            CleanupItem item;
            // Ids run "<id>/item0", "<id>/item1", and so on, with the path equal to the id. Sizes
            // {100, 200} give two items, estimatedSize 300 and estimatedFiles 2.
            item.id = id + QStringLiteral("/item") + QString::number(i);
            item.label = QStringLiteral("item") + QString::number(i);
            item.path = item.id;
            item.size = script->itemSizes.at(i);
            item.count = 1;
            analysis.items.append(item);
            analysis.estimatedSize += item.size;
            ++analysis.estimatedFiles;
        }
        analysis.blockers = script->blockers;
        analysis.warnings = script->warnings;
        analysis.leftOut = script->leftOut;
        script->analysing = false;
        return analysis;
    };
    t.execute = [script](const ExecutionContext& context) {
        ++script->runs;
        script->running = true;
        const bool cancelled = waitWhileHeld(script->holdRun, *script, context.isCancelled);
        script->running = false;
        // The result counts what the context selected, not the script's own item list.
        const QList<CleanupItem> items = context.selectedItems();
        TaskResult result;
        if (cancelled) {
            // Like the cleaner: what was removed before the stop counts; nothing removed is a cancel.
            if (items.isEmpty()) {
                result.details = QStringLiteral("Cancelled");
                result.cancelled = true;
                return result;
            }
            // A stop with a selection counts only the first item. With sizes 100 and 200 selected,
            // that gives spaceRecovered 100 and filesProcessed 1.
            result.success = true;
            result.filesProcessed = 1;
            result.spaceRecovered = items.first().size;
            result.details = QStringLiteral("Stopped after 1 item.");
            return result;
        }
        // A failing script sets failures to the number of selected items and writes two-line
        // details. success is left as constructed.
        if (script->fails) {
            result.details = QStringLiteral("Could not remove ") + QString::number(items.size()) +
                             QStringLiteral(" items.\nsecond line");
            result.failures = items.size();
            return result;
        }
        result.success = true;
        for (const CleanupItem& item : items)
            result.spaceRecovered += item.size;
        result.filesProcessed = items.size();
        result.details = QStringLiteral("Removed ") + QString::number(items.size()) + QStringLiteral(" items.");
        return result;
    };
    catalogue.append(t);
    return script;
}

MaintenanceTask& RunAllFixture::task(const QString& id)
{
    for (MaintenanceTask& t : catalogue) {
        if (t.id == id)
            return t;
    }
    // An unknown id throws rather than returning a reference to nothing.
    throw std::out_of_range("no such task");
}

void RunAllFixture::useHistory(const QList<HistoryEntry>& entries)
{
    const QString path = dir.filePath(QStringLiteral("prepared-history.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(HistoryCodec::encode(entries));
    file.close();
    // A new logger over the file replaces any earlier store, so each call starts history afresh.
    historyStore = std::make_shared<OperationLogger>(path);
}

HistoryEntry RunAllFixture::entry(const QString& name, const QString& categoryRaw, bool success, qint64 bytes,
                                  const QString& details, const QDateTime& timestamp)
{
    HistoryEntry e;
    e.id = QUuid::createUuid();
    // The prefix is always "storage.", whatever the category: "Empty the Trash" becomes
    // "storage.emptythetrash".
    e.taskId = QStringLiteral("storage.") + name.toLower().remove(QLatin1Char(' '));
    e.taskName = name;
    e.categoryRaw = categoryRaw;
    e.timestamp = timestamp.toUTC();
    e.success = success;
    e.spaceRecovered = bytes;
    // Any positive byte count reports three files, and zero reports none.
    e.filesProcessed = bytes > 0 ? 3 : 0;
    e.details = details;
    e.placesLeftOut = 0; // as this version records a run that looked everywhere
    return e;
}

std::unique_ptr<AppViewModel> RunAllFixture::viewModel()
{
    AppViewModel::Services s = services();
    s.allTasks = catalogue;
    // Without useHistory, the logger from services() stays in place.
    if (historyStore)
        s.logger = historyStore;
    return loadedViewModel(std::move(s));
}

} // namespace quillar::test
