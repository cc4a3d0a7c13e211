#include <gtest/gtest.h>

#include <QString>

#include "platform/PathUtil.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;
using namespace quillar;

// What acts on a terminal or a label (moves the cursor, starts a line, rings, reorders the row) is written
// out; text in any script stays as it is.
TEST(VisibleText, ControlCharactersAreWrittenOutAndOrdinaryTextIsKept)
{
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {u"Red\x1b[31mX\nSecond line\a"_s, u"Red\\x1B[31mX\\nSecond line\\x07"_s},
        {u"a\tb\rc"_s, u"a\\tb\\rc"_s},
        {QString(QChar(0)) + u"x"_s, u"\\x00x"_s},
        {u"\x1f|\x7f|"_s, u"\\x1F|\\x7F|"_s},
        {u"\u0080\u0085\u009b\u009f"_s, u"\\x80\\x85\\x9B\\x9F"_s}, // C1: NEL and CSI among them
        {u"\u00a0\u00ff"_s, u"\u00a0\u00ff"_s},                     // the first characters after C1 are text
        {u"invoice\u202Efdp.exe"_s, u"invoice\\u202Efdp.exe"_s},    // an override that reverses the rest
        {u"\u202A\u202B\u202C\u202D"_s, u"\\u202A\\u202B\\u202C\\u202D"_s},
        {u"\u2066x\u2067y\u2068z\u2069"_s, u"\\u2066x\\u2067y\\u2068z\\u2069"_s},
        {u"one\u2028two\u2029"_s, u"one\\u2028two\\u2029"_s}, // separators start a line in a label
        {u"Café"_s, u"Café"_s},
        {u"写真アプリ 사진"_s, u"写真アプリ 사진"_s},
        {u"עברית \u200Fmark"_s, u"עברית \u200Fmark"_s},             // a right-to-left mark belongs to ordinary text
        {u"👩‍💻 \U0001F600"_s, u"👩‍💻 \U0001F600"_s}, // joiners and characters beyond the basic plane
        {u"C:\\x1B"_s, u"C:\\\\x1B"_s},                             // the four characters \x1B are not an escape
        {u"\\\x1b"_s, u"\\\\\\x1B"_s},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VisibleText::of(c.text), c.shown) << c.text.toStdString();
        // Written out at its source, the text is shown and printed as it is: nothing is escaped twice.
        EXPECT_EQ(VisibleText::display(c.shown), c.shown) << c.text.toStdString();
        EXPECT_EQ(VisibleText::displayLines(c.shown), c.shown) << c.text.toStdString();
    }
}

// A real escape character and the four characters that write one out never look the same, in a line or in text of
// many lines.
TEST(VisibleText, ARealControlCharacterAndItsWrittenFormLookDifferent)
{
    const QString real = u"a\x1b[2Jb"_s;
    const QString written = u"a\\x1B[2Jb"_s;
    EXPECT_NE(VisibleText::of(real), VisibleText::of(written));
    EXPECT_NE(VisibleText::ofLines(real), VisibleText::ofLines(written));
    EXPECT_EQ(VisibleText::of(written), u"a\\\\x1B[2Jb"_s);
    EXPECT_EQ(VisibleText::ofLines(u"\\n\n"_s), u"\\\\n\n"_s);
}

// Where text is shown or printed, a control character that reached it unescaped is still written out, and the
// escapes made at the source are kept as they are.
TEST(VisibleText, DisplayWritesOutWhatStillActsAndKeepsEscapesMadeAtTheSource)
{
    const QString text = VisibleText::of(u"Evil\nName\\"_s) + u"\t|\x1b]0;t\a\nnext"_s;
    EXPECT_EQ(VisibleText::display(text), u"Evil\\nName\\\\\\t|\\x1B]0;t\\x07\\nnext"_s);
    EXPECT_EQ(VisibleText::displayLines(text), u"Evil\\nName\\\\\t|\\x1B]0;t\\x07\nnext"_s);
}

// A path's display form is the one place a path becomes text to show: its names are made visible there,
// the home folder still written "~".
TEST(VisibleText, APathsDisplayFormShowsItsNamesControlCharacters)
{
    const QString home = PathUtil::home();
    EXPECT_EQ(PathUtil::abbreviate(home + u"/Library/Caches/Evil\x1b]0;t\a\nx"_s),
              u"~/Library/Caches/Evil\\x1B]0;t\\x07\\nx"_s);
    EXPECT_EQ(PathUtil::abbreviate(u"/Applications/Tab\t.app"_s), u"/Applications/Tab\\t.app"_s);
    EXPECT_EQ(PathUtil::abbreviate(home), u"~"_s);
}

// A report or a tool's output keeps its lines and columns; whatever else acts on a terminal is written out.
TEST(VisibleText, TextOfManyLinesKeepsItsLinesAndTabs)
{
    EXPECT_EQ(VisibleText::ofLines(u"Disk:\tok\nName: \x1b[2Jx\r\n\a"_s), u"Disk:\tok\nName: \\x1B[2Jx\\r\n\\x07"_s);
    EXPECT_EQ(VisibleText::ofLines(u"one\u2028two \u202Eexe"_s), u"one\\u2028two \\u202Eexe"_s);
    EXPECT_EQ(VisibleText::ofLines(u"plain\ntext"_s), u"plain\ntext"_s);
}
