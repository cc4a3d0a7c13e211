#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include "support/QtPrinters.h"
#include "ui/components/ColumnsLayout.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/EmptyStateView.h"
#include "ui/components/ImpactBadge.h"
#include "ui/components/ProgressRing.h"
#include "ui/components/SelectableText.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/Spinner.h"
#include "ui/components/StatCard.h"
#include "ui/components/Switch.h"
#include "ui/components/Widgets.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

class Components : public ::testing::Test {
protected:
    void SetUp() override { Theme::setAnimationsEnabled(false); }
    void TearDown() override { Theme::setAnimationsEnabled(true); }
};

QImage render(QWidget& widget)
{
    return widget.grab().toImage();
}

TEST_F(Components, SectionHeaderShowsItsActionOnlyWhenItHasOne)
{
    SectionHeader titleOnly(u"Categories"_s, nullptr, u"View All"_s);
    EXPECT_EQ(titleOnly.actionButton(), nullptr);
    for (const QLabel* label : titleOnly.findChildren<QLabel*>())
        EXPECT_NE(label->text(), u"View All"_s);

    int clicks = 0;
    SectionHeader withAction(
        u"Recent Activity"_s, [&] { ++clicks; }, u"View All"_s);
    withAction.resize(400, 30);
    withAction.show();
    ASSERT_NE(withAction.actionButton(), nullptr);
    EXPECT_EQ(withAction.actionButton()->text(), u"View All"_s);
    QTest::mouseClick(withAction.actionButton(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(Components, ImpactBadgeShowsTheSymbolLabelAndColourOfEachRisk)
{
    struct Case {
        RiskLevel risk;
        QString symbol;
        QString label;
        QColor color;
    };
    const QList<Case> cases = {
        {RiskLevel::Safe, u"checkmark.shield.fill"_s, u"Safe"_s, Theme::safe()},
        {RiskLevel::Moderate, u"exclamationmark.shield.fill"_s, u"Caution"_s, Theme::caution()},
        {RiskLevel::Elevated, u"xmark.shield.fill"_s, u"Elevated"_s, Theme::elevated()},
    };
    for (const Case& c : cases) {
        const ImpactBadge::Look look = ImpactBadge::look(c.risk);
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_EQ(look.label, c.label);
        EXPECT_EQ(look.color, c.color);
        ImpactBadge badge(c.risk);
        EXPECT_GT(badge.sizeHint().width(), QFontMetrics(Theme::font(10, QFont::DemiBold)).horizontalAdvance(c.label));
    }
}

TEST_F(Components, ProgressRingHoldsItsArcBetweenNothingAndTheFullRing)
{
    struct Case {
        double progress;
        double arc;
    };
    for (const Case c : {Case{1.5, 1.0}, Case{1.0, 1.0}, Case{0.6, 0.6}, Case{0.0, 0.0}, Case{-0.4, 0.0},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0.0}})
        EXPECT_EQ(ProgressRing::arcFraction(c.progress), c.arc) << c.progress;

    // Drawn: beyond 1 is the full ring; below 0 is the track alone (not an arc the other way round).
    const auto picture = [](double progress) {
        ProgressRing ring(progress, Theme::accent(), 4);
        ring.resize(40, 40);
        return render(ring);
    };
    EXPECT_EQ(picture(1.5), picture(1.0));
    EXPECT_EQ(picture(-0.5), picture(0.0));
    EXPECT_NE(picture(0.5), picture(0.0));
}

TEST_F(Components, ProgressRingAnimatesAChangeOverAThirdOfASecond)
{
    Theme::setAnimationsEnabled(true);
    ProgressRing ring(0.2, Theme::accent(), 3);
    ring.setProgress(0.6);
    EXPECT_EQ(ring.progress(), 0.6);
    EXPECT_LT(ring.shownFraction(), 0.6); // on its way
    EXPECT_TRUE(QTest::qWaitFor([&] { return ring.shownFraction() == 0.6; }, 2000));

    Theme::setAnimationsEnabled(false);
    ring.setProgress(0.9);
    EXPECT_EQ(ring.shownFraction(), 0.9); // animations off: straight to the end
}

TEST_F(Components, StatCardShowsItsFigureAboveItsCaptionAsPlainText)
{
    StatCard card(u"Total Recovered <b>all time</b>"_s, u"12.4 GB of freed space, a long figure"_s,
                  u"arrow.3.trianglepath"_s, Theme::safe());
    card.resize(220, 140);
    card.show();
    auto* value = card.findChild<QLabel*>(u"value"_s);
    auto* title = card.findChild<QLabel*>(u"title"_s);
    ASSERT_NE(value, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_LT(value->geometry().bottom(), title->geometry().top());
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), u"Total Recovered <b>all time</b>"_s);
    auto* tile = card.findChild<IconTile*>();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->geometry().left(), value->geometry().left()); // at the leading edge
}

TEST_F(Components, EmptyStateViewShowsTitleAndWrappedSubtitle)
{
    EmptyStateView view(u"tray"_s, u"No history yet"_s, u"Run a task and it shows up here"_s);
    EXPECT_EQ(view.findChild<QLabel*>(u"title"_s)->text(), u"No history yet"_s);
    auto* subtitle = view.findChild<QLabel*>(u"subtitle"_s);
    EXPECT_TRUE(subtitle->wordWrap());
    EXPECT_EQ(view.findChild<SymbolView*>()->symbol(), u"tray"_s);
}

