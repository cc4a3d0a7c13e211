#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

#include "support/WaitUntil.h"
#include "catalog/TaskDefinitions.h"
#include "core/settings/AppSettings.h"
#include "platform/fake/FakeBundle.h"
#include "support/AccessibleName.h"
#include "support/FakeWorkspace.h"
#include "support/FocusChecks.h"
#include "support/QtPrinters.h"
#include "support/TaskStateDriver.h"
#include "support/ViewModelFixture.h"
#include "ui/about/AboutView.h"
#include "ui/app/UpdateCommands.h"
#include "ui/components/ImpactBadge.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/runsheet/RunSheetText.h"
#include "ui/theme/CategoryStyle.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"
#include "ui/theme/ThemeStyle.h"
#include "ui/update/UpdateView.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ringPixels;
using quillar::test::TaskStateDriver;
using quillar::test::ViewModelFixture;

namespace {

QString joined(const QSet<QString>& names)
{
    QStringList list(names.cbegin(), names.cend());
    list.sort();
    return list.join(u", "_s);
}

// Whether a user can operate `widget` with the mouse, as a control of its own (the parts of a
// compound control, such as a field's clear button, belong to it).
bool isControl(const QWidget* widget, const QWidget* window)
{
    const auto kind = [](const QWidget* w) {
        return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
               qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
               qobject_cast<const QPlainTextEdit*>(w);
    };
    if (!kind(widget) || !widget->isVisible() || !widget->isEnabled())
        return false;
    for (const QWidget* above = widget->parentWidget(); above && above != window; above = above->parentWidget()) {
        if (kind(above))
            return false;
    }
    return true;
}

// Walks the window as a user would see it, over the whole task registry: every sidebar destination,
// task cards in every state they show, the run sheet, the run-all sheet, the About sheet and the update
// window. Each screen is drawn before it is handed to the visitor.
class ScreenWalk : public ::testing::Test {
protected:
    using Visit = std::function<void(QWidget& screen, const QString& name)>;

    void SetUp() override
    {
        Theme::setAnimationsEnabled(false);
        Theme::applyToApplication();
        // What other tests drew (an unknown name on purpose among it) is not this walk's doing.
        SymbolIcon::forgetDrawnNames();
    }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    // The registry's tasks, their behaviours answered here: nothing looks at this machine.
    static QList<MaintenanceTask> registry()
    {
        QList<MaintenanceTask> tasks = TaskDefinitions::all();
        for (MaintenanceTask& task : tasks) {
            task.analyze = [] {
                TaskAnalysis analysis;
                analysis.items = {CleanupItem{u"/a"_s, u"First"_s, u"~/a"_s, u"/a"_s, 2048, 1, {}, false},
                                  CleanupItem{u"/b"_s, u"Second"_s, {}, u"/b"_s, 4096, 1, {}, true}};
                analysis.estimatedSize = 6144;
                analysis.warnings = {u"Close the app first."_s};
                return analysis;
            };
            task.execute = [](const ExecutionContext&) { return TaskResult::failure(u"Not run in this walk"_s); };
            if (task.kind == TaskKind::Toggle) {
                task.readState = [] { return false; };
                task.setState = [](bool) { return TaskResult::failure(u"Not run in this walk"_s); };
            }
        }
        return tasks;
    }

    // The sheet open now, once it shows; none if it never does.
    static QWidget* waitForSheet(const MainView* view)
    {
        const bool shown = quillar::test::processEventsUntil(
            [&] { return view->openSheet() != nullptr && view->openSheet()->isVisible(); });
        return shown ? view->openSheet() : nullptr;
    }

