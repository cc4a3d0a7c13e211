/*
 * Exercises UpdateCoordinator with fakes for its update source, settings store, presenter and
 * workspace, then UpdateWindowController with a fake source behind its download button. The
 * coordinator gets everything through an Environment: a now() clock the test moves by hand, a
 * fixed installed version, short first-check and interval timers, and shared fakes the test
 * inspects afterwards. A Gate holds a fake's coroutine at a co_await until the test opens it,
 * which is how tests observe states in the middle of a check, alert or download; settle() and
 * processEventsUntil() then pump the event loop until the expected state appears. The window tests
 * count deferral record and withdraw calls to show how closing, Later, Done and failures map onto
 * putting an offer off.
 */
#include <gtest/gtest.h>

#include <QFuture>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <QCoroFuture>

#include "support/WaitUntil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/linux/DefaultsIniFile.h"
#include "support/FakeWorkspace.h"
#include "support/QtPrinters.h"
#include "ui/theme/Theme.h"
#include "ui/update/UpdateCoordinator.h"
#include "ui/update/UpdateView.h"
#include "ui/update/UpdateWindowController.h"
#include "updater/UpdateError.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace std::chrono_literals;

namespace {

// The coordinator's settings keys, used to seed the store before a coordinator is made and to read
// back what it wrote.
const QString kAutomatic = QString::fromLatin1(UpdateCoordinator::kAutomaticChecksKey);
const QString kLastCheck = QString::fromLatin1(UpdateCoordinator::kLastCheckKey);
const QString kDeferredBuild = QString::fromLatin1(UpdateCoordinator::kDeferredBuildKey);
const QString kDeferredAt = QString::fromLatin1(UpdateCoordinator::kDeferredAtKey);

// Every time in these tests is an offset from this UTC instant, so stored ISO strings compare
// exactly.
const QDateTime kStart = QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC);

// A button's caption as the user reads it ("&&" shows one "&").
QString caption(const QPushButton* button)
{
    // "Download && Install" as stored in the button reads "Download & Install".
    return button->text().replace(u"&&"_s, u"&"_s);
}

// Something a fake holds back until the test lets it go.
class Gate {
public:
    // Starting the promise at once leaves its future pending, so anything awaiting it suspends
    // until open().
    Gate() { m_promise.start(); }
    void open()
    {
        // Finishing happens only on the first open; later calls do nothing.
        if (!m_opened)
            m_promise.finish();
        m_opened = true;
    }
    // Every future shares the promise's state, so all waiters resume together on open().
    QFuture<void> future() { return m_promise.future(); }

private:
    QPromise<void> m_promise;
    bool m_opened = false;
};

// Build 58 is one above the installed build 57 that makeCoordinator reports, so the default
// release counts as newer; the notes include markup so plain-text display can be checked.
UpdateRelease release(qint64 build = 58, bool mandatory = false)
{
    UpdateRelease result;
    result.version = u"2.3.0"_s;
    result.build = build;
    result.mandatory = mandatory;
    result.notes = {{u"en"_s, u"Faster scans.\n<b>Not bold</b>"_s}};
    result.downloadURL = UpdateAddress(u"https://localhost/quillar/downloads/Quillar-2.3.dmg"_s);
    result.sha256 = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;
    // A size in bytes, about 88 MB.
    result.size = 88'300'000;
    return result;
}

// Answers manifest checks and downloads as the test sets them up; either can be held back.
class FakeSource final : public UpdateSource {
public:
    // Counts the call and records the installed version before any wait, so a test sees a check as
    // started even while it is held.
    QCoro::Task<std::optional<UpdateRelease>> availableUpdate(InstalledVersion installed) override
    {
        ++checks;
        askedFor = installed;
        if (checkGate) {
            auto held = checkGate->future();
            co_await held;
        }
        if (failure)
            throw *failure;
        // A copy: g++ 12 moves from a member named in co_return.
        std::optional<UpdateRelease> found = answer;
        co_return found;
    }

    // Keeps the progress callback and stop token so tests can report progress from another thread
    // and see whether the caller asked the download to stop.
    QCoro::Task<QString> download(UpdateRelease release, Progress progress, std::stop_token stop) override
    {
        downloads.append(release);
        this->progress = progress;
        this->stop = stop;
        if (downloadGate) {
            auto held = downloadGate->future();
            co_await held;
        }
        if (downloadFailure)
            throw *downloadFailure;
        // A fixed path, which the coordinator hands to the workspace to open.
        co_return u"/downloads/Quillar-2.3.dmg"_s;
    }

    int checks = 0;
    InstalledVersion askedFor;
    // Nothing means the installed version is current.
    std::optional<UpdateRelease> answer;
    std::optional<UpdateError> failure;
    std::shared_ptr<Gate> checkGate;

    QList<UpdateRelease> downloads;
    Progress progress;
    std::stop_token stop;
    std::optional<UpdateError> downloadFailure;
    std::shared_ptr<Gate> downloadGate;
};

// Records what the user would see; alerts are dismissed at once unless held.
class FakePresenter final : public UpdatePresenter {
public:
    // The deferral and download action are kept so a test can call them later, as the window
    // would.
    struct Offer {
        UpdateRelease release;
        Deferral deferral;
        DownloadAction download;
    };
    struct Alert {
        AlertStyle style;
        QString message;
        QString informativeText;
    };

    // False makes the coordinator request attention before an automatic offer.
    bool isApplicationActive() const override { return active; }
    void requestAttention() override { events.append(u"attention"_s); }
    void present(const UpdateRelease& release, Deferral deferral, DownloadAction download) override
    {
        events.append(u"present %1"_s.arg(release.build));
        offers.append({release, std::move(deferral), std::move(download)});
    }
    // Records the alert, then stays pending while alertGate is closed, which keeps the
    // coordinator's check unfinished until the test opens it.
    QCoro::Task<void> alert(AlertStyle style, QString message, QString informativeText) override
    {
        events.append(u"alert "_s + message);
        alerts.append({style, message, informativeText});
        if (alertGate) {
            auto held = alertGate->future();
            co_await held;
        }
    }

