#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QSet>
#include <QString>

#include "core/model/TaskAnalysis.h"

namespace quillar {

// What an execute behaviour receives. progress and isCancelled may be called from any thread.
struct ExecutionContext {
    using Progress = std::function<void(double fraction, const std::optional<QString>& message)>;

    std::optional<QSet<QString>> selectedItemIDs; // absent: every item
    std::optional<TaskAnalysis> analysis;
    Progress progress = [](double, const std::optional<QString>&) {};
    std::function<bool()> isCancelled = [] { return false; };

    // The analysis's items, in analysis order, that the selection keeps. An empty set keeps none.
    QList<CleanupItem> selectedItems() const;
};

} // namespace quillar
