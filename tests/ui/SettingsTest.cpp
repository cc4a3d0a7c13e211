/*
 * Widget tests for the settings page and the about sheet, driven through fakes: a privilege broker
 * whose registration and removal can be held on a latch, an update source whose check is held on
 * another latch, and alerts that return at once. The SettingsViewTest fixture builds the page's
 * services from its own fields, so a test edits info, facts, home or fullDiskAccess first and then
 * calls open(), which builds the view model, the update coordinator and the page and waits for the
 * first helper status reading. Tests look widgets up by object name and check their text,
 * visibility and what reaches the stored defaults. AboutViewTest builds sheets from a small task
 * registry with a fake bundle and workspace. Animations are off from SetUp to TearDown so geometry
 * and visibility settle without waiting.
 */
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/WaitUntil.h"
#include "platform/fake/FakeBundle.h"
#include "platform/linux/DefaultsIniFile.h"
#include "support/FakeWorkspace.h"
#include "support/Latch.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "ui/about/AboutView.h"
#include "core/concurrency/Detached.h"
#include "ui/components/Spinner.h"
#include "ui/components/Switch.h"
#include "ui/settings/FolderChooser.h"
#include "ui/settings/NeverTouchList.h"
#include "ui/settings/NeverTouchRows.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/settings/SystemFacts.h"
#include "ui/theme/Theme.h"
#include "ui/update/UpdateCoordinator.h"
#include "updater/UpdateError.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::Latch;
using quillar::test::ViewModelFixture;
using HelperStatus = PrivilegeBroker::HelperStatus;

namespace {

// A broker whose registration and removal can wait, like an administrator prompt, until the test
// lets them go; its status follows what they did.
struct PromptingBroker final : PrivilegeBroker {
    // Read under the mutex because registerHelper and unregisterHelper write current from whatever
    // thread the page runs them on, while the main thread polls this.
    HelperStatus status() override
    {
        std::lock_guard lock(mutex);
        return current;
    }
    // Called by both the install and the open-login-items buttons; what it leaves depends only on
    // afterRegistration.
    HelperStatus registerHelper() override
    {
        // Counted before the wait, so a call shows up in the count while it is still held on the
        // prompt.
        ++registerCalls;
        // The wait comes before the lock is taken, so status() keeps answering with the old value
        // while the call is held.
        if (slow)
            prompt.wait();
        std::lock_guard lock(mutex);
        // For example, the install case sets afterRegistration to requiresApproval, so the status
        // moves from notRegistered to requiresApproval.
        current = afterRegistration;
        return current;
    }
    // The removal always ends at notRegistered, whatever afterRegistration holds.
    void unregisterHelper() override
    {
        ++unregisterCalls;
        if (slow)
            prompt.wait();
        std::lock_guard lock(mutex);
        current = HelperStatus::notRegistered();
    }
    // The settings page tests never reach these two calls; both return empty results.
    QList<ShellResult> runBatch(const QList<Command>&, double) override { return {}; }
    RemovalResult remove(const QStringList&) override { return {}; }

    // Used before open() to set the starting status, and between cases to change what the next
    // reading returns.
    void setStatus(HelperStatus status)
    {
        std::lock_guard lock(mutex);
        current = std::move(status);
    }

    std::mutex mutex;
    // The status every status() call returns until a registration, removal or setStatus changes
    // it.
    HelperStatus current = HelperStatus::notRegistered();
    // What registerHelper stores; it defaults to enabled and each case may set it before open().
    HelperStatus afterRegistration = HelperStatus::enabled();
    // When false, registration and removal return at once; the helper-action test sets it only
    // after open(), so only the button's call waits.
    std::atomic<bool> slow{false};
    // The test opens it to let a held registration or removal go on.
    Latch prompt;
    // The two counters together show how many broker calls the buttons started, including a second
    // click that should start none.
    std::atomic<int> registerCalls{0};
    std::atomic<int> unregisterCalls{0};
};

// An update source whose check waits until the test lets it answer: nothing new, or a failure.
struct GatedSource final : UpdateSource {
    // The check counts itself, then waits for the gate on a detached task so the coroutine
    // suspends instead of blocking the event loop; once the gate opens it either throws
    // invalidSignature or reports that there is no newer release.
    QCoro::Task<std::optional<UpdateRelease>> availableUpdate(InstalledVersion) override
    {
        ++checks;
        // The blocking wait runs on a Utility-priority worker; the co_await below resumes the
        // check once that wait returns.
        auto waiting = detached(TaskPriority::Utility, [this] { gate.wait(); });
        co_await waiting.value();
        // Read only after the gate, so setting fails before a click changes that click's check and
        // no earlier one.
        if (fails)
            throw UpdateError::invalidSignature();
        co_return std::nullopt;
    }
    // Never reached, since no check here reports a release to download.
    QCoro::Task<QString> download(UpdateRelease, Progress, std::stop_token) override { co_return QString(); }