    bool active = true;
    QStringList events;
    QList<Offer> offers;
    QList<Alert> alerts;
    std::shared_ptr<Gate> alertGate;
};

class UpdateCoordinatorTest : public ::testing::Test {
protected:
    // A test may pass a real settings store; otherwise the shared fake is used.
    std::unique_ptr<UpdateCoordinator> makeCoordinator(std::shared_ptr<Defaults> store = {})
    {
        UpdateCoordinator::Environment environment;
        environment.client = source;
        environment.defaults = store ? std::move(store) : defaults;
        environment.presenter = presenter;
        environment.workspace = workspace;
        // Reads the fixture's now on every call, so moving now moves the coordinator's clock.
        environment.now = [this] { return now; };
        environment.installed = [] { return InstalledVersion{u"2.2.0"_s, 57}; };
        environment.updateHost = u"updates.example"_s;
        // Short delays keep the timer test fast; the six-hour due rule still runs on the
        // hand-moved clock.
        environment.firstCheckDelay = 10ms;
        environment.checkInterval = 100ms;
        return std::make_unique<UpdateCoordinator>(std::move(environment));
    }

    // Runs the event loop until the coordinator is idle again.
    static void settle(const UpdateCoordinator& coordinator)
    {
        // EXPECT rather than ASSERT, so a coordinator that never goes idle is reported while the
        // test goes on.
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return !coordinator.isChecking(); }));
    }

    QDateTime now = kStart;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<FakeDefaults> defaults = std::make_shared<FakeDefaults>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    std::shared_ptr<test::FakeWorkspace> workspace = std::make_shared<test::FakeWorkspace>();
};

// An automatic check is due only when the switch is on (on when unset, also the text "true") and
// the last check was never made or is at least six hours old; a manual check always runs.
TEST_F(UpdateCoordinatorTest, ChecksAutomaticallyOnlyWhenOnAndDueWhileManualChecksAlwaysRun)
{
    struct Case {
        const char* name;
        QVariant automatic;                 // as stored; invalid: never stored
        std::optional<qint64> lastCheckAgo; // seconds before now; nothing: never checked
        int automaticChecks;
    } const cases[] = {
        {"on by default, never checked", {}, std::nullopt, 1},
        {"on, checked 1 h ago", true, 3600, 0},
        {"on, checked 5 h ago", true, 5 * 3600, 0},
        {"on, checked 6 h ago", true, 6 * 3600, 1},
        {"on, checked 6 h less 1 s ago", true, 6 * 3600 - 1, 0},
        {"on, last check 1 h in the future", true, -3600, 0},
        {"on as text, never checked", u"true"_s, std::nullopt, 1},
        {"off, never checked", false, std::nullopt, 0},
        {"off, checked 6 h ago", false, 6 * 3600, 0},
        {"off as text from the settings file, never checked", u"false"_s, std::nullopt, 0},
        {"off as text, last check in the future", u"false"_s, -3600, 0},
    };
    for (const Case& c : cases) {
        // Each case runs with the date stored as a QDateTime and as ISO text, since a settings
        // file reads everything back as text.
        for (const bool asText : {false, true}) {
            // Fresh fakes each round, so the check count starts at zero.
            source = std::make_shared<FakeSource>();
            defaults = std::make_shared<FakeDefaults>();
            if (c.automatic.isValid())
                defaults->setValue(kAutomatic, c.automatic);
            if (c.lastCheckAgo) {
                // A negative offset puts the last check in the future, which must not make a check
                // due.
                const QDateTime last = now.addSecs(-*c.lastCheckAgo);
                defaults->setValue(kLastCheck, asText ? QVariant(last.toString(Qt::ISODateWithMs)) : QVariant(last));
            }
            const auto coordinator = makeCoordinator();
            EXPECT_EQ(coordinator->lastCheckDate().has_value(), c.lastCheckAgo.has_value()) << c.name;

            coordinator->checkIfDue();
            settle(*coordinator);
            EXPECT_EQ(source->checks, c.automaticChecks) << c.name << (asText ? " (date as text)" : "");
            // The check counts as the last one at once: the next activation finds nothing due.
            coordinator->checkIfDue();
            settle(*coordinator);
            EXPECT_EQ(source->checks, c.automaticChecks) << c.name;

            // Even with the switch off or a check just made, the manual check runs and becomes the
            // new last check at now.
            coordinator->checkManually();
            settle(*coordinator);
            EXPECT_EQ(source->checks, c.automaticChecks + 1) << c.name;
            EXPECT_EQ(coordinator->lastCheckDate(), std::optional<QDateTime>(now)) << c.name;
        }
    }
}

