/*
 * Takes a picture of the task run sheet in each phase, over the fixture's loaded view model and a
 * real engine, and saves each one through the fixture's save. The fake tasks from baseTask block
 * their analyze and execute behaviours on a shared semaphore, gate, so the test can capture the
 * Analyzing and Running phases before letting the work go on. grabPhase pumps events until the
 * sheet reports the wanted phase and then saves. The second test covers the info, failed, report,
 * toggle and blocked views, each sheet in its own block so it is destroyed before the next one
 * opens.
 */
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QTest>

#include "support/WaitUntil.h"
#include "core/engine/MaintenanceEngine.h"
#include "support/ScreenshotSupport.h"
#include "support/ViewModelFixture.h"
#include "ui/runsheet/RunSheetParts.h"
#include "ui/runsheet/TaskRunSheet.h"
#include "ui/theme/FocusRing.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using Phase = TaskRunSheet::Phase;

namespace {

// Pictures of the task run sheet in each of its phases, over a real engine and a few made-up tasks.
class RunSheetScreenshotTest : public quillar::test::ScreenshotFixture {
protected:
    // Runs before each test, so every test starts with a fresh view model from the fixture.
    void SetUp() override { viewModel = fixture.loadedViewModel(); }
    // Releases far more permits than any behaviour takes, so a worker still waiting in tryAcquire
    // returns at once instead of after its ten-second timeout.
    void TearDown() override { gate->release(100); }

    // Fills in enough text to lay out the info view. Its analyze returns an empty analysis unless
    // a caller replaces it. Kind, id and name are the only inputs that change from scene to scene.
    MaintenanceTask baseTask(TaskKind kind, const QString& id, const QString& name)
    {
        MaintenanceTask t;
        t.id = id;
        t.name = name;
        t.kind = kind;
        t.category = TaskCategory::Storage;
        t.icon = u"folder"_s;
        t.explanation = u"Removes cached files that applications rebuild on their own the next time they need "
                        u"them. Nothing you made is touched."_s;
        t.whenUseful = u"When the disk runs low, or an application misbehaves after an update."_s;
        t.reversible = true;
        t.analyze = [] { return TaskAnalysis{}; };
        return t;
    }

    MaintenanceTask cleanup()
    {
        MaintenanceTask t = baseTask(TaskKind::Cleanup, u"storage.userCaches"_s, u"User Caches"_s);
        t.deletion = DeletionMode::Permanent;
        t.reversible = false;
        t.riskLevel = RiskLevel::Moderate;
        // The lambda captures a copy of the shared_ptr, so the semaphore stays alive for a worker
        // thread even after the fixture is gone. The analysis waits for one permit, which the test
        // releases after the Analyzing picture, and gives up after ten seconds.
        t.analyze = [gate = gate] {
            gate->tryAcquire(1, 10000);
            TaskAnalysis a;
            const char* names[] = {"com.example.Browser", "com.example.Mail", "com.example.Music", "com.example.Photos",
                                   "Very Long Application Name That Does Not Fit On One Line"};
            // One zero size sits among four nonzero ones; with permanent deletion its row still
            // shows a size. estimatedSize is the sum of all five, and only the fourth item (i ==
            // 3) needs administrator rights.
            qint64 sizes[] = {734'003'200, 120'000, 0, 56'700'000, 2'400'000};
            for (int i = 0; i < 5; ++i) {
                CleanupItem item;
                item.id = u"/Users/me/Library/Caches/"_s + QString::fromUtf8(names[i]);
                item.label = QString::fromUtf8(names[i]);
                item.detail = u"~/Library/Caches"_s;
                item.size = sizes[i];
                item.requiresAdmin = i == 3;
                a.items << item;
                a.estimatedSize += sizes[i];
            }
            a.estimatedFiles = 5;
            a.warnings = {u"Some applications may be slower on their first start."_s};
            return a;
        };
        t.execute = [gate = gate](const ExecutionContext& context) {
            // Progress is reported before the wait, so the engine's Running state already carries
            // this message when the test polls for it. The run then blocks until the test's second
            // release.
            context.progress(0.42, u"Removing com.example.Browser"_s);
            gate->tryAcquire(1, 10000);
            TaskResult r;
            // The run is not a success, yet three files were processed with one failure, so the
            // sheet ends in Completed with one issue, as the phaseAfterRun table in the text tests
            // shows.
            r.success = false;
            r.filesProcessed = 3;
            r.spaceRecovered = 790'823'200;
            r.failures = 1;
            r.details = u"Removed 3 of 4 items."_s;
            r.log = {u"Removed /Users/me/Library/Caches/com.example.Browser"_s,
                     u"Removed /Users/me/Library/Caches/com.example.Mail"_s,
                     u"Removed /Users/me/Library/Caches/com.example.Photos"_s,
                     u"Failed: ~/Library/Caches/com.example.Music — no permission (grant Full Disk Access in System "
                     u"Settings → Privacy & Security)"_s};
            return r;
        };
        return t;
    }

    void grabPhase(TaskRunSheet& sheet, Phase phase, const QString& name)
    {
        // An ASSERT_TRUE inside this void helper returns from grabPhase only; the calling test
        // goes on. The picture's name is printed if the phase never arrives.
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.phase() == phase; })) << name.toStdString();
        // Gives queued events another ten milliseconds before the picture is taken.
        QTest::qWait(10);
        save(sheet, u"runsheet-"_s + name);
    }

    quillar::test::ViewModelFixture fixture;
    std::unique_ptr<AppViewModel> viewModel;
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
};