    // The first update test opens it once; the failing check after it depends on the gate staying
    // open.
    Latch gate;
    std::atomic<int> checks{0};
    // Makes the next check throw after the gate, which the page shows as a failed check.
    std::atomic<bool> fails{false};
};

// Alerts that are dismissed as soon as they open.
struct DismissedAlerts final : UpdatePresenter {
    // Reports the application as active and leaves attention requests and release offers with no
    // effect.
    bool isApplicationActive() const override { return true; }
    void requestAttention() override {}
    void present(const UpdateRelease&, Deferral, DownloadAction) override {}
    // Completes at once, so the alert for a failed check never holds the coordinator waiting.
    QCoro::Task<void> alert(AlertStyle, QString, QString) override { co_return; }
};

// Each test gets a fresh fixture, broker and update source; the page is built only by open().
class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::setAnimationsEnabled(false);
        // The fixture's view model and the page's services then share one broker, so both read the
        // same status.
        fixture.broker = broker;
    }
    void TearDown() override
    {
        // The page goes first, before the view model and coordinator it holds raw pointers to, and
        // while animations are still off.
        view.reset();
        Theme::setAnimationsEnabled(true);
    }

    // Rebuilt on every open(), so values set on the fixture fields before open() are what the page
    // receives.
    SettingsView::Services services()
    {
        SettingsView::Services s;
        s.broker = broker;
        // Each lambda captures this and reads the field when called, so a later change to
        // fullDiskAccess, facts or fixture.now is seen at the page's next reading.
        s.fullDiskAccess = [this] { return fullDiskAccess.load(); };
        // The bundle gets the info map as it stands now; changing info after open() has no effect
        // on this bundle.
        s.bundle = std::make_shared<FakeBundle>(std::nullopt, info);
        s.systemFacts = [this] { return facts; };
        s.now = [this] { return fixture.now; };
        // The home folder is assigned once here; the folder-chooser test replaces it before
        // open().
        s.home = home;
        return s;
    }

    // The page shown over a loaded view model, once its first status reading has landed.
    void open()
    {
        // The view model is loaded before the page exists, so the page starts from a filled-in
        // model.
        viewModel = fixture.loadedViewModel();
        UpdateCoordinator::Environment environment;
        environment.client = source;
        // The coordinator shares the fixture's defaults and workspace, so the automatic-checks
        // switch and opened URLs can be checked through the fixture.
        environment.defaults = fixture.defaults;
        environment.presenter = std::make_shared<DismissedAlerts>();
        environment.workspace = fixture.workspace;
        environment.now = [this] { return fixture.now; };
        // Computed from info at each call; with info cleared the page shows version 0.0.0 build 0.
        environment.installed = [this] { return InstalledVersion::fromInfoDictionary(info); };
        // This host is the one the automatic-checks detail text quotes.
        environment.updateHost = u"updates.corvastell.io"_s;
        updates = std::make_unique<UpdateCoordinator>(std::move(environment));
        // The page receives raw pointers to the view model and coordinator, both owned by this
        // fixture.
        view = std::make_unique<SettingsView>(viewModel.get(), updates.get(), services());
        // Tall enough that the page lays out at once; the refused-change test shrinks it to 480 to
        // force scrolling.
        view->resize(640, 1800);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Waits until the view model's helper status equals the broker's, meaning the page's first
        // status reading has landed.
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->helperStatus() == broker->status(); }));
        // A zero wait runs any events queued by that reading before the test starts checking.
        QTest::qWait(0);
    }

    // Records a failure naming the missing object, but still returns the null pointer to the
    // caller.
    template <typename T> T* find(const QString& name) const
    {
        T* widget = view->findChild<T*>(name);
        // The name is streamed into the failure message, so a missing widget is named in the
        // output.
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    // isVisibleTo(view) answers whether the widget would be shown with the page, regardless of
    // scrolling or whether the page itself is shown.
    bool shown(const QString& name) const { return find<QWidget>(name)->isVisibleTo(view.get()); }
    QString text(const QString& name) const { return find<QLabel>(name)->text(); }
    // The entries the never-touch list shows.
    QStringList listedExclusions() const
    {
        const auto* rows = view->findChild<NeverTouchRows*>();
        // An absent or hidden rows widget counts as an empty list, so a hidden list and an empty
        // one compare alike.
        return rows && rows->isVisibleTo(view.get()) ? rows->entries() : QStringList();
    }
    // Clicks the remove button of the never-touch list's first row.
    void removeFirstExclusion() const
    {
        auto* rows = view->findChild<NeverTouchRows*>();
        // The click lands at the centre of row 0's remove button, in the rows widget's own
        // coordinates.
        QTest::mouseClick(rows, Qt::LeftButton, {}, rows->removeButtonRect(0).center());
    }

    // Declared first, so it is built before the broker and source and destroyed after the page.
    ViewModelFixture fixture;
    // Replaced for each case in the helper-action test, together with fixture.broker.
    std::shared_ptr<PromptingBroker> broker = std::make_shared<PromptingBroker>();
    std::shared_ptr<GatedSource> source = std::make_shared<GatedSource>();
    // Read through services().fullDiskAccess whenever the page asks, so flipping it and
    // reactivating the application shows the new answer.
    std::atomic<bool> fullDiskAccess{true};
    // Version 1.4.2 and build 57 give "Installed: … 1.4.2 (build 57)"; an empty map gives the
    // 0.0.0 and vdev fallbacks.
    QVariantMap info{{u"CFBundleShortVersionString"_s, u"1.4.2"_s}, {u"CFBundleVersion"_s, u"57"_s}};
    // The four values feed the system-information rows; the last is memory in bytes,
    // 17,179,869,184, which the page shows as 17.18 GB.
    SystemFacts facts{u"Debian GNU/Linux 12 (bookworm)"_s, u"atelier"_s, u"Apple M2 Pro"_s, 17'179'869'184};
    // The folder chooser opens here and turns chosen paths under it into the ~ form.
    QString home = u"/Users/ada"_s;
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<UpdateCoordinator> updates;
    std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsViewTest, UpdatesShowTheInstalledBuildAndTheLastCheckOrItsResult)
{
    // Stored as ISO text two hours before fixture.now; the page's clock returns the same
    // fixture.now, so the status reads exactly "2 hours ago".
    fixture.defaults->setValue(u"updates.lastCheck"_s, fixture.now.addSecs(-2 * 3600).toString(Qt::ISODate));
    open();
    EXPECT_EQ(text(u"installedVersion"_s), u"Installed: Quillar 1.4.2 (build 57)"_s);
    EXPECT_EQ(text(u"updateStatus"_s), u"Last check 2 hours ago"_s);
    EXPECT_EQ(find<QLabel>(u"automaticChecksDetail"_s)->text(),
              u"Every six hours Quillar fetches a signed manifest from updates.corvastell.io. No account, no "
              u"identifiers, nothing else is sent."_s);

    // While a check runs the button shows the spinner and cannot be pressed again.
    auto* checkNow = find<QPushButton>(u"checkNow"_s);
    // The first click starts a check that stays held on the gate.
    checkNow->click();
    EXPECT_FALSE(checkNow->isEnabled());
    EXPECT_TRUE(checkNow->findChild<Spinner*>()->isVisibleTo(view.get()));
    // The button is disabled by now and Qt ignores click() on a disabled button, so the check
    // count stays at one.
    checkNow->click();
    // Lets the held check answer with no update, which the page reports as up to date.
    source->gate.open();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return checkNow->isEnabled(); }));
    // Exactly one check ran for both clicks.
    EXPECT_EQ(source->checks, 1);
    EXPECT_FALSE(checkNow->findChild<Spinner*>()->isVisibleTo(view.get()));
    EXPECT_EQ(text(u"updateStatus"_s), u"Quillar 1.4.2 is up to date."_s);

    // A failed check shows its result the same way.
    source->fails = true;
    // The gate is still open, so this check fails without waiting and the page shows the error's
    // text.
    checkNow->click();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return checkNow->isEnabled(); }));
    EXPECT_EQ(text(u"updateStatus"_s),
              u"Update check failed: The update manifest signature is invalid. The download was refused."_s);

    // The switch stores its value at once and starts no check.
    auto* automatic = find<Switch>(u"automaticChecks"_s);
    ASSERT_TRUE(automatic->isChecked());
    // The click writes false to the defaults at once and updates the coordinator, yet no third
    // check starts.
    automatic->click();
    EXPECT_EQ(fixture.defaults->value(u"updates.automaticChecks"_s), QVariant(false));
    EXPECT_FALSE(updates->automaticChecks());
    // Two checks in all: the up-to-date one and the failed one.
    EXPECT_EQ(source->checks, 2);
}

