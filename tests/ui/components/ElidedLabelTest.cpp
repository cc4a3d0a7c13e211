#include <gtest/gtest.h>

#include <QFontMetrics>

#include "ui/components/ElidedLabel.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// The height at a width is kept once asked for; a new text or font is measured anew, at any width asked
// before, and a text that fits on one line is one line high at its own width and wider.
TEST(ElidedLabel, HeightFollowsTheTextAndTheFontAtWidthsAskedBefore)
{
    const QString shortText = u"~/Library/Caches"_s;
    const QString longText = u"/Users/ada/Library/Containers/com.example.PhotoLibraryAssistant/Data/Library/Caches"_s;
    const QFont font = Theme::font(12);
    const int narrow = QFontMetrics(font).horizontalAdvance(longText) / 3 + 10;
    const auto linesHigh = [](const ElidedLabel& label, int width) {
        return int(label.visibleLines(width).size()) * QFontMetrics(label.font()).height();
    };

    ElidedLabel label(shortText, font, Theme::primaryText(), ElidedLabel::kNoLimit);
    EXPECT_EQ(label.heightForWidth(narrow), QFontMetrics(font).height());
    const int shortWidth = label.sizeHint().width();

    label.setText(longText);
    EXPECT_GT(label.sizeHint().width(), shortWidth);
    EXPECT_GE(label.heightForWidth(narrow), 3 * QFontMetrics(font).height());
    EXPECT_EQ(label.heightForWidth(narrow), linesHigh(label, narrow));
    EXPECT_EQ(label.heightForWidth(label.sizeHint().width()), QFontMetrics(font).height());
    EXPECT_EQ(label.visibleLines(label.sizeHint().width()), QStringList{longText});
    // Narrower than its one line by a pixel, it breaks.
    EXPECT_EQ(label.heightForWidth(label.sizeHint().width() - 1), linesHigh(label, label.sizeHint().width() - 1));
    EXPECT_GT(label.heightForWidth(label.sizeHint().width() - 1), QFontMetrics(font).height());

    const QFont larger = Theme::font(24);
    label.setFont(larger);
    EXPECT_EQ(label.heightForWidth(narrow), linesHigh(label, narrow));
    EXPECT_GT(label.heightForWidth(narrow), 3 * QFontMetrics(larger).height());

    // As a label made with that text and font measures it.
    label.setText(shortText);
    const ElidedLabel fresh(shortText, larger, Theme::primaryText(), ElidedLabel::kNoLimit);
    EXPECT_EQ(label.heightForWidth(narrow), fresh.heightForWidth(narrow));
    EXPECT_EQ(label.sizeHint(), fresh.sizeHint());
}

} // namespace