// A deferred build is kept from automatic offers for 24 hours; exactly 24 hours is enough, and a
// missing or unreadable date counts as no deferral.
TEST_F(UpdateCoordinatorTest, OffersADeferredBuildAutomaticallyOnlyAfterADay)
{
    struct Case {
        const char* name;
        UpdateRelease found;
        QVariant deferredBuild;
        QVariant deferredAt;
        bool manual;
        bool offered;
    } const cases[] = {
        {"nothing deferred", release(58), {}, {}, false, true},
        {"58 deferred 23 h ago", release(58), 58, now.addSecs(-23 * 3600), false, false},
        {"58 deferred 25 h ago", release(58), 58, now.addSecs(-25 * 3600), false, true},
        {"58 deferred exactly 24 h ago", release(58), 58, now.addSecs(-24 * 3600), false, true},
        {"58 deferred as text 1 h ago", release(58), u"58"_s, now.addSecs(-3600).toString(Qt::ISODateWithMs), false,
         false},
        {"58 deferred without a date", release(58), 58, {}, false, true},
        {"58 deferred at a date of another type", release(58), 58, u"yesterday"_s, false, true},
        {"58 deferred, 59 found", release(59), 58, now.addSecs(-3600), false, true},
        {"mandatory 58 deferred 1 h ago", release(58, true), 58, now.addSecs(-3600), false, true},
        {"58 deferred 1 h ago, manual check", release(58), 58, now.addSecs(-3600), true, true},
    };
    for (const Case& c : cases) {
        defaults = std::make_shared<FakeDefaults>();
        presenter = std::make_shared<FakePresenter>();
        source->answer = c.found;
        if (c.deferredBuild.isValid())
            defaults->setValue(kDeferredBuild, c.deferredBuild);
        if (c.deferredAt.isValid())
            defaults->setValue(kDeferredAt, c.deferredAt);
        const auto coordinator = makeCoordinator();
        if (c.manual)
            coordinator->checkManually();
        else
            coordinator->checkIfDue();
        settle(*coordinator);
        EXPECT_EQ(presenter->offers.size(), c.offered ? 1 : 0) << c.name;
        // The result names the release whether or not it was shown.
        EXPECT_EQ(coordinator->lastResult(), std::optional<QString>(u"Quillar 2.3.0 is available."_s)) << c.name;
        // An available release never raises an alert; the offer itself is the answer.
        EXPECT_TRUE(presenter->alerts.isEmpty()) << c.name;
    }
}

TEST_F(UpdateCoordinatorTest, PuttingOffRecordsTheBuildAndAMandatoryReleaseCannotBePutOff)
{
    // Build 58 is offered with a deferral at kStart.
    source->answer = release(58);
    const auto coordinator = makeCoordinator();
    coordinator->checkManually();
    settle(*coordinator);
    ASSERT_EQ(presenter->offers.size(), 1);
    ASSERT_TRUE(presenter->offers[0].deferral);
    now = kStart.addSecs(90);
    // Put off 90 seconds later: the record holds build 58 and that moment as ISO text.
    presenter->offers[0].deferral.record();
    EXPECT_EQ(defaults->stored().value(kDeferredBuild).toLongLong(), 58);
    EXPECT_EQ(QDateTime::fromString(defaults->stored().value(kDeferredAt).toString(), Qt::ISODateWithMs), now);

    // The same build is not offered again automatically; a mandatory one always is.
    now = kStart.addSecs(7 * 3600);
    coordinator->checkIfDue();
    settle(*coordinator);
    EXPECT_EQ(presenter->offers.size(), 1);
    // Fourteen hours on the same build comes back mandatory: it is offered, with an empty deferral
    // that tests false, so it cannot be put off.
    source->answer = release(58, true);
    now = now.addSecs(7 * 3600);
    coordinator->checkIfDue();
    settle(*coordinator);
    ASSERT_EQ(presenter->offers.size(), 2);
    EXPECT_FALSE(presenter->offers[1].deferral);
}

// withdraw restores the record that stood before this offer was first put off, unless another
// offer has recorded since, in which case the later record stays.
TEST_F(UpdateCoordinatorTest, TakingADeferralBackRestoresTheRecordBeforeItButNeverALaterOne)
{
    // Times as ISO text, the form the coordinator writes.
    const auto at = [](int seconds) { return QVariant(kStart.addSecs(seconds).toString(Qt::ISODateWithMs)); };
    // 58 is put off at +60; 59 (when offered) at +120; 58 again (when put off twice) at +180.
    struct Case {
        const char* name;
        QVariant buildBefore; // invalid: nothing recorded
        QVariant atBefore;
        bool laterOfferPutOff; // build 59 is offered and put off after 58 was
        bool putOffTwice;      // 58's offer is put off again before it is taken back
        QVariant buildAfter;   // invalid: nothing recorded
        QVariant atAfter;
    } const cases[] = {
        {"nothing before", {}, {}, false, false, {}, {}},
        {"57 before", 57, at(-3600), false, false, 57, at(-3600)},
        {"59 put off after 58", {}, {}, true, false, 59, at(120)},
        // Closed over its download, brought back and closed again: what stood before the first close.
        {"58 put off twice", 57, at(-3600), false, true, 57, at(-3600)},
        {"59 put off between 58's two", 57, at(-3600), true, true, 59, at(120)},
    };
    for (const Case& c : cases) {
        defaults = std::make_shared<FakeDefaults>();
        presenter = std::make_shared<FakePresenter>();
        if (c.buildBefore.isValid()) {
            defaults->setValue(kDeferredBuild, c.buildBefore);
            defaults->setValue(kDeferredAt, c.atBefore);
        }
        const auto coordinator = makeCoordinator();
        source->answer = release(58);
        coordinator->checkManually();
        settle(*coordinator);
        ASSERT_EQ(presenter->offers.size(), 1) << c.name;
        // Every case first puts 58 off at +60 s, so the store holds 58 before any variation.
        now = kStart.addSecs(60);
        presenter->offers[0].deferral.record();
        ASSERT_EQ(defaults->stored().value(kDeferredBuild).toLongLong(), 58) << c.name;
        if (c.laterOfferPutOff) {
            source->answer = release(59);
            coordinator->checkManually();
            settle(*coordinator);
            ASSERT_EQ(presenter->offers.size(), 2) << c.name;
            now = kStart.addSecs(120);
            presenter->offers[1].deferral.record();
        }
        if (c.putOffTwice) {
            now = kStart.addSecs(180);
            presenter->offers[0].deferral.record();
        }

        // Taking 58's deferral back: with 57 before, 57 and its date return; with nothing before,
        // both keys are removed; after 59 was put off, 59 stays.
        presenter->offers[0].deferral.withdraw();
        EXPECT_EQ(defaults->stored().value(kDeferredBuild), c.buildAfter) << c.name;
        EXPECT_EQ(defaults->stored().value(kDeferredAt), c.atAfter) << c.name;
        // Resets the clock for the next case, since the source and now are shared across rounds.
        now = kStart;
    }
}

