#include <gtest/gtest.h>

#include <QFileInfo>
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

// Without a simulated root, the folders macOS keeps in /private lie where this system keeps them: at the top
// when it has no /private folder, which is then no folder of its own. Nothing else moves.
TEST(SystemRoot, WithoutARootThePrivateFoldersLieWhereThisSystemKeepsThem)
{
    qunsetenv("QUILLAR_SYSTEM_ROOT");
    const bool atTop = !QFileInfo::exists(u"/private"_s) && !QFileInfo(u"/private"_s).isSymLink();
    EXPECT_EQ(SystemRoot::privateFoldersAtTop(), atTop);
    struct Case {
        QString logical;
        QString atTop; // physical, and the form paths compare in, on a system without /private
    } cases[] = {
        {u"/private/var/log/system.log.0"_s, u"/var/log/system.log.0"_s},
        {u"/private/var/log"_s, u"/var/log"_s},
        {u"/private/tmp/x"_s, u"/tmp/x"_s},
        {u"/private/etc"_s, u"/etc"_s},
        {u"/private"_s, u"/private"_s},
        {u"/private/variable/x"_s, u"/private/variable/x"_s},
        {u"/private/Library/x"_s, u"/private/Library/x"_s},
        {u"/var/log/x"_s, u"/var/log/x"_s},
        {u"/Library/Logs"_s, u"/Library/Logs"_s},
        {u"relative/private/var"_s, u"relative/private/var"_s},
    };
    for (const auto& c : cases) {
        const QString expected = atTop ? c.atTop : c.logical;
        EXPECT_EQ(SystemRoot::physical(c.logical), expected) << c.logical.toStdString();
        EXPECT_EQ(SystemRoot::onThisMachine(c.logical), expected) << c.logical.toStdString();
        EXPECT_EQ(SystemRoot::topLevelForm(c.logical), expected) << c.logical.toStdString();
    }

    // A simulated Mac keeps its own /private: nothing there is read as this system's top.
    qputenv("QUILLAR_SYSTEM_ROOT", "/fixture/mac");
    EXPECT_FALSE(SystemRoot::privateFoldersAtTop());
    EXPECT_EQ(SystemRoot::physical(u"/private/var/log"_s), u"/fixture/mac/private/var/log"_s);
    EXPECT_EQ(SystemRoot::topLevelForm(u"/private/var/log"_s), u"/private/var/log"_s);
    qunsetenv("QUILLAR_SYSTEM_ROOT");
}