TEST_F(RunSheetScreenshotTest, CleanupFromAnalysisToResult)
{
    // cleanup() builds a permanent, irreversible, moderate-risk task, so the run button below
    // opens a confirmation.
    TaskRunSheet sheet(viewModel.get(), cleanup());
    sheet.show();
    grabPhase(sheet, Phase::Analyzing, u"analyzing"_s);
    // Frees the held analysis. The next release, after the Running picture, frees the held
    // execute.
    gate->release();
    grabPhase(sheet, Phase::Analyzed, u"review"_s);

    // The keyboard's view: the focus ring on an item and on the filled run button.
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    const QList<ItemRow*> rows = sheet.findChildren<ItemRow*>();
    ASSERT_GE(rows.size(), 2);
    // As after the user has pressed a key: rings show from then on.
    FocusRing::noteInput(FocusRing::Input::Keyboard);
    // Focuses the second row, so the picture shows the ring on a row that is not the first.
    rows.at(1)->setFocus(Qt::TabFocusReason);
    save(sheet, u"runsheet-review-focused-item"_s);
    sheet.findChild<QAbstractButton*>(u"run"_s)->setFocus(Qt::TabFocusReason);
    save(sheet, u"runsheet-review-focused-button"_s);
    // The rest as the mouse leaves it: no rings.
    FocusRing::noteInput(FocusRing::Input::Pointer);

    sheet.findChild<QAbstractButton*>(u"run"_s)->click();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.confirmation() != nullptr; }));
    save(*sheet.confirmation(), u"runsheet-confirm"_s);
    sheet.confirmation()->findChild<QAbstractButton*>(u"confirm"_s)->click();
    // Polls the engine rather than the sheet, until the run has posted its progress message, so
    // the Running picture includes that message.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] {
        const TaskRunState state = fixture.engine->state(u"storage.userCaches"_s);
        const auto* running = state.as<TaskRunState::Running>();
        return running && running->message;
    }));
    grabPhase(sheet, Phase::Running, u"running"_s);
    gate->release();
    grabPhase(sheet, Phase::Completed, u"completed"_s);
}

TEST_F(RunSheetScreenshotTest, InfoFailedReportAndToggle)
{
    // This task needs admin rights and has elevated risk, so clicking run asks for confirmation.
    // Its result has no processed files and one failure, which ends in Failed.
    MaintenanceTask action = baseTask(TaskKind::Action, u"maint.periodic"_s, u"Periodic Scripts"_s);
    action.requiresAdmin = true;
    action.riskLevel = RiskLevel::Elevated;
    action.execute = [](const ExecutionContext&) {
        TaskResult r;
        r.failures = 1;
        r.details = u"periodic exited with status 1."_s;
        r.log = {u"$ periodic daily weekly monthly"_s,
                 u"periodic: daily: /etc/periodic/daily/110.clean-tmps: Permission denied, the daily scripts "
                 u"stopped before the weekly and monthly ones ran"_s,
                 u"periodic: exit 1"_s};
        return r;
    };
    {
        TaskRunSheet sheet(viewModel.get(), action);
        // This sheet is never shown; it is only saved once its phase is Info.
        grabPhase(sheet, Phase::Info, u"info"_s);
        sheet.findChild<QAbstractButton*>(u"run"_s)->click();
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.confirmation() != nullptr; }));
        sheet.confirmation()->findChild<QAbstractButton*>(u"confirm"_s)->click();
        grabPhase(sheet, Phase::Failed, u"failed"_s);
    }
    {
        MaintenanceTask report = baseTask(TaskKind::Report, u"sec.overview"_s, u"Security Overview"_s);
        report.category = TaskCategory::Security;
        report.icon = u"checkmark.shield"_s;
        // This report does not need admin rights, so its analysis starts when the sheet opens and
        // the sheet reaches Analyzed without a click.
        report.analyze = [] {
            TaskAnalysis a;
            a.report = u"FileVault:   On\nGatekeeper:  Enabled\nSIP:         Enabled\nFirewall:    Off — incoming "
                       u"connections are allowed for every application on this Mac"_s;
            a.warnings = {u"The firewall is off."_s};
            return a;
        };
        TaskRunSheet sheet(viewModel.get(), report);
        sheet.show();
        grabPhase(sheet, Phase::Analyzed, u"report"_s);
    }
    {
        MaintenanceTask toggle = baseTask(TaskKind::Toggle, u"tweak.finder.hidden"_s, u"Show Hidden Files"_s);
        toggle.category = TaskCategory::Tweaks;
        toggle.icon = u"eye"_s;
        toggle.readState = [] { return true; };
        TaskRunSheet sheet(viewModel.get(), toggle);
        sheet.show();
        // The toggle's state is read after the sheet opens. Waiting here means the picture is
        // taken only after readState's answer has reached the sheet.
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet.toggleState().has_value(); }));
        grabPhase(sheet, Phase::Info, u"toggle"_s);
    }
    {
        MaintenanceTask blocked = baseTask(TaskKind::Cleanup, u"storage.mail"_s, u"Mail Downloads"_s);
        blocked.deletion = DeletionMode::Trash;
        blocked.analyze = [] {
            TaskAnalysis a;
            // A blocker with no items keeps the run unavailable in the Analyzed view, as the
            // canRun checks in the other tests show.
            a.blockers = {u"Quillar needs Full Disk Access to read Mail's folder."_s};
            return a;
        };
        TaskRunSheet sheet(viewModel.get(), blocked);
        sheet.show();
        grabPhase(sheet, Phase::Analyzed, u"blocked"_s);
    }
}

} // namespace