    void walk(const Visit& visit)
    {
        AppViewModel::Services services = fixture.services();
        services.allTasks = registry();
        auto viewModel = fixture.loadedViewModel(std::move(services));
        // The Settings page with a never-touch rule and its remove button.
        viewModel->settings()->setExcludedPaths({u"~/Projects"_s});

        // Cards in each state a card can show.
        const QList<MaintenanceTask> storage = viewModel->tasks(TaskCategory::Storage);
        ASSERT_GE(storage.size(), 6);
        TaskStateDriver driver(viewModel->engine());
        TaskAnalysis found;
        found.estimatedSize = 1'000'000;
        found.items = QList<CleanupItem>(3);
        driver.analyzed(storage.at(0), found);
        TaskResult partial;
        partial.success = true;
        partial.spaceRecovered = 1000;
        partial.failures = 2;
        driver.completed(storage.at(1), partial);
        driver.failed(storage.at(2), u"Cancelled"_s);
        driver.failed(storage.at(3), u"Permission denied"_s);
        driver.running(storage.at(4), 0.4);
        driver.analyzing(storage.at(5));

        const auto look = [&](QWidget& screen, const QString& name) {
            QCoreApplication::processEvents();
            screen.grab();
            // Also what lies beyond the visible part of each scroll area.
            for (QScrollArea* area : screen.findChildren<QScrollArea*>()) {
                if (area->isVisible() && area->widget())
                    area->widget()->grab();
            }
            visit(screen, name);
        };

        NoUpdateCommands updates;
        MainWindow window(viewModel.get(), &updates);
        window.resize(MainWindow::kDefaultSize);
        window.show();
        QList<std::pair<SidebarDestination, QString>> destinations = {
            {SidebarDestination::dashboard(), u"dashboard"_s},
            {SidebarDestination::history(), u"history"_s},
            {SidebarDestination::settings(), u"settings"_s},
        };
        for (TaskCategory category : kAllTaskCategories)
            destinations.append({SidebarDestination::forCategory(category), rawValue(category)});
        for (const auto& [destination, name] : destinations) {
            viewModel->setSelectedDestination(destination);
            look(window, name);
        }

        // The run sheet of a cleanup (analysed at once), of a report and of a switch.
        for (const QString& id : {u"storage.userCaches"_s, u"sec.overview"_s, u"tweak.finder.hidden"_s}) {
            const auto task = std::find_if(viewModel->allTasks().cbegin(), viewModel->allTasks().cend(),
                                           [&](const MaintenanceTask& t) { return t.id == id; });
            ASSERT_NE(task, viewModel->allTasks().cend()) << id.toStdString();
            viewModel->setSelectedTask(*task);
            QWidget* sheet = waitForSheet(window.mainView());
            ASSERT_NE(sheet, nullptr) << id.toStdString();
            QTest::qWait(50); // the analysis or the switch's reading comes back
            look(*sheet, u"runsheet "_s + id);
            viewModel->setSelectedTask(std::nullopt);
            ASSERT_TRUE(quillar::test::processEventsUntil([&] { return window.mainView()->openSheet() == nullptr; }));
        }

        viewModel->setRunAllCategory(TaskCategory::Storage);
        QWidget* runAll = waitForSheet(window.mainView());
        ASSERT_NE(runAll, nullptr);
        QTest::qWait(50);
        look(*runAll, u"runall"_s);
        viewModel->setRunAllCategory(std::nullopt);
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return window.mainView()->openSheet() == nullptr; }));

        AboutView::Services about;
        about.tasks = viewModel->allTasks();
        about.bundle = std::make_shared<FakeBundle>(std::nullopt, QVariantMap{});
        about.workspace = std::make_shared<test::FakeWorkspace>();
        AboutView sheet(about);
        sheet.show();
        look(sheet, u"about"_s);

        UpdateRelease release;
        release.version = u"2.3.0"_s;
        release.build = 58;
        release.notes = {{u"en"_s, QStringList(40, u"• A line of the release notes."_s).join(u'\n')}};
        release.downloadURL = UpdateAddress(u"https://localhost/Quillar-2.3.dmg"_s);
        UpdateView update(
            release, [] {}, {}, [] {});
        update.show();
        look(update, u"update"_s);
    }

    ViewModelFixture fixture;
};

TEST_F(ScreenWalk, EverySymbolTheScreensAndTasksNameIsDrawnFromTheTable)
{
    const QList<MaintenanceTask> tasks = TaskDefinitions::all();
    for (const MaintenanceTask& task : tasks)
        EXPECT_TRUE(SymbolIcon::isKnown(task.icon)) << task.id.toStdString() << ": " << task.icon.toStdString();
    for (TaskCategory category : kAllTaskCategories)
        EXPECT_TRUE(SymbolIcon::isKnown(CategoryStyle::symbol(category))) << rawValue(category).toStdString();

    // The symbols of the run sheet's decisions, over every input they take.
    using namespace RunSheetText;
    QList<Look> looks;
    for (RiskLevel risk : {RiskLevel::Safe, RiskLevel::Moderate, RiskLevel::Elevated})
        looks << riskIndicator(risk);
    for (bool reversible : {false, true})
        looks << reversibilityIndicator(reversible);
    for (TaskKind kind : {TaskKind::Cleanup, TaskKind::Action, TaskKind::Report, TaskKind::Toggle}) {
        for (DeletionMode deletion : {DeletionMode::Permanent, DeletionMode::Trash, DeletionMode::None}) {
            MaintenanceTask task;
            task.kind = kind;
            task.deletion = deletion;
            for (bool trash : {false, true})
                looks << kindBadge(task, trash);
        }
    }
    for (bool success : {false, true}) {
        for (int failures : {0, 2}) {
            for (bool cancelled : {false, true}) {
                TaskResult result;
                result.success = success;
                result.failures = failures;
                result.cancelled = cancelled;
                looks << completionHeader(result) << failedHeader(result);
            }
        }
    }
    for (const Look& look : looks)
        EXPECT_TRUE(SymbolIcon::isKnown(look.symbol))
            << look.symbol.toStdString() << " (" << look.text.toStdString() << ")";

    // Every screen drawn, nothing fell back to the placeholder glyph, and every task's own symbol was
    // among what the category screens drew.
    int screens = 0;
    walk([&](QWidget&, const QString& name) {
        ++screens;
        EXPECT_TRUE(SymbolIcon::fallbackNames().isEmpty())
            << name.toStdString() << " drew unknown symbols: " << joined(SymbolIcon::fallbackNames()).toStdString();
    });
    EXPECT_EQ(screens, 3 + qsizetype(kAllTaskCategories.size()) + 3 + 1 + 1 + 1);
    const QSet<QString> drawn = SymbolIcon::drawnNames();
    for (const MaintenanceTask& task : tasks)
        EXPECT_TRUE(drawn.contains(task.icon)) << task.id.toStdString() << " was not drawn";
    for (const QString& symbol : {u"stop.circle.fill"_s, u"exclamationmark.triangle.fill"_s, u"lock.shield.fill"_s})
        EXPECT_TRUE(drawn.contains(symbol)) << symbol.toStdString();
}