// Every check leaves a one-line result; only a manual check also alerts, as a warning on failure
// and as information when up to date.
TEST_F(UpdateCoordinatorTest, TellsTheOutcomeAndAlertsOnlyForManualChecks)
{
    struct Case {
        const char* name;
        std::optional<UpdateError> failure;
        bool manual;
        QString result;
        QStringList events;
        QString informativeText;
    } const cases[] = {
        {"up to date, manual",
         std::nullopt,
         true,
         u"Quillar 2.2.0 is up to date."_s,
         {u"alert You're up to date"_s},
         u"Quillar 2.2.0 (build 57) is the latest release."_s},
        {"up to date, automatic", std::nullopt, false, u"Quillar 2.2.0 is up to date."_s, {}, {}},
        {"failed, manual",
         UpdateError::invalidSignature(),
         true,
         u"Update check failed: The update manifest signature is invalid. The download was refused."_s,
         {u"alert Could not check for updates"_s},
         u"The update manifest signature is invalid. The download was refused."_s},
        {"failed, automatic",
         UpdateError::invalidSignature(),
         false,
         u"Update check failed: The update manifest signature is invalid. The download was refused."_s,
         {},
         {}},
    };
    for (const Case& c : cases) {
        presenter = std::make_shared<FakePresenter>();
        defaults = std::make_shared<FakeDefaults>();
        // The shared source keeps the previous case's failure unless it is set each round, so
        // every case sets it.
        source->failure = c.failure;
        const auto coordinator = makeCoordinator();
        EXPECT_FALSE(coordinator->lastResult()) << c.name;
        if (c.manual)
            coordinator->checkManually();
        else
            coordinator->checkIfDue();
        settle(*coordinator);
        EXPECT_EQ(coordinator->lastResult(), std::optional<QString>(c.result)) << c.name;
        EXPECT_EQ(presenter->events, c.events) << c.name;
        if (!c.events.isEmpty()) {
            EXPECT_EQ(presenter->alerts[0].informativeText, c.informativeText) << c.name;
            EXPECT_EQ(presenter->alerts[0].style,
                      c.failure ? UpdatePresenter::AlertStyle::Warning : UpdatePresenter::AlertStyle::Informational)
                << c.name;
        }
        // A failed check counts as done too.
        EXPECT_EQ(QDateTime::fromString(defaults->stored().value(kLastCheck).toString(), Qt::ISODateWithMs), now);
        // The source is asked with the version the environment reports as installed.
        EXPECT_EQ(source->askedFor, (InstalledVersion{u"2.2.0"_s, 57}));
    }
}

// While a check is in flight, further manual or automatic requests are dropped rather than queued.
TEST_F(UpdateCoordinatorTest, AManualCheckDuringAnAutomaticOneDoesNothing)
{
    source->checkGate = std::make_shared<Gate>();
    const auto coordinator = makeCoordinator();
    // changed fires at least once as checking starts, which a bound view needs to show progress.
    QSignalSpy changed(coordinator.get(), &UpdateCoordinator::changed);
    coordinator->checkIfDue();
    EXPECT_TRUE(coordinator->isChecking());
    EXPECT_GE(changed.count(), 1);

    coordinator->checkManually();
    coordinator->checkIfDue();
    // Gives any wrongly started second check time to reach the source.
    QTest::qWait(20);
    EXPECT_EQ(source->checks, 1);
    EXPECT_TRUE(presenter->alerts.isEmpty());

    source->checkGate->open();
    settle(*coordinator);
    // The automatic check ends silently.
    EXPECT_TRUE(presenter->events.isEmpty());
    EXPECT_EQ(coordinator->lastResult(), std::optional<QString>(u"Quillar 2.2.0 is up to date."_s));
}

// A manual check is still in progress until its alert is dismissed, so a second request meanwhile
// is dropped.
TEST_F(UpdateCoordinatorTest, StaysCheckingUntilItsAlertIsDismissed)
{
    presenter->alertGate = std::make_shared<Gate>();
    const auto coordinator = makeCoordinator();
    coordinator->checkManually();
    // Waits until the alert is open and held by the gate.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return presenter->alerts.size() == 1; }));
    QTest::qWait(20);
    EXPECT_TRUE(coordinator->isChecking());
    coordinator->checkManually();
    EXPECT_EQ(source->checks, 1);

    presenter->alertGate->open();
    settle(*coordinator);
    EXPECT_FALSE(coordinator->isChecking());
}

// With the app inactive, an automatic offer first requests attention; a manual check is the user's
// own request and skips it.
TEST_F(UpdateCoordinatorTest, DrawsAttentionBeforeAnAutomaticOfferInTheBackground)
{
    source->answer = release(58);
    presenter->active = false;
    const auto coordinator = makeCoordinator();
    coordinator->checkIfDue();
    settle(*coordinator);
    EXPECT_EQ(presenter->events, (QStringList{u"attention"_s, u"present 58"_s}));

    // A manual check is the user's own request: no attention needed.
    coordinator->checkManually();
    settle(*coordinator);
    EXPECT_EQ(presenter->events, (QStringList{u"attention"_s, u"present 58"_s, u"present 58"_s}));
}

