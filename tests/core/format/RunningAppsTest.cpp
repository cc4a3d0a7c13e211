/*
 * Checks that RunningApps::bundleIdentifiers reads the shared RunningApplications source and
 * returns each bundle identifier once, leaving out processes whose identifier is absent or empty.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QSet>
#include <QString>

#include "core/format/RunningApps.h"
#include "platform/fake/FakeRunningApplications.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(RunningApps, CountsEachBundleIdentifierOnceAndSkipsAppsWithout)
{
    // Two processes share the editor identifier, bash has none and the last has an empty one.
    auto apps = std::make_shared<FakeRunningApplications>(QList<RunningApplication>{
        FakeRunningApplications::app(u"com.example.editor"_s, u"Editor"_s, 100),
        FakeRunningApplications::app(u"com.example.editor"_s, u"Editor Helper"_s, 101),
        FakeRunningApplications::app(u"com.example.mail"_s, u"Mail"_s, 102),
        {std::nullopt, u"bash"_s, 103, RunningApplication::ActivationPolicy::Prohibited},
        {u""_s, u"nameless"_s, 104, RunningApplication::ActivationPolicy::Accessory},
    });
    RunningApplications::setShared(apps);
    EXPECT_EQ(RunningApps::bundleIdentifiers(), (QSet<QString>{u"com.example.editor"_s, u"com.example.mail"_s}));

    // Changing the fake after installing it shows that each call reads the source afresh.
    apps->setApplications({});
    EXPECT_TRUE(RunningApps::bundleIdentifiers().isEmpty());
    // Clears the shared source so later tests do not see this fake.
    RunningApplications::setShared(nullptr);
}
