/*
 * Checks PathUtil's handling of the home folder: home() must equal $HOME as an absolute path with
 * no trailing slash. expand() must turn a tilde into that home only when the tilde starts the
 * string and stands alone or before a slash. abbreviate() must turn the home back into a tilde
 * only where it matches whole path components.
 */
#include <gtest/gtest.h>

#include <QString>

#include "platform/PathUtil.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(PathUtil, HomeComesFromTheEnvironmentWithoutTrailingSlash)
{
    EXPECT_EQ(PathUtil::home(), qEnvironmentVariable("HOME"));
    EXPECT_TRUE(PathUtil::home().startsWith(u'/'));
    EXPECT_FALSE(PathUtil::home().endsWith(u'/'));
}

TEST(PathUtil, ExpandReplacesOnlyALeadingTilde)
{
    const QString home = PathUtil::home();
    struct Case {
        QString input;
        QString expanded;
    } cases[] = {
        {u"~"_s, home},
        {u"~/"_s, home + u"/"_s},
        {u"~/Library/Caches"_s, home + u"/Library/Caches"_s},
        {u"~other/x"_s, u"~other/x"_s},
        {u"/a/~/b"_s, u"/a/~/b"_s},
        {u"x~"_s, u"x~"_s},
        {u" ~/x"_s, u" ~/x"_s},
        {u""_s, u""_s},
    };
    // Streaming the input into the failure message names the failing case, since one assertion
    // serves the whole table.
    for (const auto& c : cases)
        EXPECT_EQ(PathUtil::expand(c.input), c.expanded) << c.input.toStdString();
}

TEST(PathUtil, AbbreviateMatchesTheHomeFolderByWholeComponents)
{
    const QString home = PathUtil::home();
    struct Case {
        QString input;
        QString display;
    } cases[] = {
        {home, u"~"_s},
        {home + u"/"_s, u"~/"_s},
        {home + u"/Library/Caches"_s, u"~/Library/Caches"_s},
        {home + u"2/x"_s, home + u"2/x"_s}, // a sibling sharing the home's letters is not inside it
        {home + u"2"_s, home + u"2"_s},
        {u"/Library/Caches"_s, u"/Library/Caches"_s},
        {u"relative"_s + home, u"relative"_s + home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathUtil::abbreviate(c.input), c.display) << c.input.toStdString();
}
