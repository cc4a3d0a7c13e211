#include <gtest/gtest.h>

#include <QString>

#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(SystemRoot, MapsOnlyMacTopLevelFoldersWhenSet)
{
    qputenv("QUILLAR_SYSTEM_ROOT", "/fixture/mac/");
    struct Case {
        QString logical;
        QString physical;
    } cases[] = {
        {u"/Library/Caches"_s, u"/fixture/mac/Library/Caches"_s},
        {u"/usr/bin/tmutil"_s, u"/fixture/mac/usr/bin/tmutil"_s},
        {u"/opt"_s, u"/fixture/mac/opt"_s},
        {u"/Libraryx/a"_s, u"/Libraryx/a"_s}, // a sibling name is not a top-level folder
        {u"/home/me/Library"_s, u"/home/me/Library"_s},
        {u"/tmp/x"_s, u"/tmp/x"_s},
        {u"relative/usr"_s, u"relative/usr"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemRoot::physical(c.logical), c.physical) << c.logical.toStdString();
        EXPECT_EQ(SystemRoot::logical(c.physical), c.logical) << c.physical.toStdString();
    }
    qunsetenv("QUILLAR_SYSTEM_ROOT");
    EXPECT_EQ(SystemRoot::physical(u"/Library/Caches"_s), u"/Library/Caches"_s);
}
