#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "support/QtPrinters.h"
#include "ui/components/EmptyStateView.h"
#include "ui/components/ImpactBadge.h"
#include "ui/components/ProgressRing.h"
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

} // namespace