// The download action fetches through the source and then opens the returned file; a failure is
// rethrown to the caller and opens nothing.
TEST_F(UpdateCoordinatorTest, TheDownloadActionOpensTheVerifiedImage)
{
    source->answer = release(58);
    const auto coordinator = makeCoordinator();
    coordinator->checkManually();
    settle(*coordinator);
    ASSERT_EQ(presenter->offers.size(), 1);

    const UpdatePresenter::DownloadAction download = presenter->offers[0].download;
    // waitFor runs the task to completion; an empty progress callback and a default stop token are
    // enough for the fake.
    const QString path = QCoro::waitFor(download([](double) {}, {}));
    EXPECT_EQ(path, u"/downloads/Quillar-2.3.dmg"_s);
    ASSERT_EQ(source->downloads.size(), 1);
    EXPECT_EQ(source->downloads[0], release(58));
    EXPECT_EQ(workspace->opened, (QList<QUrl>{QUrl::fromLocalFile(path)}));

    // A failed download opens nothing and reaches the window unchanged.
    source->downloadFailure = UpdateError::checksumMismatch();
    std::optional<UpdateError> error;
    // A coroutine so the thrown UpdateError can be caught at the co_await.
    auto attempt = [&]() -> QCoro::Task<void> {
        try {
            auto transfer = download([](double) {}, {});
            co_await std::move(transfer);
        } catch (const UpdateError& thrown) {
            error = thrown;
        }
    };
    QCoro::waitFor(attempt());
    EXPECT_EQ(error, std::optional<UpdateError>(UpdateError::checksumMismatch()));
    // Still the single file opened by the successful attempt.
    EXPECT_EQ(workspace->opened.size(), 1);
}

// A real settings file in a temporary folder: the first coordinator turns automatic checks off,
// checks by hand at kStart and puts 58 off at kStart.
TEST_F(UpdateCoordinatorTest, KeepsItsValuesInTheSettingsFileForTheNextProcess)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(u"Quillar.conf"_s);
    source->answer = release(58);
    {
        const auto first = makeCoordinator(std::make_shared<DefaultsIniFile>(file));
        EXPECT_TRUE(first->automaticChecks());
        // Turning the switch off emits changed exactly once.
        QSignalSpy changed(first.get(), &UpdateCoordinator::changed);
        first->setAutomaticChecks(false);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_FALSE(first->automaticChecks());
        first->checkManually();
        settle(*first);
        ASSERT_EQ(presenter->offers.size(), 1);
        presenter->offers[0].deferral.record();
    }

    // A new process reads everything back as text.
    const auto second = makeCoordinator(std::make_shared<DefaultsIniFile>(file));
    EXPECT_FALSE(second->automaticChecks());
    EXPECT_EQ(second->lastCheckDate(), std::optional<QDateTime>(kStart));
    // The last result is not stored, so a new process starts with none.
    EXPECT_FALSE(second->lastResult());
    now = kStart.addSecs(7 * 3600);
    // Seven hours later a check would be due, but the switch is off, so the count stays at one.
    second->checkIfDue();
    settle(*second);
    EXPECT_EQ(source->checks, 1);

    second->setAutomaticChecks(true);
    // Switched on, the check runs, yet 58 was put off seven hours ago, under a day, so nothing new
    // is offered.
    second->checkIfDue();
    settle(*second);
    EXPECT_EQ(source->checks, 2);
    // Build 58 was put off 7 hours ago.
    EXPECT_EQ(presenter->offers.size(), 1);
    EXPECT_EQ(second->lastResult(), std::optional<QString>(u"Quillar 2.3.0 is available."_s));
    // Stored as the text "true", the form a settings file holds.
    EXPECT_TRUE(DefaultsIniFile(file).value(kAutomatic).toString() == u"true"_s);
}

// A choice that cannot be saved is said so, and the switch shows what is stored.
TEST_F(UpdateCoordinatorTest, AChoiceThatCannotBeSavedIsSaidSo)
{
    // The store's location appears in the failure message below.
    defaults->setLocation(u"/home/me/.config/corvastell/Quillar.conf"_s);
    const auto coordinator = makeCoordinator();
    defaults->setWriteFailure(u"Read-only file system"_s);
    QSignalSpy changed(coordinator.get(), &UpdateCoordinator::changed);
    // The write fails: changed still fires so the switch can redraw, but the value stays on and
    // the result explains why, with location and reason.
    coordinator->setAutomaticChecks(false);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(coordinator->automaticChecks());
    EXPECT_EQ(coordinator->lastResult(),
              std::optional<QString>(u"Your change could not be saved to /home/me/.config/corvastell/Quillar.conf: "
                                     u"Read-only file system."_s));
    EXPECT_FALSE(defaults->stored().contains(kAutomatic));
}

// startAutomaticChecks waits firstCheckDelay before the first check, then each interval tick
// checks again once the clock has moved six hours.
TEST_F(UpdateCoordinatorTest, TheAutomaticChecksRunOnTheirTimerOnlyWhenSwitchedOn)
{
    const auto coordinator = makeCoordinator();
    coordinator->startAutomaticChecks();
    EXPECT_EQ(source->checks, 0); // nothing at once: the first check waits for its delay
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return source->checks == 1; }));
    now = now.addSecs(6 * 3600);
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return source->checks == 2; }));

    // A second coordinator over the same store turns the shared switch off.
    const auto off = makeCoordinator();
    off->setAutomaticChecks(false);
    now = now.addSecs(6 * 3600);
    const int before = source->checks;
    // The switch is one stored value: both coordinators' timers now find it off.
    off->startAutomaticChecks();
    // 250 ms spans more than two 100 ms intervals of both timers, enough for a due check to have
    // run.
    QTest::qWait(250);
    EXPECT_EQ(source->checks, before);
}

