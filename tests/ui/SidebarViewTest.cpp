/*
 * Drives a SidebarView built over a loaded AppViewModel from the test fixture, checking its rows,
 * its per-category counts, the two-way selection binding with the view model, and the logotype's
 * About sheet and hover look. Each test gets a fresh view model and a shown 270 by 640 sidebar,
 * with Theme animations off so state changes land at once. TearDown turns them back on because the
 * switch is a static Theme setting that outlives the test. The helpers read a row's count from
 * item data and click a row at the centre of its on-screen rectangle, so selection changes go
 * through the list's own mouse handling rather than being set directly.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "support/WaitUntil.h"
#include "support/AccessibleName.h"
#include "support/QtPrinters.h"
#include "support/ViewModelFixture.h"
#include "ui/sidebar/QuillarLogotype.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::ViewModelFixture;

namespace {

class SidebarViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Animated colour, scale and selection changes would otherwise leave the assertions below
        // seeing values part way through a transition.
        Theme::setAnimationsEnabled(false);
        viewModel = fixture.loadedViewModel();
        sidebar = std::make_unique<SidebarView>(viewModel.get());
        // Sizing and showing the sidebar gives the list real geometry, which click() needs: it
        // aims at the rectangle visualItemRect reports for a row.
        sidebar->resize(270, 640);
        sidebar->show();
    }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    int count(TaskCategory category) const
    {
        // The count comes from the row's CountRole data, so this checks what the sidebar stores
        // for drawing, not what the view model computes.
        return sidebar->itemFor(SidebarDestination::forCategory(category))->data(SidebarView::CountRole).toInt();
    }
    void click(const SidebarDestination& destination)
    {
        // itemFor maps a destination to its row, which keeps the tests independent of row
        // positions.
        QListWidgetItem* item = sidebar->itemFor(destination);
        const QRect rect = sidebar->list()->visualItemRect(item);
        // Mouse input on a QListWidget is handled by its viewport, so the click is sent there at
        // viewport coordinates.
        QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Supplies the loaded view model whose tasks give the counts asserted below (for example two
    // Storage and two Network tasks before any search).
    ViewModelFixture fixture;
    std::unique_ptr<AppViewModel> viewModel;
    // Declared after viewModel so it is destroyed first; the sidebar was handed only a raw pointer
    // to the view model.
    std::unique_ptr<SidebarView> sidebar;
};

TEST_F(SidebarViewTest, RowsInOrderWithTheirIconsAndAnUpperCaseCategoriesHeader)
{
    QStringList titles;
    for (int row = 0; row < sidebar->list()->count(); ++row)
        titles.append(sidebar->list()->item(row)->text());
    // Fourteen rows in a fixed order; the untitled entry between Tweaks and History is a row with
    // empty text, so every row index below depends on this order.
    EXPECT_EQ(titles, (QStringList{u"Dashboard"_s, u"Categories"_s, u"Storage"_s, u"System Health"_s, u"Maintenance"_s,
                                   u"Apps"_s, u"Network"_s, u"Security"_s, u"Dev Environment"_s, u"Background"_s,
                                   u"Tweaks"_s, QString(), u"History"_s, u"Settings"_s}));
    // Row 1 is the Categories header, the only row this test requires to be unselectable.
    QListWidgetItem* header = sidebar->list()->item(1);
    EXPECT_FALSE(header->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(sidebar->itemFor(SidebarDestination::dashboard())->data(SidebarView::SymbolRole),
              u"square.grid.2x2.fill"_s);
    EXPECT_EQ(
        sidebar->itemFor(SidebarDestination::forCategory(TaskCategory::DevEnvironment))->data(SidebarView::SymbolRole),
        u"terminal.fill"_s);
    EXPECT_EQ(sidebar->itemFor(SidebarDestination::forCategory(TaskCategory::Network))
                  ->data(SidebarView::IconColorRole)
                  .value<QColor>(),
              color(TaskCategory::Network));
    // Icon symbols and colours come from item data roles, so a delegate can draw them without
    // asking the view model.
    EXPECT_EQ(sidebar->searchField()->placeholderText(), u"Search tasks..."_s);
}

// Counts are per category among tasks matching the search text; a category with zero matches must
// still accept a click.
TEST_F(SidebarViewTest, CountsFollowTheSearchAndRowsWithNoMatchStaySelectable)
{
    EXPECT_EQ(count(TaskCategory::Storage), 2);
    EXPECT_EQ(count(TaskCategory::Network), 2);
    EXPECT_EQ(count(TaskCategory::Maintenance), 0);

    // keyClicks types one character at a time, so the view model receives the text through the
    // field's own editing signals.
    QTest::keyClicks(sidebar->searchField(), u"cache"_s);
    EXPECT_EQ(viewModel->searchText(), u"cache"_s);
    // Typing "cache" narrows Storage from 2 to 1 and Network from 2 to 1, so the counts must be
    // recomputed on every search change.
    EXPECT_EQ(count(TaskCategory::Storage), 1);
    EXPECT_EQ(count(TaskCategory::Network), 1);
    EXPECT_EQ(count(TaskCategory::Security), 0);

    // Security has no match for "cache" yet the click still selects it.
    click(SidebarDestination::forCategory(TaskCategory::Security));
    EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::forCategory(TaskCategory::Security));

    // The search text set elsewhere reaches the field, and clearing it restores every count.
    viewModel->setSearchText(QString());
    // The field follows the view model as well as driving it; an empty search makes Storage show 2
    // again.
    EXPECT_TRUE(sidebar->searchField()->text().isEmpty());
    EXPECT_EQ(count(TaskCategory::Storage), 2);
}

TEST_F(SidebarViewTest, SelectionIsBoundBothWays)
{
    // A freshly loaded view model starts on the dashboard, and the list reflects that without any
    // click.
    EXPECT_TRUE(sidebar->itemFor(SidebarDestination::dashboard())->isSelected());

    click(SidebarDestination::history());
    EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::history());
    click(SidebarDestination::forCategory(TaskCategory::Apps));
    EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::forCategory(TaskCategory::Apps));

    viewModel->setSelectedDestination(SidebarDestination::settings());
    EXPECT_TRUE(sidebar->itemFor(SidebarDestination::settings())->isSelected());
    // Selecting settings from the view model must also clear the previously clicked Apps row.
    EXPECT_EQ(sidebar->list()->selectedItems().size(), 1);

    // No destination: nothing highlighted, and the list does not invent one.
    viewModel->setSelectedDestination(std::nullopt);
    EXPECT_TRUE(sidebar->list()->selectedItems().isEmpty());
    EXPECT_EQ(viewModel->selectedDestination(), std::nullopt);

    // A click on the header selects nothing and changes nothing.
    QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {},
                      sidebar->list()->visualItemRect(sidebar->list()->item(1)).center());
    EXPECT_EQ(viewModel->selectedDestination(), std::nullopt);
}

// Opening the About sheet must leave the selected destination as it was.
TEST_F(SidebarViewTest, TheLogotypeOpensAboutWithoutChangingTheSelection)
{
    click(SidebarDestination::history());
    EXPECT_EQ(quillar::test::accessibleName(sidebar->logotype()), u"About Quillar"_s);
    QTest::mouseClick(sidebar->logotype(), Qt::LeftButton);
    ASSERT_NE(sidebar->aboutSheet(), nullptr);
    EXPECT_TRUE(sidebar->aboutSheet()->isVisible());
    EXPECT_EQ(viewModel->selectedDestination(), SidebarDestination::history());
    // Rejecting the sheet does not clear the view's pointer at once; the test runs the event loop
    // until aboutSheet() reports null.
    sidebar->aboutSheet()->reject();
    QTest::qWait(0);
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return sidebar->aboutSheet() == nullptr; }));
}

TEST_F(SidebarViewTest, HoveringTheLogotypeTurnsItToTheHoverLook)
{
    QuillarLogotype* logotype = sidebar->logotype();
    const QColor rest = logotype->currentColor();
    EXPECT_EQ(rest, QColor::fromRgbF(0.769f, 0.259f, 0.169f));
    // QEnterEvent takes local, scene and global positions; the same point is used for all three.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(logotype, &enter);
    EXPECT_TRUE(logotype->isHovered());
    EXPECT_EQ(logotype->currentColor(), QColor::fromRgbF(0.878f, 0.318f, 0.2f));
    // Hovering enlarges the dot to 1.4 times and the whole mark to 1.03 times its resting size.
    EXPECT_DOUBLE_EQ(logotype->dotScale(), 1.4);
    EXPECT_DOUBLE_EQ(logotype->scale(), 1.03);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(logotype, &leave);
    // Leaving restores the resting colour and dot scale.
    EXPECT_EQ(logotype->currentColor(), rest);
    EXPECT_DOUBLE_EQ(logotype->dotScale(), 1.0);

    // A logotype that is not interactive keeps its look.
    QuillarLogotype still(17, false, Qt::red, Qt::blue);
    QCoreApplication::sendEvent(&still, &enter);
    // The non-interactive logotype still records the hover but keeps its first colour and a scale
    // of 1.0.
    EXPECT_TRUE(still.isHovered());
    EXPECT_EQ(still.currentColor(), QColor(Qt::red));
    EXPECT_DOUBLE_EQ(still.scale(), 1.0);
}

} // namespace
