#pragma once

#include <atomic>
#include <memory>

#include <QHash>
#include <QList>
#include <QString>

#include "core/model/HistoryEntry.h"
#include "support/ViewModelFixture.h"

namespace quillar::test {

// A view model over a catalogue of scripted cleanups for the run-all sheet and the history screen:
// each cleanup finds the items it is given, can hold its analysis or its run until the test lets it
// go (or the engine cancels it), and can fail.
class RunAllFixture : public ViewModelFixture {
public:
    // What one scripted task does, shared with the worker threads that run it.
    struct Script {
        QList<qint64> itemSizes;
        QStringList blockers;
        QStringList warnings;
        QList<LeftOutPlace> leftOut; // the places the analysis could not look at
        bool fails = false;
        std::atomic<bool> holdAnalysis{false};
        std::atomic<bool> holdRun{false};
        std::atomic<bool> released{false};
        std::atomic<bool> analysing{false};
        std::atomic<bool> running{false};
        std::atomic<int> analyses{0};
        std::atomic<int> runs{0};
    };

    // Adds a cleanup that the run-all sheet may batch (safe, no admin, permanent) unless changed
    // afterwards through the returned task.
    std::shared_ptr<Script> addCleanup(const QString& id, const QString& name, QList<qint64> itemSizes,
                                       TaskCategory category = TaskCategory::Storage);
    MaintenanceTask& task(const QString& id);

    // A history store holding exactly `entries` (newest first), for the view model to read.
    void useHistory(const QList<HistoryEntry>& entries);
    static HistoryEntry entry(const QString& name, const QString& categoryRaw, bool success, qint64 bytes,
                              const QString& details, const QDateTime& timestamp);

    // A view model over the catalogue (and the history store, when one is set), first load finished.
    std::unique_ptr<AppViewModel> viewModel();

    QList<MaintenanceTask> catalogue;
    QHash<QString, std::shared_ptr<Script>> scripts;
    std::shared_ptr<OperationLogger> historyStore;
};

} // namespace quillar::test
