/*
 * Checks the shared widgets one at a time: each test builds a widget on its own, then compares its
 * geometry, text, signals or rendered pixels with Theme colours and sizes. Pixel checks draw the
 * widget over the card colour with renderOnCard and compare through distance, over and contrast.
 * Small tolerances absorb antialiasing, and legibility is measured as a luminance ratio. The
 * fixture turns animations off so changes land at once; tests that need motion turn them on, and
 * TearDown restores the default.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QDialog>
#include <QHBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTest>

#include "support/WaitUntil.h"
#include "support/QtPrinters.h"
#include "ui/components/ConfirmationBox.h"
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
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/runall/RunAllSheet.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"
#include "ui/theme/ThemeStyle.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Animations are off by default so widgets draw their end state at once; TearDown turns them back
// on after tests that changed them.
class Components : public ::testing::Test {
protected:
    void SetUp() override { Theme::setAnimationsEnabled(false); }
    void TearDown() override { Theme::setAnimationsEnabled(true); }
};

QImage render(QWidget& widget)
{
    // Grabs the widget with its own background, for comparing two drawings pixel by pixel.
    return widget.grab().toImage();
}

// The relative luminance of an opaque colour and the contrast ratio of two, as accessibility rules
// measure them.
double luminance(const QColor& color)
{
    // Each sRGB channel is made linear, by a straight division at or below 0.04045 and a 2.4 power
    // curve above it, then weighted with green counting most; alpha is not considered.
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter luminance over the darker, each plus 0.05. White on black gives 1.05 / 0.05 = 21
    // and two equal colours give 1, so the 3.0 and 4.5 thresholds below sit between these.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int distance(const QColor& a, const QColor& b)
{
    // Sum of the channel differences, from 0 for equal colours to 765 for black against white;
    // alpha is ignored, and callers allow a few units for antialiasing and rounding.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// `color` laid over `background`.
QColor over(const QColor& color, const QColor& background)
{
    // Source-over blending with the top colour's alpha; for example 50% white over black gives mid
    // grey. The result is opaque, so it can be compared with rendered pixels.
    const double a = color.alphaF();
    return QColor::fromRgbF(float(color.redF() * a + background.redF() * (1 - a)),
                            float(color.greenF() * a + background.greenF() * (1 - a)),
                            float(color.blueF() * a + background.blueF() * (1 - a)));
}

// A widget on the card background, drawn as the user sees it there.
QImage renderOnCard(QWidget& widget)
{
    // Filled with the card colour first. Only DrawChildren is passed, so the widget's own window
    // background is not drawn and its transparent parts show the card.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Theme::cardBackground());
    QPainter painter(&image);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST_F(Components, SectionHeaderShowsItsActionOnlyWhenItHasOne)
{
    // A null callback with a label must give neither a button nor any label carrying that text.
    SectionHeader titleOnly(u"Categories"_s, nullptr, u"View All"_s);
    EXPECT_EQ(titleOnly.actionButton(), nullptr);
    for (const QLabel* label : titleOnly.findChildren<QLabel*>())
        EXPECT_NE(label->text(), u"View All"_s);

    int clicks = 0;
    // With a callback the button exists, carries the label and calls back once per click.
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
        // look() is checked apart from the widget; the badge's width hint must exceed the label's
        // width in the badge font, so the label has room.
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
    // arcFraction clamps to 0..1 and maps NaN to 0: 1.5 gives 1 and -0.4 gives 0.
    for (const Case c : {Case{1.5, 1.0}, Case{1.0, 1.0}, Case{0.6, 0.6}, Case{0.0, 0.0}, Case{-0.4, 0.0},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0.0}})
        EXPECT_EQ(ProgressRing::arcFraction(c.progress), c.arc) << c.progress;

    // Drawn: beyond 1 is the full ring; below 0 is the track alone (not an arc the other way round).
    const auto picture = [](double progress) {
        ProgressRing ring(progress, Theme::accent(), 4);
        ring.resize(40, 40);
        return render(ring);
    };
    // Equal images show that clamping reaches the drawing; the 0.5 inequality shows that the
    // drawing does depend on progress.
    EXPECT_EQ(picture(1.5), picture(1.0));
    EXPECT_EQ(picture(-0.5), picture(0.0));
    EXPECT_NE(picture(0.5), picture(0.0));
}

TEST_F(Components, ProgressRingAnimatesAChangeOverAThirdOfASecond)
{
    // Turned on for this test; the fixture restores the default afterwards.
    Theme::setAnimationsEnabled(true);
    ProgressRing ring(0.2, Theme::accent(), 3);
    // progress() takes the new value at once, while shownFraction follows the animation: it starts
    // below 0.6 and is polled until it arrives.
    ring.setProgress(0.6);
    EXPECT_EQ(ring.progress(), 0.6);
    EXPECT_LT(ring.shownFraction(), 0.6); // on its way
    EXPECT_TRUE(quillar::test::processEventsUntil([&] { return ring.shownFraction() == 0.6; }));

    Theme::setAnimationsEnabled(false);
    // With animations off the shown fraction jumps straight to the target.
    ring.setProgress(0.9);
    EXPECT_EQ(ring.shownFraction(), 0.9); // animations off: straight to the end
}

TEST_F(Components, StatCardShowsItsFigureAboveItsCaptionAsPlainText)
{
    // The caption holds a tag, so the plain-text check below would catch it being read as markup.
    StatCard card(u"Total Recovered <b>all time</b>"_s, u"12.4 GB of freed space, a long figure"_s,
                  u"arrow.3.trianglepath"_s, Theme::safe());
    card.resize(220, 140);
    card.show();
    auto* value = card.findChild<QLabel*>(u"value"_s);
    auto* title = card.findChild<QLabel*>(u"title"_s);
    ASSERT_NE(value, nullptr);
    ASSERT_NE(title, nullptr);
    // The figure sits above the caption, and the icon tile lines up with the figure's left edge.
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
    // The off drawing is kept, so toggling back by keyboard must reproduce it exactly.
    const QImage off = render(toggle);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_NE(render(toggle), off);
    toggle.setFocus();
    // Space on the focused switch toggles it back, and the drawing matches the first one pixel for
    // pixel.
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(render(toggle), off);
}

TEST_F(Components, TheFocusRingStandsOutAtLeastThreeToOneAgainstEverySurfaceAndFillItMeets)
{
    // The ring meets the surfaces around a control; the dark line inside it meets the control's fill.
    const QList<std::pair<const char*, QColor>> surfaces = {
        {"window", Theme::windowBackground()},         {"card", Theme::cardBackground()},
        {"sidebar", Theme::sidebarBackground()},       {"status strip", Theme::statusStripBackground()},
        {"bordered button", Theme::badgeBackground()}, {"dark line", Theme::windowBackground()},
    };
    // The ring's colour must reach 3:1 against every surface a control sits on; the dark line
    // entry uses the window background because that is its colour.
    for (const auto& [name, surface] : surfaces)
        EXPECT_GE(contrast(Theme::focusRing(), surface), 3.0) << name;
    const QList<std::pair<const char*, QColor>> fills = {
        {"accent", Theme::accent()},   {"elevated", Theme::elevated()}, {"safe", Theme::safe()},
        {"caution", Theme::caution()}, {"switch on", Theme::accent()},
    };
    // Fills are measured against the window background, the colour of the dark line that meets
    // them; the accent appears twice because an on switch takes it, as the next test checks.
    for (const auto& [name, fill] : fills)
        EXPECT_GE(contrast(Theme::windowBackground(), fill), 3.0) << name;
}

TEST_F(Components, AnOffSwitchStandsApartFromItsCardAndAnOnSwitchTakesTheAccent)
{
    Switch toggle;
    toggle.resize(toggle.sizeHint());
    // The knob sits at the leading end when off and at the trailing end when on; the track shows at the other.
    // The track keeps the focus ring's room round it.
    const QPoint trailing(toggle.width() - FocusRing::kMargin - 5, toggle.height() / 2);
    const QPoint leading(FocusRing::kMargin + 4, toggle.height() / 2);
    const QColor offTrack = renderOnCard(toggle).pixelColor(trailing);
    // A tolerance of 6 allows for blending. The off track must also reach 3:1 against both the
    // card and the primary text colour.
    EXPECT_LE(distance(offTrack, Switch::offTrackColor()), 6) << offTrack.name().toStdString();
    EXPECT_GE(contrast(offTrack, Theme::cardBackground()), 3.0);
    EXPECT_GE(contrast(offTrack, Theme::primaryText()), 3.0); // the light knob on it

    toggle.setChecked(true);
    const QColor onTrack = renderOnCard(toggle).pixelColor(leading);
    EXPECT_LE(distance(onTrack, Theme::accent()), 6) << onTrack.name().toStdString();
}

TEST_F(Components, TintedButtonsGiveTheirLabelPaddingAndLookDisabledWhenDisabled)
{
    using Kind = TintedButton::Kind;
    using Size = TintedButton::ControlSize;
    struct Case {
        Kind kind;
        Size size;
        QColor tint;
        QColor label; // when enabled
    };
    // The third case passes an invalid colour as its tint and expects the primary text colour for
    // its label; the last has an elevated tint and labels in that same colour.
    const QList<Case> cases = {
        {Kind::Prominent, Size::Small, Theme::accent(), Qt::white},
        {Kind::Prominent, Size::Regular, Theme::quillarOrange(), Qt::white},
        {Kind::Bordered, Size::Small, QColor(), Theme::primaryText()},
        {Kind::Bordered, Size::Regular, Theme::elevated(), Theme::elevated()}, // a destructive action
    };
    for (const Case& c : cases) {
        // The kind times ten plus the size names each case with one number.
        SCOPED_TRACE(int(c.kind) * 10 + int(c.size));
        TintedButton button(u"Check Now"_s, c.kind, c.size, c.tint);
        button.resize(button.sizeHint());
        const int padding = button.horizontalPadding();
        EXPECT_GE(padding, 10);
        EXPECT_EQ(button.labelColor(), c.label);
        // The enabled fill is kept for the pixel checks; only prominent buttons are expected to
        // fill with their tint exactly.
        const QColor enabledFill = button.fillColor();
        if (c.kind == Kind::Prominent) {
            EXPECT_EQ(enabledFill, c.tint);
        }

        // The text's ink keeps the padding on both sides; the bezel shows its own fill there.
        const QImage image = renderOnCard(button);
        const int row = image.height() / 2;
        int first = -1;
        int last = -1;
        // Scans every column except a two-pixel edge, and every row except a four-pixel edge, for
        // pixels more than 120 from the fill as composited on the card. Those pixels are the
        // label's ink, and their first and last columns must sit inside the padding.
        for (int x = 2; x < image.width() - 2; ++x) {
            for (int y = 4; y < image.height() - 4; ++y) {
                if (distance(image.pixelColor(x, y), over(enabledFill, Theme::cardBackground())) > 120) {
                    first = first < 0 ? x : first;
                    last = x;
                }
            }
        }
        ASSERT_GE(first, 0);
        EXPECT_GE(first, padding - 1);
        EXPECT_LE(last, image.width() - padding);
        // Halfway into the padding at mid height, the bezel's fill shows within 6.
        EXPECT_LE(distance(image.pixelColor(padding / 2, row), over(enabledFill, Theme::cardBackground())), 6);

        // Disabled: the neutral bezel without any tint, and a faded label below the contrast text asks for.
        button.setEnabled(false);
        // Disabled, the fill becomes the neutral badge background whatever the tint. The label
        // turns translucent and changes colour, and once composited it stays under 4.5:1 against
        // the fill.
        EXPECT_EQ(button.fillColor(), Theme::badgeBackground());
        EXPECT_NE(button.labelColor(), c.label);
        EXPECT_LT(button.labelColor().alphaF(), 1.0);
        EXPECT_LT(contrast(over(button.labelColor(), button.fillColor()), button.fillColor()), 4.5);
        EXPECT_LE(distance(renderOnCard(button).pixelColor(padding / 2, row), Theme::badgeBackground()), 6);
    }
}

TEST_F(Components, ATintedButtonShowsItsTextAsWrittenAndASpinnerWhileBusy)
{
    QWidget host;
    // Owned by host. The text goes through escaped(), and the expected width is that of the
    // literal text with its ampersand, so the ampersand is shown as written.
    auto& button = *new TintedButton(TintedButton::escaped(u"Download & Install"_s), TintedButton::Kind::Prominent,
                                     TintedButton::ControlSize::Regular, Theme::accent(), &host);
    const QFontMetrics metrics(button.font());
    const int plain = button.sizeHint().width();
    // Plain width traced: the padding on both sides plus the text's advance.
    EXPECT_EQ(plain, 2 * button.horizontalPadding() + metrics.horizontalAdvance(u"Download & Install"_s));
    host.show();
    button.setBusy(true);
    auto* spinner = button.findChild<Spinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisibleTo(&host));
    // Busy adds the spinner's width and a 6-pixel gap, and the spinner starts at the left padding.
    EXPECT_EQ(button.sizeHint().width(), plain + spinner->width() + 6);
    button.resize(button.sizeHint());
    EXPECT_EQ(spinner->x(), button.horizontalPadding()); // before the text, inside the padding
    button.setBusy(false);
    EXPECT_FALSE(spinner->isVisibleTo(&host));
    EXPECT_EQ(button.sizeHint().width(), plain);
}

TEST_F(Components, ReturnEnterAndSpacePressTheFocusedTintedButtonNotTheDialogsDefault)
{
    QDialog dialog;
    // Both buttons sit in the dialog, so a key that reached the dialog itself would press its
    // default, remove.
    auto* row = new QHBoxLayout(&dialog);
    const auto make = [&](const QString& text) {
        auto* button =
            new TintedButton(text, TintedButton::Kind::Bordered, TintedButton::ControlSize::Regular, QColor(), &dialog);
        row->addWidget(button);
        return button;
    };
    TintedButton* keep = make(u"Keep"_s);
    TintedButton* remove = make(u"Remove"_s);
    // Remove is the dialog's default; the keys below go to keep and must press only keep.
    remove->setDefault(true);
    QSignalSpy kept(keep, &QAbstractButton::clicked);
    QSignalSpy removed(remove, &QAbstractButton::clicked);
    dialog.show();
    keep->setFocus();
    // Return, Enter and Space each press keep once, three clicks in all, and remove none.
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(keep, Qt::Key(key));
    EXPECT_EQ(kept.count(), 3);
    EXPECT_EQ(removed.count(), 0);
    // Taking the focus does not make a button the default: Return on another control still goes to
    // the one the dialog named.
    EXPECT_TRUE(remove->isDefault());
    EXPECT_FALSE(keep->isDefault());
}

TEST_F(Components, AConfirmationAnswersReturnWithTheFocusedButtonAndUntouchedWithItsDefault)
{
    enum class Focus {
        Untouched,
        Confirm, // the user tabbed to the confirming button
        Cancel,
    };
    // confirmed is the answer expected after pressing key with that focus.
    struct Case {
        bool irreversible;
        Focus focus;
        Qt::Key key;
        bool confirmed;
    };
    const QList<Case> cases = {
        // Untouched: "Cancel" answers an irreversible action, the action a reversible one.
        {true, Focus::Untouched, Qt::Key_Return, false},
        {true, Focus::Untouched, Qt::Key_Enter, false},
        {false, Focus::Untouched, Qt::Key_Return, true},
        // Moved: Return acts on the focused button, whichever the default is.
        {true, Focus::Confirm, Qt::Key_Return, true},
        {false, Focus::Cancel, Qt::Key_Return, false},
        {false, Focus::Cancel, Qt::Key_Enter, false},
        {true, Focus::Confirm, Qt::Key_Space, true},
        // Escape always cancels.
        {true, Focus::Untouched, Qt::Key_Escape, false},
        {true, Focus::Confirm, Qt::Key_Escape, false},
        {false, Focus::Untouched, Qt::Key_Escape, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        SCOPED_TRACE(c.irreversible ? "irreversible" : "reversible");
        SCOPED_TRACE(int(c.focus));
        // A fresh, shown parent for each case. The box is heap-allocated and expected to delete
        // itself once finished, which the QPointer observes.
        QWidget parent;
        parent.show();
        auto* box = new ConfirmationBox(u"Old Logs"_s, u"3 item(s), 2 KB. This cannot be undone."_s, u"Remove 3"_s,
                                        c.irreversible, &parent);
        QPointer<ConfirmationBox> alive(box);
        std::optional<bool> answer;
        // The answer is read inside finished, while the box still exists.
        QObject::connect(box, &QDialog::finished, &parent, [&answer, box] { answer = box->isConfirmed(); });
        box->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        // Irreversible boxes default to Cancel and reversible ones to the action; Escape always
        // maps to Cancel.
        EXPECT_EQ(box->defaultButton(), c.irreversible ? box->cancelButton() : box->confirmButton());
        EXPECT_EQ(box->escapeButton(), box->cancelButton());
        if (c.focus == Focus::Confirm)
            box->confirmButton()->setFocus(Qt::TabFocusReason);
        else if (c.focus == Focus::Cancel)
            box->cancelButton()->setFocus(Qt::TabFocusReason);
        // The key goes to whatever holds focus, falling back to the box; the check after it shows
        // that focus sits on the default button when untouched.
        QWidget* target = box->focusWidget() ? box->focusWidget() : box;
        const QWidget* expected = c.focus == Focus::Untouched ? box->defaultButton()
                                  : c.focus == Focus::Confirm ? box->confirmButton()
                                                              : box->cancelButton();
        EXPECT_EQ(target, expected);
        QTest::keyClick(target, c.key);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.confirmed);
        // Polls until the box is deleted, showing it does not linger after answering.
        ASSERT_TRUE(quillar::test::processEventsUntil([&] { return alive.isNull(); })); // closed and gone
    }
}

TEST_F(Components, ConfirmationsShareOneWidthAndTitleStyleAndKeepATwoLineMessageOnTwoLines)
{
    // The run sheet's fullest message and the run-all sheet's.
    const QList<std::pair<QString, QString>> confirmations = {
        {u"Remove Old Application Logs"_s,
         u"1234 item(s), 123.4 GB. This cannot be undone. Administrator privileges will be requested."_s},
        {u"Clean Safe Items"_s, RunAllSheet::confirmationMessage(123'400'000'000, 12)},
        {u"Flush DNS"_s, u"Administrator privileges will be requested."_s},
    };
    // One parent for all three boxes.
    QWidget parent;
    parent.show();
    std::optional<int> width;
    for (const auto& [title, message] : confirmations) {
        SCOPED_TRACE(title.toStdString());
        ConfirmationBox box(title, message, u"Remove"_s, true, &parent);
        // The box lives on the stack, so Qt must not delete it when it closes.
        box.setAttribute(Qt::WA_DeleteOnClose, false);
        box.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        // The first box's width becomes the reference that the others must match.
        if (!width)
            width = box.width();
        EXPECT_EQ(box.width(), *width);
        // The heading and body are found by the object names Qt gives a message box's labels.
        auto* heading = box.findChild<QLabel*>(u"qt_msgbox_label"_s);
        auto* body = box.findChild<QLabel*>(u"qt_msgbox_informativelabel"_s);
        ASSERT_NE(heading, nullptr);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(heading->font().pixelSize(), 13);
        EXPECT_EQ(heading->font().weight(), QFont::DemiBold);
        EXPECT_GE(body->width(), ConfirmationBox::kMessageWidth);
        const QFontMetrics metrics(body->font());
        // The line count is the wrapped text's height at the body's width divided by the line
        // spacing.
        const int lines = metrics.boundingRect(QRect(0, 0, body->width(), 10000), Qt::TextWordWrap, message).height() /
                          metrics.lineSpacing();
        EXPECT_LE(lines, 2) << message.toStdString();
        box.reject();
    }
}

TEST_F(Components, ScrollBarsAreThinWithoutArrowsAndPaintAThemedHandle)
{
    // A standalone style set on a single scroll bar; the host paints the window colour behind it,
    // so pixels can be compared with that colour.
    ThemeStyle style;
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, Theme::windowBackground());
    host.setPalette(palette);
    auto* bar = new QScrollBar(Qt::Vertical, &host);
    bar->setStyle(&style);
    bar->setRange(0, 900);
    bar->setPageStep(100);
    // The bar's width hint equals the style's extent.
    EXPECT_EQ(bar->sizeHint().width(), ThemeStyle::kScrollBarExtent);
    bar->setGeometry(0, 0, ThemeStyle::kScrollBarExtent, 400);
    host.resize(ThemeStyle::kScrollBarExtent, 400);
    host.show();

    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = 900;
    option.pageStep = 100;
    option.rect = bar->rect();
    // A range of 0..900 plus a page of 100 makes 1000 units, so the handle is a tenth of 400, 40
    // pixels, and travels 360; position 450 puts its top at 180.
    for (int position : {0, 450, 900}) {
        SCOPED_TRACE(position);
        option.sliderPosition = position;
        for (auto arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            EXPECT_TRUE(style.subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).isEmpty());
        // The handle is a tenth of the track (a page of ten) and travels the whole length.
        const QRect handle = style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        EXPECT_EQ(handle.height(), 40);
        EXPECT_EQ(handle.top(), position * 360 / 900);
        // The very ends of the bar are track or handle, never a button that steps.
        for (int y : {0, 399})
            EXPECT_NE(style.hitTestComplexControl(QStyle::CC_ScrollBar, &option, QPoint(4, y), bar),
                      QStyle::SC_ScrollBarSubLine);
    }

    // At value 0 the handle covers the top 40 pixels: y 20 is the handle blended over the window
    // colour, and y 300 is bare track.
    bar->setValue(0);
    const QImage image = render(host);
    EXPECT_LE(distance(image.pixelColor(4, 20), over(ThemeStyle::handleColor(false), Theme::windowBackground())), 8);
    EXPECT_LE(distance(image.pixelColor(4, 300), Theme::windowBackground()), 4); // a clear track
}

TEST_F(Components, SpinnerTurnsOnlyWhileShown)
{
    Theme::setAnimationsEnabled(true);
    Spinner spinner;
    // With animations on, a spinner that was never shown is idle; showing it starts it and hiding
    // it stops it.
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
    // Traced with 100 px minimums and 12 px gaps: four columns need 4 × 100 + 3 × 12 = 436 and two
    // need 212, so 435 drops to two and 211 to one. Three visible widgets need 324 under the
    // choice of four.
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
        // columnsFor answers for a given width without laying anything out.
        EXPECT_EQ(layout->columnsFor(c.width), c.columns);
    }

    // Five widgets in two columns: rows as tall as their tallest widget, columns of equal width, the
    // last row's widget as wide as a column.
    QWidget host;
    // Five widgets with minimum heights of 20, 30, 40, 50 and 60, laid out in two columns at width
    // 300.
    auto* layout = new ColumnsLayout({2, 1}, &host);
    QList<QWidget*> widgets;
    for (int i = 0; i < 5; ++i) {
        auto* widget = new QWidget(&host);
        widget->setMinimumSize(100, 20 + 10 * i);
        layout->addWidget(widget);
        widgets.append(widget);
    }
    // Rows pair widgets 0–1 and 2–3 and leave widget 4 alone, so their heights are 30, 50 and 60
    // with two 12-pixel gaps, 164 in all.
    EXPECT_EQ(layout->heightForWidth(300), 30 + 12 + 50 + 12 + 60);
    EXPECT_EQ(layout->minimumSize().width(), 100);
    layout->setGeometry(QRect(0, 0, 300, 200));
    // Each column is (300 − 12) / 2 = 144 wide and the second starts at 156. Row two starts at 30
    // + 12 = 42 and row three at 42 + 50 + 12 = 104.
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
    // A third of the text's width plus 10 forces at least three lines.
    const int narrow = metrics.horizontalAdvance(path) / 3 + 10;

    ElidedLabel unlimited(path, font, Theme::primaryText(), ElidedLabel::kNoLimit);
    const QStringList lines = unlimited.visibleLines(narrow);
    // A word longer than a line is broken: nothing is lost and no line is wider than the label.
    EXPECT_GE(lines.size(), 3);
    EXPECT_EQ(lines.join(QString()), path);
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), narrow) << line.toStdString();
    // The height for a width is the number of lines times the font's height.
    EXPECT_EQ(unlimited.heightForWidth(narrow), int(lines.size()) * metrics.height());
    EXPECT_LT(unlimited.minimumSizeHint().width(), narrow); // it never widens what holds it

    // A one-line limit keeps a single line ending in an ellipsis while text() still returns the
    // whole path; one pixel wider than the text, the path fits unbroken.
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
    // At its natural width the text is one line; at a third of that width the path wraps to more
    // than two lines.
    const int oneLine = text.heightForWidth(text.sizeHint().width());
    EXPECT_GT(text.heightForWidth(text.sizeHint().width() / 3), 2 * oneLine);
    EXPECT_LT(text.minimumSizeHint().width(), text.sizeHint().width() / 3);

    text.resize(text.sizeHint().width() / 3, text.heightForWidth(text.sizeHint().width() / 3));
    text.show();
    EXPECT_TRUE(text.isReadOnly());
    EXPECT_TRUE(text.textInteractionFlags() & Qt::TextSelectableByMouse);
    // Selecting all and copying puts the exact path on the system clipboard.
    text.selectAll();
    text.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
    EXPECT_EQ(text.text(), path);
}

// Text shown here was escaped where it came in (a name's backslash doubled, its line feed written out): it is
// shown as it is, not escaped a second time, while a control character that still reached it is written out.
TEST_F(Components, SelectableTextShowsEscapedTextOnceAndWritesOutWhatStillActs)
{
    // The source holds a written-out backslash-n, a doubled backslash before x1B, a real line
    // feed, a real escape character and a tab. Only the real escape character is expected to come
    // out written as \x1B; the line feed and tab stay as they are.
    const QString text = u"Evil\\nName C:\\\\x1B.app — unsigned\nclears \x1b[2J\tthe screen"_s;
    SelectableText shown(text, Theme::font(12), Theme::secondaryText());
    EXPECT_EQ(shown.text(), u"Evil\\nName C:\\\\x1B.app — unsigned\nclears \\x1B[2J\tthe screen"_s);
}

} // namespace