TEST_F(SettingsViewTest, WithoutAnyCheckOrVersionTheUpdatesCardShowsItsFallbacks)
{
    // With no version keys the page falls back to 0.0.0, build 0 and vdev.
    info.clear();
    open();
    // The build number falls back to 0 alongside the version.
    EXPECT_EQ(text(u"installedVersion"_s), u"Installed: Quillar 0.0.0 (build 0)"_s);
    EXPECT_EQ(text(u"updateStatus"_s), u"Not checked yet"_s);
    // The app-version row in the system-information card is named after the app and shows vdev
    // without a short version.
    EXPECT_EQ(text(u"Quillar"_s), u"vdev"_s);
}

TEST_F(SettingsViewTest, EachHelperStatusShowsItsDotLabelAndButton)
{
    // Each case maps a status to its label text, whether the dot is safe-coloured, and the one
    // button it shows.
    struct Case {
        HelperStatus status;
        QString label;
        bool safe;
        QString button; // empty: no button
    };
    // Only enabled gets the safe colour; unavailable shows its reason after "Unavailable:" and no
    // button.
    const QList<Case> cases = {
        {HelperStatus::notRegistered(), u"Not installed"_s, false, u"installHelper"_s},
        {HelperStatus::requiresApproval(), u"Waiting for approval in System Settings"_s, false, u"openLoginItems"_s},
        {HelperStatus::enabled(), u"Installed and approved"_s, true, u"removeHelper"_s},
        {HelperStatus::unavailable(u"not running from an app bundle"_s),
         u"Unavailable: not running from an app bundle"_s, false, QString()},
    };
    // Starting from enabled means the first case, notRegistered, is already a change the page must
    // pick up.
    broker->setStatus(HelperStatus::enabled());
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // The page reads the status again whenever the application comes back to the front.
        broker->setStatus(c.status);
        // The page reads the helper status again when the application becomes active, so emitting
        // this signal stands in for returning to the front.
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->helperStatus() == c.status; }));
        EXPECT_EQ(text(u"helperLabel"_s), c.label);
        EXPECT_EQ(find<StatusDot>(u"helperDot"_s)->color(), c.safe ? Theme::safe() : Theme::caution());
        // Exactly the case's button is shown; for unavailable none of the three is.
        for (const QString& button : {u"installHelper"_s, u"openLoginItems"_s, u"removeHelper"_s}) {
            EXPECT_EQ(shown(button), button == c.button) << button.toStdString();
            // Hidden buttons stay enabled too, so a button is never left disabled after a status
            // change.
            EXPECT_TRUE(find<QPushButton>(button)->isEnabled());
        }
    }
}

TEST_F(SettingsViewTest, HelperActionsWaitOnTheirPromptOffTheMainThreadWithTheButtonDisabled)
{
    struct Case {
        HelperStatus before;
        QString button;
        HelperStatus registers; // what a registration leaves
        HelperStatus after;
        QString nextButton;
    };
    // Each case names the button pressed, what a registration leaves, the status reached and the
    // button shown after.
    const QList<Case> cases = {
        {HelperStatus::notRegistered(), u"installHelper"_s, HelperStatus::requiresApproval(),
         HelperStatus::requiresApproval(), u"openLoginItems"_s},
        // "Open Login Items" runs the registration, which enables the waiting helper.
        {HelperStatus::requiresApproval(), u"openLoginItems"_s, HelperStatus::enabled(), HelperStatus::enabled(),
         u"removeHelper"_s},
        {HelperStatus::enabled(), u"removeHelper"_s, HelperStatus::enabled(), HelperStatus::notRegistered(),
         u"installHelper"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        // The old page is destroyed before its broker is replaced, then open() builds a new one
        // over the fresh broker.
        view.reset();
        // A fresh broker per case resets both call counts and gives a closed prompt latch.
        broker = std::make_shared<PromptingBroker>();
        fixture.broker = broker;
        broker->setStatus(c.before);
        broker->afterRegistration = c.registers;
        open();
        // Set after open(), so only the call the button starts waits on the prompt.
        broker->slow = true;

        QPushButton* button = find<QPushButton>(c.button);
        button->click();
        EXPECT_FALSE(button->isEnabled());
        bool ticked = false;
        // A zero-delay timer can fire only if the event loop keeps running, which shows the broker
        // call runs off the main thread.
        QTimer::singleShot(0, [&] { ticked = true; });
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return ticked; })); // the window stays responsive
        EXPECT_FALSE(button->isEnabled());
        button->click(); // a second click while the first waits does nothing
        // Until the prompt opens, the view model still reports the starting status.
        EXPECT_EQ(viewModel->helperStatus(), c.before);

        broker->prompt.open();
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->helperStatus() == c.after; }));
        // One broker call in all: the second click while disabled started none.
        EXPECT_EQ(broker->registerCalls + broker->unregisterCalls, 1);
        EXPECT_TRUE(shown(c.nextButton));
        EXPECT_TRUE(find<QPushButton>(c.nextButton)->isEnabled());
    }
}

TEST_F(SettingsViewTest, FullDiskAccessGrantedElsewhereShowsUpOnReturningToTheApplication)
{
    // Set before open(), so the page's first reading finds no full disk access.
    fullDiskAccess = false;
    open();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !viewModel->hasFullDiskAccess(); }));
    EXPECT_EQ(text(u"accessText"_s),
              u"Not granted: Mail, Safari, iOS backups and some caches are invisible to Quillar."_s);
    EXPECT_EQ(find<StatusDot>(u"accessDot"_s)->color(), Theme::caution());
    ASSERT_TRUE(shown(u"openPrivacySettings"_s));
    find<QPushButton>(u"openPrivacySettings"_s)->click();
    // The button opens the privacy settings address through the fixture's workspace, recorded
    // once.
    EXPECT_EQ(fixture.workspace->opened, QList<QUrl>{Workspace::fullDiskAccessSettings()});

    fullDiskAccess = true;
    // Reactivating the application makes the page ask fullDiskAccess again, which now answers
    // true.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return viewModel->hasFullDiskAccess(); }));
    EXPECT_EQ(text(u"accessText"_s), u"Granted"_s);
    EXPECT_EQ(find<StatusDot>(u"accessDot"_s)->color(), Theme::safe());
    EXPECT_FALSE(shown(u"openPrivacySettings"_s));
}

