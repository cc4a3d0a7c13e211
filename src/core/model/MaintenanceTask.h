#pragma once

#include <functional>

#include <QString>

#include "core/model/ExecutionContext.h"
#include "core/model/TaskAnalysis.h"
#include "core/model/TaskCategory.h"
#include "core/model/TaskKinds.h"
#include "core/model/TaskResult.h"

namespace quillar {

// One task of the catalogue. The behaviours are blocking functions that the engine runs on worker
// threads; they must be safe to call from any thread and to share between copies of the task.
struct MaintenanceTask {
    using Analyze = std::function<TaskAnalysis()>;
    using Execute = std::function<TaskResult(const ExecutionContext&)>;
    using ReadState = std::function<bool()>;
    using SetState = std::function<TaskResult(bool)>;

    QString id; // dotted, category prefix first: "storage.userCaches"
    QString name;
    TaskCategory category = TaskCategory::Storage;
    QString icon; // SF Symbol name
    QString summary;
    QString explanation;
    QString whenUseful;
    RiskLevel riskLevel = RiskLevel::Safe;
    bool requiresAdmin = false;
    bool reversible = false;
    TaskKind kind = TaskKind::Action;
    DeletionMode deletion = DeletionMode::None;
    Analyze analyze;
    Execute execute;
    ReadState readState; // toggles only; empty otherwise
    SetState setState;   // toggles only; empty otherwise

    // Whether the user must confirm before a run, under the current trashInsteadOfDelete setting
    // (read from the settings snapshot at each call, so it follows a change at once).
    bool needsConfirmation() const;
    // Whether the run's effect can be undone, under the current trashInsteadOfDelete setting.
    bool effectivelyReversible() const;

    // The same rules for a given trashInsteadOfDelete setting.
    bool needsConfirmation(bool trashInsteadOfDelete) const;
    bool effectivelyReversible(bool trashInsteadOfDelete) const;
};

} // namespace quillar
