/*
 * Pictures the Settings page, the folder chooser and the About sheet in states that are hard to
 * reach by hand. Settings tests build the page through page(), which wires an UpdateCoordinator to
 * HeldSource, so an update check started on the page keeps running until TearDown opens its gate,
 * and to SilentPresenter, so a check's outcome opens no window. saveWhole grows the view to its
 * content's height before saving, so a picture holds the whole page rather than the visible part.
 * TearDown must open the gate before waiting for the coordinator to stop checking, or that wait
 * could not end.
 */
#include <atomic>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "support/WaitUntil.h"
#include "core/concurrency/Detached.h"
#include "platform/fake/FakeBundle.h"
#include "support/Latch.h"
#include "support/ScreenshotSupport.h"
#include "support/ViewModelFixture.h"
#include "ui/about/AboutView.h"
#include "ui/settings/FolderChooser.h"
#include "ui/settings/NeverTouchCard.h"
#include "ui/settings/NeverTouchRows.h"
#include "ui/settings/SettingsView.h"
#include "ui/update/UpdateCoordinator.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::Latch;
using quillar::test::ScreenshotFixture;
using quillar::test::ViewModelFixture;

namespace {

// A check that runs until the test lets it answer that nothing is new.
struct HeldSource final : UpdateSource {
    // The wait on the latch runs on a detached utility task, so the coroutine suspends while the
    // event loop keeps running; once the gate opens the check answers that there is no update.
    QCoro::Task<std::optional<UpdateRelease>> availableUpdate(InstalledVersion) override
    {
        auto waiting = detached(TaskPriority::Utility, [this] { gate.wait(); });
        co_await waiting.value();
        co_return std::nullopt;
    }
    // Answers an empty string at once.
    QCoro::Task<QString> download(UpdateRelease, Progress, std::stop_token) override { co_return QString(); }
    Latch gate;
};

// Reports the application as active and ignores every request, so the coordinator has nothing
// shown to the user.
struct SilentPresenter final : UpdatePresenter {
    bool isApplicationActive() const override { return true; }
    void requestAttention() override {}
    void present(const UpdateRelease&, Deferral, DownloadAction) override {}
    QCoro::Task<void> alert(AlertStyle, QString, QString) override { co_return; }
};

class SettingsScreenshotTest : public ScreenshotFixture {
protected:
    // The gate is opened first so that a held check can finish; updates stays null when a test
    // never called page().
    void TearDown() override
    {
        source->gate.open();
        if (updates) {
            EXPECT_TRUE(quillar::test::processEventsUntil([&] { return !updates->isChecking(); }));
        }
    }

    // The whole page: the host is as tall as the page's content.
    std::unique_ptr<SettingsView> page()
    {
        // One version dictionary feeds both the coordinator's installed version and the fake
        // bundle, so the version the page shows and the one the check sends agree.
        const QVariantMap info{{u"CFBundleShortVersionString"_s, u"1.4.2"_s}, {u"CFBundleVersion"_s, u"57"_s}};
        // The last check is stored three hours before the fixture's clock, so the page has a past
        // check to describe.
        fixture.defaults->setValue(u"updates.lastCheck"_s, fixture.now.addSecs(-3 * 3600).toString(Qt::ISODate));
        viewModel = fixture.loadedViewModel();
        UpdateCoordinator::Environment environment;
        environment.client = source;
        environment.defaults = fixture.defaults;
        environment.presenter = std::make_shared<SilentPresenter>();
        environment.workspace = fixture.workspace;
        // Both the coordinator and the page read the fixture's fixed time, keeping relative times
        // in the pictures the same on every run.
        environment.now = [this] { return fixture.now; };
        environment.installed = [info] { return InstalledVersion::fromInfoDictionary(info); };
        environment.updateHost = u"updates.corvastell.io"_s;
        updates = std::make_unique<UpdateCoordinator>(std::move(environment));

        SettingsView::Services services;
        services.broker = fixture.broker;
        services.fullDiskAccess = [this] { return fullDiskAccess; };
        services.bundle = std::make_shared<FakeBundle>(std::nullopt, info);
        services.systemFacts = [] {
            return SystemFacts{u"Debian GNU/Linux 12 (bookworm)"_s, u"atelier"_s, u"Apple M2 Pro"_s, 17'179'869'184};
        };
        services.now = [this] { return fixture.now; };
        services.home = u"/Users/ada"_s;
        auto view = std::make_unique<SettingsView>(viewModel.get(), updates.get(), services);
        view->resize(680, 800);
        view->show();
        // The view model's access flag settles through events after the view starts; no picture is
        // taken until it matches the value the test set before calling page().
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->hasFullDiskAccess() == fullDiskAccess; }));
        return view;
    }

    QImage saveWhole(SettingsView& view, const QString& name)
    {
        QCoreApplication::processEvents();
        auto* content = view.findChild<QWidget*>(u"settingsContent"_s);
        // The host becomes settingsContent's hinted height plus 2 pixels, leaving the scroll area
        // nothing to scroll, so save draws every card.
        view.resize(680, content->sizeHint().height() + 2);
        return save(view, name);
    }

    ViewModelFixture fixture;
    bool fullDiskAccess = false;
    std::shared_ptr<HeldSource> source = std::make_shared<HeldSource>();
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<UpdateCoordinator> updates;
};