TEST_F(SettingsViewTest, AddTakesOnlyHomeAndAbsolutePathsAndKeepsARefusedTextInTheField)
{
    open();
    // Set after open(), so the page must follow the store for the list it shows.
    fixture.settings->setExcludedPaths({u"/Volumes/Archive"_s});
    struct Case {
        QString typed;
        QStringList listed;
        QString fieldAfter;
        bool refused;
    };
    const QStringList archive = {u"/Volumes/Archive"_s};
    // Blank input and a path already listed clear the field without a reason; relative names are
    // refused and kept; surrounding whitespace is trimmed and a bare ~ is accepted.
    const QList<Case> cases = {
        {u"  \t"_s, archive, QString(), false},
        {u"/Volumes/Archive"_s, archive, QString(), false},
        {u"Documents"_s, archive, u"Documents"_s, true},
        {u"~ada/Projects"_s, archive, u"~ada/Projects"_s, true},
        {u"./build"_s, archive, u"./build"_s, true},
        {u" ~/Projects\t"_s, {u"/Volumes/Archive"_s, u"~/Projects"_s}, QString(), false},
        {u"~"_s, {u"/Volumes/Archive"_s, u"~/Projects"_s, u"~"_s}, QString(), false},
    };
    QLineEdit* field = find<QLineEdit>(u"newExclusion"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        field->setText(c.typed);
        // Return in the field adds nothing and leaves the text, so only the add button saves.
        QTest::keyClick(field, Qt::Key_Return); // Return adds nothing
        EXPECT_EQ(field->text(), c.typed);
        find<QPushButton>(u"addExclusion"_s)->click();
        // Accepted entries are appended in the order typed; a refused one leaves the store
        // unchanged.
        EXPECT_EQ(fixture.settings->excludedPaths(), c.listed);
        EXPECT_EQ(field->text(), c.fieldAfter);
        EXPECT_EQ(shown(u"exclusionReason"_s), c.refused);
        if (c.refused) {
            EXPECT_EQ(text(u"exclusionReason"_s), u"Enter a full path that starts with / or ~/."_s);
        }
    }
    QCoreApplication::processEvents();
    // The visible rows match the stored list once queued updates have run.
    EXPECT_EQ(listedExclusions(), fixture.settings->excludedPaths());
    // Stored at once, as one list.
    EXPECT_EQ(AppSettings::snapshot(*fixture.defaults).excludedPaths.size(), 3);
}

TEST_F(SettingsViewTest, RemovingAnEntryRemovesEveryCopyOfIt)
{
    open();
    // Four rows for four entries: duplicates are each listed.
    fixture.settings->setExcludedPaths({u"~/A"_s, u"/B"_s, u"~/A"_s, u"/C"_s});
    QCoreApplication::processEvents();
    ASSERT_EQ(listedExclusions().size(), 4);
    // Removing the first row's ~/A removes both copies, leaving /B and /C in order.
    removeFirstExclusion();
    EXPECT_EQ(fixture.settings->excludedPaths(), (QStringList{u"/B"_s, u"/C"_s}));
    QCoreApplication::processEvents();
    EXPECT_EQ(listedExclusions(), (QStringList{u"/B"_s, u"/C"_s}));
}

// The card changes the list as the store holds it at that moment: an entry stored elsewhere while the page
// is open (a hand edit, another Quillar process) stays, and the page lists what is stored when it is shown.
TEST_F(SettingsViewTest, AnEntryStoredElsewhereWhileThePageIsOpenStaysAndIsListed)
{
    open();
    fixture.settings->setExcludedPaths({u"/A"_s});
    // Written straight to the defaults, so the settings object and page learn nothing of /ByHand.
    fixture.defaults->setValue(u"excludedPaths"_s, QStringList{u"/A"_s, u"/ByHand"_s});
    find<QLineEdit>(u"newExclusion"_s)->setText(u"/Typed"_s);
    // The add reads the stored list at that moment, so /ByHand stays and /Typed is appended after
    // it.
    find<QPushButton>(u"addExclusion"_s)->click();
    const QStringList all = {u"/A"_s, u"/ByHand"_s, u"/Typed"_s};
    EXPECT_EQ(fixture.defaults->value(u"excludedPaths"_s).toStringList(), all);
    QCoreApplication::processEvents();
    EXPECT_EQ(listedExclusions(), all);

    // Changed again behind the page; hiding and showing it makes the page read the store afresh.
    fixture.defaults->setValue(u"excludedPaths"_s, QStringList{u"/A"_s, u"/Typed"_s});
    view->hide();
    view->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(listedExclusions(), (QStringList{u"/A"_s, u"/Typed"_s}));
    // Removing the first row, /A, from the current store leaves only /Typed.
    removeFirstExclusion();
    EXPECT_EQ(fixture.defaults->value(u"excludedPaths"_s).toStringList(), QStringList{u"/Typed"_s});
}

// The page says what holds now and nothing else: a list lost to a damaged line until it is saved, a change
// the file could not take until a later one is saved, and the damage again once the page looks again.
TEST_F(SettingsViewTest, TheNoticeFollowsTheFileAndEverySave)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    // Succeeds only when the file opens and every byte is written.
    const auto writeFile = [&path](const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // Two excludedPaths lines, the second with a quote that never closes; the page shows a damage
    // notice, and the list it keeps starts from /old.
    const QByteArray damaged = "[General]\nexcludedPaths=/old\nexcludedPaths=\"/keep, /docs\n";
    ASSERT_TRUE(writeFile(damaged));
    // The settings object is built over this file before open(), so the page's first look finds
    // the damage.
    fixture.settings = std::make_unique<AppSettings>(std::make_shared<DefaultsIniFile>(path));
    open();
    const auto notice = [this] {
        return shown(u"settingsFileProblem"_s) ? text(u"settingsFileProblem"_s) : u"<none>"_s;
    };
    const auto add = [this](const QString& entry) {
        find<QLineEdit>(u"newExclusion"_s)->setText(entry);
        find<QPushButton>(u"addExclusion"_s)->click();
        QCoreApplication::processEvents();
    };
    EXPECT_TRUE(notice().contains(u"nothing is removed or moved until you save that list again"_s))
        << notice().toStdString();

    // Saving a list clears the damage notice, and the saved list is /old with /typed appended.
    add(u"/typed"_s);
    EXPECT_EQ(notice(), u"<none>"_s);
    EXPECT_EQ(listedExclusions(), (QStringList{u"/old"_s, u"/typed"_s}));

    // The original permissions are kept so each round can restore them exactly.
    const QFileDevice::Permissions writable = QFile::permissions(path);
    ASSERT_TRUE(QFile::setPermissions(path, writable & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser)));
    // A refused change is said in the card that made it, not over the page; a file made writable again takes
    // it away at the next look, before any save (the mode binds root too: the store refuses a read-only file).
    const QString refused = u"excludedPathsSaveFailure"_s;
    // Round 0 clears the refused note by showing the page again, round 1 by reactivating the
    // application; both must take it away.
    for (int round = 0; round < 2; ++round) {
        add(u"/refused"_s);
        // A refused save shows in the card that made it, naming the file path, and not as the
        // page-wide notice.
        EXPECT_EQ(notice(), u"<none>"_s);
        EXPECT_TRUE(shown(refused));
        EXPECT_EQ(text(refused),
                  u"Your change could not be saved to %1: it is read-only (its owner may not write to it)."_s.arg(path));
        // Showing the page again while the file is still read-only keeps the refused note.
        view->hide();
        view->show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown(refused)) << "still read-only";
        // The file is made writable, but nothing is saved before the next look.
        ASSERT_TRUE(QFile::setPermissions(path, writable));
        if (round == 0) {
            view->hide(); // the page looks at the file again when it is shown
            view->show();
        } else {
            emit qApp->applicationStateChanged(Qt::ApplicationActive); // back from an editor
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(shown(refused));
        // /refused was never stored, so the list is still /old and /typed.
        EXPECT_EQ(listedExclusions(), (QStringList{u"/old"_s, u"/typed"_s}));
        // Read-only again, so the next round starts from the same state.
        ASSERT_TRUE(QFile::setPermissions(path, writable & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser)));
    }
    ASSERT_TRUE(QFile::setPermissions(path, writable));
    add(u"/saved"_s);
    EXPECT_EQ(notice(), u"<none>"_s);
    EXPECT_FALSE(shown(refused));
    EXPECT_EQ(listedExclusions(), (QStringList{u"/old"_s, u"/typed"_s, u"/saved"_s}));

    // Damaged again by another program: the page says so once it looks at the file again.
    ASSERT_TRUE(writeFile(damaged));
    view->hide();
    view->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(notice().contains(u"nothing is removed or moved until you save that list again"_s))
        << notice().toStdString();
}