// The update window, driven through its buttons and the close shortcut.
class UpdateWindowTest : public ::testing::Test {
protected:
    // Static Theme switch, restored in TearDown so other tests keep animations.
    void SetUp() override { Theme::setAnimationsEnabled(false); }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    // Shows the release with a defer action that counts, and a download through the fake source.
    void offer(const UpdateRelease& offered)
    {
        UpdatePresenter::Deferral deferral;
        // A mandatory release gets an empty deferral, which is how the window knows to hide Later
        // and refuse closing.
        if (!offered.mandatory) {
            deferral.record = [this] { ++deferrals; };
            deferral.withdraw = [this] { ++withdrawals; };
        }
        window.show(offered, deferral,
                    [source = source, offered](UpdateSource::Progress progress, std::stop_token stop) {
                        return source->download(offered, std::move(progress), std::move(stop));
                    });
    }

    UpdateView& view() const { return *window.view(); }
    // Children are found by object name, so renaming them in the view breaks these helpers.
    QString status() const { return view().findChild<QLabel*>(u"UpdateStatus"_s)->text(); }
    bool errorShown() const { return !view().findChild<QLabel*>(u"UpdateError"_s)->isHidden(); }
    // Ctrl+W is the window's close shortcut.
    void pressClose() const { QTest::keyClick(window.window(), Qt::Key_W, Qt::ControlModifier); }

    // Declared before window, so it is destroyed after it; the window's download action holds a
    // copy of this pointer anyway.
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    UpdateWindowController window;
    int deferrals = 0;
    int withdrawals = 0;
};

TEST_F(UpdateWindowTest, GoesFromOfferedThroughDownloadingToFailedAndDone)
{
    // The download is held and set to fail once released.
    source->downloadGate = std::make_shared<Gate>();
    source->downloadFailure = UpdateError::checksumMismatch();
    offer(release());
    ASSERT_TRUE(window.window()->isVisible());
    // The hash label shows the first 16 hex digits of the SHA-256 followed by an ellipsis.
    EXPECT_EQ(view().findChild<QLabel*>(u"UpdateHash"_s)->text(), u"SHA-256  0123456789abcdef…"_s);
    // Plain text, so the markup in the notes is shown literally.
    EXPECT_EQ(view().findChild<QLabel*>(u"UpdateNotes"_s)->textFormat(), Qt::PlainText);
    EXPECT_FALSE(view().findChild<QWidget*>(u"UpdateStatus"_s)->isVisible());
    EXPECT_TRUE(view().laterButton()->isEnabled());
    EXPECT_TRUE(view().doneButton()->isHidden());

    // Downloading: both buttons disabled, the progress shown as it arrives from another thread.
    QTest::mouseClick(view().downloadButton(), Qt::LeftButton);
    EXPECT_EQ(caption(view().downloadButton()), u"Downloading…"_s);
    EXPECT_FALSE(view().downloadButton()->isEnabled());
    EXPECT_FALSE(view().laterButton()->isEnabled());
    // Progress is reported from another thread; the window shows it only once the event loop has
    // run.
    std::thread([progress = source->progress] { progress(0.4); }).join();
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return status() == u"Downloading Quillar-2.3.dmg… 40%"_s; }));
    // 0.4 becomes 400 on the bar, which counts in thousandths.
    EXPECT_EQ(view().findChild<QProgressBar*>()->value(), 400);

    // Failed: the message, and the button back for another try.
    source->downloadGate->open();
    // Releasing the gate lets the fake throw the checksum error, which ends the download state.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return !view().isDownloading(); }));
    EXPECT_TRUE(errorShown());
    EXPECT_EQ(view().error(),
              std::optional<QString>(u"The downloaded file does not match its published checksum. It was deleted."_s));
    EXPECT_TRUE(view().downloadButton()->isEnabled());
    EXPECT_EQ(caption(view().downloadButton()), u"Download & Install"_s);
    // A failure keeps the window open with Download enabled for another try.
    EXPECT_TRUE(window.window()->isVisible());

    // Done: a second attempt hides the message at once, then only "Done" is left.
    source->downloadFailure.reset();
    // A fresh gate so the second attempt is held again until opened.
    source->downloadGate = std::make_shared<Gate>();
    QTest::mouseClick(view().downloadButton(), Qt::LeftButton);
    // The error is hidden at the click, before the new download finishes.
    EXPECT_FALSE(errorShown());
    source->downloadGate->open();
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return view().isDone(); }));
    EXPECT_EQ(status(),
              u"Downloaded and verified. The disk image is open: drag Quillar to Applications and relaunch."_s);
    // Once done, only Done is left; Download and Later are hidden.
    EXPECT_FALSE(view().doneButton()->isHidden());
    EXPECT_TRUE(view().downloadButton()->isHidden());
    EXPECT_TRUE(view().laterButton()->isHidden());
    QTest::mouseClick(view().doneButton(), Qt::LeftButton);
    EXPECT_FALSE(window.window()->isVisible());
    // Finishing and pressing Done neither puts the offer off nor takes a deferral back.
    EXPECT_EQ(deferrals, 0);
    EXPECT_EQ(withdrawals, 0);
}