TEST_F(Components, SwitchTogglesByClickAndKeyboard)
{
    Switch toggle;
    toggle.show();
    EXPECT_FALSE(toggle.isChecked());
    const QImage off = render(toggle);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_NE(render(toggle), off);
    toggle.setFocus();
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(render(toggle), off);
}

TEST_F(Components, SpinnerTurnsOnlyWhileShown)
{
    Theme::setAnimationsEnabled(true);
    Spinner spinner;
    EXPECT_FALSE(spinner.isSpinning());
    spinner.show();
    EXPECT_TRUE(spinner.isSpinning());
    spinner.hide();
    EXPECT_FALSE(spinner.isSpinning());
}

TEST_F(Components, ColumnsLayoutDropsColumnsBeforeAnyWidgetIsSqueezed)
{
    // Widgets at least 100 px wide, 12 px apart; the choices are tried most first.
    struct Case {
        int widgets;
        int hidden; // of those, how many are hidden
        int width;
        QList<int> choices;
        int columns;
    };
    const Case cases[] = {
        {4, 0, 436, {4, 2, 1}, 4}, // four fit exactly
        {4, 0, 435, {4, 2, 1}, 2}, // one pixel less: two rows of two
        {4, 0, 212, {4, 2, 1}, 2}, {4, 0, 211, {4, 2, 1}, 1},
        {3, 0, 324, {4, 2, 1}, 4}, // three share the width among themselves
        {4, 1, 324, {4, 2, 1}, 4}, // a hidden widget takes no column
        {3, 0, 323, {3, 1}, 1},    // no choice of two: straight to one
        {2, 0, 50, {3, 2}, 2},     // narrower than every choice: the last one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        QWidget host;
        auto* layout = new ColumnsLayout(c.choices, &host);
        for (int i = 0; i < c.widgets; ++i) {
            auto* widget = new QWidget(&host);
            widget->setMinimumSize(100, 20 + 10 * i);
            widget->setHidden(i < c.hidden);
            layout->addWidget(widget);
        }
        EXPECT_EQ(layout->columnsFor(c.width), c.columns);
    }

    // Five widgets in two columns: rows as tall as their tallest widget, columns of equal width, the
    // last row's widget as wide as a column.
    QWidget host;
    auto* layout = new ColumnsLayout({2, 1}, &host);
    QList<QWidget*> widgets;
    for (int i = 0; i < 5; ++i) {
        auto* widget = new QWidget(&host);
        widget->setMinimumSize(100, 20 + 10 * i);
        layout->addWidget(widget);
        widgets.append(widget);
    }
    EXPECT_EQ(layout->heightForWidth(300), 30 + 12 + 50 + 12 + 60);
    EXPECT_EQ(layout->minimumSize().width(), 100);
    layout->setGeometry(QRect(0, 0, 300, 200));
    EXPECT_EQ(widgets[0]->geometry(), QRect(0, 0, 144, 30));
    EXPECT_EQ(widgets[1]->geometry(), QRect(156, 0, 144, 30));
    EXPECT_EQ(widgets[3]->geometry(), QRect(156, 42, 144, 50));
    EXPECT_EQ(widgets[4]->geometry(), QRect(0, 104, 144, 60));
}

TEST_F(Components, ElidedLabelWrapsEvenInsideAWordAndEndsInAnEllipsisAtItsLimit)
{
    const QFont font = Theme::font(12);
    const QFontMetrics metrics(font);
    const QString path = u"/Users/ada/Library/Containers/com.example.PhotoLibraryAssistant/Data/Library/Caches"_s;
    const int narrow = metrics.horizontalAdvance(path) / 3 + 10;

    ElidedLabel unlimited(path, font, Theme::primaryText(), ElidedLabel::kNoLimit);
    const QStringList lines = unlimited.visibleLines(narrow);
    // A word longer than a line is broken: nothing is lost and no line is wider than the label.
    EXPECT_GE(lines.size(), 3);
    EXPECT_EQ(lines.join(QString()), path);
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), narrow) << line.toStdString();
    EXPECT_EQ(unlimited.heightForWidth(narrow), int(lines.size()) * metrics.height());
    EXPECT_LT(unlimited.minimumSizeHint().width(), narrow); // it never widens what holds it

    ElidedLabel oneLine(path, font, Theme::primaryText(), 1);
    const QStringList shown = oneLine.visibleLines(narrow);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().endsWith(u'…'));
    EXPECT_EQ(oneLine.text(), path); // the whole text, whatever is shown
    EXPECT_EQ(oneLine.heightForWidth(narrow), metrics.height());
    EXPECT_EQ(oneLine.visibleLines(metrics.horizontalAdvance(path) + 1), QStringList{path});
}

TEST_F(Components, SelectableTextWrapsALongPathAndCopiesItUnchanged)
{
    const QString path = u"Could not remove /Users/ada/Library/Containers/com.example.PhotoLibraryAssistant/Data"_s;
    SelectableText text(path, Theme::font(12), Theme::secondaryText());
    const int oneLine = text.heightForWidth(text.sizeHint().width());
    EXPECT_GT(text.heightForWidth(text.sizeHint().width() / 3), 2 * oneLine);
    EXPECT_LT(text.minimumSizeHint().width(), text.sizeHint().width() / 3);

    text.resize(text.sizeHint().width() / 3, text.heightForWidth(text.sizeHint().width() / 3));
    text.show();
    EXPECT_TRUE(text.isReadOnly());
    EXPECT_TRUE(text.textInteractionFlags() & Qt::TextSelectableByMouse);
    text.selectAll();
    text.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
    EXPECT_EQ(text.text(), path);
}

} // namespace