// A change the file refuses, made low on the page: the reason appears in the card right below that control,
// which stays where it was under the pointer, and the page shows the reason; a look that finds the file
// writable again takes it away, a later failure elsewhere moves it to that card.
TEST_F(SettingsViewTest, ARefusedChangeIsSaidBelowItsControlWhichStaysPut)
{
    // Settings over the fixture's defaults, whose setWriteFailure makes later writes fail with a
    // given reason.
    fixture.settings = std::make_unique<AppSettings>(fixture.defaults);
    open();
    // At 480 px the page scrolls, so where the note appears matters to what stays in view.
    view->resize(640, 480);
    QCoreApplication::processEvents();
    auto* scroll = find<QScrollArea>(u"settingsScroll"_s);
    auto* refresh = find<QComboBox>(u"refreshMinutes"_s);
    auto* notice = find<QLabel>(u"refreshMinutesSaveFailure"_s);
    // True only when the widget's whole rectangle, mapped into the viewport, lies inside it.
    const auto inView = [scroll](QWidget* widget) {
        return scroll->viewport()->rect().contains(QRect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size()));
    };
    // The picker mid-view: nothing above the reason moves. At the foot of the view: the page scrolls as far as
    // the reason takes, and the picker stays in view.
    for (const bool atTheFoot : {false, true}) {
        SCOPED_TRACE(atTheFoot ? "at the foot" : "mid-view");
        // Each round starts with writes working and the store reloaded, so the note is hidden.
        fixture.defaults->setWriteFailure(std::nullopt);
        fixture.settings->reload();
        QCoreApplication::processEvents();
        ASSERT_FALSE(shown(u"refreshMinutesSaveFailure"_s));
        // At the foot the picker is scrolled just into view at the bottom edge; mid-view it sits
        // 120 px below the top of the viewport.
        if (atTheFoot)
            scroll->ensureWidgetVisible(refresh, 0, 0);
        else
            scroll->verticalScrollBar()->setValue(refresh->mapTo(scroll->widget(), QPoint(0, 0)).y() - 120);
        QCoreApplication::processEvents();
        // The picker's place and choice before the refused change, to compare after it.
        const QPoint before = refresh->mapTo(scroll->viewport(), QPoint(0, 0));
        const int shownBefore = refresh->currentIndex();

        // The next write fails with this reason, which the note repeats after a colon.
        fixture.defaults->setWriteFailure(u"it is read-only (its owner may not write to it)"_s);
        // Emitting activated stands in for the user picking 60 min, the path a real pick takes.
        emit refresh->activated(refresh->findText(u"60 min"_s));
        QTest::qWait(0);
        QCoreApplication::processEvents();
        ASSERT_TRUE(shown(u"refreshMinutesSaveFailure"_s));
        EXPECT_TRUE(notice->text().endsWith(u": it is read-only (its owner may not write to it)."_s))
            << notice->text().toStdString();
        EXPECT_FALSE(shown(u"settingsFileProblem"_s));
        // After the refusal the picker goes back to the choice the store still holds.
        EXPECT_EQ(refresh->currentIndex(), shownBefore); // back to what the file holds
        // Right below its own row, inside the card, in view.
        const int noticeTop = notice->mapTo(view.get(), QPoint(0, 0)).y();
        // The note sits below the picker's top and within 80 px of it, so it is in the picker's
        // card.
        EXPECT_GT(noticeTop, refresh->mapTo(view.get(), QPoint(0, 0)).y());
        EXPECT_LT(noticeTop, refresh->mapTo(view.get(), QPoint(0, 0)).y() + 80);
        EXPECT_TRUE(inView(notice));
        EXPECT_TRUE(inView(refresh));
        if (!atTheFoot) {
            // Mid-view, the picker keeps its place in the viewport; at the foot the page may
            // scroll to fit the note.
            EXPECT_EQ(refresh->mapTo(scroll->viewport(), QPoint(0, 0)), before);
        }
        // Only the card that made the change shows a note.
        for (const QString& other : {u"cacheAgeDaysSaveFailure"_s, u"excludedPathsSaveFailure"_s})
            EXPECT_FALSE(shown(other)) << other.toStdString();
    }

    // Refused again in the never-touch card: the reason goes with it.
    find<QLineEdit>(u"newExclusion"_s)->setText(u"/refused"_s);
    // A refused add in the never-touch card moves the note there and hides the picker's note.
    find<QPushButton>(u"addExclusion"_s)->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(u"refreshMinutesSaveFailure"_s));
    EXPECT_TRUE(shown(u"excludedPathsSaveFailure"_s));

    // Writes work again and a reload looks at the store, which takes away the note and any
    // settings notice.
    fixture.defaults->setWriteFailure(std::nullopt);
    fixture.settings->reload();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(u"excludedPathsSaveFailure"_s));
    EXPECT_FALSE(fixture.settings->notice());
}

