#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "support/AccessibleName.h"
#include "support/ViewModelFixture.h"
#include "support/WaitUntil.h"
#include "ui/components/FocusChain.h"
#include "ui/components/PageScrollArea.h"
#include "ui/components/TintedButton.h"
#include "ui/settings/NeverTouchCard.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

QStringList entries(int count, const QString& prefix = u"/e"_s)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(prefix + QString::number(i));
    return list;
}

// The never-touch card on a page between a button above it and one below it, shown as the active window.
class NeverTouchCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::setAnimationsEnabled(false);
        viewModel = fixture.loadedViewModel();
        settings = viewModel->settings();
        // In a scroll area, as on the settings page.
        auto* outer = new QVBoxLayout(&page);
        QScrollArea* scroll = pageScrollArea(&page);
        outer->addWidget(scroll);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(button(u"above"_s));
        card = new NeverTouchCard(viewModel.get(), u"/home/user"_s);
        column->addWidget(card);
        column->addWidget(button(u"below"_s));
        scroll->setWidget(content);
        page.resize(600, 500);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    QWidget* button(const QString& name)
    {
        auto* b = new TintedButton(name, TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor());
        b->setObjectName(name);
        b->setAccessibleName(name);
        return b;
    }

    // Once every row is made.
    [[nodiscard]] bool settled() const
    {
        return quillar::test::processEventsUntil([&] { return !card->isMakingRows(); });
    }

    // The paths of the rows shown, in the order of the card's children (the order a screen reader reads).
    QStringList listed() const
    {
        QStringList paths;
        for (QLabel* label : card->findChildren<QLabel*>(u"exclusionPath"_s)) {
            if (label->isVisibleTo(&page))
                paths.append(label->text());
        }
        return paths;
    }

    // The accessible names of the stops the window's Tab chain holds after "above", until it is back
    // there: what Tab visits, read without a key press per row.
    static QStringList chainOrder(QWidget* above)
    {
        QStringList order;
        for (QWidget* w = above->nextInFocusChain(); w != above; w = w->nextInFocusChain()) {
            if (FocusChain::isStop(w) && w->isVisible())
                order.append(quillar::test::accessibleName(w));
        }
        return order;
    }

    // The accessible names of the stops Tab visits from "above" until it is back there.
    static QStringList tabOrder(QWidget* above)
    {
        above->setFocus(Qt::TabFocusReason);
        QStringList order;
        for (int i = 0; i < 100'000; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            if (!focused || focused == above)
                break;
            order.append(quillar::test::accessibleName(focused));
        }
        return order;
    }

    static QStringList removeNames(const QStringList& paths)
    {
        QStringList names;
        for (const QString& path : paths)
            names.append(u"Remove "_s + path);
        return names;
    }

    const QStringList kAfterRows = {u"Folder to never touch"_s, u"Add the folder to never touch"_s,
                                    u"Choose folders to never touch"_s, u"below"_s};

    quillar::test::ViewModelFixture fixture;
    std::unique_ptr<AppViewModel> viewModel;
    AppSettings* settings = nullptr;
    QWidget page;
    NeverTouchCard* card = nullptr;
};

// A long list is made a turn of the event loop at a time: the first rows at once, the others while the
// window goes on answering. Once made, the rows stand in list order on the card and in the Tab order,
// between what stands above the card and its field.
TEST_F(NeverTouchCardTest, ALongListIsMadeInTurnsOfTheEventLoopAndTabVisitsItInListOrder)
{
    const int total = 2 * NeverTouchCard::kRowsPerTurn + 5;
    const QStringList paths = entries(total);
    settings->setExcludedPaths(paths);
    EXPECT_EQ(card->rowsMade(), NeverTouchCard::kRowsPerTurn);
    ASSERT_TRUE(card->isMakingRows());

    // An event posted now is handled while rows are still to be made.
    qsizetype madeWhenHandled = -1;
    QTimer::singleShot(0, &page, [&] { madeWhenHandled = card->rowsMade(); });
    ASSERT_TRUE(settled());
    EXPECT_GE(madeWhenHandled, NeverTouchCard::kRowsPerTurn);
    EXPECT_LT(madeWhenHandled, total);
    EXPECT_EQ(card->rowsMade(), total);

    EXPECT_EQ(listed(), paths);
    EXPECT_EQ(chainOrder(page.findChild<QWidget*>(u"above"_s)), removeNames(paths) + kAfterRows);
}

// Each block of rows is laid out once as it comes, at the width of the list, and keeps its size while
// the blocks after it come: a turn does not lay out the rows made before it again. The blocks stand
// one under the other, each at its own height.
TEST_F(NeverTouchCardTest, EachBlockOfRowsIsLaidOutOnceWhileTheListGrows)
{
    struct ResizeCount : QObject {
        QHash<const QObject*, int> resizes;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Resize && watched->objectName() == u"exclusionRows"_s)
                ++resizes[watched];
            return false;
        }
    } count;
    qApp->installEventFilter(&count);
    const int blocks = 5;
    settings->setExcludedPaths(entries(blocks * NeverTouchCard::kRowsPerTurn, u"/a/rather/long/path/to/a/folder/"_s));
    ASSERT_TRUE(settled());
    qApp->removeEventFilter(&count);

    const QList<QWidget*> made = card->findChildren<QWidget*>(u"exclusionRows"_s);
    ASSERT_EQ(made.size(), blocks);
    for (const QWidget* block : made) {
        SCOPED_TRACE(made.indexOf(block));
        // Once, and once more for the first ones as the page's scroll bar appears.
        EXPECT_LE(count.resizes.value(block), 2);
        EXPECT_EQ(block->height(), block->heightForWidth(block->width()));
    }
    for (qsizetype i = 1; i < made.size(); ++i)
        EXPECT_GT(made.at(i)->y(), made.at(i - 1)->geometry().bottom());
}

