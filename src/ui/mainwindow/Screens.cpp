/*
 * Makes each screen and sheet of the main window by constructing its view with the one view model
 * and the given parent. Only the settings view also takes the update coordinator and settings
 * services, from their shared() accessors rather than from the caller.
 */
#include "ui/mainwindow/Screens.h"

#include "ui/category/CategoryDetailView.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/history/HistoryView.h"
#include "ui/runall/RunAllSheet.h"
#include "ui/runsheet/TaskRunSheet.h"
#include "ui/settings/SettingsView.h"
#include "ui/update/UpdateCoordinator.h"

namespace quillar {

namespace Screens {

QWidget* dashboard(AppViewModel* viewModel, QWidget* parent)
{
    return new DashboardView(viewModel, parent);
}

QWidget* category(AppViewModel* viewModel, TaskCategory category, QWidget* parent)
{
    return new CategoryDetailView(viewModel, category, parent);
}

QWidget* history(AppViewModel* viewModel, QWidget* parent)
{
    return new HistoryView(viewModel, parent);
}

QWidget* settings(AppViewModel* viewModel, QWidget* parent)
{
    return new SettingsView(viewModel, &UpdateCoordinator::shared(), SettingsView::Services::shared(), parent);
}

// Returned unopened as a QDialog; the caller opens it.
QDialog* runSheet(AppViewModel* viewModel, const MaintenanceTask& task, QWidget* parent)
{
    return new TaskRunSheet(viewModel, task, parent);
}

QDialog* runAllSheet(AppViewModel* viewModel, TaskCategory category, QWidget* parent)
{
    return new RunAllSheet(viewModel, category, parent);
}

} // namespace Screens

} // namespace quillar