TEST(SettingsNeverTouch, ChosenFoldersAreStoredInTheHomeFormAndDuplicatesSkipped)
{
    const QString home = u"/Users/ada"_s;
    const QStringList chosen = {u"/Users/ada"_s, u"/Users/ada/Music/Logic"_s, u"/Users/adam/x"_s, u"/Volumes/Photos"_s,
                                u"/Users/ada/Documents"_s};
    // ~/Documents stays first; the home itself becomes ~, a folder under it gets the ~/ form, a
    // sibling whose name only starts with the home path keeps its full path, and the chosen
    // Documents folder is skipped as a duplicate.
    EXPECT_EQ(NeverTouchList::addChosen({u"~/Documents"_s}, chosen, home),
              (QStringList{u"~/Documents"_s, u"~"_s, u"~/Music/Logic"_s, u"/Users/adam/x"_s, u"/Volumes/Photos"_s}));
}

TEST_F(SettingsViewTest, ChooseAddsTheFolderPickedInThePanel)
{
    QTemporaryDir folders;
    ASSERT_TRUE(QDir(folders.path()).mkpath(u"Projects"_s));
    // The panel opens at home, and a folder chosen under it is stored as ~/Projects.
    home = folders.path();
    open();
    auto* choose = find<QPushButton>(u"chooseExclusion"_s);
    choose->click();
    // A QPointer becomes null once the panel is deleted, which the end of this part checks.
    QPointer<FolderChooser> panel = view->folderPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->folder(), folders.path());
    // The panel lists the folder's contents off the main thread; the rows are read only once it
    // stops looking.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !panel->isLooking(); }));
    const QModelIndex projects = panel->list()->model()->index(0, 0);
    ASSERT_EQ(projects.data(FolderChooser::kPathRole).toString(), folders.filePath(u"Projects"_s));
    panel->list()->selectionModel()->select(projects, QItemSelectionModel::ClearAndSelect);
    // Choosing stores the selected folder at once, before the panel goes away.
    panel->findChild<QAbstractButton*>(u"chooseFolders"_s)->click();
    EXPECT_EQ(fixture.settings->excludedPaths(), QStringList{u"~/Projects"_s});
    QCoreApplication::processEvents();
    // Deletion happens on a later pass of the event loop, hence processEvents before the pointer
    // is checked.
    EXPECT_EQ(panel, nullptr); // closed and gone

    // A cancelled panel changes nothing.
    choose->click();
    ASSERT_NE(view->folderPanel(), nullptr);
    // Rejecting the panel stores nothing, so the list keeps the one entry.
    view->folderPanel()->reject();
    EXPECT_EQ(fixture.settings->excludedPaths(), QStringList{u"~/Projects"_s});
}

TEST_F(SettingsViewTest, ControlsStoreWhatIsPickedAndAnUnlistedValueShowsNoChoice)
{
    // Written by hand before the settings object is built, so it loads a value none of the choices
    // offers.
    fixture.defaults->setValue(u"cacheAgeDays"_s, 2); // written by hand: none of the choices
    fixture.settings = std::make_unique<AppSettings>(fixture.defaults);
    open();
    auto* cacheAge = find<QComboBox>(u"cacheAgeDays"_s);
    // No choice matches 2, so the picker shows none, while the store keeps 2.
    EXPECT_EQ(cacheAge->currentIndex(), -1);
    EXPECT_EQ(fixture.settings->cacheAgeDays(), 2);
    // Even with no choice to read out, the picker says what it sets: its row's title labels it.
    QStringList labels;
    // The picker's accessible label relation points to its row title, read here by name.
    for (const auto& [label, relation] : QAccessible::queryAccessibleInterface(cacheAge)->relations(QAccessible::Label))
        labels.append(label->text(QAccessible::Name));
    EXPECT_EQ(labels, QStringList{u"Keep caches younger than"_s});

    struct Case {
        QString picker;
        QString choice;
        QString key;
        int stored;
    };
    // Each choice stores its number: sizes in megabytes with 1 GB as 1000 and 5 GB as 5000, ages
    // in days, refresh in minutes.
    const QList<Case> cases = {
        {u"cacheAgeDays"_s, u"14 days"_s, u"cacheAgeDays"_s, 14},
        {u"largeFileMinMB"_s, u"1 GB"_s, u"largeFileMinMB"_s, 1000},
        {u"largeFileMinMB"_s, u"5 GB"_s, u"largeFileMinMB"_s, 5000},
        {u"oldDownloadsDays"_s, u"180 days"_s, u"oldDownloadsDays"_s, 180},
        {u"refreshMinutes"_s, u"60 min"_s, u"refreshMinutes"_s, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.toStdString());
        auto* box = find<QComboBox>(c.picker);
        const int index = box->findText(c.choice);
        ASSERT_GE(index, 0);
        emit box->activated(index);
        EXPECT_EQ(fixture.defaults->value(c.key).toInt(), c.stored);
    }
    // 60 minutes is 3,600,000 ms, which the view model uses at once.
    EXPECT_EQ(viewModel->refreshIntervalMs(), 60 * 60'000); // the refresh timer is re-armed at once

    // The switches write through, and a change made elsewhere shows on the page.
    auto* trash = find<Switch>(u"trashInsteadOfDelete"_s);
    ASSERT_TRUE(trash->isChecked());
    trash->click();
    EXPECT_FALSE(fixture.settings->trashInsteadOfDelete());
    EXPECT_EQ(fixture.defaults->value(u"trashInsteadOfDelete"_s).toBool(), false);
    fixture.settings->setConfirmSafeTasks(true);
    EXPECT_TRUE(find<Switch>(u"confirmSafeTasks"_s)->isChecked());
    // A change made through the store moves the picker too: 250 MB is shown as its choice.
    fixture.settings->setLargeFileMinMB(250);
    EXPECT_EQ(find<QComboBox>(u"largeFileMinMB"_s)->currentText(), u"250 MB"_s);
}

TEST_F(SettingsViewTest, ClearHistoryAsksFirstThenEmptiesTheStoreOffTheMainThreadAndReloads)
{
    const QList<MaintenanceTask> tasks = ViewModelFixture::sampleCatalogue();
    // Two successful runs of 1,500,000 and 500,000 bytes give 2,000,000 bytes, shown as "2 MB
    // recovered in total".
    for (qint64 freed : {1'500'000, 500'000}) {
        TaskResult result;
        result.success = true;
        result.spaceRecovered = freed;
        fixture.logger->log(tasks.first(), result);
    }
    open();
    EXPECT_EQ(text(u"historySummary"_s), u"2 operations, 2 MB recovered in total"_s);

    // "Cancel" leaves the history as it is.
    find<QPushButton>(u"clearHistory"_s)->click();
    QPointer<QMessageBox> alert = view->clearConfirmation();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), u"Clear History"_s);
    EXPECT_EQ(alert->text(), u"Clear History"_s);
    EXPECT_EQ(alert->informativeText(), u"This removes all history records. It does not affect your files."_s);
    // Nothing brings the history back: Return answers "Cancel".
    ASSERT_NE(alert->defaultButton(), nullptr);
    EXPECT_EQ(alert->defaultButton()->objectName(), u"cancel"_s);
    // Rejecting is the Cancel answer; the zero wait runs anything it queued, and both records
    // remain.
    alert->reject();
    QTest::qWait(0);
    EXPECT_EQ(fixture.logger->totalTasksRun(), 2);

    find<QPushButton>(u"clearHistory"_s)->click();
    alert = view->clearConfirmation();
    ASSERT_NE(alert, nullptr);
    auto* clear = alert->findChild<QPushButton*>(u"clear"_s);
    ASSERT_NE(clear, nullptr);
    clear->click();
    // While the store empties on a worker, the page reports clearing and disables the button
    // against a second request.
    EXPECT_TRUE(view->isClearingHistory());
    EXPECT_FALSE(find<QPushButton>(u"clearHistory"_s)->isEnabled());
    // Waits up to 5000 ms for the summary to show the reloaded empty history.
    ASSERT_TRUE(quillar::test::processEventsUntil(
        [&] { return text(u"historySummary"_s) == u"0 operations, 0 bytes recovered in total"_s; }, 5000));
    EXPECT_TRUE(find<QPushButton>(u"clearHistory"_s)->isEnabled());
    EXPECT_TRUE(viewModel->history().isEmpty());
    QFile file(fixture.logger->logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The history file is left as an empty JSON array.
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).array().size(), 0);
}

