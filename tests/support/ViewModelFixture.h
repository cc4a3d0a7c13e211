#pragma once

#include <atomic>
#include <memory>

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include "core/engine/MaintenanceEngine.h"
#include "core/history/OperationLogger.h"
#include "core/settings/AppSettings.h"
#include "platform/fake/FakeDefaults.h"
#include "support/FakeMonitorSource.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeWorkspace.h"
#include "ui/app/AppViewModel.h"

namespace quillar::test {

// A whole view model on fakes for window tests: settings over in-memory defaults, an engine recording
// into a history file of its own, scripted machine readings, a fake broker and workspace, a fixed
// clock and a small catalogue.
class ViewModelFixture {
public:
    ViewModelFixture();
    ~ViewModelFixture();

    // A small catalogue over five categories: two Storage cleanups, two Network tasks, one Apps task
    // whose summary mentions the network, a Security report and a Tweaks toggle.
    static QList<MaintenanceTask> sampleCatalogue();

    AppViewModel::Services services();
    // A view model whose first load has finished.
    std::unique_ptr<AppViewModel> loadedViewModel();
    // The same over services of the caller's (for example services() with another catalogue).
    std::unique_ptr<AppViewModel> loadedViewModel(AppViewModel::Services services);

    // What the sample cleanup "storage.trash" frees when it runs.
    std::shared_ptr<std::atomic<qint64>> trashFrees = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<bool>> toggleState = std::make_shared<std::atomic<bool>>(false);

    QTemporaryDir dir;
    std::shared_ptr<FakeDefaults> defaults = std::make_shared<FakeDefaults>();
    std::unique_ptr<AppSettings> settings;
    std::shared_ptr<OperationLogger> logger;
    std::unique_ptr<MaintenanceEngine> engine;
    std::shared_ptr<FakeMonitorSource> monitor = std::make_shared<FakeMonitorSource>();
    std::shared_ptr<FakePrivilegeBroker> fakeBroker = std::make_shared<FakePrivilegeBroker>();
    std::shared_ptr<PrivilegeBroker> broker = fakeBroker; // what the view model gets
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);
    bool fullDiskAccess = true;
};

} // namespace quillar::test
