/*
 * Keyboard tests for the application's windows. They drive real widgets with QTest key and mouse
 * events, then check where the focus goes, which control gets pressed and whether the focus ring
 * shows. The Keyboard fixture switches animations off, themes the QApplication before each test
 * and owns a ViewModelFixture that supplies services and loaded view models. DashboardFocus builds
 * on it with a main window whose recommendations arrive through a scan after the window shows.
 * FocusRecord listens to every focus change and FocusIn event, so a test can check each stop the
 * focus made on its way and not only where it ends.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "core/model/TaskResult.h"
#include "core/settings/AppSettings.h"
#include "platform/fake/FakeBundle.h"
#include "support/AccessibleName.h"
#include "support/FakeWorkspace.h"
#include "support/FocusChecks.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "support/WaitUntil.h"
#include "ui/about/AboutView.h"
#include "ui/app/UpdateCommands.h"
#include "ui/category/CategoryDetailView.h"
#include "ui/components/Switch.h"
#include "ui/components/FocusChain.h"
#include "ui/components/PressableButton.h"
#include "ui/components/SymbolButton.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/dashboard/CategoryCard.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/RecommendedActionsCard.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/QuillarApplication.h"
#include "ui/runsheet/RunSheetParts.h"
#include "ui/runsheet/TaskRunSheet.h"
#include "ui/settings/BehaviourCard.h"
#include "ui/settings/NeverTouchCard.h"
#include "ui/settings/UpdatesCard.h"
#include "ui/sidebar/QuillarLogotype.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/taskcard/TaskCardView.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"
#include "ui/update/UpdateCoordinator.h"
#include "ui/update/UpdateSource.h"
#include "ui/update/UpdateWindowController.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ringPixels;
using quillar::test::ViewModelFixture;

namespace {

// A check that finds nothing newer at once.
struct UpToDate final : UpdateSource {
    // Both coroutines finish with an immediate co_return, so a check through this source completes
    // without waiting on any timer or network. It always reports that no release is available.
    QCoro::Task<std::optional<UpdateRelease>> availableUpdate(InstalledVersion) override { co_return std::nullopt; }
    QCoro::Task<QString> download(UpdateRelease, Progress, std::stop_token) override { co_return QString(); }
};

// The window that becomes active instead of `from`, once it does; none if none does.
QWidget* windowOpenedOver(const QWidget* from)
{
    // Written by the polling lambda on each turn, so the last active window it saw is still
    // available after the wait ends.
    QWidget* opened = nullptr;
    // processEventsUntil turns the event loop until the lambda returns true or the helper gives
    // up. The window must differ from `from` and be visible, because an activation that is still
    // under way can leave a hidden or unchanged window active for a few turns.
    const bool found = quillar::test::processEventsUntil([&] {
        opened = QApplication::activeWindow();
        return opened && opened != from && opened->isVisible();
    });
    // If the wait gave up, `opened` may still hold `from` or a hidden window, so it is dropped and
    // callers assert on null instead.
    return found ? opened : nullptr;
}

// Whether `widget` is a sheet's close symbol, the ×.
bool isCloseSymbol(const QWidget* widget)
{
    // qobject_cast yields null both for other widget types and for a null widget, so the && stops
    // before objectName is read on either.
    return qobject_cast<const SymbolButton*>(widget) && widget->objectName() == u"close"_s;
}

// Base fixture. Each test gets a fresh ViewModelFixture and a themed application, and the static
// animation switch is restored on teardown.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The animation flag is a static on Theme, so it is process-wide. TearDown turns it back
        // on, so a failing test cannot leave later tests without animations.
        Theme::setAnimationsEnabled(false);
        // Runs before the test body builds any widget, so every widget is created under the
        // theme's styling.
        Theme::applyToApplication();
    }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    // Shows `widget` as the active window, as a user at the keyboard has it.
    static void showActive(QWidget& widget, QSize size)
    {
        // Resizing before show means the first layout pass already happens at the size the test
        // measures.
        widget.resize(size);
        widget.show();
        // An ASSERT in a void helper only returns from the helper. Every caller wraps showActive
        // in ASSERT_NO_FATAL_FAILURE so that a window that never becomes active also stops the
        // test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    }

    // Source of services, loaded view models, the fake monitor, logger, defaults, workspace and
    // clock used throughout. It is built anew for each test.
    ViewModelFixture fixture;
};

TEST_F(Keyboard, ReturnEnterOrSpaceOnAFocusedCategoryCardOpensItsCategory)
{
    // A view model already loaded with the fixture's tasks, so the dashboard has category cards to
    // show at once.
    auto viewModel = fixture.loadedViewModel();
    DashboardView dashboard(viewModel.get());
    ASSERT_NO_FATAL_FAILURE(showActive(dashboard, QSize(1000, 800)));
    // Three cards are needed because each of the three keys below is tried on a different card.
    ASSERT_GE(dashboard.categoryCards().size(), 3);
    // `i` walks the cards: Return goes to card 0, Enter to card 1 and Space to card 2. Each key
    // therefore has to open a different category and cannot pass on an earlier selection.
    int i = 0;
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        CategoryCard* card = dashboard.categoryCards().at(i++);
        SCOPED_TRACE(rawValue(card->category()).toStdString());
        // Reset to the dashboard before every press, so a key that does nothing leaves the
        // dashboard selected and the check below fails.
        viewModel->setSelectedDestination(SidebarDestination::dashboard());
        // Tab focus only: a card can be reached with the keyboard but does not take focus from a
        // click.
        EXPECT_EQ(card->focusPolicy(), Qt::TabFocus);
        card->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(card->hasFocus());
        QTest::keyClick(card, key);
        // The selection must name exactly this card's category. This also proves the key went to
        // the focused card and not to another one.
        EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::forCategory(card->category()));
    }
}

TEST_F(Keyboard, TheSidebarsArrowKeysPassOverItsHeaderAndItsGap)
{
    auto viewModel = fixture.loadedViewModel();
    // The sidebar alone, without the main window, so its list is the only control that takes the
    // keys.
    SidebarView sidebar(viewModel.get());
    ASSERT_NO_FATAL_FAILURE(showActive(sidebar, QSize(260, 700)));
    viewModel->setSelectedDestination(SidebarDestination::dashboard());
    QListWidget* list = sidebar.list();
    // With the focus on the list, arrow, Home and End keys go to the list's own navigation.
    list->setFocus(Qt::TabFocusReason);

    const auto current = [&] { return list->currentItem() ? list->currentItem()->text() : u"<none>"_s; };
    // Each row is a key and the row text it must land on. Traced from Dashboard: Down skips the
    // CATEGORIES header to Storage, Up returns to Dashboard, End goes to Settings, Up goes to
    // History, Up again skips the gap to Tweaks, Down goes back to History and Home goes to
    // Dashboard.
    const struct {
        Qt::Key key;
        const char* lands;
    } steps[] = {
        {Qt::Key_Down, "Storage"}, // over "CATEGORIES"
        {Qt::Key_Up, "Dashboard"}, {Qt::Key_End, "Settings"},
        {Qt::Key_Up, "History"},   {Qt::Key_Up, "Tweaks"}, // over the gap
        {Qt::Key_Down, "History"}, {Qt::Key_Home, "Dashboard"},
    };
    // Each key is applied on top of the previous one, so every expected row depends on where the
    // last step landed.
    for (const auto& step : steps) {
        QTest::keyClick(list, step.key);
        // The key's name is streamed into the failure message, so a mismatch says which step
        // failed.
        EXPECT_EQ(current(), QString::fromUtf8(step.lands)) << QKeySequence(step.key).toString().toStdString();
        // Where the arrows stop, the destination follows: a row is always highlighted.
        ASSERT_TRUE(viewModel->selectedDestination().has_value());
        // itemFor maps the selected destination back to its row. Equality proves that the view
        // model's selection and the list's current row moved together.
        EXPECT_EQ(sidebar.itemFor(*viewModel->selectedDestination()), list->currentItem());
    }
}

// Counts the manual update checks asked for.
struct ManualChecks final : UpdateCommands {
    // Only checkManually raises the count. The automatic paths do nothing, so a periodic check can
    // never be mistaken for a shortcut press.
    int count = 0;
    void startAutomaticChecks() override {}
    void checkIfDue() override {}
    void checkManually() override { ++count; }
};

TEST_F(Keyboard, QuitSettingsAndUpdateKeysWorkFromEveryWindowOfTheApplication)
{
    // Shared with the application, so the test can read the count after the shortcuts have been
    // handled.
    auto updates = std::make_shared<ManualChecks>();
    QuillarApplication application(fixture.services(), updates);
    // The launch name carries the process id, so each test process passes its own.
    ASSERT_TRUE(application.launch(u"keyboard-test-%1"_s.arg(QCoreApplication::applicationPid())));
    // Owned by the application; the pointer stays valid as long as `application` lives.
    MainWindow* window = application.mainWindow();
    // The test counts the quit; the process goes on.
    QObject::disconnect(window->quitAction(), &QAction::triggered, qApp, nullptr);
    // Counts the triggers that would otherwise have quit.
    QSignalSpy quits(window->quitAction(), &QAction::triggered);
    int settingsAsked = 0;
    // Counts settings requests through the main window's signal, whichever window the key was
    // pressed in.
    QObject::connect(window, &MainWindow::settingsRequested, [&] { ++settingsAsked; });

    // Each window in turn has the focus: the Settings window, a sheet over the main window, the main
    // window itself.
    const auto press = [&](QWidget* active, QKeyCombination keys) {
        // The target window is raised and must be active before the key, since shortcuts go
        // through the active window.
        active->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(active));
        // The key goes to the focused control if there is one, else to the window itself, as a
        // real key press would.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : active;
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
    };

    // Opens the separate Settings window; the first round of presses is made there.
    application.showSettings();
    QWidget* settings = application.settingsWindow();
    ASSERT_NE(settings, nullptr);
    // Each shortcut raises its own counter by exactly one. This shows that the key reached the
    // application from a window other than the main one.
    press(settings, Qt::ControlModifier | Qt::Key_Q);
    EXPECT_EQ(quits.count(), 1);
    press(settings, Qt::ControlModifier | Qt::Key_Comma);
    EXPECT_EQ(settingsAsked, 1);
    press(settings, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_U);
    EXPECT_EQ(updates->count, 1);

    // Triggering the About action opens a sheet over the main window. The sidebar exposes it
    // through aboutSheet while it is open.
    window->aboutAction()->trigger();
    QDialog* about = window->mainView()->sidebar()->aboutSheet();
    ASSERT_NE(about, nullptr);
    // Waits until the sheet is on screen, so the activation inside `press` can succeed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    press(about, Qt::ControlModifier | Qt::Key_Q);
    EXPECT_EQ(quits.count(), 2);
    press(about, Qt::ControlModifier | Qt::Key_Comma);
    EXPECT_EQ(settingsAsked, 2);
    press(about, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_U);
    EXPECT_EQ(updates->count, 2);
    // Rejecting closes the sheet. The wait below lasts until the sidebar no longer reports it, so
    // the next presses cannot go to a closing sheet.
    about->reject();
    ASSERT_TRUE(
        quillar::test::processEventsUntil([&] { return window->mainView()->sidebar()->aboutSheet() == nullptr; }));

    // The main window: once per press, though its menu carries the same keys.
    press(window, Qt::ControlModifier | Qt::Key_Q);
    // Exactly three. If both the menu's copy of the shortcut and the window's own copy fired for
    // one press, the count would already read 4 here.
    EXPECT_EQ(quits.count(), 3);
    press(window, Qt::ControlModifier | Qt::Key_Comma);
    EXPECT_EQ(settingsAsked, 3);
    press(window, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_U);
    EXPECT_EQ(updates->count, 3);
}

TEST_F(Keyboard, ReturnAndEnterPressEveryFocusedButtonAsSpaceDoesAndNotTheSheetsDefault)
{
    // Each entry names a button kind and a factory that builds it inside a given parent.
    const struct {
        const char* name;
        std::function<QAbstractButton*(QWidget*)> make;
    } buttons[] = {
        {"tinted",
         [](QWidget* p) {
             // A bordered, regular-sized tinted button. A default QColor is passed as its tint.
             return new TintedButton(u"Cancel"_s, TintedButton::Kind::Bordered, TintedButton::ControlSize::Regular,
                                     QColor(), p);
         }},
        {"text (All, View All)",
         [](QWidget* p) { return new TextButton(u"All"_s, Theme::font(11), Theme::accent(), p); }},
        {"symbol (a tick box)",
         [](QWidget* p) { return new SymbolButton(u"square"_s, 16, Theme::tertiaryText(), QString(), p); }},
        {"switch", [](QWidget* p) { return new Switch(p); }},
        {"logotype", [](QWidget* p) { return new QuillarLogotype(17, true, Qt::red, Qt::darkRed, p); }},
        {"segment (History's filter)",
         [](QWidget* p) {
             auto* segment = new PressablePushButton(u"Failed"_s, p);
             segment->setCheckable(true);
             segment->setAutoDefault(false); // as on the History screen, outside any dialog
             return segment;
         }},
        {"item row",
         [](QWidget* p) {
             // An item row is pressed like a button too; the factory returns it as a
             // QAbstractButton.
             return new ItemRow(CleanupItem{u"/a"_s, u"First"_s, {}, u"/a"_s, 2048, 1, {}, false}, true, true, p);
         }},
    };
    // Every entry gets a fresh QDialog on the stack. It is destroyed with all its children at the
    // end of the iteration, so no focus or default button carries over.
    for (const auto& entry : buttons) {
        SCOPED_TRACE(entry.name);
        // A sheet whose default button would take a Return that the focused button let through.
        QDialog sheet;
        // The layout is parented to the sheet, so its widgets become the sheet's children and are
        // destroyed with it.
        auto* column = new QVBoxLayout(&sheet);
        QAbstractButton* button = entry.make(&sheet);
        column->addWidget(button);
        auto* fallback = new QPushButton(u"Default"_s, &sheet);
        // QDialog presses its default button on Return or Enter when the focused widget leaves the
        // key unhandled. That is the leak this test watches for.
        fallback->setDefault(true);
        column->addWidget(fallback);
        QSignalSpy presses(button, &QAbstractButton::clicked);
        QSignalSpy defaults(fallback, &QAbstractButton::clicked);
        // At 300×200 both buttons fit, and the sheet must be the active window for key events to
        // behave as they would for a user.
        ASSERT_NO_FATAL_FAILURE(showActive(sheet, QSize(300, 200)));
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());

        // Space is the baseline press every QAbstractButton already supports.
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        // A keypad Enter carries KeypadModifier, as the real key does, so that variant is covered
        // as well.
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        // Three clicks: one each from Space, Return and Enter.
        EXPECT_EQ(presses.count(), 3);
        // A held Return presses once; Ctrl+Return is no press.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, u"\r"_s, true);
        // sendEvent delivers only this press, with no release. An autorepeat press must not add a
        // click.
        QApplication::sendEvent(button, &repeat);
        QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
        // Still 3: neither the repeated Return nor Ctrl+Return counted as a press.
        EXPECT_EQ(presses.count(), 3);
        // Zero proves that no Return or Enter ever fell through to the dialog's default button.
        EXPECT_EQ(defaults.count(), 0);
    }
}

// Rows and cards made after the page was built still come in its reading order: the dashboard's
// recommendations that arrive with a scan, and a list of cards whose order changes.
TEST_F(Keyboard, ControlsMadeAfterThePageTakeTheirPlaceInItsTabOrder)
{
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // The object name equals the text, so the Tab order can be read back as names.
    const auto button = [&](const QString& name, QWidget* parent) {
        auto* made = new QPushButton(name, parent);
        made->setObjectName(name);
        return made;
    };
    column->addWidget(button(u"before"_s, &page));
    // Empty arguments leave the recommendations card without rows until setRecommendations is
    // called after the page shows.
    auto* recommendations = new RecommendedActionsCard({}, {}, &page);
    column->addWidget(recommendations);
    auto* cards = new QWidget(&page);
    auto* cardColumn = new QVBoxLayout(cards);
    column->addWidget(cards);
    // A card holds its controls, as a task card does.
    const auto card = [&](const QString& name) {
        auto* made = new QWidget(cards);
        (new QVBoxLayout(made))->addWidget(button(name, made));
        return made;
    };
    // Made before the page shows, unlike the recommendation rows and the first card, which are
    // made afterwards.
    QWidget* second = card(u"second card"_s);
    cardColumn->addWidget(second);
    column->addWidget(button(u"after"_s, &page));
    ASSERT_NO_FATAL_FAILURE(showActive(page, QSize(500, 700)));

    // The id doubles as the row's text. The other fields are the same for every row.
    const auto rec = [](const QString& id) {
        return Recommendation{id, u"storage.trash"_s, id, u"Reason"_s, u"1 GB"_s, u"trash"_s, 1};
    };
    // Rows created now, after the page was built and shown, must still fall between "before" and
    // the cards.
    recommendations->setRecommendations({rec(u"first"_s), rec(u"next"_s)});
    ASSERT_EQ(recommendations->rows().size(), 2);
    // Named after they exist, so the recorded Tab order shows them by id.
    recommendations->rows()[0]->setObjectName(u"first"_s);
    recommendations->rows()[1]->setObjectName(u"next"_s);
    // A card made now that stands first in the list.
    QWidget* first = card(u"first card"_s);
    // Inserted at index 0 of the layout but created last. Qt's default tab chain follows creation
    // order, so the layout position alone would not place it first.
    cardColumn->insertWidget(0, first);
    // FocusChain::restore is given the cards in their layout order, first card before second.
    FocusChain::restore({first, second});
    // One turn of the event loop, so that anything queued by the insertion and the restore has run
    // before the Tab presses.
    QCoreApplication::processEvents();

    page.findChild<QWidget*>(u"before"_s)->setFocus(Qt::TabFocusReason);
    QStringList order;
    // Six Tabs from "before" visit every stop once and wrap round. The sixth lands back on
    // "before", which closes the cycle.
    for (int press = 0; press < 6; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    // Expected: the two recommendation rows, then the cards in layout order, then "after", then
    // round to "before".
    EXPECT_EQ(order.join(u", "_s).toStdString(), "first, next, first card, second card, after, before");
}

TEST_F(Keyboard, NeverTouchRemoveButtonsComeBeforeTheFieldAndPassTheFocusOnAfterARemoval)
{
    auto viewModel = fixture.loadedViewModel();
    // The settings object belongs to the view model; changes to it reach the card while it is
    // shown.
    AppSettings* settings = viewModel->settings();
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // Created without a parent; adding it to the layout reparents it to the page.
    auto* above =
        new TintedButton(u"Above"_s, TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor());
    above->setObjectName(u"above"_s);
    column->addWidget(above);
    // The card takes the view model and a home folder path.
    column->addWidget(new NeverTouchCard(viewModel.get(), u"/home/user"_s));
    ASSERT_NO_FATAL_FAILURE(showActive(page, QSize(600, 500)));
    // The rules change while the page is open.
    settings->setExcludedPaths({u"/a"_s, u"~/b"_s, u"/c"_s});
    QCoreApplication::processEvents();

    const auto focused = [] {
        QWidget* widget = QApplication::focusWidget();
        if (!widget)
            return u"<none>"_s;
        const QString name = quillar::test::focusedName(widget);
        return name.isEmpty() ? widget->objectName() : name;
    };
    above->setFocus(Qt::TabFocusReason);
    QStringList order;
    // Six Tabs from "Above": the three Remove buttons, then the field, Add and Choose.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(focused());
    }
    // The Remove buttons come before the field in the Tab order, one for each rule in the rules'
    // order.
    EXPECT_EQ(order, (QStringList{u"Remove /a"_s, u"Remove ~/b"_s, u"Remove /c"_s, u"Folder to never touch"_s,
                                  u"Add the folder to never touch"_s, u"Choose folders to never touch"_s}));

    // Space on "~/b": the focus, with its ring, goes to the button of the entry below.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(focused(), u"Remove ~/b"_s);
    // Space removes ~/b. The focus must move to the next entry's button rather than be lost with
    // the deleted one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(settings->excludedPaths(), (QStringList{u"/a"_s, u"/c"_s}));
    EXPECT_EQ(focused(), u"Remove /c"_s);
    // The ring follows because the removal was done with a key.
    EXPECT_TRUE(FocusRing::isShown(QApplication::focusWidget()));
    // The last entry: on to "Choose…" below the list.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(settings->excludedPaths(), QStringList{u"/a"_s});
    EXPECT_EQ(focused(), u"Choose folders to never touch"_s);
    // The last one left: "Choose…" too; the Tab order still runs from above the card into it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(focused(), u"Remove /a"_s);
    // Removing the only entry leaves the list empty; the focus goes on to Choose, as it did for
    // the last entry.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(settings->excludedPaths().isEmpty());
    EXPECT_EQ(focused(), u"Choose folders to never touch"_s);
}

TEST_F(Keyboard, EscapeAndCtrlWCloseTheSettingsWindowButNotTheMainWindow)
{
    // An update-commands object that does nothing, since these keys must not start checks.
    auto updates = std::make_shared<NoUpdateCommands>();
    QuillarApplication application(fixture.services(), updates);
    ASSERT_TRUE(application.launch(u"keyboard-close-test-%1"_s.arg(QCoreApplication::applicationPid())));
    MainWindow* window = application.mainWindow();
    // The ASSERTs here return only from the lambda; each call is wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    const auto press = [](QWidget* active, QKeyCombination keys) {
        active->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(active));
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : active;
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
    };
    // Each closing key gets its own round, and showSettings reopens the window at the start of
    // every round.
    for (QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), Qt::ControlModifier | Qt::Key_W}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        application.showSettings();
        QWidget* settings = application.settingsWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_NO_FATAL_FAILURE(press(settings, keys));
        // Hidden, not destroyed: the pointer is still read afterwards.
        EXPECT_FALSE(settings->isVisible());
    }
    // A control that uses Escape takes it first: it closes a picker's open list, not the window.
    application.showSettings();
    QWidget* settings = application.settingsWindow();
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    // Any combo box in Settings will do; the test needs one control that uses Escape itself.
    const auto pickers = settings->findChildren<QComboBox*>();
    ASSERT_FALSE(pickers.isEmpty());
    QComboBox* picker = pickers.first();
    picker->setFocus(Qt::TabFocusReason);
    // Alt+Down opens a QComboBox's popup list from the keyboard.
    QTest::keyClick(picker, Qt::Key_Down, Qt::AltModifier);
    // The popup shows asynchronously, so the test polls until its view is visible.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return picker->view()->isVisible(); }));
    // While the popup is open the key goes to whatever holds the focus, which is inside the popup.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return !picker->view()->isVisible(); }));
    EXPECT_TRUE(settings->isVisible());
    // Closing the popup gives the focus back to the picker, and the window stays open.
    EXPECT_EQ(QApplication::focusWidget(), picker);
    // Then Escape, left to the window, closes it.
    ASSERT_NO_FATAL_FAILURE(press(settings, QKeyCombination(Qt::Key_Escape)));
    EXPECT_FALSE(settings->isVisible());

    // The main window stays: Ctrl+W closes only a secondary window, Escape none.
    ASSERT_NO_FATAL_FAILURE(press(window, Qt::ControlModifier | Qt::Key_W));
    ASSERT_NO_FATAL_FAILURE(press(window, QKeyCombination(Qt::Key_Escape)));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(Keyboard, AtLaunchTheFocusIsOnSearchWithAboutStillTheStopBeforeIt)
{
    // A fresh application with no update behaviour, launched as it would be for a user.
    QuillarApplication application(fixture.services(), std::make_shared<NoUpdateCommands>());
    ASSERT_TRUE(application.launch(u"keyboard-launch-test-%1"_s.arg(QCoreApplication::applicationPid())));
    MainWindow* window = application.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    SidebarView* sidebar = window->mainView()->sidebar();
    // The launch focus can be set a few event loop turns after activation, so the test polls
    // rather than checking once.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] {
        return QApplication::focusWidget() == sidebar->searchField();
    })) << "the focus is on "
        << quillar::test::accessibleName(QApplication::focusWidget()).toStdString();
    // One Backtab from search must reach the logotype, proving it is the stop just before search.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), sidebar->logotype());
    // Tab returns to search, so the two are adjacent in both directions.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), sidebar->searchField());
}

// Settings already open, brought to the front again from another control: closing it gives the focus
// to that control, not to the one it was first opened from.
TEST_F(Keyboard, SettingsBroughtToTheFrontAgainGivesTheFocusBackToTheControlItWasBroughtFrom)
{
    QuillarApplication application(fixture.services(), std::make_shared<NoUpdateCommands>());
    ASSERT_TRUE(application.launch(u"keyboard-reopen-test-%1"_s.arg(QCoreApplication::applicationPid())));
    MainWindow* window = application.mainWindow();
    // Activates the main window, focuses `control` and presses Ctrl+Comma from it. Settings must
    // then be the active window. The ASSERTs return only from the lambda, so callers wrap it.
    const auto settingsFrom = [&](QWidget* control) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
        QTest::keyClick(control, Qt::Key_Comma, Qt::ControlModifier);
        ASSERT_NE(application.settingsWindow(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(application.settingsWindow()));
    };
    QWidget* first = window->mainView()->sidebar()->searchField();
    QWidget* second = window->mainView()->sidebar()->list();
    // The first call opens Settings from the search field.
    ASSERT_NO_FATAL_FAILURE(settingsFrom(first));
    // The second call brings the already open Settings window back to the front, this time from
    // the sidebar list.
    ASSERT_NO_FATAL_FAILURE(settingsFrom(second));
    QWidget* settings = application.settingsWindow();
    // Escape goes to the window's focused control, or to the window when nothing in it has the
    // focus.
    QTest::keyClick(settings->focusWidget() ? settings->focusWidget() : settings, Qt::Key_Escape);
    ASSERT_FALSE(settings->isVisible());
    // The focus must return to the list, the control of the second request, not to the search
    // field.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return QApplication::focusWidget() == second; }))
        << "the focus is on " << quillar::test::accessibleName(QApplication::focusWidget()).toStdString();
}

TEST_F(Keyboard, AControlTheLayoutMovesStaysInViewForTheKeyboardButNotAfterScrollingOrAClick)
{
    auto updates = std::make_shared<NoUpdateCommands>();
    QuillarApplication application(fixture.services(), updates);
    ASSERT_TRUE(application.launch(u"keyboard-layout-test-%1"_s.arg(QCoreApplication::applicationPid())));
    application.showSettings();
    QWidget* settings = application.settingsWindow();
    // At its minimum size the settings page is taller than the window, so it scrolls.
    settings->resize(settings->minimumSize());
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    // Enough turns of the event loop for the layouts, which settle a level a turn.
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    // Falls back to the settings window when nothing has the focus, so key clicks always have a
    // target.
    const auto focused = [settings] { return QApplication::focusWidget() ? QApplication::focusWidget() : settings; };

    // Tab to the field, type a folder, Tab to "Add" and press it: the new row above pushes it down.
    for (int i = 0; i < 60 && quillar::test::accessibleName(focused()) != u"Folder to never touch"_s; ++i)
        QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(quillar::test::accessibleName(focused()), u"Folder to never touch"_s);
    // keyClicks types the text one key at a time into the field.
    QTest::keyClicks(focused(), u"~/Pictures"_s);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QWidget* add = focused();
    ASSERT_EQ(quillar::test::accessibleName(add), u"Add the folder to never touch"_s);
    // Return on Add adds ~/Pictures as a rule; the check below confirms that exactly one rule
    // exists.
    QTest::keyClick(add, Qt::Key_Return);
    ASSERT_EQ(application.viewModel()->settings()->excludedPaths().size(), 1);
    settle();
    // An empty answer from whatHides is what these tests take as nothing hiding the control, so
    // Add is still in view after its new row pushed it down.
    EXPECT_EQ(quillar::test::whatHides(add), QString());
    EXPECT_EQ(focused(), add);

    // After a click the layout moves it without scrolling; after the user scrolls the page, too.
    QScrollBar* bar = nullptr;
    // Climbs the parents from Add to the nearest QScrollArea and takes that area's vertical scroll
    // bar.
    for (QWidget* above = add->parentWidget(); above && !bar; above = above->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(above))
            bar = area->verticalScrollBar();
    }
    ASSERT_NE(bar, nullptr);
    // Replaces the rules, lets the layouts settle and asserts that Add really moved relative to
    // the window. Without that move the scroll checks after it would prove nothing.
    const auto addRules = [&](const QStringList& paths) {
        const QPoint before = add->mapTo(settings, QPoint(0, 0));
        application.viewModel()->settings()->setExcludedPaths(paths);
        settle();
        ASSERT_NE(add->mapTo(settings, QPoint(0, 0)), before);
    };
    // The last input is marked as a pointer click, so the layout change must not scroll Add back
    // into view.
    FocusRing::noteInput(FocusRing::Input::Pointer);
    int shown = bar->value();
    ASSERT_NO_FATAL_FAILURE(addRules({u"~/Pictures"_s, u"/a"_s, u"/b"_s}));
    // The scroll position is unchanged, and Add is now hidden, which shows that the window did not
    // follow it.
    EXPECT_EQ(bar->value(), shown);
    EXPECT_FALSE(quillar::test::whatHides(add).isEmpty());

    // The last input is the keyboard again, but the user then scrolls the page to the top.
    FocusRing::noteInput(FocusRing::Input::Keyboard);
    bar->setValue(0);
    settle();
    EXPECT_EQ(bar->value(), 0);
    ASSERT_NO_FATAL_FAILURE(addRules({u"~/Pictures"_s, u"/a"_s, u"/b"_s, u"/c"_s}));
    // Still at the top: a user's scroll wins over keeping the keyboard's control in view.
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(focused(), add);
}

TEST_F(Keyboard, AboutsTextScrollsWithTheArrowAndPageKeysWhileItsButtonKeepsTheFocus)
{
    AboutView::Services services;
    // No tasks, a fake bundle with no values and a fake workspace: About needs nothing more to
    // show its text.
    services.tasks = {};
    services.bundle = std::make_shared<FakeBundle>(std::nullopt, QVariantMap{});
    services.workspace = std::make_shared<test::FakeWorkspace>();
    AboutView about(services);
    // Shown at its own current size, so its text area keeps the size it was built with.
    ASSERT_NO_FATAL_FAILURE(showActive(about, about.size()));
    auto* close = about.findChild<QAbstractButton*>(u"close"_s);
    // The scroll area is found by its object name; its bar is the one the keys must move.
    QScrollBar* bar = about.findChild<QScrollArea*>(u"aboutScroll"_s)->verticalScrollBar();
    ASSERT_NE(close, nullptr);
    // The maximum must exceed one single step, so both Down and PageDown move to values that can
    // be told apart.
    ASSERT_GT(bar->maximum(), bar->singleStep()); // there is text below the fold
    // The focus stays on the close button throughout; the keys still scroll the text.
    close->setFocus(Qt::TabFocusReason);

    // The expected values are computed from the bar as each step runs. With a maximum of 500 and a
    // page step of 300: Down gives one single step, Up 0, PageDown 300, End 500, PageUp 200 and
    // Home 0.
    const struct {
        Qt::Key key;
        std::function<int()> lands;
    } steps[] = {
        {Qt::Key_Down, [&] { return bar->singleStep(); }},
        {Qt::Key_Up, [] { return 0; }},
        {Qt::Key_PageDown, [&] { return std::min(bar->pageStep(), bar->maximum()); }},
        {Qt::Key_End, [&] { return bar->maximum(); }},
        {Qt::Key_PageUp, [&] { return std::max(bar->maximum() - bar->pageStep(), 0); }},
        {Qt::Key_Home, [] { return 0; }},
    };
    for (const auto& step : steps) {
        // Every key goes to the focused button, never to the scroll area directly.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(bar->value(), step.lands()) << QKeySequence(step.key).toString().toStdString();
        // Scrolling must not move the focus off the close button.
        EXPECT_EQ(QApplication::focusWidget(), close);
    }
}

TEST_F(Keyboard, AScreenOpenedFromACardTakesTheFocusOnItsFirstControl)
{
    auto viewModel = fixture.loadedViewModel();
    NoUpdateCommands noUpdates;
    // A bare main window over the view model. The update commands object lives on the stack and
    // outlives the window.
    MainWindow window(viewModel.get(), &noUpdates);
    ASSERT_NO_FATAL_FAILURE(showActive(window, MainWindow::kDefaultSize));
    // The dashboard is selected so that its cards are on screen.
    viewModel->setSelectedDestination(SidebarDestination::dashboard());
    auto* dashboard = qobject_cast<DashboardView*>(window.mainView()->dashboard());
    ASSERT_NE(dashboard, nullptr);
    CategoryCard* tweaks = nullptr;
    // Finds the Tweaks card by its category rather than its position.
    for (CategoryCard* card : dashboard->categoryCards()) {
        if (card->category() == TaskCategory::Tweaks)
            tweaks = card;
    }
    ASSERT_NE(tweaks, nullptr);
    tweaks->setFocus(Qt::TabFocusReason);
    // Return on the focused card opens the Tweaks screen.
    QTest::keyClick(tweaks, Qt::Key_Return);

    // The screen's first control is the switch of its only card, once the card has read it.
    auto* screen = qobject_cast<CategoryDetailView*>(window.mainView()->currentScreen());
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->cards().size(), 1);
    // The switch is found by its object name inside the screen's only card.
    QWidget* first = screen->cards().first()->findChild<QWidget*>(u"switch"_s);
    ASSERT_NE(first, nullptr);
    // The switch shows only after its card has read its state, so the focus may arrive some turns
    // later.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return first->hasFocus(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    // Opened by a key, so the ring shows on the first control.
    EXPECT_TRUE(FocusRing::isShown(first));
}

TEST_F(Keyboard, ClosingASheetOrAnAlertAnyWayGivesTheFocusBackToTheControlThatOpenedIt)
{
    // Both Storage cleanups delete for good, so the screen offers to clean them together.
    AppViewModel::Services services = fixture.services();
    // Every Storage task is set to permanent deletion before the view model loads, so the Storage
    // screen offers the clean-together button used in two cases below.
    for (MaintenanceTask& task : services.allTasks) {
        if (task.category == TaskCategory::Storage)
            task.deletion = DeletionMode::Permanent;
    }
    auto viewModel = fixture.loadedViewModel(std::move(services));
    NoUpdateCommands noUpdates;
    MainWindow window(viewModel.get(), &noUpdates); // its focus tracker serves every window
    // Shown at its default size, so every opener in the cases below is on screen.
    ASSERT_NO_FATAL_FAILURE(showActive(window, MainWindow::kDefaultSize));

    // The updates card in a window of its own, over a check that answers with an alert.
    UpdateCoordinator::Environment environment;
    // Checks through this client find nothing, so Check Now ends with an up-to-date alert.
    environment.client = std::make_shared<UpToDate>();
    environment.defaults = fixture.defaults;
    environment.presenter = std::make_shared<WindowUpdatePresenter>();
    environment.workspace = fixture.workspace;
    // The clock reads the fixture's fixed time, so any due-time logic gives the same answer on
    // each run.
    environment.now = [this] { return fixture.now; };
    environment.installed = [] { return InstalledVersion{u"1.4.2"_s, 57}; };
    environment.updateHost = u"updates.example"_s;
    // The coordinator takes the environment by move and drives the updates card below.
    UpdateCoordinator coordinator(std::move(environment));
    // A separate top-level window holding only the updates card; it stays hidden until the last
    // case shows it.
    QWidget updatesWindow;
    auto* updatesLayout = new QVBoxLayout(&updatesWindow);
    updatesLayout->addWidget(
        new UpdatesCard(&coordinator, std::make_shared<FakeBundle>(std::nullopt, QVariantMap{}),
                        [this] { return fixture.now; }, &updatesWindow));

    // A control of the main window, on the screen of `destination`.
    const auto inMain = [&](SidebarDestination destination, std::function<QWidget*()> find) {
        return [&window, &viewModel, destination, find]() -> QWidget* {
            window.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
            viewModel->setSelectedDestination(destination);
            return find();
        };
    };
    // A card's control, once it shows (a switch's details button waits for the switch's reading).
    const auto onCard = [&](const char* taskId, const char* control) {
        return [&window, taskId, control]() -> QWidget* {
            QWidget* found = nullptr;
            (void)quillar::test::processEventsUntil([&] {
                const auto* screen = qobject_cast<CategoryDetailView*>(window.mainView()->currentScreen());
                // A screen that is not a category detail view gives an empty card list, so the
                // poll keeps waiting instead of dereferencing null.
                for (TaskCardView* card : screen ? screen->cards() : QList<TaskCardView*>()) {
                    if (card->task().id == QLatin1String(taskId))
                        found = card->findChild<QWidget*>(QLatin1String(control));
                }
                return found && found->isVisible();
            });
            return found;
        };
    };
    // Looks the control up by name on the current screen once, with no waiting.
    const auto onScreen = [&](const char* name) {
        return [&window, name]() -> QWidget* {
            return window.mainView()->currentScreen()->findChild<QWidget*>(QLatin1String(name));
        };
    };
    // A closer that sends `key` to the opened window's focused control, or to the window itself.
    const auto press = [](Qt::Key key) {
        return [key](QWidget& opened) {
            QTest::keyClick(opened.focusWidget() ? opened.focusWidget() : &opened, key);
        };
    };
    // Clicks the first of `names` that shows, once one does and can be pressed.
    const auto click = [](QStringList names) {
        return [names](QWidget& opened) {
            QAbstractButton* button = nullptr;
            (void)quillar::test::processEventsUntil([&] {
                for (const QString& name : names) {
                    // findChildren with a name matches object names, so a button is found however
                    // deep it sits in the opened window.
                    for (QAbstractButton* b : opened.findChildren<QAbstractButton*>(name)) {
                        if (b->isVisible() && b->isEnabled())
                            button = b;
                    }
                }
                return button != nullptr;
            });
            ASSERT_NE(button, nullptr) << names.join(u", "_s).toStdString();
            QTest::mouseClick(button, Qt::LeftButton);
        };
    };
    const SidebarDestination storage = SidebarDestination::forCategory(TaskCategory::Storage);
    const SidebarDestination tweaks = SidebarDestination::forCategory(TaskCategory::Tweaks);
    // Each case names an opener, the key that opens it, a way to close it, and whether that
    // closing was by key. Only closing by key leaves the ring on the opener.
    const struct {
        const char* name;
        std::function<QWidget*()> opener;
        Qt::Key key; // pressed on the opener
        std::function<void(QWidget& opened)> close;
        bool closedByKey;
    } cases[] = {
        // The first of two cards: while it analyses, its Review gives way to a spinner.
        {"run sheet, Escape", inMain(storage, onCard("storage.userCaches", "open")), Qt::Key_Return,
         press(Qt::Key_Escape), true},
        {"run sheet, its footer", inMain(storage, onCard("storage.userCaches", "open")), Qt::Key_Space,
         click({u"closeSheet"_s, u"done"_s}), false},
        {"run sheet, ×", inMain(storage, onCard("storage.userCaches", "open")), Qt::Key_Return, click({u"close"_s}),
         false},
        {"run-all sheet, Escape", inMain(storage, onScreen("cleanSafeItems")), Qt::Key_Return, press(Qt::Key_Escape),
         true},
        {"run-all sheet, Cancel", inMain(storage, onScreen("cleanSafeItems")), Qt::Key_Space, click({u"cancel"_s}),
         false},
        {"switch's details, ×", inMain(tweaks, onCard("tweak.finder.hidden", "details")), Qt::Key_Space,
         click({u"close"_s}), false},
        {"About, Escape", inMain(SidebarDestination::dashboard(), [&] { return window.mainView()->sidebar()->logotype(); }),
         Qt::Key_Space, press(Qt::Key_Escape), true},
        {"About, Close", inMain(SidebarDestination::dashboard(), [&] { return window.mainView()->sidebar()->logotype(); }),
         Qt::Key_Space, click({u"close"_s}), false},
        // The button goes disabled while it checks, and is enabled again only after the alert.
        {"alert of Check Now, Return",
         [&]() -> QWidget* {
             updatesWindow.show();
             updatesWindow.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&updatesWindow));
             return updatesWindow.findChild<QWidget*>(u"checkNow"_s);
         },
         Qt::Key_Space, press(Qt::Key_Return), true},
    };
    // Every case opens from a freshly focused opener, so one case's focus cannot satisfy the next
    // one's checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* opener = c.opener();
        ASSERT_NE(opener, nullptr);
        ASSERT_TRUE(opener->isVisible());
        // Tab as the focus reason, as if the user had tabbed to the opener.
        opener->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(opener->hasFocus());
        QTest::keyClick(opener, c.key);
        // A QPointer becomes null if the opened window is deleted on closing. The wait below
        // treats that the same as hidden.
        const QPointer<QWidget> opened = windowOpenedOver(opener->window());
        ASSERT_NE(opened, nullptr);

        // Opened by a key, it shows its ring at once, on its first control once it has one, never on
        // its ×.
        const bool settled = quillar::test::processEventsUntil([&] {
            QWidget* focused = QApplication::focusWidget();
            return focused && focused != opened && opened->isAncestorOf(focused);
        });
        QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(settled) << (focused ? focused->metaObject()->className() : "nothing") << " has the focus";
        if (settled) {
            // The ×, a close symbol, must never be the first control to take the focus.
            EXPECT_FALSE(isCloseSymbol(focused));
            EXPECT_TRUE(FocusRing::isShown(focused)) << focused->metaObject()->className();
        }

        // Closes the window by key or by mouse, as the case says.
        c.close(*opened);
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !opened || !opened->isVisible(); }));
        // The focus must come back to the control that opened the window.
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return opener->hasFocus(); }))
            << "the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
        // A key close leaves the ring showing on the opener. A mouse close leaves it off.
        EXPECT_EQ(FocusRing::isShown(opener), c.closedByKey);
        // The opener must also be in view again, not scrolled away.
        EXPECT_EQ(quillar::test::whatHides(opener), QString());
    }
}

TEST_F(Keyboard, TheRingFollowsTheLastInputAKeyShowsItAndAClickDoesNot)
{
    auto viewModel = fixture.loadedViewModel();
    // History is selected so that its row can be both clicked and focused.
    viewModel->setSelectedDestination(SidebarDestination::history());
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* sidebar = new SidebarView(viewModel.get(), &window);
    auto* behaviour = new BehaviourCard(viewModel.get(), &window);
    auto* button = new TintedButton(u"Go"_s, TintedButton::Kind::Prominent, TintedButton::ControlSize::Regular,
                                    Theme::accent(), &window);
    column->addWidget(sidebar, 1);
    column->addWidget(behaviour);
    column->addWidget(button);
    ASSERT_NO_FATAL_FAILURE(showActive(window, QSize(700, 1000)));
    QComboBox* picker = behaviour->findChild<QComboBox*>();
    ASSERT_NE(picker, nullptr);
    QListWidget* list = sidebar->list();

    // For each control: where its ring is drawn, where to click it, and what to undo after a
    // click.
    const struct {
        const char* name;
        QWidget* control;
        QWidget* drawn; // where the control draws its ring
        QPoint clickAt;
        std::function<void()> afterClick; // what the click leaves open
    } cases[] = {
        {"sidebar row", list, list->viewport(), list->visualItemRect(sidebar->itemFor(SidebarDestination::history())).center(),
         [] {}},
        {"picker", picker, picker, picker->rect().center(),
         [&] {
             // The picker's list closes; the window has the keyboard again.
             picker->hidePopup();
             window.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
         }},
        {"button", button, button, button->rect().center(), [] {}},
    };
    // Each control is measured against its own unfocused baseline.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts ring-coloured pixels in a grab of the drawing widget after pending paints have
        // run.
        const auto ring = [&] {
            QCoreApplication::processEvents();
            return ringPixels(c.drawn->grab().toImage());
        };
        // Without the focus, the ring-coloured pixels the control has of its own.
        (c.control == button ? static_cast<QWidget*>(picker) : button)->setFocus(Qt::OtherFocusReason);
        // Pixels of ring colour that the control draws anyway, such as an accent fill, and that
        // are no ring.
        const int unfocused = ring();

        c.control->setFocus(Qt::OtherFocusReason);
        // Clicks on the list go to its viewport, since an item view takes mouse input there.
        QTest::mouseClick(c.control == list ? list->viewport() : c.control, Qt::LeftButton, {}, c.clickAt);
        c.afterClick();
        ASSERT_TRUE(c.control->hasFocus());
        // Focused by a click, the control must look exactly as it did unfocused.
        EXPECT_EQ(ring(), unfocused) << "a ring after a click";

        // Escape is a key the control does not act on, but as keyboard input it brings the ring
        // back.
        QTest::keyClick(c.control, Qt::Key_Escape);
        // The ring must add at least as many pixels as the control's shorter side. A 200×30 button
        // needs 30 more, at least one edge's worth.
        EXPECT_GE(ring() - unfocused, std::min(c.drawn->width(), c.drawn->height())) << "no ring after a key";

        QTest::mouseClick(c.control == list ? list->viewport() : c.control, Qt::LeftButton, {}, c.clickAt);
        c.afterClick();
        // A click after the key must take the ring away again.
        EXPECT_EQ(ring(), unfocused) << "the ring stays after a click";
    }
}

} // namespace

// ---- The focus in the assembled window while the dashboard's recommendations change under it -------

namespace {

// Builds a recommendation whose text combines impact and id. For id "rec.trash", task
// "storage.trash" and impact "1 GB" the text is "Clear 1 GB of rec.trash".
Recommendation recommendation(const QString& id, const QString& taskId, const QString& impact)
{
    return Recommendation{id, taskId, u"Clear "_s + impact + u" of "_s + id, u"Reason"_s, impact, u"trash"_s, 1};
}

// Describes a widget as its class, object name and quoted accessible name, falling back to a
// button's text. For example, a QPushButton named "run" with text "Run" and no accessible name
// gives QPushButton run "Run". Null gives "nothing".
QString describe(const QWidget* widget)
{
    if (!widget)
        return u"nothing"_s;
    QString name = widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); name.isEmpty() && button)
        name = button->text();
    return QString::fromUtf8(widget->metaObject()->className()) + u" "_s + widget->objectName() + u" \""_s + name +
           u"\""_s;
}

// Every widget the focus comes to, in order (none: the focus went to nothing), and the controls that got
// a focus event.
struct FocusRecord : QObject {
    // `where` is read on every change, not at construction, so a test can set it after making the
    // record.
    FocusRecord()
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // Every new focus widget is recorded, including null when the focus went to nothing.
            moves.append(now);
            // A focus on nothing becomes a stop only when `where` gives it a name. Without
            // `where`, every non-null focus is a stop with an empty place.
            if (const QString at = where ? where(now) : QString(); now || !at.isEmpty())
                stops.append({describe(now), at});
        });
        // The filter is on the whole application, so FocusIn events reach it from every window,
        // alerts and sheets included.
        qApp->installEventFilter(this);
    }
    // Removed on destruction, since the record lives on a test's stack while qApp outlives it.
    ~FocusRecord() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // FocusIn is recorded apart from focusChanged, because only a delivered focus event tells
        // the control it was focused.
        if (event->type() == QEvent::FocusIn && watched->isWidgetType())
            focusedIn.append(static_cast<QWidget*>(watched));
        // Returns false so each event still reaches its widget.
        return false;
    }
    // QPointers turn null if a widget is later deleted; describe then reports it as "nothing".
    QList<QPointer<QWidget>> moves;
    QList<QPointer<QWidget>> focusedIn;
    // Each control the focus stopped at, and where it was then (as `where` says); the focus going to
    // nothing, where `where` names a place for it.
    std::function<QString(const QWidget*)> where;
    QList<std::pair<QString, QString>> stops;
};

// Whether `widget` is in `window` or in a window opened over it (an alert of a sheet).
bool within(const QWidget* widget, const QWidget* window)
{
    // Walks up the parent chain, which covers an alert or sheet parented to the window. A null
    // widget or a null window gives false.
    for (; widget; widget = widget->parentWidget()) {
        if (widget == window)
            return true;
    }
    return false;
}

class DashboardFocus : public Keyboard {
protected:
    // The window over the fixture with `recommendations` arriving after it shows.
    void open(const QList<Recommendation>& recommendations, AppViewModel::Services services = {})
    {
        // Clears the fake monitor first, so the dashboard shows without rows until recommend's
        // scan.
        fixture.monitor->currentRecommendations.clear();
        // Default Services have no engine, which is how a caller asks for the fixture's own
        // services.
        viewModel = services.engine ? fixture.loadedViewModel(std::move(services)) : fixture.loadedViewModel();
        // Owned here; tests reset it at the end of each case, so the next open builds a new
        // window.
        window = std::make_unique<MainWindow>(viewModel.get(), &noUpdates);
        ASSERT_NO_FATAL_FAILURE(showActive(*window, MainWindow::kDefaultSize));
        dashboard = qobject_cast<DashboardView*>(window->mainView()->dashboard());
        ASSERT_NE(dashboard, nullptr);
        // No rows before the scan, so every row the test uses is made after the window shows.
        ASSERT_TRUE(dashboard->recommendationsCard()->rows().isEmpty());
        ASSERT_NO_FATAL_FAILURE(recommend(recommendations));
    }
    // The next scan finds `recommendations`.
    void recommend(const QList<Recommendation>& recommendations)
    {
        // What the fake monitor returns on the next scan.
        fixture.monitor->currentRecommendations = recommendations;
        // Starts the refresh coroutine and ignores its end; the wait below polls the visible rows
        // instead of awaiting it.
        QCoro::connect(viewModel->refreshSystemIntelligence(true), viewModel.get(), [] {});
        ASSERT_TRUE(quillar::test::processEventsUntil([&] {
            QList<Recommendation> shown;
            for (RecommendationRow* row : dashboard->recommendationsCard()->rows())
                shown.append(row->recommendation());
            // Done only when the rows show exactly these recommendations in this order and the
            // scan has stopped. An empty list therefore waits for all rows to go.
            return shown == recommendations && !viewModel->isScanning();
        }));
    }
    // The row showing recommendation `id`, or null if none does.
    RecommendationRow* row(const QString& id) const
    {
        for (RecommendationRow* row : dashboard->recommendationsCard()->rows()) {
            if (row->recommendation().id == id)
                return row;
        }
        return nullptr;
    }

    // The update-commands object the main window is given; it lives as long as the fixture.
    NoUpdateCommands noUpdates;
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<MainWindow> window;
    // Not owned: it belongs to the window, and open sets it again for each new window.
    DashboardView* dashboard = nullptr;
};

} // namespace

TEST_F(DashboardFocus, TabFollowsTheWindowSidebarFirstThenThePageWithTheRecommendationsAboveTheCards)
{
    ASSERT_NO_FATAL_FAILURE(open({recommendation(u"rec.caches"_s, u"storage.userCaches"_s, u"2.41 GB"_s),
                                  recommendation(u"rec.trash"_s, u"storage.trash"_s, u"1 GB"_s)}));
    // The logotype is the starting point and also the stop the Tab cycle must come back to.
    QWidget* first = window->mainView()->sidebar()->logotype();
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget*> order{first};
    // At most 300 Tabs; the loop stops as soon as the focus comes back to the logotype.
    for (int press = 0; press < 300; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            break;
        order.append(QApplication::focusWidget());
    }
    // If the loop ran out first, the Tab order never closed into a cycle.
    ASSERT_EQ(QApplication::focusWidget(), first) << "Tab never came round";

    // The sidebar, then the page and nothing else.
    const auto inPage = [&](const QWidget* w) { return dashboard->isAncestorOf(w); };
    // Index of the first stop inside the dashboard page.
    const qsizetype pageStart = std::find_if(order.begin(), order.end(), inPage) - order.begin();
    ASSERT_LT(pageStart, order.size());
    for (qsizetype i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(describe(order[i]).toStdString());
        // Every stop after pageStart is in the page and every one before it is in the sidebar, so
        // Tab visits the sidebar and then the page with no other part in between.
        EXPECT_EQ(inPage(order[i]), i >= pageStart);
        if (i < pageStart) {
            EXPECT_TRUE(window->mainView()->sidebar()->isAncestorOf(order[i]));
        }
    }
    // The recommendations where they are drawn, above the category cards, and the cards row by row.
    QList<QWidget*> expected;
    // Expected order: every recommendation row as the card lists it, then the category cards in
    // their listed order.
    for (RecommendationRow* r : dashboard->recommendationsCard()->rows())
        expected.append(r);
    for (CategoryCard* card : dashboard->categoryCards())
        expected.append(card);
    QList<QWidget*> seen;
    // Keeps only the rows and cards from the full Tab order, in the order Tab reached them.
    for (QWidget* w : order) {
        if (expected.contains(w))
            seen.append(w);
    }
    QStringList seenNames, expectedNames;
    for (QWidget* w : seen)
        seenNames.append(describe(w));
    for (QWidget* w : expected)
        expectedNames.append(describe(w));
    // Compared as joined descriptions, so a failure prints both orders in full.
    EXPECT_EQ(seenNames.join(u"\n"_s).toStdString(), expectedNames.join(u"\n"_s).toStdString());
}

TEST_F(DashboardFocus, AFocusedRecommendationRebuiltUnderItHandsTheFocusToItsNewRowElseToTheNextStopOfThePage)
{
    // Two recommendations. Only the trash one changes or vanishes in the rebuild.
    const Recommendation caches = recommendation(u"rec.caches"_s, u"storage.userCaches"_s, u"2.41 GB"_s);
    const Recommendation trash = recommendation(u"rec.trash"_s, u"storage.trash"_s, u"1 GB"_s);
    // "a new figure" rebuilds trash with another amount and expects its new row to get the focus.
    // "gone" drops it and expects the first category card, the page's next stop.
    const struct {
        const char* name;
        QList<Recommendation> next;
        std::function<QWidget*()> lands; // where the focus lands
    } cases[] = {
        {"a new figure",
         {caches, recommendation(u"rec.trash"_s, u"storage.trash"_s, u"3 GB"_s)},
         [&] { return row(u"rec.trash"_s); }},
        {"gone", {caches}, [&] { return dashboard->categoryCards().first(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case, opened with both rows showing.
        ASSERT_NO_FATAL_FAILURE(open({caches, trash}));
        RecommendationRow* kept = row(u"rec.caches"_s);
        // A QPointer becomes null if the rebuild deletes this row.
        const QPointer<RecommendationRow> old = row(u"rec.trash"_s);
        // At the keyboard: Tab from the row above.
        kept->setFocus(Qt::TabFocusReason);
        // Tab from the caches row puts the focus on the trash row, as a keyboard user would reach
        // it.
        QTest::keyClick(kept, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), old.data());

        // Made after the focus setup, so it records only what the rebuild does.
        FocusRecord record;
        ASSERT_NO_FATAL_FAILURE(recommend(c.next));
        // Looked up after the rebuild, since the new trash row only exists now.
        QWidget* lands = c.lands();
        ASSERT_NE(lands, nullptr);
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return QApplication::focusWidget() == lands; }))
            << "the focus is on " << describe(QApplication::focusWidget()).toStdString();
        // The control must receive a FocusIn, not just be reported by focusWidget.
        EXPECT_TRUE(record.focusedIn.contains(lands)); // what a screen reader hears of
        EXPECT_TRUE(FocusRing::isShown(lands));
        // The caches recommendation did not change, so its row must not be rebuilt.
        EXPECT_EQ(row(u"rec.caches"_s), kept); // an unchanged recommendation keeps its row
        // Return acts on the control that shows the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // A row selects its recommendation's task; a category card selects its category.
        if (auto* landed = qobject_cast<RecommendationRow*>(lands)) {
            EXPECT_EQ(viewModel->selectedTask() ? viewModel->selectedTask()->id : QString(),
                      landed->recommendation().taskId);
        } else if (auto* card = qobject_cast<CategoryCard*>(lands)) {
            EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::forCategory(card->category()));
        }
        // Destroys the window before the next case opens a new one.
        window.reset();
    }
}

TEST_F(DashboardFocus, ARowRebuiltWhileTheWindowIsBehindAnotherLeavesTheFocusOnItsReplacementWhenItComesBack)
{
    const Recommendation caches = recommendation(u"rec.caches"_s, u"storage.userCaches"_s, u"2.41 GB"_s);
    const Recommendation trash = recommendation(u"rec.trash"_s, u"storage.trash"_s, u"1 GB"_s);
    const struct {
        const char* name;
        QList<Recommendation> next;
        std::function<QWidget*()> lands;
        // True when the new row already is the window's remembered focus widget while another
        // window is active.
        bool chosenBehind; // the window's focus widget is the new row before the window comes back
    } cases[] = {
        {"a new figure",
         {caches, recommendation(u"rec.trash"_s, u"storage.trash"_s, u"3 GB"_s)},
         [&] { return row(u"rec.trash"_s); },
         true},
        {"gone", {caches}, [&] { return dashboard->categoryCards().first(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open({caches, trash}));
        RecommendationRow* kept = row(u"rec.caches"_s);
        const QPointer<RecommendationRow> old = row(u"rec.trash"_s);
        kept->setFocus(Qt::TabFocusReason);
        QTest::keyClick(kept, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), old.data());

        // Another application's window comes to the front, and the dashboard's scan rebuilds the row.
        auto other = std::make_unique<QWidget>();
        other->resize(300, 200);
        other->show();
        other->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
        // While inactive, the main window still remembers the trash row as its focus widget.
        ASSERT_EQ(window->focusWidget(), old.data());
        ASSERT_NO_FATAL_FAILURE(recommend(c.next));
        // The rebuild deleted the old row.
        ASSERT_TRUE(old.isNull());
        QWidget* lands = c.lands();
        ASSERT_NE(lands, nullptr);
        // Only a replacement row is checked here. When the row is gone, the next stop is only
        // required to have the focus after reactivation.
        if (c.chosenBehind) {
            EXPECT_EQ(window->focusWidget(), lands);
        }

        // Made just before reactivation, so it records only the moves that reactivation causes.
        FocusRecord record;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return QApplication::focusWidget() == lands; }))
            << "the focus is on " << describe(QApplication::focusWidget()).toStdString();
        // Straight there, once: never by the window's first control.
        QStringList moves;
        for (const QPointer<QWidget>& move : std::as_const(record.moves))
            moves.append(describe(move));
        // Exactly one move, straight to the target. A stop on the window's first control before it
        // would add another entry.
        EXPECT_EQ(moves, QStringList{describe(lands)});
        EXPECT_TRUE(FocusRing::isShown(lands));
        // Return acts on the control that shows the focus, not on About.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Return did not open About from the logotype, the window's first control.
        EXPECT_EQ(window->mainView()->sidebar()->aboutSheet(), nullptr);
        // As in the previous test, the pressed row or card must have made its selection.
        if (auto* landed = qobject_cast<RecommendationRow*>(lands)) {
            EXPECT_EQ(viewModel->selectedTask() ? viewModel->selectedTask()->id : QString(),
                      landed->recommendation().taskId);
        } else if (auto* card = qobject_cast<CategoryCard*>(lands)) {
            EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::forCategory(card->category()));
        }
        window.reset();
    }
}

TEST_F(DashboardFocus, AnOpenerRebuiltAwayWhileItsSheetIsOpenGivesTheFocusToItsPageOnClosing)
{
    const Recommendation trash = recommendation(u"rec.trash"_s, u"storage.trash"_s, u"1 GB"_s);
    const struct {
        const char* name;
        QList<Recommendation> whileOpen;
        std::function<QWidget*()> lands;
    } cases[] = {
        {"its new row",
         {recommendation(u"rec.trash"_s, u"storage.trash"_s, u"2 GB"_s)},
         [&] { return row(u"rec.trash"_s); }},
        {"the page's next stop", {}, [&] { return dashboard->categoryCards().first(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One recommendation row, which opens the sheet.
        ASSERT_NO_FATAL_FAILURE(open({trash}));
        QWidget* opener = row(u"rec.trash"_s);
        opener->setFocus(Qt::TabFocusReason);
        // Return on the row opens the sheet over the main window.
        QTest::keyClick(opener, Qt::Key_Return);
        const QPointer<QWidget> sheet = windowOpenedOver(window.get());
        ASSERT_NE(sheet, nullptr);

        // Rebuilds while the sheet is open: the trash row comes back with a new amount, or no rows
        // remain.
        ASSERT_NO_FATAL_FAILURE(recommend(c.whileOpen));
        // Escape goes to the sheet's focused control, or to the sheet when nothing in it has the
        // focus.
        QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet.data(), Qt::Key_Escape);
        // The QPointer may become null if the sheet is deleted on closing, which counts as closed.
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return !sheet || !sheet->isVisible(); }));
        QWidget* lands = c.lands();
        ASSERT_NE(lands, nullptr);
        // The deleted opener cannot take the focus back, so the focus goes to its replacement row
        // or to the first category card.
        EXPECT_TRUE(quillar::test::processEventsUntil([&] { return QApplication::focusWidget() == lands; }))
            << "the focus is on " << describe(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(FocusRing::isShown(lands));
        window.reset();
    }
}

TEST_F(DashboardFocus, ASheetOpenedByReturnTakesTheFocusAtOnceAndKeepsItThroughItsAnalysisAndRun)
{
    AppViewModel::Services services = fixture.services();
    for (MaintenanceTask& task : services.allTasks) {
        if (task.id == u"storage.userCaches"_s) {
            // Replaces the caches analysis with two 1000-unit items, 2000 in all across 2 files,
            // returned at once.
            task.analyze = [] {
                TaskAnalysis analysis;
                for (const QString& id : {u"/c/a"_s, u"/c/b"_s}) {
                    CleanupItem item;
                    item.id = item.label = id;
                    item.size = 1000;
                    analysis.items.append(item);
                }
                analysis.estimatedSize = 2000;
                analysis.estimatedFiles = 2;
                return analysis;
            };
        }
    }
    // No recommendations, and the modified services so that the analysis above is used.
    ASSERT_NO_FATAL_FAILURE(open({}, std::move(services)));
    viewModel->setSelectedDestination(SidebarDestination::forCategory(TaskCategory::Storage));
    auto* screen = qobject_cast<CategoryDetailView*>(window->mainView()->currentScreen());
    ASSERT_NE(screen, nullptr);
    // Two Storage cards are expected, with caches first.
    ASSERT_EQ(screen->cards().size(), 2);
    // The first of two cards: while it analyses, its Review gives way to a spinner.
    ASSERT_EQ(screen->cards().first()->task().id, u"storage.userCaches"_s);
    QWidget* review = screen->cards().first()->findChild<QWidget*>(u"open"_s);
    ASSERT_TRUE(review && review->isVisible());
    // Review is focused as if by Tab before Return opens the sheet.
    review->setFocus(Qt::TabFocusReason);

    // Records every stop from the Return onward.
    FocusRecord record;
    QPointer<TaskRunSheet> sheet;
    // Names each stop: the opener, the sheet, a phase control, or elsewhere. A focus on nothing
    // counts only while the sheet is the active window.
    record.where = [&](const QWidget* w) {
        if (!w) // a sheet that holds the focus passes it on from control to control, never through nothing
            return sheet && QApplication::activeWindow() == sheet ? u"nothing in the sheet"_s : QString();
        if (w == review)
            return u"opener"_s;
        // The analysis's and the run's Cancel go with their phase: one that ends at once is no stop.
        if (w->objectName() == u"cancelAnalysis"_s || w->objectName() == u"cancelRun"_s)
            return u"phase control"_s;
        // Inside the sheet or its alert, and not the × close symbol.
        return within(w, sheet) && !isCloseSymbol(w) ? u"sheet"_s : u"elsewhere"_s;
    };
    QTest::keyClick(review, Qt::Key_Return);
    // The sheet the main view has open after the Return.
    sheet = qobject_cast<TaskRunSheet*>(window->mainView()->openSheet());
    ASSERT_NE(sheet, nullptr);
    // The analysis and the run end at once, however slow the machine: before their controls may take the
    // focus.
    auto* settle = sheet->findChild<QTimer*>(u"focusSettle"_s);
    ASSERT_NE(settle, nullptr);
    // An hour-long interval keeps the timer from firing during the test.
    settle->setInterval(std::chrono::hours(1));
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet->phase() == TaskRunSheet::Phase::Analyzed; }));
    // A visible, enabled button of the sheet with that object name, or null.
    const auto button = [&](const QString& name) -> QAbstractButton* {
        for (auto* b : sheet->findChildren<QAbstractButton*>(name)) {
            if (b->isVisibleTo(sheet) && b->isEnabled())
                return b;
        }
        return nullptr;
    };
    // Run can be pressed only once the analysis has shown it.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return button(u"run"_s) != nullptr; }));
    QTest::keyClick(button(u"run"_s), Qt::Key_Space);
    // A confirmation may or may not appear. The wait is bounded at 500, and when it appears Space
    // on its confirm button goes on.
    if (quillar::test::processEventsUntil([&] { return sheet->confirmation() && sheet->confirmation()->isVisible(); },
                                          500)) {
        QWidget* confirm = sheet->confirmation()->findChild<QWidget*>(u"confirm"_s);
        ASSERT_NE(confirm, nullptr);
        QTest::keyClick(confirm, Qt::Key_Space);
    }
    // The run ends, and Done shows once it has.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return sheet->phase() == TaskRunSheet::Phase::Completed; }));
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return button(u"done"_s) != nullptr; }));
    // Return on Done closes the sheet.
    QTest::keyClick(button(u"done"_s), Qt::Key_Return);
    // The focus must come back to Review.
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return review->hasFocus(); }));

    // Every stop the focus made: the sheet's own (or its alert's) from the first, never its × nor a
    // control of a phase that was replaced at once, then back on the opener.
    ASSERT_FALSE(record.stops.isEmpty());
    QStringList stops;
    for (const auto& [name, where] : record.stops)
        stops.append(where + u": "_s + name);
    // The last stop is the opener, back from the sheet.
    EXPECT_EQ(record.stops.last().second, u"opener"_s) << stops.join(u"\n"_s).toStdString();
    // Every earlier stop is inside the sheet. A stop on a phase control, on the ×, elsewhere, or
    // on nothing while the sheet was active fails this check.
    for (qsizetype i = 0; i + 1 < record.stops.size(); ++i)
        EXPECT_EQ(record.stops[i].second, u"sheet"_s) << stops.join(u"\n"_s).toStdString();
}

TEST_F(DashboardFocus, ShiftTabUpToThePagesFirstControlShowsThePagesHeadingWithIt)
{
    ASSERT_NO_FATAL_FAILURE(open({recommendation(u"rec.caches"_s, u"storage.userCaches"_s, u"2.41 GB"_s),
                                  recommendation(u"rec.trash"_s, u"storage.trash"_s, u"1 GB"_s)}));
    // At the minimum size the page scrolls, so its heading can go out of view.
    window->resize(MainWindow::kMinimumSize);
    QLabel* heading = nullptr;
    // The heading is found by its text among the page's labels.
    for (QLabel* label : dashboard->findChildren<QLabel*>()) {
        if (label->text() == u"System Overview"_s)
            heading = label;
    }
    ASSERT_NE(heading, nullptr);
    // The page's first control: where Tab enters it from the sidebar.
    window->mainView()->sidebar()->logotype()->setFocus(Qt::TabFocusReason);
    // At most 50 Tabs from the logotype, until the focus enters the page.
    for (int press = 0; press < 50 && !dashboard->isAncestorOf(QApplication::focusWidget()); ++press)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* first = QApplication::focusWidget();
    ASSERT_TRUE(dashboard->isAncestorOf(first));
    // Down the page until it scrolls, then back up to its first control.
    for (int press = 0; press < 5; ++press)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCoreApplication::processEvents();
    ASSERT_NE(quillar::test::whatHides(heading), QString()) << "the page never scrolled";
    // Five Backtabs return to the page's first control.
    for (int press = 0; press < 5; ++press)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), first) << describe(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(quillar::test::whatHides(first), QString());
    // Scrolling back for the first control also brings the heading above it into view.
    EXPECT_EQ(quillar::test::whatHides(heading), QString());
}

TEST_F(DashboardFocus, AScreenOpenedFromACardTakesTheFocusStraightOnItsFirstControl)
{
    // No recommendations, so the first category card is Storage.
    ASSERT_NO_FATAL_FAILURE(open({}));
    CategoryCard* storage = dashboard->categoryCards().first();
    ASSERT_EQ(storage->category(), TaskCategory::Storage);
    storage->setFocus(Qt::TabFocusReason);

    FocusRecord record;
    // Every focus counts as a stop. A focus on nothing is named "nothing" so that it shows up too.
    record.where = [&](const QWidget* w) { return w ? u"stop"_s : u"nothing"_s; };
    // Return on the focused card opens the Storage screen.
    QTest::keyClick(storage, Qt::Key_Return);
    auto* screen = qobject_cast<CategoryDetailView*>(window->mainView()->currentScreen());
    ASSERT_NE(screen, nullptr);
    ASSERT_FALSE(screen->cards().isEmpty());
    QWidget* first = screen->cards().first()->findChild<QWidget*>(u"open"_s);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return first->hasFocus(); }));
    QStringList stops;
    for (const auto& [name, where] : record.stops)
        stops.append(name);
    // Exactly one stop, the first card's Review. Neither nothing nor any other control had the
    // focus first.
    EXPECT_EQ(stops, QStringList{describe(first)});
}

// A button disabled while its work runs keeps the focus in its place: "Clear History" confirmed by
// keyboard hands it to the nearest stop of the Settings page while the history is cleared, never to
// the top of the window, and takes it back once it can.
TEST_F(Keyboard, ClearHistoryConfirmedByKeyboardKeepsTheFocusInItsPlace)
{
    TaskResult result;
    result.success = true;
    // One successful run logged, so there is history to clear; the count below confirms it.
    fixture.logger->log(fixture.services().allTasks.first(), result);
    QuillarApplication application(fixture.services(), std::make_shared<NoUpdateCommands>());
    ASSERT_TRUE(application.launch(u"keyboard-clear-history-%1"_s.arg(QCoreApplication::applicationPid())));
    application.showSettings();
    QWidget* settings = application.settingsWindow();
    // The settings window is active, so the Tab presses start inside it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    const auto focused = [settings] { return QApplication::focusWidget() ? QApplication::focusWidget() : settings; };
    // At most 80 Tabs to reach Clear History.
    for (int i = 0; i < 80 && focused()->objectName() != u"clearHistory"_s; ++i)
        QTest::keyClick(focused(), Qt::Key_Tab);
    QWidget* clearHistory = focused();
    ASSERT_EQ(clearHistory->objectName(), u"clearHistory"_s);
    // The stop before it on the page: the nearest one, as none follows it there.
    QTest::keyClick(clearHistory, Qt::Key_Backtab);
    QWidget* before = focused();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(focused(), clearHistory);

    // Return opens the confirmation alert over settings.
    QTest::keyClick(clearHistory, Qt::Key_Return);
    const QPointer<QWidget> alert = windowOpenedOver(settings);
    ASSERT_NE(alert, nullptr);
    // Tab within the alert to its Clear button.
    QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(focused()->objectName(), u"clear"_s);
    // The history still holds the one logged run before the clear.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] { return application.viewModel()->totalTasksRun() == 1; }));
    FocusRecord record;
    // Names each stop: Clear History, the nearest stop, the alert, or elsewhere.
    record.where = [&](const QWidget* w) {
        if (!w)
            return QString();
        if (w == clearHistory)
            return u"Clear History"_s;
        if (w == before)
            return u"nearest stop"_s;
        return within(w, alert) ? u"alert"_s : u"elsewhere"_s;
    };
    // Return on Clear confirms it.
    QTest::keyClick(focused(), Qt::Key_Return);
    // Disabled at once, while the history is cleared.
    EXPECT_FALSE(clearHistory->isEnabled());
    // Done once the alert is gone, the history is empty, the button is enabled again and the focus
    // is back on it.
    ASSERT_TRUE(quillar::test::processEventsUntil([&] {
        return (!alert || !alert->isVisible()) && application.viewModel()->totalTasksRun() == 0 &&
               clearHistory->isEnabled() && QApplication::focusWidget() == clearHistory;
    })) << "the focus is on "
        << describe(QApplication::focusWidget()).toStdString();
    QStringList stops;
    for (const auto& [name, where] : record.stops)
        stops.append(where + u": "_s + name);
    // No stop may be elsewhere, such as the top of the window.
    for (const auto& [name, where] : record.stops)
        EXPECT_NE(where, u"elsewhere"_s) << stops.join(u"\n"_s).toStdString();
    // Clear History is in view once it has the focus back.
    EXPECT_EQ(quillar::test::whatHides(clearHistory), QString());
}
