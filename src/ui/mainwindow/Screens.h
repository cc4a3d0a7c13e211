#pragma once

#include <QString>
#include <QWidget>

#include "core/model/HistoryEntry.h"
#include "core/model/MaintenanceTask.h"
#include "core/model/TaskCategory.h"

class QDialog;

namespace quillar {

class AppViewModel;

// The screens and sheets the main window shows, made in one place.
namespace Screens {

QWidget* dashboard(AppViewModel* viewModel, QWidget* parent);
QWidget* category(AppViewModel* viewModel, TaskCategory category, QWidget* parent);
QWidget* history(AppViewModel* viewModel, QWidget* parent);
QWidget* settings(AppViewModel* viewModel, QWidget* parent);

// Sheets: window-modal dialogs of fixed size over `parent`; the caller opens them with open().
QDialog* runSheet(AppViewModel* viewModel, const MaintenanceTask& task, QWidget* parent);
QDialog* runAllSheet(AppViewModel* viewModel, TaskCategory category, QWidget* parent);
QDialog* aboutSheet(QWidget* parent);

// Pieces several screens place: a task's card (a click opens its run sheet through the view model)
// and one row of the run history, its time told relative to `now`.
QWidget* taskCard(AppViewModel* viewModel, const MaintenanceTask& task, QWidget* parent);
QWidget* historyRow(const HistoryEntry& entry, const QDateTime& now, QWidget* parent);

} // namespace Screens

} // namespace quillar
