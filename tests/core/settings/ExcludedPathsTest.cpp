#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/settings/AppSettings.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// A small tree with the links the never-touch test must see through (or must not):
//   real/Projects/app/build, real/Projects2, real/Data/file, real/DataLink -> Data,
//   linkdir -> real, loop1 <-> loop2, dangling -> <root>/nowhere/deeper
class ExcludedPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = QFileInfo(m_dir.path()).canonicalFilePath();
        QDir root(m_root);
        ASSERT_TRUE(root.mkpath(u"real/Projects/app/build"_s));
        ASSERT_TRUE(root.mkpath(u"real/Projects2"_s));
        ASSERT_TRUE(root.mkpath(u"real/Data"_s));
        QFile file(path(u"real/Data/file"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_TRUE(QFile::link(u"Data"_s, path(u"real/DataLink"_s)));
        ASSERT_TRUE(QFile::link(u"real"_s, path(u"linkdir"_s)));
        ASSERT_TRUE(QFile::link(u"loop2"_s, path(u"loop1"_s)));
        ASSERT_TRUE(QFile::link(u"loop1"_s, path(u"loop2"_s)));
        ASSERT_TRUE(QFile::link(path(u"nowhere/deeper"_s), path(u"dangling"_s)));
    }

    QString path(const QString& relative) const { return m_root + u'/' + relative; }

    static AppSettings::Snapshot withEntries(const QStringList& stored)
    {
        FakeDefaults defaults;
        defaults.setValue(u"excludedPaths"_s, stored);
        return AppSettings::snapshot(defaults);
    }

    QTemporaryDir m_dir;
    QString m_root;
};

} // namespace

TEST_F(ExcludedPathsTest, CanonicalResolvesLinksInTheParentOnly)
{
    struct Case {
        QString input;
        QString expected;
    } cases[] = {
        {path(u"real/Projects/"_s), path(u"real/Projects"_s)},
        {m_root + u"//real/./Projects/../Projects//"_s, path(u"real/Projects"_s)},
        {path(u"linkdir/Projects"_s), path(u"real/Projects"_s)},
        {path(u"linkdir"_s), path(u"linkdir"_s)},             // a link at the end is kept
        {path(u"real/DataLink"_s), path(u"real/DataLink"_s)}, // also when it points at a folder
        {path(u"real/DataLink/file"_s), path(u"real/Data/file"_s)},
        {path(u"linkdir/DataLink/x"_s), path(u"real/Data/x"_s)}, // links inside links
        // Missing folders: what exists is resolved, the rest is kept as written.
        {path(u"linkdir/missing/deeper/x"_s), path(u"real/missing/deeper/x"_s)},
        {path(u"dangling/x"_s), path(u"nowhere/deeper/x"_s)},
        {path(u"real/Data/file/x"_s), path(u"real/Data/file/x"_s)},
        {path(u"loop1/x"_s), path(u"loop1/x"_s)}, // a loop of links is not followed forever
        {u"/"_s, u"/"_s},
        {u"//"_s, u"/"_s},
        {u"/.."_s, u"/"_s},
        {u"/../x"_s, u"/x"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppSettings::Snapshot::canonical(c.input), c.expected) << c.input.toStdString();
}

TEST_F(ExcludedPathsTest, CanonicalTakesARelativePathAgainstTheCurrentFolder)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(path(u"linkdir"_s)));
    const QString result = AppSettings::Snapshot::canonical(u"Projects/app"_s);
    QDir::setCurrent(previous);
    EXPECT_EQ(result, path(u"real/Projects/app"_s));
}

