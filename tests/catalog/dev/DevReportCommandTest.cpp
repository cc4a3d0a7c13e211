/*
 * Runs every report task of the developer category against a simulated Mac built in a temporary
 * folder, and compares each printed report with the exact expected text. FixtureMac lays out the
 * files and scripted tools under the base folder. test::reportsOf runs the task ids with an
 * English locale and returns the reports in the order the ids were given. A FakeSystemRoot opened
 * on the same system root then reads back which tools were called.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "core/format/SizeFormatter.h"
#include "support/FakeTools.h"
#include "support/FixtureMac.h"
#include "support/QtPrinters.h"
#include "support/QuillarProcess.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Expected sizes are whole 4096-byte blocks, so the fixture's files can be written as block
// counts.
constexpr qint64 kBlock = 4096;

// Formats a block count as the report would show it: size(8) formats 8 × 4096 = 32768 bytes.
QString size(qint64 blocks)
{
    return SizeFormatter::file(blocks * kBlock);
}

TEST(DevReportCommand, ReportsEveryDeveloperTaskOfTheSimulatedMac)
{
    // The folder is removed and then created again, so leftovers from an earlier run cannot change
    // the sizes in the reports.
    const QString base = qEnvironmentVariable("TMPDIR") + u"/dev-report-mac"_s;
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    const test::FixtureMac mac(base);

    const struct {
        QString id;
        QString output;
    } cases[] = {
        {u"dev.xcodeHealth"_s, u"Active developer dir: /Applications/Xcode.app/Contents/Developer\n"
                               u"Version: Xcode 15.3 · Build version 15E204a\n"
                               u"swift-driver version: 1.90.11.1 Apple Swift version 5.10\n"
                               u"Simulators: 3 (2 unavailable)\n"
                               u"\n"
                               u"DerivedData: "_s +
                                   size(8) + u"\niOS DeviceSupport: "_s + size(5) + u"\nCoreSimulator: "_s + size(17) +
                                   u"\nDeviceSupport versions: 17.4 (21E219)\n"_s},
        {u"dev.homebrewHealth"_s, u"brew doctor:\nWarning: Some installed formulae are deprecated or disabled.\n\n"
                                  u"Outdated (2):\nnode (21.6.1) < 21.7.0\ngit (2.43.0) < 2.44.0\n"_s},
        {u"dev.nodeModules"_s, u"webapp — ~/code/webapp · last activity Mar 1, 2024 — "_s + size(5) +
                                   u"\nold-site — ~/Documents/old-site · last activity Jun 10, 2022 — "_s + size(3) +
                                   u"\n\nWarnings: Regenerate with npm install / yarn / pnpm install.\n"_s},
        {u"dev.packageCaches"_s, u"Gradle caches — ~/.gradle/caches — "_s + size(4) +
                                     u"\nMaven repository — ~/.m2/repository — "_s + size(2) + u"\n"_s},
        {u"dev.dockerPrune"_s, u"TYPE            TOTAL     ACTIVE    SIZE      RECLAIMABLE\n"
                               u"Images          4         1         2.1GB     1.6GB (76%)\n"
                               u"Containers      3         0         12MB      12MB (100%)\n\n"
                               u"\nWarnings: Volumes are not removed.\n"_s},
        {u"dev.gitRepos"_s, u"3 repositories scanned, 1 clean, 2 need attention:\n"
                            u"~/Developer/tool — ahead 1\n"
                            u"~/code/webapp — 2 changed/untracked, no remote\n"_s},
    };
    // The ids keep the order of the cases, because the loop below pairs reports[i] with cases[i].
    QStringList ids;
    for (const auto& c : cases)
        ids.append(c.id);
    // An English locale.
    const QStringList reports =
        test::reportsOf(mac, ids, {{u"LANG"_s, u"en_US.UTF-8"_s}, {u"LC_ALL"_s, u"en_US.UTF-8"_s}});
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // Names the task in any failure message, since all six cases share one loop.
        SCOPED_TRACE(ids[i].toStdString());
        // The texts are compared as std::string, so a mismatch shows both multi-line texts in
        // full.
        EXPECT_EQ(reports[i].toStdString(), cases[i].output.toStdString());
    }

    // Reports only analyse: Docker was asked how much it holds, never told to prune.
    const test::FakeSystemRoot tools(mac.systemRoot());
    const QList<test::FakeToolCall> docker = tools.calls(u"/usr/local/bin/docker"_s);
    // ASSERT stops the test here if there was no call, before at(0) is read from an empty list.
    ASSERT_EQ(docker.size(), 1);
    EXPECT_EQ(docker.at(0).arguments, (QStringList{u"system"_s, u"df"_s}));
}

} // namespace