TEST_F(SettingsScreenshotTest, SettingsPage)
{
    fixture.fakeBroker->currentStatus = PrivilegeBroker::HelperStatus::enabled();
    fixture.settings->setExcludedPaths({u"~/Documents/Clients"_s, u"/Volumes/Archive"_s});
    fixture.monitor->storage = {500'000'000'000, 180'000'000'000, 320'000'000'000, 12'000'000'000};
    TaskResult result;
    result.success = true;
    result.spaceRecovered = 3'400'000'000;
    fixture.logger->log(ViewModelFixture::sampleCatalogue().first(), result);
    auto view = page();
    const QImage image = saveWhole(*view, u"settings-page"_s);
    // Six cards stacked make the whole page taller than 1500 pixels.
    EXPECT_GT(image.height(), 1500); // all six cards
}

TEST_F(SettingsScreenshotTest, HelperWaitingWhileACheckRuns)
{
    // An approval-pending helper, granted disk access, a check held running by HeldSource and a
    // newly added exclusion, all in one picture.
    fixture.fakeBroker->currentStatus = PrivilegeBroker::HelperStatus::requiresApproval();
    fullDiskAccess = true;
    auto view = page();
    view->findChild<QPushButton*>(u"checkNow"_s)->click();
    auto* field = view->findChild<QLineEdit*>(u"newExclusion"_s);
    field->setText(u"Documents"_s);
    view->findChild<QPushButton*>(u"addExclusion"_s)->click();
    saveWhole(*view, u"settings-helper-waiting"_s);
}

TEST_F(SettingsScreenshotTest, NeverTouchAfterARemovalByKeyboard)
{
    fixture.settings->setExcludedPaths({u"~/Documents/Clients"_s, u"/Volumes/Archive"_s, u"~/Music/Logic"_s});
    auto view = page();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* rows = view->findChild<NeverTouchRows*>();
    ASSERT_NE(rows, nullptr);
    // Tab onto the second entry's button, and Space.
    rows->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rows, Qt::Key_Tab);
    ASSERT_EQ(rows->currentRow(), 1);
    // Space removes that entry; the list then holds the first and third paths, and focus stays on
    // the rows.
    QTest::keyClick(rows, Qt::Key_Space);
    QCoreApplication::processEvents();
    ASSERT_EQ(rows->entries(), (QStringList{u"~/Documents/Clients"_s, u"~/Music/Logic"_s}));
    ASSERT_EQ(QApplication::focusWidget(), rows);
    // The ring on the remove button of the entry that moved up.
    save(*view->findChild<NeverTouchCard*>(), u"settings-never-touch-after-removal"_s);
}