// A change makes and removes only the rows it changes, wherever they stand, and keeps the order on the
// card and in the Tab order; the focus on a row that goes passes to the row in its place.
TEST_F(NeverTouchCardTest, AChangeTouchesOnlyTheRowsItChangesAndKeepsTheOrder)
{
    settings->setExcludedPaths(entries(6));
    ASSERT_TRUE(settled());
    // The rows shown for `path`, in the order of the card's children.
    const auto rowsOf = [&](const QString& path) {
        QList<QWidget*> rows;
        for (QLabel* label : card->findChildren<QLabel*>(u"exclusionPath"_s)) {
            if (label->text() == path && label->isVisibleTo(&page))
                rows.append(label->parentWidget());
        }
        return rows;
    };
    const QPointer<QWidget> first = rowsOf(u"/e0"_s).value(0);
    const QPointer<QWidget> last = rowsOf(u"/e5"_s).value(0);
    ASSERT_TRUE(first && last);

    const struct {
        const char* change;
        QStringList paths;
    } cases[] = {
        {"added at the end", {u"/e0"_s, u"/e1"_s, u"/e2"_s, u"/e3"_s, u"/e4"_s, u"/e5"_s, u"/end"_s}},
        {"removed at the end", {u"/e0"_s, u"/e1"_s, u"/e2"_s, u"/e3"_s, u"/e4"_s, u"/e5"_s}},
        {"added at the start", {u"/new"_s, u"/e0"_s, u"/e1"_s, u"/e2"_s, u"/e3"_s, u"/e4"_s, u"/e5"_s}},
        {"put between by hand", {u"/new"_s, u"/e0"_s, u"/e1"_s, u"/x"_s, u"/y"_s, u"/e2"_s, u"/e3"_s, u"/e4"_s, u"/e5"_s}},
        {"removed between", {u"/new"_s, u"/e0"_s, u"/e1"_s, u"/y"_s, u"/e4"_s, u"/e5"_s}},
        {"an entry listed twice", {u"/new"_s, u"/e0"_s, u"/e5"_s, u"/e1"_s, u"/e5"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        settings->setExcludedPaths(c.paths);
        ASSERT_TRUE(settled());
        QCoreApplication::processEvents();
        EXPECT_EQ(listed(), c.paths);
        EXPECT_EQ(rowsOf(u"/e0"_s).value(0), first) << "the first row was made anew";
        EXPECT_EQ(rowsOf(u"/e5"_s).constLast(), last) << "the last row was made anew";
        EXPECT_EQ(tabOrder(page.findChild<QWidget*>(u"above"_s)), removeNames(c.paths) + kAfterRows);
    }

    // The focus on "/e1", which goes: on to the row in its place.
    QWidget* focusedRow = rowsOf(u"/e1"_s).value(0);
    ASSERT_NE(focusedRow, nullptr);
    focusedRow->findChild<QAbstractButton*>(u"removeExclusion"_s)->setFocus(Qt::TabFocusReason);
    settings->setExcludedPaths({u"/new"_s, u"/e0"_s, u"/e5"_s, u"/e5"_s});
    EXPECT_EQ(quillar::test::accessibleName(QApplication::focusWidget()), u"Remove /e5"_s);
    EXPECT_EQ(QApplication::focusWidget()->parentWidget(), rowsOf(u"/e5"_s).constLast());
}

// A list changed while its rows are still being made ends as the list then stands, each row made once,
// and the focus on a row that goes is handed to the row in its place even when that one was still to be
// made.
TEST_F(NeverTouchCardTest, AListChangedWhileItsRowsAreMadeEndsAsItStands)
{
    const int total = 3 * NeverTouchCard::kRowsPerTurn;
    settings->setExcludedPaths(entries(total));
    ASSERT_TRUE(settled());
    const int focusedAt = 2 * NeverTouchCard::kRowsPerTurn + 50;
    card->findChildren<QAbstractButton*>(u"removeExclusion"_s).at(focusedAt)->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(quillar::test::accessibleName(QApplication::focusWidget()), u"Remove /e%1"_s.arg(focusedAt));

    // Rewritten by hand from the tenth entry on: the row in the place of the focused one is made at once,
    // beyond the first turn's rows.
    const QStringList rewritten = entries(10) + entries(total, u"/f"_s);
    settings->setExcludedPaths(rewritten);
    EXPECT_EQ(quillar::test::accessibleName(QApplication::focusWidget()), u"Remove /f%1"_s.arg(focusedAt - 10));
    ASSERT_TRUE(card->isMakingRows());
    // Changed again before the rest is made.
    const QStringList appended = rewritten + QStringList{u"/last"_s};
    settings->setExcludedPaths(appended);
    ASSERT_TRUE(settled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(listed(), appended);
    EXPECT_EQ(card->findChildren<QWidget*>(u"exclusionRow"_s).size(), appended.size());
    EXPECT_EQ(chainOrder(page.findChild<QWidget*>(u"above"_s)), removeNames(appended) + kAfterRows);
}

} // namespace
