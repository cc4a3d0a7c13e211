#pragma once

#include <QString>
#include <QWidget>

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

} // namespace Screens

} // namespace quillar
