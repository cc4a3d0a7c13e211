#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "support/AccessibilityEvents.h"
#include "support/AccessibleName.h"
#include "support/ViewModelFixture.h"
#include "ui/components/PageScrollArea.h"
#include "ui/components/TintedButton.h"
#include "ui/settings/NeverTouchCard.h"
#include "ui/settings/NeverTouchRows.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using quillar::test::focusedName;

namespace {

QStringList entries(int count, const QString& prefix = u"/e"_s)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(prefix + QString::number(i));
    return list;
}

QStringList removeNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names.append(u"Remove "_s + path);
    return names;
}

// The never-touch card on a scrolling page between a button above it and one below it, shown as the
// active window.
class NeverTouchCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::setAnimationsEnabled(false);
        viewModel = fixture.loadedViewModel();
        settings = viewModel->settings();
        auto* outer = new QVBoxLayout(&page);
        scroll = pageScrollArea(&page);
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
        rows = card->rows();
    }
    void TearDown() override { Theme::setAnimationsEnabled(true); }

    QWidget* button(const QString& name)
    {
        auto* b = new TintedButton(name, TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor());
        b->setObjectName(name);
        b->setAccessibleName(name);
        return b;
    }
    QWidget* above() const { return page.findChild<QWidget*>(u"above"_s); }

    // Whether what holds the focus shows whole in the page's scroll area: the focused row's button, or
    // the focused control.
    bool focusShows() const
    {
        QWidget* focused = QApplication::focusWidget();
        const QRect part = focused == rows ? rows->removeButtonRect(rows->currentRow()) : focused->rect();
        const QRect inViewport(focused->mapTo(scroll->viewport(), part.topLeft()), part.size());
        return scroll->viewport()->rect().contains(inViewport);
    }

    // The names of the stops Tab visits from "above" until it is back there, as a screen reader is
    // told them; each must show whole as it gets the focus.
    QStringList tabOrder(Qt::Key key = Qt::Key_Tab)
    {
        above()->setFocus(Qt::TabFocusReason);
        QStringList order;
        for (int i = 0; i < 10'000; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QWidget* focused = QApplication::focusWidget();
            if (!focused || focused == above())
                break;
            order.append(focusedName(focused));
            EXPECT_TRUE(focusShows()) << order.constLast().toStdString() << " is scrolled out of sight";
        }
        return order;
    }

    // What a screen reader reads in the list, in order: each part's role and name.
    QList<std::pair<QAccessible::Role, QString>> told() const
    {
        QList<std::pair<QAccessible::Role, QString>> parts;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rows);
        for (int i = 0; i < list->childCount(); ++i)
            parts.append({list->child(i)->role(), list->child(i)->text(QAccessible::Name)});
        return parts;
    }

    const QStringList kAfterRows = {u"Folder to never touch"_s, u"Add the folder to never touch"_s,
                                    u"Choose folders to never touch"_s, u"below"_s};

    quillar::test::ViewModelFixture fixture;
    std::unique_ptr<AppViewModel> viewModel;
    AppSettings* settings = nullptr;
    QWidget page;
    QScrollArea* scroll = nullptr;
    NeverTouchCard* card = nullptr;
    NeverTouchRows* rows = nullptr;
};

// A long list shows whole as soon as it is stored. Tab visits each remove button in list order, between
// what stands above the card and its field, and the page scrolls to each; Shift+Tab goes back the same
// way. A screen reader reads each row as its entry, then its button.
TEST_F(NeverTouchCardTest, ALongListShowsAtOnceAndTabVisitsEachRowInListOrder)
{
    const QStringList paths = entries(150);
    settings->setExcludedPaths(paths);
    EXPECT_EQ(rows->entries(), paths);
    EXPECT_TRUE(rows->isVisibleTo(&page));
    QCoreApplication::processEvents();
    EXPECT_EQ(rows->height(), rows->heightForWidth(rows->width()));
    EXPECT_GT(rows->height(), scroll->viewport()->height()) << "the list does not need scrolling";

    EXPECT_EQ(tabOrder(), removeNames(paths) + kAfterRows);
    QStringList backwards = removeNames(paths) + kAfterRows;
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(tabOrder(Qt::Key_Backtab), backwards);

    QList<std::pair<QAccessible::Role, QString>> expected;
    for (const QString& path : paths)
        expected << std::pair{QAccessible::StaticText, path} << std::pair{QAccessible::Button, u"Remove "_s + path};
    EXPECT_EQ(told(), expected);
}