// Closing an ordinary offer records a deferral exactly as Later does, even mid-download, where the
// download keeps running behind the hidden window.
TEST_F(UpdateWindowTest, ClosingCountsAsLaterUnlessTheReleaseIsMandatory)
{
    // The close shortcut on an ordinary offer puts it off, exactly like "Later".
    offer(release());
    pressClose();
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_EQ(deferrals, 1);
    offer(release());
    QTest::mouseClick(view().laterButton(), Qt::LeftButton);
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_EQ(deferrals, 2);

    // While downloading, the shortcut puts the offer off too, and the download goes on behind the
    // hidden window.
    source->downloadGate = std::make_shared<Gate>();
    offer(release());
    QTest::mouseClick(view().downloadButton(), Qt::LeftButton);
    // Remembered to prove the next offer of this release reuses the same view instead of a new
    // one.
    const UpdateView* downloading = window.view();
    pressClose();
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_EQ(deferrals, 3);
    // Closing does not ask the download to stop.
    EXPECT_FALSE(source->stop.stop_requested());
    std::thread([progress = source->progress] { progress(0.4); }).join();
    // The hidden view still takes in progress from the running download.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return view().progress() == 0.4; }));

    // The next offer of that release shows the window with its download as it stands.
    offer(release());
    EXPECT_TRUE(window.window()->isVisible());
    EXPECT_EQ(window.view(), downloading);
    EXPECT_TRUE(view().isDownloading());
    EXPECT_EQ(status(), u"Downloading Quillar-2.3.dmg… 40%"_s);
    // The existing download is resumed in view, not started again: still one request to the
    // source.
    EXPECT_EQ(source->downloads.size(), 1);
    source->downloadGate->open();
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return view().isDone(); }));
    EXPECT_EQ(source->downloads.size(), 1);
    QTest::mouseClick(view().doneButton(), Qt::LeftButton);
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_EQ(deferrals, 3);

    // A mandatory release: no "Later", the shortcut refused, "Done" closes without a deferral.
    source->downloadGate.reset();
    offer(release(59, true));
    // A mandatory offer has no Later button at all, and the close shortcut leaves the window open.
    EXPECT_EQ(view().laterButton(), nullptr);
    pressClose();
    EXPECT_TRUE(window.window()->isVisible());
    QTest::mouseClick(view().downloadButton(), Qt::LeftButton);
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return view().isDone(); }));
    QTest::mouseClick(view().doneButton(), Qt::LeftButton);
    EXPECT_FALSE(window.window()->isVisible());
    // Done on a mandatory release records no deferral.
    EXPECT_EQ(deferrals, 3);
    // Only a failure takes a close back.
    EXPECT_EQ(withdrawals, 0);
}

// Short notes fit without a scroll bar; forty lines need one, and neither layer paints a
// background over the panel.
TEST_F(UpdateWindowTest, TheNotesSitOnThePanelAndScrollOnlyWhenTheyMust)
{
    UpdateRelease longNotes = release(59);
    // Forty bullet lines joined by newlines, too tall for the notes area.
    longNotes.notes = {{u"en"_s, QStringList(40, u"• A line of the release notes."_s).join(u'\n')}};
    for (const UpdateRelease& offered : {release(58), longNotes}) {
        offer(offered);
        const auto* scroll = view().findChild<QScrollArea*>(u"UpdateNotesScroll"_s);
        ASSERT_NE(scroll, nullptr);
        // No ground of their own over the panel's translucent one.
        EXPECT_FALSE(scroll->autoFillBackground());
        EXPECT_FALSE(scroll->viewport()->autoFillBackground());
        EXPECT_FALSE(scroll->widget()->autoFillBackground());
        // The scroll area decides once the window has laid the notes out.
        const bool needed = offered.build == 59;
        EXPECT_TRUE(quillar::test::processEventsUntil([&] {
            return scroll->verticalScrollBar()->isVisible() == needed;
        })) << offered.build;
    }
}

// A download that fails while the window is hidden brings the window back with its error and
// withdraws the deferral the close recorded.
TEST_F(UpdateWindowTest, AHiddenDownloadThatFailsBringsTheWindowBackWithItsError)
{
    source->downloadGate = std::make_shared<Gate>();
    source->downloadFailure = UpdateError::checksumMismatch();
    offer(release());
    QTest::mouseClick(view().downloadButton(), Qt::LeftButton);
    pressClose();
    ASSERT_FALSE(window.window()->isVisible());
    EXPECT_EQ(deferrals, 1);

    source->downloadGate->open();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return window.window()->isVisible(); }));
    EXPECT_TRUE(errorShown());
    EXPECT_EQ(view().error(),
              std::optional<QString>(u"The downloaded file does not match its published checksum. It was deleted."_s));
    // The close before the failure is taken back once.
    EXPECT_EQ(withdrawals, 1);
    EXPECT_TRUE(view().downloadButton()->isEnabled());
    EXPECT_TRUE(view().laterButton()->isEnabled());

    // Closed now, with the error in view, the window is put off for good.
    pressClose();
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_EQ(deferrals, 2);
    EXPECT_EQ(withdrawals, 1);
}

// The coordinator's offers shown in a window of the test's own.
class WindowPresenterForTest final : public UpdatePresenter {
public:
    explicit WindowPresenterForTest(UpdateWindowController& window) : m_window(window) {}

    bool isApplicationActive() const override { return true; }
    void requestAttention() override {}
    void present(const UpdateRelease& release, Deferral deferral, DownloadAction download) override
    {
        ++presented;
        m_window.show(release, std::move(deferral), std::move(download));
    }
    QCoro::Task<void> alert(AlertStyle, QString, QString) override { co_return; }

    int presented = 0;

private:
    UpdateWindowController& m_window;
};