TEST_F(SettingsViewTest, SystemInformationFallsBackToUnknownAndDevAndShowsStorageOnlyWithFigures)
{
    // Without a short version the app row shows vdev.
    info.remove(u"CFBundleShortVersionString"_s);
    facts.hostName.reset();
    facts.processor.reset();
    // Purgeable is zero here, so the storage row shows used of total with no purgeable part.
    fixture.monitor->storage = {500'000'000'000, 180'000'000'000, 320'000'000'000, 0};
    open();
    EXPECT_EQ(text(u"Quillar"_s), u"vdev"_s);
    EXPECT_EQ(text(u"macOS Version"_s), u"Debian GNU/Linux 12 (bookworm)"_s);
    EXPECT_EQ(text(u"Hostname"_s), u"Unknown"_s);
    EXPECT_EQ(text(u"Processor"_s), u"Unknown"_s);
    // 17,179,869,184 bytes shows as 17.18 GB, in the decimal units the storage row also uses
    // (500,000,000,000 shows as 500 GB).
    EXPECT_EQ(text(u"Memory"_s), u"17.18 GB"_s);
    EXPECT_EQ(text(u"Storage"_s), u"320 GB used of 500 GB"_s);

    fixture.monitor->storage.purgeable = 12'000'000'000;
    // Waited on directly so the refreshed storage is in the row before it is read; 12,000,000,000
    // purgeable shows as 12 GB.
    QCoro::waitFor(viewModel->refreshSystemIntelligence(false));
    EXPECT_EQ(text(u"Storage"_s), u"320 GB used of 500 GB (12 GB purgeable)"_s);
}

TEST(SettingsSystemFacts, TheProcessorNameComesFromTheFirstBrandLineWithAValue)
{
    struct Case {
        QByteArray cpuInfo;
        std::optional<QString> processor;
    };
    // The first model name with a value wins and runs of spaces in it collapse to one; later
    // processors are ignored; a Hardware line serves when no model name has a value; with neither
    // line, or no text, there is no name.
    const QList<Case> cases = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R)  CPU @ 2.20GHz\n"
         "processor\t: 1\nmodel name\t: other\n",
         u"Intel(R) Xeon(R) CPU @ 2.20GHz"_s},
        {"processor\t: 0\nBogoMIPS\t: 48.00\nHardware\t: BCM2835\n", u"BCM2835"_s},
        {"model name\t:   \nHardware\t: Board X\n", u"Board X"_s},
        {"processor\t: 0\nBogoMIPS\t: 48.00\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemFacts::processorFromCpuInfo(c.cpuInfo), c.processor) << c.cpuInfo.constData();
}

// About

class AboutViewTest : public ::testing::Test {
protected:
    void SetUp() override { Theme::setAnimationsEnabled(false); }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    // Builds a task whose name is its id; the defaults are a safe, permanent cleanup that needs no
    // administrator.
    static MaintenanceTask task(QString id, TaskCategory category, TaskKind kind, RiskLevel risk = RiskLevel::Safe,
                                DeletionMode deletion = DeletionMode::Permanent, bool admin = false)
    {
        MaintenanceTask t;
        t.id = std::move(id);
        t.name = t.id;
        t.category = category;
        t.kind = kind;
        t.riskLevel = risk;
        t.deletion = deletion;
        t.requiresAdmin = admin;
        return t;
    }

    // A bundle path lets a test point the sheet at a temporary folder to look for its picture.
    AboutView::Services services(QVariantMap info, std::optional<QString> bundlePath = std::nullopt)
    {
        AboutView::Services s;
        s.tasks = registry;
        s.bundle = std::make_shared<FakeBundle>(std::move(bundlePath), std::move(info));
        s.workspace = workspace;
        return s;
    }

    // Eight tasks, four of them cleanups spread over categories, risks, deletion modes and the
    // administrator flag.
    QList<MaintenanceTask> registry = {
        task(u"storage.userCaches"_s, TaskCategory::Storage, TaskKind::Cleanup),
        task(u"apps.leftovers"_s, TaskCategory::Apps, TaskKind::Cleanup, RiskLevel::Moderate, DeletionMode::Trash),
        task(u"maint.tmSnapshots"_s, TaskCategory::Maintenance, TaskKind::Cleanup, RiskLevel::Elevated,
             DeletionMode::None, true),
        task(u"net.flushDNS"_s, TaskCategory::Network, TaskKind::Action),
        task(u"sec.overview"_s, TaskCategory::Security, TaskKind::Report),
        task(u"tweak.finder.hidden"_s, TaskCategory::Tweaks, TaskKind::Toggle),
        task(u"tweak.dock.autohide"_s, TaskCategory::Tweaks, TaskKind::Toggle),
        task(u"tweak.cleanup"_s, TaskCategory::Tweaks, TaskKind::Cleanup),
    };
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
};

