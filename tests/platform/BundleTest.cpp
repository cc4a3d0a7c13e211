/*
 * Tests the bundle helpers: Bundle::enclosingBundle, which finds the application bundle around an
 * executable path, and FakeBundle, which answers path and key questions from a given bundle path
 * and info dictionary.
 */
#include <gtest/gtest.h>

#include <QString>

#include "platform/Bundle.h"
#include "platform/fake/FakeBundle.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(Bundle, EnclosingBundleNeedsTheWholeContentsMacOSLayout)
{
    // bundle is the expected folder, or nullopt when the path is not an executable inside one.
    struct Case {
        QString executable;
        std::optional<QString> bundle;
    } cases[] = {
        {u"/Applications/Quillar.app/Contents/MacOS/Quillar"_s, u"/Applications/Quillar.app"_s},
        {u"/opt/x/Quillar.app/Contents/MacOS/io.corvastell.quillar.helper"_s, u"/opt/x/Quillar.app"_s},
        {u"/A.app/Contents/MacOS/a"_s, u"/A.app"_s},
        {u"/Applications/Quillar.app/Contents/MacOS/"_s, std::nullopt}, // no executable name
        {u"/Applications/Quillar.app/Contents/Resources/Quillar"_s, std::nullopt},
        {u"/Applications/Quillar/Contents/MacOS/Quillar"_s, std::nullopt},
        {u"/Applications/.app/Contents/MacOS/Quillar"_s, std::nullopt},
        {u"Quillar.app/Contents/MacOS/Quillar"_s, std::nullopt}, // not absolute
        {u"/usr/bin/bash"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bundle::enclosingBundle(c.executable), c.bundle) << c.executable.toStdString();
}

// identifier, version and build are read from the dictionary keys given, and resource paths are
// joined under Contents/Resources of the bundle path.
TEST(Bundle, PathsAndKeysComeFromTheBundleAndItsInfoDictionary)
{
    const FakeBundle inside(u"/Applications/Quillar.app"_s, {{u"CFBundleIdentifier"_s, u"io.corvastell.quillar"_s},
                                                             {u"CFBundleShortVersionString"_s, u"1.4.2"_s},
                                                             {u"CFBundleVersion"_s, u"42"_s}});
    EXPECT_EQ(inside.identifier(), u"io.corvastell.quillar"_s);
    EXPECT_EQ(inside.version(), u"1.4.2"_s);
    EXPECT_EQ(inside.build(), u"42"_s);
    EXPECT_EQ(inside.resourcePath(u"AppIcon.png"_s), u"/Applications/Quillar.app/Contents/Resources/AppIcon.png"_s);

    // Without a bundle path there is no Contents path, and with an empty dictionary the identifier
    // is empty.
    const FakeBundle outside(std::nullopt, {});
    EXPECT_EQ(outside.contentsPath(u"Info.plist"_s), std::nullopt);
    EXPECT_TRUE(outside.identifier().isEmpty());
}
