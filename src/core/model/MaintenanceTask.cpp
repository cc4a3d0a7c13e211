/*
 * Decides whether a task asks before running and whether its effect can be undone. Both use its
 * kind, risk, reversible flag and deletion mode, with the trash setting read from the settings
 * snapshot or passed in.
 */
#include "core/model/MaintenanceTask.h"

#include "core/settings/AppSettings.h"

namespace quillar {

bool MaintenanceTask::needsConfirmation() const
{
    return needsConfirmation(AppSettings::snapshot().trashInsteadOfDelete);
}

bool MaintenanceTask::effectivelyReversible() const
{
    return effectivelyReversible(AppSettings::snapshot().trashInsteadOfDelete);
}

bool MaintenanceTask::needsConfirmation(bool trashInsteadOfDelete) const
{
    // Reports and toggles never ask, whatever their risk.
    if (kind == TaskKind::Report || kind == TaskKind::Toggle)
        return false;
    // Any risk above Safe, or an irreversible effect, asks before the deletion mode is looked at.
    if (riskLevel != RiskLevel::Safe || !reversible)
        return true;
    switch (deletion) {
    case DeletionMode::Permanent:
        return true;
    case DeletionMode::Trash:
        // Trash removal asks only when the setting turns trashing off.
        return !trashInsteadOfDelete;
    case DeletionMode::None:
        return false;
    }
    return true;
}

bool MaintenanceTask::effectivelyReversible(bool trashInsteadOfDelete) const
{
    if (!reversible)
        return false;
    // Trash removal can be undone only while the setting is on; Permanent and None keep the
    // reversible flag as it is.
    return deletion == DeletionMode::Trash ? trashInsteadOfDelete : true;
}

} // namespace quillar