TEST_F(AboutViewTest, TheFiguresCountTheRegistryAndShowInOrder)
{
    // Cleanups count whatever their category, risk, administrator flag or deletion mode.
    EXPECT_EQ(AboutView::figures(registry), (AboutView::Figures{8, 9, 3, 4}));
    // An empty registry counts nothing, yet the categories figure stays 9.
    EXPECT_EQ(AboutView::figures({}), (AboutView::Figures{0, 9, 0, 0}));

    AboutView sheet(services({{u"CFBundleShortVersionString"_s, u"2.1"_s}}));
    QStringList shown;
    for (QWidget* stat : sheet.findChildren<QWidget*>(u"stat"_s)) {
        shown.append(stat->findChild<QLabel*>(u"figure"_s)->text() + u' ' +
                     stat->findChild<QLabel*>(u"caption"_s)->text());
    }
    EXPECT_EQ(shown, (QStringList{u"8 real tasks"_s, u"9 categories"_s, u"3 hidden parameters"_s,
                                  u"4 reviewable cleanups"_s}));
    // The sheet has a fixed 560 by 780 size and eight feature cards, whatever the registry holds.
    EXPECT_EQ(sheet.size(), QSize(560, 780));
    EXPECT_EQ(sheet.findChildren<QWidget*>(u"feature"_s).size(), 8);
}

TEST_F(AboutViewTest, TheFeatureGridHasTwoEqualColumnsAndEveryTextWrapsInsideItsCard)
{
    AboutView sheet(services({}));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QCoreApplication::processEvents();

    const QList<QWidget*> features = sheet.findChildren<QWidget*>(u"feature"_s);
    ASSERT_EQ(features.size(), 8);
    const int width = features.first()->width();
    QSet<int> columns;
    for (const QWidget* card : features) {
        EXPECT_EQ(card->width(), width);
        columns.insert(card->x());
        // Title and text stay inside the card's 12 px padding, whole: wrapped where a line would not fit.
        for (const QLabel* label : card->findChildren<QLabel*>()) {
            // A label's right edge stays within the card's 12 px padding.
            EXPECT_LE(label->geometry().right(), card->width() - 12) << label->text().toStdString();
            const QFontMetrics metrics(label->font());
            // The text is measured wrapped at the label's width in a 1000 px tall box; the label
            // must be at least that wide and tall, so no line is cut.
            const QRect needed =
                metrics.boundingRect(QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, label->text());
            EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
            EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
        }
    }
    EXPECT_EQ(columns.size(), 2);
    // geometry().right() is the last pixel inside, so subtracting it and one more from the next
    // card's x gives the 12 px gap.
    EXPECT_EQ(features.at(1)->x() - features.at(0)->geometry().right() - 1, 12); // the gap between the columns

    // The four figures take equal shares; each caption keeps clear of its tile's outline, wrapping if it must.
    const QList<QWidget*> stats = sheet.findChildren<QWidget*>(u"stat"_s);
    ASSERT_EQ(stats.size(), 4);
    for (const QWidget* stat : stats) {
        EXPECT_NEAR(stat->width(), stats.first()->width(), 1);
        const QLabel* caption = stat->findChild<QLabel*>(u"caption"_s);
        EXPECT_GE(caption->x(), 8);
        // right() is inclusive, so at most width minus 9 leaves 8 px clear, as on the left.
        EXPECT_LE(caption->geometry().right(), stat->width() - 9);
        const QFontMetrics metrics(caption->font());
        // Measured on the upper-cased caption, centred and wrapped at the caption's width.
        const int needed = metrics
                               .boundingRect(QRect(0, 0, caption->width(), 1000), Qt::TextWordWrap | Qt::AlignHCenter,
                                             caption->text().toUpper())
                               .height();
        EXPECT_GE(caption->height(), needed) << caption->text().toStdString();
    }
}

TEST_F(AboutViewTest, TheVersionPillShowsTheShortVersionOrDev)
{
    struct Case {
        QVariantMap info;
        QString pill;
    };
    const QList<Case> cases = {
        {{{u"CFBundleShortVersionString"_s, u"1.4.2"_s}, {u"CFBundleVersion"_s, u"57"_s}}, u"v1.4.2"_s},
        {{{u"CFBundleVersion"_s, u"57"_s}}, u"vdev"_s},
        {{{u"CFBundleShortVersionString"_s, 3}}, u"vdev"_s}, // not text
    };
    for (const Case& c : cases) {
        AboutView sheet(services(c.info));
        QStringList pills;
        for (QLabel* pill : sheet.findChildren<QLabel*>(u"pill"_s))
            pills.append(pill->text());
        // The first pill is v plus the short version only when it is text; a missing or numeric
        // value gives vdev, and the other two pills are fixed.
        EXPECT_EQ(pills, (QStringList{c.pill, u"macOS 14+"_s, u"Notarized"_s}));
    }
}

TEST_F(AboutViewTest, AMissingPictureLeavesNothingInItsPlace)
{
    // A bundle folder with only a resources subfolder, so the sheet's picture file can be left
    // missing, written as junk, or saved as a real image.
    QTemporaryDir bundle;
    const QString resources = bundle.filePath(u"Contents/Resources"_s);
    ASSERT_TRUE(QDir().mkpath(resources));

    // No picture at all, then a file that is not an image: the text column starts the hero's row.
    for (const bool unreadable : {false, true}) {
        // The second pass writes text where the picture should be, which cannot be read as an
        // image.
        if (unreadable) {
            QFile junk(resources + u"/quillar.png"_s);
            ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
            junk.write("not a picture");
        }
        AboutView sheet(services({}, bundle.path()));
        sheet.show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(sheet.heroImage().has_value());
        EXPECT_EQ(sheet.findChild<QWidget*>(u"heroImage"_s), nullptr);
        auto* name = sheet.findChild<QWidget*>(u"nameMark"_s);
        ASSERT_NE(name, nullptr);
        // With no picture, the name mark starts 28 px from the hero's left edge.
        EXPECT_EQ(name->mapTo(sheet.findChild<QWidget*>(u"hero"_s), QPoint()).x(), 28);
    }

    // A 64 by 64 red image saved as the picture file gives the sheet a hero image and its widget.
    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(resources + u"/quillar.png"_s));
    AboutView sheet(services({}, bundle.path()));
    EXPECT_TRUE(sheet.heroImage().has_value());
    EXPECT_NE(sheet.findChild<QWidget*>(u"heroImage"_s), nullptr);
}

TEST_F(AboutViewTest, TheLinkLightsUpUnderThePointerAndOpensTheMakersSite)
{
    AboutView sheet(services({}));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QAbstractButton* link = sheet.link();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), u"corvastell.io"_s);
    EXPECT_FALSE(sheet.isLinkHovered());
    // Enter and leave events sent straight to the link turn its hover state on and off without
    // moving a pointer.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_TRUE(sheet.isLinkHovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_FALSE(sheet.isLinkHovered());

    link->click();
    // Clicking opens the maker's address through the fake workspace, once, and the close button
    // then hides the sheet.
    EXPECT_EQ(workspace->opened, QList<QUrl>{AboutView::makerAddress()});
    sheet.findChild<QPushButton*>(u"close"_s)->click();
    EXPECT_FALSE(sheet.isVisible());
}

} // namespace
