/*
 * Filters an analysis's items down to the current selection, keeping analysis order.
 */
#include "core/model/ExecutionContext.h"

namespace quillar {

QList<CleanupItem> ExecutionContext::selectedItems() const
{
    QList<CleanupItem> result;
    // With no analysis there is nothing to select, whatever the selection holds.
    if (!analysis)
        return result;
    for (const CleanupItem& item : analysis->items) {
        if (!selectedItemIDs || selectedItemIDs->contains(item.id))
            result.append(item);
    }
    return result;
}

} // namespace quillar