// Ties coordinator and window together: closes during a download defer the release, but the
// download's failure restores the record from before them, so the release is offered again.
TEST_F(UpdateWindowTest, AFailedHiddenDownloadLeavesNoDeferralBehindAndTheReleaseIsOfferedAgain)
{
    QDateTime now = kStart;
    auto defaults = std::make_shared<FakeDefaults>();
    // An earlier build was put off an hour ago.
    const QString earlierAt = kStart.addSecs(-3600).toString(Qt::ISODateWithMs);
    // An older deferral for build 57, one hour before kStart.
    defaults->setValue(kDeferredBuild, 57);
    defaults->setValue(kDeferredAt, earlierAt);
    auto presenter = std::make_shared<WindowPresenterForTest>(window);
    UpdateCoordinator::Environment environment;
    environment.client = source;
    environment.defaults = defaults;
    environment.presenter = presenter;
    environment.workspace = std::make_shared<test::FakeWorkspace>();
    // Captures the local clock by reference, so moving now below moves the coordinator's clock.
    environment.now = [&now] { return now; };
    // Installed build 56, so the earlier deferral's build 57 is not the installed one.
    environment.installed = [] { return InstalledVersion{u"2.2.0"_s, 56}; };
    UpdateCoordinator coordinator(std::move(environment));

    source->answer = release(58);
    source->downloadGate = std::make_shared<Gate>();
    source->downloadFailure = UpdateError::checksumMismatch();
    coordinator.checkManually();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !coordinator.isChecking(); }));
    ASSERT_TRUE(window.window()->isVisible());

    // Closed while it downloads: "Later", as far as anyone can tell yet.
    QTest::mouseClick(view().downloadButton(), Qt::LeftButton);
    const UpdateView* downloading = window.view();
    now = kStart.addSecs(60);
    pressClose();
    // Closing mid-download records build 58 at +60 s.
    EXPECT_EQ(defaults->stored().value(kDeferredBuild).toLongLong(), 58);

    // Check for Updates brings the window back with that download; closed again, it is put off again.
    coordinator.checkManually();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !coordinator.isChecking(); }));
    ASSERT_TRUE(window.window()->isVisible());
    // The coordinator's second offer of build 58 shows the same view, download still in progress.
    ASSERT_EQ(window.view(), downloading);
    now = kStart.addSecs(180);
    pressClose();
    // Closed again at +180 s: the record's date moves with it.
    EXPECT_EQ(defaults->stored().value(kDeferredAt).toString(), now.toString(Qt::ISODateWithMs));

    // The download fails: the window is back with the error, and the record is the one from before
    // both closes.
    source->downloadGate->open();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return window.window()->isVisible(); }));
    EXPECT_TRUE(errorShown());
    // Both closes are undone together: 57 and its original date are back, not the +60 s record.
    EXPECT_EQ(defaults->stored().value(kDeferredBuild).toLongLong(), 57);
    EXPECT_EQ(defaults->stored().value(kDeferredAt).toString(), earlierAt);

    // So the next automatic check offers the release again rather than keep it away for a day.
    now = kStart.addSecs(7 * 3600);
    coordinator.checkIfDue();
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !coordinator.isChecking(); }));
    EXPECT_EQ(presenter->presented, 3);
}

// Offering another release stops the running download before anything new can start, and later
// answers from the old download are ignored.
TEST_F(UpdateWindowTest, ASecondOfferStopsTheFirstDownloadAndIgnoresItsLateAnswers)
{
    auto firstGate = std::make_shared<Gate>();
    source->downloadGate = firstGate;
    offer(release(58));
    QTest::mouseClick(view().downloadButton(), Qt::LeftButton);
    // Kept so the old download's callback and stop token can be used after the new offer replaced
    // them.
    const UpdateSource::Progress firstProgress = source->progress;
    const std::stop_token firstStop = source->stop;
    EXPECT_FALSE(firstStop.stop_requested());

    // No gate for the second download, so it finishes at once when clicked.
    source->downloadGate.reset();
    offer(release(59));
    // The first download was told to stop before anything of the new offer could start another.
    EXPECT_TRUE(firstStop.stop_requested());
    EXPECT_FALSE(view().isDownloading());
    EXPECT_EQ(view().progress(), 0.0);

    // The first download's late progress and its late success touch nothing.
    firstProgress(0.8);
    firstGate->open();
    // Gives the first download's late success time to arrive.
    QTest::qWait(50);
    EXPECT_EQ(view().progress(), 0.0);
    EXPECT_FALSE(view().isDone());
    EXPECT_FALSE(view().isDownloading());
    EXPECT_FALSE(view().findChild<QWidget*>(u"UpdateStatus"_s)->isVisible());
    EXPECT_TRUE(view().downloadButton()->isEnabled());

    QTest::mouseClick(view().downloadButton(), Qt::LeftButton);
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return view().isDone(); }));
    EXPECT_EQ(source->downloads.last().build, 59);
}

// The window presenter's alert shows a message box without running a nested event loop, and its
// task ends only once the box is dismissed.
TEST_F(UpdateWindowTest, AlertsOpenWithoutANestedLoopAndEndWhenDismissed)
{
    WindowUpdatePresenter presenter;
    bool ended = false;
    auto shown = [&]() -> QCoro::Task<void> {
        auto alert = presenter.alert(UpdatePresenter::AlertStyle::Warning, u"Could not check for updates"_s,
                                     u"<b>offline</b>"_s);
        co_await std::move(alert);
        ended = true;
    };
    // The task starts on creation and returns here at its first suspension, with the box already
    // open.
    auto task = shown();
    // Control is back here while the alert is open: it runs no event loop of its own.
    QMessageBox* box = nullptr;
    // The box is found among the visible top-level widgets, since the presenter does not expose
    // it.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
            box = candidate;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"Could not check for updates"_s);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    // Qt's own object name for the informative label of a QMessageBox.
    const auto* informative = box->findChild<QLabel*>(u"qt_msgbox_informativelabel"_s);
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->text(), u"<b>offline</b>"_s);
    // Plain text, so the markup in the message shows literally.
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_FALSE(ended);

    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().at(0)->text(), u"OK"_s);
    // Clicking OK resumes the coroutine; the flag turns true only after the event loop delivers
    // the dismissal.
    box->buttons().at(0)->click();
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return ended; }));
}

} // namespace