TEST_F(ExcludedPathsTest, AnEntryCoversItselfAndWhatLiesBelowButNoSibling)
{
    const auto snapshot = withEntries({path(u"linkdir/Projects"_s)});
    ASSERT_EQ(snapshot.excludedPaths, QStringList{path(u"real/Projects"_s)});
    struct Case {
        QString path;
        bool excluded;
    } cases[] = {
        {path(u"real/Projects"_s), true},
        {path(u"real/Projects/"_s), true},
        {path(u"real/Projects/app/build"_s), true},
        {path(u"linkdir/Projects/app/build"_s), true}, // reached through a linked parent
        {path(u"real/Projects/app/../../Projects2"_s), false},
        {path(u"real/Projects2"_s), false},
        {path(u"real"_s), false},
        {path(u"linkdir"_s), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snapshot.isExcluded(c.path), c.excluded) << c.path.toStdString();
}

TEST_F(ExcludedPathsTest, AnEntryThatIsALinkProtectsTheLinkNotItsTarget)
{
    const auto snapshot = withEntries({path(u"real/DataLink"_s)});
    EXPECT_TRUE(snapshot.isExcluded(path(u"real/DataLink"_s)));
    EXPECT_FALSE(snapshot.isExcluded(path(u"real/Data"_s)));
    EXPECT_FALSE(snapshot.isExcluded(path(u"real/Data/file"_s)));
}

TEST_F(ExcludedPathsTest, HomeFolderEntries)
{
    const QString home = PathUtil::home();
    ASSERT_TRUE(QDir(home).mkpath(u"Downloads"_s));

    const auto wholeHome = withEntries({u"~"_s});
    EXPECT_TRUE(wholeHome.isExcluded(home));
    EXPECT_TRUE(wholeHome.isExcluded(home + u"/Library/Caches/x"_s));
    EXPECT_FALSE(wholeHome.isExcluded(home + u"x/y"_s));

    const auto downloads = withEntries({u"~/Downloads/"_s});
    EXPECT_EQ(downloads.excludedPaths, QStringList{home + u"/Downloads"_s});
    EXPECT_TRUE(downloads.isExcluded(home + u"/Downloads"_s));
    EXPECT_TRUE(downloads.isExcluded(home + u"/Downloads/setup.dmg"_s));
    EXPECT_FALSE(downloads.isExcluded(home + u"/Downloads2"_s));
    EXPECT_FALSE(downloads.isExcluded(home));

    // Another user's folder is not expanded: it stays a relative name.
    const auto literal = withEntries({u"~other/x"_s});
    EXPECT_EQ(literal.excludedPaths, QStringList{QFileInfo(QDir::currentPath()).canonicalFilePath() + u"/~other/x"_s});
}

TEST_F(ExcludedPathsTest, TheRootEntryCoversEverythingAndEmptyEntriesNothing)
{
    const auto root = withEntries({u"/"_s});
    EXPECT_TRUE(root.isExcluded(u"/"_s));
    EXPECT_TRUE(root.isExcluded(path(u"real/Data/file"_s)));

    AppSettings::Snapshot handMade;
    handMade.excludedPaths = {u""_s};
    EXPECT_FALSE(handMade.isExcluded(path(u"real"_s)));
    EXPECT_FALSE(handMade.isExcluded(QDir::currentPath()));
}

TEST_F(ExcludedPathsTest, LinksOfASimulatedSystemResolveToLogicalPaths)
{
    const QString mac = path(u"mac"_s);
    QDir root(m_root);
    ASSERT_TRUE(root.mkpath(u"mac/Library/Real/Caches"_s));
    // Links as a test builds them (physical target, relative target) and as a Mac has them (logical).
    ASSERT_TRUE(QFile::link(mac + u"/Library/Real"_s, mac + u"/Library/Physical"_s));
    ASSERT_TRUE(QFile::link(u"Real"_s, mac + u"/Library/Relative"_s));
    ASSERT_TRUE(QFile::link(u"/Library/Real"_s, mac + u"/Library/Logical"_s));

    qputenv("QUILLAR_SYSTEM_ROOT", mac.toUtf8());
    for (const QString& link : {u"Physical"_s, u"Relative"_s, u"Logical"_s}) {
        EXPECT_EQ(AppSettings::Snapshot::canonical(u"/Library/"_s + link + u"/Caches"_s), u"/Library/Real/Caches"_s)
            << link.toStdString();
        EXPECT_EQ(AppSettings::Snapshot::canonical(u"/Library/"_s + link), u"/Library/"_s + link);
    }
    const auto snapshot = withEntries({u"/Library/Logical/Caches"_s});
    EXPECT_TRUE(snapshot.isExcluded(u"/Library/Physical/Caches/com.example"_s));
    EXPECT_FALSE(snapshot.isExcluded(u"/Library/Real"_s));
    qunsetenv("QUILLAR_SYSTEM_ROOT");
}

// A list of 50,000 folders answers every path as the plain rule does, entry by entry: a path is excluded
// when it is an entry or lies below one (an entry ending in "/" covers only what lies below it), and
// protected when it is excluded or holds an entry inside. A list changed after its first use answers as
// changed, and a copy changed on its own leaves the original as it was.
TEST_F(ExcludedPathsTest, AListOfFiftyThousandFoldersAnswersAsThePlainRule)
{
    AppSettings::Snapshot snapshot;
    for (int i = 0; i < 50'000; ++i)
        snapshot.excludedPaths.append(u"/q/e"_s + QString::number(i));
    snapshot.excludedPaths += {u"/q/Projects"_s, u"/q/slash/"_s, u"/q/deep/a/b/c"_s, u""_s};

    const auto plainCovers = [](const QString& entry, const QString& candidate) {
        if (entry.isEmpty())
            return false;
        return candidate == entry || candidate.startsWith(entry.endsWith(u'/') ? entry : entry + u'/');
    };
    const auto plain = [&](const AppSettings::Snapshot& s, const QString& candidate, bool protectedToo) {
        const QString inside = candidate.endsWith(u'/') ? candidate : candidate + u'/';
        return std::any_of(s.excludedPaths.cbegin(), s.excludedPaths.cend(), [&](const QString& entry) {
            return plainCovers(entry, candidate) || (protectedToo && !entry.isEmpty() && entry.startsWith(inside));
        });
    };
    const QStringList candidates = {
        u"/q/e123"_s,      u"/q/e123/x/y"_s,    u"/q/e49999"_s,    u"/q/e50000"_s,     u"/q/e1234567"_s,
        u"/q/e"_s,         u"/q"_s,             u"/"_s,            u"/q/Projects"_s,   u"/q/Projects2"_s,
        u"/q/Projects/a"_s, u"/q/slash"_s,      u"/q/slash/x"_s,   u"/q/deep"_s,       u"/q/deep/a/b"_s,
        u"/q/deep/a/b/c"_s, u"/q/deep/a/b/c/d"_s, u"/q/deep/a/bc"_s, u"/r/e123"_s,
    };
    const auto expectPlain = [&](const AppSettings::Snapshot& s) {
        for (const QString& candidate : candidates) {
            SCOPED_TRACE(candidate.toStdString());
            EXPECT_EQ(s.isExcluded(candidate), plain(s, candidate, false));
            EXPECT_EQ(s.isProtected(candidate), plain(s, candidate, true));
        }
    };
    expectPlain(snapshot);
    EXPECT_TRUE(snapshot.isExcluded(u"/q/e123/x/y"_s));
    EXPECT_TRUE(snapshot.isProtected(u"/q/deep"_s));
    EXPECT_FALSE(snapshot.isExcluded(u"/q/e1234567"_s));

    AppSettings::Snapshot copy = snapshot;
    copy.excludedPaths.removeAll(u"/q/e123"_s);
    copy.excludedPaths.append(u"/r"_s);
    expectPlain(copy);
    EXPECT_FALSE(copy.isExcluded(u"/q/e123/x/y"_s));
    EXPECT_TRUE(copy.isExcluded(u"/r/e123"_s));
    EXPECT_TRUE(snapshot.isExcluded(u"/q/e123/x/y"_s));
    EXPECT_FALSE(snapshot.isExcluded(u"/r/e123"_s));

    snapshot.excludedPaths = {u"/q/deep/a/b/c"_s};
    expectPlain(snapshot);
    EXPECT_FALSE(snapshot.isExcluded(u"/q/e123"_s));
}

// Where this system keeps /var, /tmp and /etc at the top (it has no /private), their macOS names in /private
// and their own names are one folder: a path compares in one form whichever it was given by, through a link
// written either way too.
TEST(ExcludedPathsOfPrivateFolders, AFolderMacOSKeepsInPrivateIsOneFolderUnderEitherName)
{
    if (QFileInfo::exists(u"/private"_s) || QFileInfo(u"/private"_s).isSymLink())
        GTEST_SKIP() << "this system has a /private folder";
    QTemporaryDir dir(u"/tmp/quillar-private-XXXXXX"_s);
    ASSERT_TRUE(dir.isValid());
    const QString top = dir.path();
    ASSERT_TRUE(QDir(top).mkpath(u"real/logs"_s));
    ASSERT_TRUE(QFile::link(u"/private"_s + top + u"/real"_s, top + u"/viaPrivate"_s));

    struct Case {
        QString input;
        QString expected;
    } cases[] = {
        {u"/private"_s + top + u"/real/logs/a.1"_s, top + u"/real/logs/a.1"_s},
        {top + u"/real/logs/a.1"_s, top + u"/real/logs/a.1"_s},
        {top + u"/viaPrivate/logs/a.1"_s, top + u"/real/logs/a.1"_s},
        {u"/private"_s + top + u"/viaPrivate/logs"_s, top + u"/real/logs"_s},
        {u"/private/var"_s, u"/var"_s},
        {u"/private/var/../tmp/x"_s, u"/tmp/x"_s},
        {u"/private"_s, u"/private"_s},
        {u"/private/variable/x"_s, u"/private/variable/x"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppSettings::Snapshot::canonical(c.input), c.expected) << c.input.toStdString();

    FakeDefaults defaults;
    defaults.setValue(u"excludedPaths"_s, QStringList{u"/private"_s + top + u"/real/logs"_s, top + u"/kept"_s});
    const auto snapshot = AppSettings::snapshot(defaults);
    EXPECT_TRUE(snapshot.isExcluded(top + u"/real/logs/a.1"_s));
    EXPECT_TRUE(snapshot.isExcluded(top + u"/viaPrivate/logs/b.1"_s));
    EXPECT_TRUE(snapshot.isExcluded(u"/private"_s + top + u"/kept/c.1"_s));
    EXPECT_FALSE(snapshot.isExcluded(top + u"/real/other"_s));
    EXPECT_FALSE(snapshot.isExcluded(u"/private"_s + top + u"/keptx"_s));
}