TEST_F(ScreenWalk, EveryScrollBarIsTheThinThemedOneWithoutArrows)
{
    ASSERT_NE(qobject_cast<ThemeStyle*>(QApplication::style()), nullptr);
    int bars = 0;
    walk([&](QWidget& screen, const QString& name) {
        for (QScrollBar* bar : screen.findChildren<QScrollBar*>()) {
            ++bars;
            const QWidget* area = bar->parentWidget() ? bar->parentWidget()->parentWidget() : nullptr;
            SCOPED_TRACE(name.toStdString() + " / " + (area ? area->metaObject()->className() : "bar") + " " +
                         (area ? area->objectName() : bar->objectName()).toStdString());
            const QSize hint = bar->sizeHint();
            EXPECT_EQ(bar->orientation() == Qt::Vertical ? hint.width() : hint.height(), ThemeStyle::kScrollBarExtent);
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.orientation = bar->orientation();
            option.minimum = bar->minimum();
            option.maximum = bar->maximum();
            option.sliderPosition = bar->sliderPosition();
            option.pageStep = bar->pageStep();
            option.rect = bar->orientation() == Qt::Vertical ? QRect(0, 0, 8, 300) : QRect(0, 0, 300, 8);
            for (auto arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
                EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).isEmpty());
        }
    });
    EXPECT_GT(bars, 10); // the walk did reach the scroll areas
}

TEST_F(ScreenWalk, TabReachesEveryEnabledControlAndEachShowsTheFocusRing)
{
    int walked = 0;
    walk([&](QWidget& screen, const QString& name) {
        SCOPED_TRACE(name.toStdString());
        QWidget* window = screen.window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));

        QSet<QWidget*> controls;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (isControl(widget, window))
                controls.insert(widget);
        }
        ASSERT_FALSE(controls.isEmpty());

        // Tab once round the window. Each stop is pictured while it has the focus and again once the
        // focus has moved on: the difference must be the ring.
        QHash<QWidget*, QImage> focused;
        QList<QWidget*> order;
        const auto arrive = [&](QWidget* stop) {
            // However the focus came, all of the control shows.
            const QString hidden = quillar::test::whatHides(stop);
            EXPECT_TRUE(hidden.isEmpty()) << stop->metaObject()->className() << " "
                                          << stop->objectName().toStdString() << ": " << hidden.toStdString();
            order.append(stop);
            focused.insert(stop, stop->grab().toImage());
            // What it does is said to assistive technologies, also where only a symbol shows it, and
            // so is what kind of control it is (a scroll area, which the keyboard scrolls, is the
            // pane it reads as).
            EXPECT_FALSE(quillar::test::accessibleName(stop).trimmed().isEmpty())
                << "no accessible name on " << stop->metaObject()->className() << " "
                << stop->objectName().toStdString();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
            EXPECT_TRUE(accessible &&
                        (accessible->role() != QAccessible::Client || qobject_cast<QAbstractScrollArea*>(stop)))
                << "no kind of control on " << stop->metaObject()->className() << " "
                << stop->objectName().toStdString();
        };
        // What has the focus when the window opens shows no ring until the focus has moved by the
        // keyboard: it is pictured when Tab comes round to it again.
        for (qsizetype press = 0; press < controls.size() + 20; ++press) {
            QWidget* before = QApplication::focusWidget();
            QTest::keyClick(before ? before : window, Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (before && before != now && focused.contains(before)) {
                const int ring = ringPixels(focused.value(before)) - ringPixels(before->grab().toImage());
                EXPECT_GE(ring, std::min(before->width(), before->height()))
                    << "no focus ring on " << before->metaObject()->className() << " "
                    << before->objectName().toStdString() << " (" << ring << " ring pixels)";
            }
            if (!now || focused.contains(now))
                break;
            arrive(now);
        }
        for (QWidget* control : std::as_const(controls)) {
            // The segments of a picker are one stop: Tab reaches the chosen one, the arrow keys the rest.
            const auto* segment = qobject_cast<QAbstractButton*>(control);
            if (segment && segment->group() && segment->group()->exclusive() && !segment->isChecked())
                continue;
            EXPECT_TRUE(focused.contains(control)) << "Tab never reached " << control->metaObject()->className() << " "
                                                   << control->objectName().toStdString();
        }
        ++walked;
    });
    EXPECT_EQ(walked, 3 + qsizetype(kAllTaskCategories.size()) + 3 + 1 + 1 + 1);
}

} // namespace