// A change of the list keeps the focus where it was on the page: on the row's own button while its entry
// stays, else on the button of the row now standing in its place, else on "Choose…" below the list.
TEST_F(NeverTouchCardTest, AChangeOfTheListKeepsTheFocusInItsPlace)
{
    const QStringList start = entries(6);
    const struct {
        const char* change;
        qsizetype focused;
        QStringList paths;
        QString focusAfter;
    } cases[] = {
        {"its entry removed", 2, {u"/e0"_s, u"/e1"_s, u"/e3"_s, u"/e4"_s, u"/e5"_s}, u"Remove /e3"_s},
        {"an entry added above it", 4, QStringList{u"/new"_s} + start, u"Remove /e4"_s},
        {"an entry added below it", 1, start + QStringList{u"/new"_s}, u"Remove /e1"_s},
        {"rewritten by hand", 1, entries(6, u"/f"_s), u"Remove /f1"_s},
        {"the last entry removed", 5, entries(5), u"Choose folders to never touch"_s},
        {"emptied", 3, {}, u"Choose folders to never touch"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        settings->setExcludedPaths(start);
        rows->setFocus(Qt::TabFocusReason);
        rows->setCurrentRow(c.focused);
        ASSERT_EQ(focusedName(QApplication::focusWidget()), u"Remove "_s + start.at(c.focused));
        settings->setExcludedPaths(c.paths);
        EXPECT_EQ(rows->entries(), c.paths);
        EXPECT_EQ(focusedName(QApplication::focusWidget()), c.focusAfter);
        EXPECT_EQ(rows->isVisibleTo(&page), !c.paths.isEmpty());
    }
}

// A remove button is pressed by the pointer as any button (released where it was pressed) and by a
// screen reader's press action; it removes every copy of its entry. What a screen reader was told about
// the list before a change is gone after it, and the focus moving along the list is told as it moves.
TEST_F(NeverTouchCardTest, ARowsButtonIsPressedByThePointerAndByAScreenReader)
{
    settings->setExcludedPaths({u"/a"_s, u"~/b"_s, u"/c"_s, u"~/b"_s});
    QCoreApplication::processEvents();

    QTest::mouseClick(rows, Qt::LeftButton, {}, rows->textRect(1).center());
    QTest::mousePress(rows, Qt::LeftButton, {}, rows->removeButtonRect(0).center());
    QTest::mouseRelease(rows, Qt::LeftButton, {}, rows->textRect(0).center());
    EXPECT_EQ(settings->excludedPaths().size(), 4) << "a press off the button, or one released off it, removed";
    QTest::mouseClick(rows, Qt::LeftButton, {}, rows->removeButtonRect(1).center());
    EXPECT_EQ(settings->excludedPaths(), (QStringList{u"/a"_s, u"/c"_s}));

    quillar::test::AccessibilityEvents events;
    const QList<std::pair<QAccessible::Role, QString>> expected = {{QAccessible::StaticText, u"/a"_s},
                                                                   {QAccessible::Button, u"Remove /a"_s},
                                                                   {QAccessible::StaticText, u"/c"_s},
                                                                   {QAccessible::Button, u"Remove /c"_s}};
    EXPECT_EQ(told(), expected);
    QAccessibleInterface* removeC = QAccessible::queryAccessibleInterface(rows)->child(3);
    ASSERT_NE(removeC->actionInterface(), nullptr);
    removeC->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(settings->excludedPaths(), QStringList{u"/a"_s});
    EXPECT_FALSE(removeC->isValid()) << "what stood for a row of the old list still stands";

    // What a screen reader hears last as Tab comes into the list and moves on in it: the row's button.
    settings->setExcludedPaths({u"/a"_s, u"/c"_s});
    above()->setFocus(Qt::TabFocusReason);
    const auto lastFocus = [&] {
        QCoreApplication::processEvents();
        const QList<quillar::test::AccessibilityEvents::Event> told = events.ofType(QAccessible::Focus);
        return told.isEmpty() ? std::pair{QAccessible::NoRole, QString()}
                              : std::pair{told.constLast().role, told.constLast().name};
    };
    QTest::keyClick(above(), Qt::Key_Tab);
    EXPECT_EQ(lastFocus(), (std::pair{QAccessible::Button, u"Remove /a"_s}));
    QTest::keyClick(rows, Qt::Key_Tab);
    EXPECT_EQ(lastFocus(), (std::pair{QAccessible::Button, u"Remove /c"_s}));
}

// An entry longer than the row wraps, inside a folder name too, and its row grows to hold it; the rows
// stand one under the other at the list's height for its width.
TEST_F(NeverTouchCardTest, ALongEntryWrapsAndItsRowGrows)
{
    const QString longEntry = u"/Volumes/Work/"_s + QString(160, u'x') + u"/build"_s;
    settings->setExcludedPaths({u"/a"_s, longEntry, u"/c"_s});
    QCoreApplication::processEvents();

    const QStringList lines = rows->shownLines(1);
    EXPECT_GT(lines.size(), 2);
    EXPECT_EQ(lines.join(QString()), longEntry);
    const QFontMetrics metrics(rows->font());
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), rows->textRect(1).width()) << line.toStdString();
    EXPECT_EQ(rows->shownLines(0), QStringList{u"/a"_s});
    EXPECT_GE(rows->rowRect(1).height(), int(lines.size()) * metrics.height());
    EXPECT_GT(rows->rowRect(1).height(), rows->rowRect(0).height());
    EXPECT_GT(rows->rowRect(1).top(), rows->rowRect(0).bottom());
    EXPECT_GT(rows->rowRect(2).top(), rows->rowRect(1).bottom());
    EXPECT_EQ(rows->height(), rows->rowRect(2).bottom() + 1);
    EXPECT_EQ(rows->height(), rows->heightForWidth(rows->width()));

    // Narrower, it takes more lines.
    page.resize(400, 500);
    QCoreApplication::processEvents();
    EXPECT_GT(rows->shownLines(1).size(), lines.size());
    EXPECT_EQ(rows->height(), rows->heightForWidth(rows->width()));
}

} // namespace
