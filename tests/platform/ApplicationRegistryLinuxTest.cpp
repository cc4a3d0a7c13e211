/*
 * Tests ApplicationRegistryLinux, which answers whether an application with a given bundle
 * identifier is installed by looking through a list of application folders. Each test builds
 * bundles under a temporary directory by writing Contents/Info.plist in XML or binary form. The
 * fixture hands the registry three folders and a maximum age for one look, which is zero unless a
 * test asks otherwise. The cases cover nested and linked bundles, bundles that name no identifier,
 * bundles or folders that cannot be read, and how long one look keeps answering.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/PathUtil.h"
#include "platform/linux/ApplicationRegistryLinux.h"
#include "support/FixtureFiles.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

// Makes a bundle at path whose Info.plist holds only the identifier; missing parent folders are
// left to writeContent.
void bundle(const QString& path, const QString& identifier, PlistForm form = PlistForm::Xml)
{
    writeContent(path + u"/Contents/Info.plist"_s, plist({{u"CFBundleIdentifier"_s, identifier}}, form));
}

class ApplicationRegistryLinuxTest : public ::testing::Test {
protected:
    // Every path below lives in dir, so a failed temporary directory stops the test before
    // anything is written.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString apps() const { return dir.path() + u"/Applications"_s; }
    QString userApps() const { return dir.path() + u"/home/Applications"_s; }
    // A maximum age of zero is the default; OneLookAnswersUntilItIsOld shows that with it each
    // question looks again, while an hour keeps the first answer.
    ApplicationRegistryLinux registry(std::chrono::milliseconds maxAge = std::chrono::milliseconds(0)) const
    {
        // System/Applications is never created by these tests, and OneLookAnswersUntilItIsOld
        // still gets false for an absent identifier, so a missing folder does not make everything
        // installed.
        return ApplicationRegistryLinux({apps(), dir.path() + u"/System/Applications"_s, userApps()}, maxAge);
    }

    QTemporaryDir dir;
};

// Bundles sit at the top of a folder, deeper inside vendor folders, inside another bundle's
// Contents, behind a linked folder and behind a linked bundle.
TEST_F(ApplicationRegistryLinuxTest, FindsBundlesInEveryFolderAtAnyReasonableDepth)
{
    bundle(apps() + u"/Editor.app"_s, u"com.example.Editor"_s);
    bundle(apps() + u"/Vendor Suite/Tools/Tool.app"_s, u"com.vendor.tool"_s, PlistForm::Binary);
    // A bundle inside Editor.app's own Contents is still found, so the search goes into bundles as
    // well as between them.
    bundle(apps() + u"/Editor.app/Contents/Library/LoginItems/Helper.app"_s, u"com.example.EditorHelper"_s);
    bundle(dir.path() + u"/other disk/Applications/Mine.app"_s, u"org.me.Mine"_s);
    makeFolder(dir.path() + u"/home"_s);
    // The user folder is a symbolic link to a folder outside the roots; the expectations show it
    // is followed.
    makeSymlink(dir.path() + u"/other disk/Applications"_s, userApps());
    bundle(dir.path() + u"/elsewhere/Linked.app"_s, u"com.example.Linked"_s);
    makeSymlink(dir.path() + u"/elsewhere/Linked.app"_s, apps() + u"/Linked.app"_s);
    // This bundle lies outside every root and nothing links to it, so its identifier must not
    // count.
    bundle(dir.path() + u"/elsewhere/NotAnApplicationFolder.app"_s, u"com.example.Outside"_s);

    const ApplicationRegistryLinux r = registry();
    // The upper-case row shows that identifiers compare without regard to case; the last two rows
    // show that neither a longer identifier nor a prefix of one matches.
    const std::pair<QString, bool> cases[] = {
        {u"com.example.Editor"_s, true},   {u"COM.EXAMPLE.editor"_s, true},
        {u"com.vendor.tool"_s, true},      {u"com.example.EditorHelper"_s, true},
        {u"org.me.Mine"_s, true},          {u"com.example.Linked"_s, true},
        {u"com.example.Outside"_s, false}, {u"com.example.Editor.Extension"_s, false},
        {u"com.example"_s, false},
    };
    for (const auto& [identifier, installed] : cases)
        EXPECT_EQ(r.isInstalled(identifier), installed) << identifier.toStdString();
}

// None of these bundles names an identifier. The rows show such a bundle counting as installed
// when its folder name, compared without case or spaces, equals any part of the identifier but the
// first.
TEST_F(ApplicationRegistryLinuxTest, ABundleThatNamesNoIdentifierStandsForItsName)
{
    writeContent(apps() + u"/Sublime Text.app/Contents/Info.plist"_s,
                 plist({{u"CFBundleName"_s, u"Sublime"_s}}, PlistForm::Binary));
    writeContent(apps() + u"/Nameless.app/Contents/Info.plist"_s, plist({{u"CFBundleName"_s, u"X"_s}}, PlistForm::Xml));
    // Empty.app has no Info.plist at all; it still answers by name and is not listed by notRead,
    // unlike an Info.plist that exists but cannot be parsed.
    makeFolder(apps() + u"/Empty.app"_s);

    const ApplicationRegistryLinux r = registry();
    EXPECT_TRUE(r.isInstalled(u"com.sublimetext.SublimeText"_s));
    EXPECT_TRUE(r.isInstalled(u"com.vendor.nameless.helper"_s));
    EXPECT_TRUE(r.isInstalled(u"org.example.empty"_s));
    EXPECT_TRUE(r.isInstalled(u"com.sublimetext.Other"_s)); // unsure: some part names the bundle
    EXPECT_FALSE(r.isInstalled(u"com.vendor.Other"_s));
    EXPECT_FALSE(r.isInstalled(u"empty.vendor.app"_s)); // the first part is the vendor's domain
    EXPECT_TRUE(r.notRead().isEmpty());
}

// A bundle whose Info.plist is there but cannot be read could be any application: every identifier counts
// as installed, and the bundle is named with the reason.
TEST_F(ApplicationRegistryLinuxTest, ABundleThatCannotBeReadMakesEverythingInstalledAndIsNamed)
{
    bundle(apps() + u"/Editor.app"_s, u"com.example.Editor"_s);
    // Code.app's Info.plist exists but is not a property list, which is what makes every
    // identifier below count as installed.
    writeContent(userApps() + u"/Code.app/Contents/Info.plist"_s, QByteArray("not a property list"));

    const ApplicationRegistryLinux r = registry();
    EXPECT_TRUE(r.isInstalled(u"com.microsoft.VSCode"_s));
    EXPECT_TRUE(r.isInstalled(u"com.example.Gone"_s));
    // The path of the unreadable bundle's folder is abbreviated with PathUtil::abbreviate, and the
    // reason follows the bundle name.
    EXPECT_EQ(r.notRead(), QStringList{PathUtil::abbreviate(userApps()) +
                                       u"/Code.app — its Info.plist cannot be read: it is not a property list that "
                                       u"can be read"_s});
}

// Both registries look once before the bundle exists; only the one with a zero maximum age sees it
// afterwards.
TEST_F(ApplicationRegistryLinuxTest, OneLookAnswersUntilItIsOld)
{
    const ApplicationRegistryLinux lasting = registry(std::chrono::hours(1));
    const ApplicationRegistryLinux fresh = registry();
    EXPECT_FALSE(lasting.isInstalled(u"com.example.New"_s));
    EXPECT_FALSE(fresh.isInstalled(u"com.example.New"_s));
    bundle(apps() + u"/New.app"_s, u"com.example.New"_s);
    // The hour-long registry still answers from its first look, made before New.app existed.
    EXPECT_FALSE(lasting.isInstalled(u"com.example.New"_s));
    EXPECT_TRUE(fresh.isInstalled(u"com.example.New"_s));
}

// Root reads every folder, so the check runs as an ordinary user.
TEST(ApplicationRegistryLinux, AnUnreadableApplicationFolderMakesEverythingInstalled)
{
    // The lambda runs as an ordinary user in a scratch folder and returns its answers as bytes;
    // the outer assert fails if it could not be run that way.
    const auto answer = runUnprivileged([](const QString& scratch) {
        bundle(scratch + u"/Applications/Editor.app"_s, u"com.example.Editor"_s);
        makeFolder(scratch + u"/Applications/Editor.app/Contents/Secret"_s);
        ::chmod(QFile::encodeName(scratch + u"/Applications/Editor.app/Contents/Secret"_s).constData(), 0);
        const ApplicationRegistryLinux registry({scratch + u"/Applications"_s}, std::chrono::milliseconds(0));
        QByteArray out;
        // A sealed folder inside a bundle hides nothing but that application's own helpers.
        out += registry.isInstalled(u"com.example.Gone"_s) ? '1' : '0';
        // A sealed folder directly in the application folder could hide any bundle, so after it
        // appears the same question must answer '1'.
        makeFolder(scratch + u"/Applications/Sealed"_s);
        ::chmod(QFile::encodeName(scratch + u"/Applications/Sealed"_s).constData(), 0);
        out += registry.isInstalled(u"com.example.Gone"_s) ? '1' : '0';
        return out;
    });
    ASSERT_TRUE(answer.has_value());
    // '0' from the first question, then '1' once the top-level folder is sealed.
    EXPECT_EQ(*answer, QByteArray("01"));
}

} // namespace
