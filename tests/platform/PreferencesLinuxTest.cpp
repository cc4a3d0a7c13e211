/*
 * Tests PreferencesLinux, which looks up a key in property-list preference files kept in a
 * per-user folder and an every-user folder, both placed inside a temporary directory here. Each
 * test writes files through the fixture's preferences helper, then asks value or lookup for a
 * domain and key. The tests cover both stored forms, the order in which a domain's file and the
 * global file are searched for each folder, domain names that would reach outside a folder, and
 * unreadable files, which leave a value unknown with a reason.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/PathUtil.h"
#include "platform/linux/PreferencesLinux.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Members are initialised in declaration order, so dir must come first: user and anyUser are built
// from its path, and prefs is built from them.
class PreferencesLinuxTest : public ::testing::Test {
protected:
    // Writes the values as a plist at folder/file. The XML form is the default.
    void preferences(const QString& folder, const QString& file, const QVariantMap& values,
                     PlistForm form = PlistForm::Xml)
    {
        writeContent(folder + u'/' + file, plist(values, form));
    }

    QTemporaryDir dir;
    const QString user = dir.path() + u"/user"_s;
    const QString anyUser = dir.path() + u"/any"_s;
    PreferencesLinux prefs{user, anyUser};
};

TEST_F(PreferencesLinuxTest, ReadsBothStoredFormsAndKeepsBooleansApartFromNumbers)
{
    // Both passes write the same file name, so the second pass reads only the binary copy.
    for (const PlistForm form : {PlistForm::Xml, PlistForm::Binary}) {
        SCOPED_TRACE(form == PlistForm::Xml ? "xml" : "binary");
        preferences(user, u"com.example.app.plist"_s,
                    {{u"yes"_s, true},
                     {u"no"_s, false},
                     {u"one"_s, qint64(1)},
                     {u"zero"_s, qint64(0)},
                     {u"half"_s, 0.5},
                     {u"type"_s, u"jpg"_s}},
                    form);
        const auto read = [&](const QString& key) { return prefs.value(u"com.example.app"_s, key); };

        // ASSERT rather than EXPECT, because the lines below dereference the optional.
        ASSERT_TRUE(read(u"yes"_s));
        EXPECT_EQ(read(u"yes"_s)->typeId(), QMetaType::Bool);
        EXPECT_EQ(*read(u"yes"_s), QVariant(true));
        EXPECT_EQ(read(u"no"_s)->typeId(), QMetaType::Bool);
        // true and 1 must come back as different types, Bool and LongLong, not as one merged
        // number.
        EXPECT_EQ(read(u"one"_s)->typeId(), QMetaType::LongLong);
        EXPECT_EQ(read(u"one"_s)->toLongLong(), 1);
        EXPECT_EQ(read(u"zero"_s)->typeId(), QMetaType::LongLong);
        EXPECT_EQ(read(u"half"_s)->typeId(), QMetaType::Double);
        EXPECT_EQ(read(u"half"_s)->toDouble(), 0.5);
        EXPECT_EQ(*read(u"type"_s), QVariant(u"jpg"_s));
        EXPECT_FALSE(read(u"absent"_s));
    }
}

TEST_F(PreferencesLinuxTest, LooksUpTheDomainThenTheGlobalDomainForTheUserThenForEveryUser)
{
    // Each key is first found at a different step. "mixed" is in the user's global file and in the
    // every-user app file. It resolves to "user global", so the user's global file is searched
    // before any every-user file.
    preferences(user, u".GlobalPreferences.plist"_s,
                {{u"shared"_s, u"user global"_s}, {u"both"_s, u"user global"_s}, {u"mixed"_s, u"user global"_s}});
    preferences(user, u"com.example.app.plist"_s, {{u"both"_s, u"user app"_s}});
    preferences(anyUser, u"com.example.app.plist"_s, {{u"mixed"_s, u"any app"_s}, {u"system"_s, u"any app"_s}});
    preferences(anyUser, u".GlobalPreferences.plist"_s, {{u"last"_s, u"any global"_s}});

    const auto app = [&](const QString& key) { return prefs.value(u"com.example.app"_s, key).value_or(QVariant()); };
    EXPECT_EQ(app(u"both"_s), QVariant(u"user app"_s));
    EXPECT_EQ(app(u"shared"_s), QVariant(u"user global"_s));
    EXPECT_EQ(app(u"mixed"_s), QVariant(u"user global"_s)); // the user's global values come before every user's
    EXPECT_EQ(app(u"system"_s), QVariant(u"any app"_s));
    EXPECT_EQ(app(u"last"_s), QVariant(u"any global"_s));

    // The global domain is its own file and never sees an application's values.
    EXPECT_EQ(prefs.value(u"NSGlobalDomain"_s, u"both"_s), QVariant(u"user global"_s));
    // "system" exists only in the every-user app file, which a lookup in the global domain never
    // reads.
    EXPECT_FALSE(prefs.value(u"NSGlobalDomain"_s, u"system"_s));
    EXPECT_EQ(prefs.value(u"NSGlobalDomain"_s, u"last"_s), QVariant(u"any global"_s));
}

TEST_F(PreferencesLinuxTest, MissingFilesAndNamesOutsideTheFolderHoldNothing)
{
    // These files sit where a domain with "..", a subfolder or a leading dot could reach. Each
    // lookup finds no value but stays known, meaning no unreadable reason is set.
    preferences(dir.path(), u"outside.plist"_s, {{u"k"_s, true}});
    preferences(user, u"sub/inner.plist"_s, {{u"k"_s, true}});
    preferences(user, u".hidden.plist"_s, {{u"k"_s, true}});

    for (const QString& domain : {u"com.example.missing"_s, u"../outside"_s, u"sub/inner"_s, u".hidden"_s, QString()}) {
        const Preferences::Lookup found = prefs.lookup(domain, u"k"_s);
        EXPECT_FALSE(found.value) << domain.toStdString();
        EXPECT_TRUE(found.isKnown()) << found.unreadable.toStdString();
    }
}

// A file that cannot be read may hold the key: the value is unknown, with the reason, and a value for
// every user further down the order does not stand in for it.
TEST_F(PreferencesLinuxTest, AFileThatCannotBeReadLeavesTheValueUnknown)
{
    // The every-user files hold k, so falling through past the unreadable user file would wrongly
    // yield true.
    preferences(anyUser, u"com.example.app.plist"_s, {{u"k"_s, true}});
    preferences(anyUser, u".GlobalPreferences.plist"_s, {{u"k"_s, true}});
    struct Case {
        const char* name;
        QByteArray bytes; // empty: a named pipe
        QString reason;
    };
    const Case cases[] = {
        {"broken XML", "<?xml version=\"1.0\"?><plist><dict><key>k", u"it is not a property list that can be read"_s},
        {"a top-level array", "(one, two)", u"it holds no dictionary"_s},
        {"nested past the bound",
         "<?xml version=\"1.0\"?><plist><dict><key>k</key>" + QByteArray("<array>").repeated(100'000) +
             QByteArray("</array>").repeated(100'000) + "</dict></plist>",
         u"it nests deeper than 256 levels"_s},
        {"a named pipe", {}, u"it is a named pipe, not a file"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = user + u"/com.example.app.plist"_s;
        // Cleared on each pass because mkfifo fails on an existing path, and an earlier case
        // leaves a file there.
        QFile::remove(file);
        if (c.bytes.isEmpty())
            ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else
            writeContent(file, c.bytes);
        const Preferences::Lookup found = prefs.lookup(u"com.example.app"_s, u"k"_s);
        EXPECT_FALSE(found.value);
        // The reason is prefixed with the abbreviated path and " cannot be read: ".
        EXPECT_EQ(found.unreadable, PathUtil::abbreviate(file) + u" cannot be read: "_s + c.reason);
        // The global domain is a file of its own, read as before.
        EXPECT_EQ(prefs.value(u"NSGlobalDomain"_s, u"k"_s), QVariant(true));
    }
}

TEST(PreferencesLinux, ByDefaultReadsTheHomeFolderAndTheSimulatedSystem)
{
    // Resetting home before and after keeps this test's home Library from reaching other tests.
    resetHome(PathUtil::home());
    const FakeSystemRoot mac;
    writeContent(PathUtil::home() + u"/Library/Preferences/com.apple.dock.plist"_s,
                 plist({{u"autohide-delay"_s, 0.0}}, PlistForm::Binary));
    writeContent(mac.physical(u"/Library/Preferences/com.apple.TimeMachine.plist"_s),
                 plist({{u"DoNotOfferNewDisksForBackup"_s, true}}, PlistForm::Xml));

    // Default-constructed, it reads the home folder's Library/Preferences and the simulated root's
    // /Library/Preferences.
    const PreferencesLinux prefs;
    EXPECT_EQ(prefs.value(u"com.apple.dock"_s, u"autohide-delay"_s), QVariant(0.0));
    EXPECT_EQ(prefs.value(u"com.apple.TimeMachine"_s, u"DoNotOfferNewDisksForBackup"_s), QVariant(true));
    resetHome(PathUtil::home());
}

} // namespace