// The folder chooser over a home that holds a disk that may not answer: its row is marked, and the
// selected rows stand out. The same panel while a listing runs shows its indicator and keeps Cancel.
TEST_F(SettingsScreenshotTest, FolderChooserWithAFarDisk)
{
    // The lister answers at once with five folders; only the fourth carries a reason, which the
    // chooser adds to that row's label as the check below shows.
    const FolderChooser::Lister lister = [](const QString& folder, const std::function<bool()>&) {
        const QString far = u"a network or FUSE disk (fuse.sshfs), which may not answer"_s;
        return FolderChooserListing::Listing{folder,
                                      {{u"Desktop"_s, folder + u"/Desktop"_s, {}},
                                       {u"Documents"_s, folder + u"/Documents"_s, {}},
                                       {u"Music"_s, folder + u"/Music"_s, {}},
                                       {u"nas"_s, folder + u"/nas"_s, far},
                                       {u"Projects"_s, folder + u"/Projects"_s, {}}},
                                      {},
                                      {}};
    };
    FolderChooser chooser(u"Choose folders to never touch"_s, u"/home/ada"_s, u"/home/ada"_s, nullptr, lister);
    chooser.show();
    // Even an immediate lister finishes through events, so the model is read only once the chooser
    // stops looking.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !chooser.isLooking(); }));
    const QAbstractItemModel* model = chooser.list()->model();
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->index(3, 0).data().toString(), u"nas — may not answer, not opened"_s);
    // The list takes focus before rows 1 and 4 are selected, so the picture shows selected rows in
    // a focused list.
    chooser.list()->setFocus();
    chooser.list()->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select);
    chooser.list()->selectionModel()->select(model->index(4, 0), QItemSelectionModel::Select);
    save(chooser, u"settings-folder-chooser"_s);

    Latch gate;
    // This lister blocks on the latch, keeping the second chooser in its looking state while it is
    // checked and pictured.
    const FolderChooser::Lister held = [&gate](const QString& folder, const std::function<bool()>&) {
        gate.wait();
        return FolderChooserListing::Listing{folder, {}, {}, {}};
    };
    FolderChooser looking(u"Choose folders to never touch"_s, u"/home/ada"_s, u"/home/ada"_s, nullptr, held);
    EXPECT_TRUE(looking.isLooking());
    EXPECT_TRUE(looking.findChild<QAbstractButton*>(u"cancelChooser"_s)->isEnabled());
    save(looking, u"settings-folder-chooser-looking"_s);
    // The gate is opened and the listing allowed to finish before the chooser and the latch it
    // waits on go out of scope.
    gate.open();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !looking.isLooking(); }));
}

// A change the file refused, made low on a page the size of the main window's detail at its smallest: the
// reason stands below the picker that made it, in view.
TEST_F(SettingsScreenshotTest, ARefusedChangeIsSaidBelowItsControl)
{
    auto view = page();
    // The page is shrunk to 630 by 560 and the refresh picker scrolled into view, so the failure
    // message must fit below it in a small window.
    view->resize(630, 560);
    QCoreApplication::processEvents();
    auto* refresh = view->findChild<QComboBox*>(u"refreshMinutes"_s);
    ASSERT_NE(refresh, nullptr);
    view->findChild<QScrollArea*>(u"settingsScroll"_s)->ensureWidgetVisible(refresh, 0, 0);
    // From here every write to defaults fails with this reason.
    fixture.defaults->setWriteFailure(u"it is read-only (its owner may not write to it)"_s);
    // Emitting activated stands for the user choosing 60 min, which starts the write that is
    // refused.
    emit refresh->activated(refresh->findText(u"60 min"_s));
    QTest::qWait(0);
    QCoreApplication::processEvents();
    // isVisibleTo checks the label against the view, so it holds however the view itself is shown.
    EXPECT_TRUE(view->findChild<QLabel*>(u"refreshMinutesSaveFailure"_s)->isVisibleTo(view.get()));
    save(*view, u"settings-save-refused"_s);
}

class AboutScreenshotTest : public ScreenshotFixture {
protected:
    static AboutView::Services services(std::optional<QString> bundlePath)
    {
        // Starts from the shared services and replaces only the bundle, with the given path or
        // none, and a fixed version string.
        AboutView::Services s = AboutView::Services::shared();
        s.bundle = std::make_shared<FakeBundle>(std::move(bundlePath),
                                                QVariantMap{{u"CFBundleShortVersionString"_s, u"1.4.2"_s}});
        return s;
    }
};

TEST_F(AboutScreenshotTest, AboutSheet)
{
    // The build's own bundle holds the picture.
    AboutView withPicture(services(qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app"_s));
    EXPECT_TRUE(withPicture.heroImage().has_value());
    save(withPicture, u"about-sheet"_s);

    // Without a bundle path there is no bundle to take the picture from, and the sheet is saved as
    // it lays out in that case.
    AboutView withoutPicture(services(std::nullopt));
    save(withoutPicture, u"about-no-picture"_s);
}

} // namespace
