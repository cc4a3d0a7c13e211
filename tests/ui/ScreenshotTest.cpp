/*
 * Renders the sidebar, the main window and the shared components into named pictures through
 * ScreenshotFixture's save helpers. Each test that needs a view model builds its own loaded one
 * from ViewModelFixture, changes one input at a time (destination, search text, hover, component
 * arguments) and saves after each change. The Components test counts what it wrote only when the
 * fixture has a folder to write to.
 */
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "support/ScreenshotSupport.h"
#include "support/ViewModelFixture.h"
#include "ui/app/UpdateCommands.h"
#include "ui/components/EmptyStateView.h"
#include "ui/components/ImpactBadge.h"
#include "ui/components/ProgressRing.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/Spinner.h"
#include "ui/components/StatCard.h"
#include "ui/components/Switch.h"
#include "ui/mainwindow/MainView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/sidebar/QuillarLogotype.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ScreenshotFixture;
using quillar::test::ViewModelFixture;

namespace {

// Pictures of the shell's screens and the shared components.
class ScreenshotTest : public ScreenshotFixture {};

TEST_F(ScreenshotTest, Sidebar)
{
    ViewModelFixture fixture;
    auto viewModel = fixture.loadedViewModel();
    SidebarView sidebar(viewModel.get());
    sidebar.resize(270, 620);
    // Kept so it can be compared with the empty-search picture below.
    const QImage initial = save(sidebar, u"sidebar-default"_s);

    viewModel->setSelectedDestination(SidebarDestination::forCategory(TaskCategory::Network));
    save(sidebar, u"sidebar-category-selected"_s);

    sidebar.searchField()->setText(u"cache"_s);
    save(sidebar, u"sidebar-search"_s);
    // A search text chosen to match nothing, giving the state saved as sidebar-search-empty.
    sidebar.searchField()->setText(u"zzz"_s);
    const QImage empty = save(sidebar, u"sidebar-search-empty"_s);
    EXPECT_NE(initial, empty); // the counts and the field changed

    // The search is cleared first, so the hover picture shows the normal list under the logotype.
    sidebar.searchField()->clear();
    // The enter event is sent straight to the logotype, which puts it in its hover state without
    // moving a real cursor.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(sidebar.logotype(), &enter);
    save(sidebar, u"sidebar-logotype-hover"_s);
}

TEST_F(ScreenshotTest, EmptyMainWindow)
{
    ViewModelFixture fixture;
    auto viewModel = fixture.loadedViewModel();
    NoUpdateCommands updates;
    MainWindow window(viewModel.get(), &updates);
    save(window, u"mainwindow-empty"_s);
    viewModel->setSelectedDestination(SidebarDestination::history());
    save(window, u"mainwindow-history"_s);
}

TEST_F(ScreenshotTest, Components)
{
    saveOnBackground(new StatCard(u"Total Recovered"_s, u"12.4 GB"_s, u"arrow.3.trianglepath"_s, Theme::safe()),
                     u"components-statcard"_s, QSize(240, 150));
    saveOnBackground(new SectionHeader(
                         u"Recent Activity"_s, [] {}, u"View All"_s),
                     u"components-sectionheader-action"_s, QSize(420, 60));
    saveOnBackground(new SectionHeader(u"Categories"_s, nullptr, u"View All"_s), u"components-sectionheader-title"_s,
                     QSize(420, 60));
    saveOnBackground(new EmptyStateView(u"tray"_s, u"No history yet"_s, u"Tasks you run are listed here"_s),
                     u"components-emptystate"_s, QSize(420, 260));
    for (const auto& [risk, name] :
         {std::pair{RiskLevel::Safe, u"safe"_s}, std::pair{RiskLevel::Moderate, u"caution"_s},
          std::pair{RiskLevel::Elevated, u"elevated"_s}})
        saveOnBackground(new ImpactBadge(risk), u"components-impactbadge-"_s + name);
    // A progress of 1.5 is past full on purpose: the picture shows how the ring draws a value
    // outside 0 to 1.
    for (const auto& [progress, name] :
         {std::pair{0.0, u"empty"_s}, std::pair{0.4, u"partial"_s}, std::pair{1.5, u"over-full"_s}}) {
        auto* ring = new ProgressRing(progress, Theme::accent(), 4);
        ring->setFixedSize(40, 40);
        saveOnBackground(ring, u"components-progressring-"_s + name);
    }
    saveOnBackground(new Spinner(16), u"components-spinner"_s);
    // This switch is checked before it is saved, while the one passed next is saved as it starts.
    auto* on = new Switch;
    on->setChecked(true);
    saveOnBackground(new Switch, u"components-switch-off"_s);
    saveOnBackground(on, u"components-switch-on"_s);
    saveOnBackground(
        new QuillarLogotype(17, true, QColor::fromRgbF(0.769f, 0.259f, 0.169f), QColor::fromRgbF(0.878f, 0.318f, 0.2f)),
        u"sidebar-logotype"_s);
    // Thirteen is every components-* picture above: 1 stat card, 2 headers, 1 empty state, 3
    // badges, 3 rings, 1 spinner and 2 switches; the logotype is saved as sidebar-logotype and is
    // not counted.
    if (!folder().isEmpty()) {
        EXPECT_GE(QDir(folder()).entryList({u"components-*.png"_s}).size(), 13);
    }
}

} // namespace
