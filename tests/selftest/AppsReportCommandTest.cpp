#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/FakeTools.h"
#include "support/FixtureMac.h"
#include "support/QuillarProcess.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// What `Quillar --report ID` prints for each Apps task on the simulated Mac, with its fake brew, npm,
// yarn, xcode-select and xcrun.
TEST(AppsReportCommand, ReportsEveryAppsTaskOfTheSimulatedMac)
{
    const QString base = qEnvironmentVariable("TMPDIR") + u"/apps-report-mac"_s;
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    const test::FixtureMac mac(base);

    const QString leftoversWarning =
        u"\nWarnings: Detection is heuristic: an entry may belong to a command-line tool, a plug-in or an app you "
        u"build yourself. Entries used in the last 14 days are hidden. Review before confirming.\n"_s;
    const std::pair<QString, QString> cases[] = {
        {u"apps.adobe"_s, u"Media Cache Files — ~/Library/Application Support/Adobe/Common/Media Cache Files — 12 KB\n"
                          u"com.adobe.Photoshop — Adobe app caches — 8 KB\n"
                          u"Peak Files — ~/Library/Application Support/Adobe/Common/Peak Files — 4 KB\n"
                          u"Camera Raw — ~/Library/Caches/Adobe — 4 KB\n"
                          u"Adobe Acrobat — Adobe app caches — 4 KB\n"_s},
        {u"apps.davinci"_s, u"Project A — CacheClip — 8 KB\n"
                            u"com.blackmagic-design.DaVinciResolve — Blackmagic caches — 4 KB\n"_s},
        {u"apps.finalCut"_s, u"com.apple.FinalCut — Pro apps caches — 8 KB\n"
                             u"com.apple.motionapp — Pro apps caches — 4 KB\n"_s},
        {u"apps.logic"_s, u"com.apple.logic10 — Logic caches — 4 KB\n"
                          u"Audio Unit cache — ~/Library/Caches/AudioUnitCache — 4 KB\n"_s},
        {u"apps.homebrew"_s, u"Would remove: /opt/homebrew/Cellar/wget/1.21.3 (91 files, 4.2MB)\n"
                             u"==> This operation would free approximately 4.2MB of disk space.\n\n"
                             u"\nWarnings: ==> This operation would free approximately 4.2MB of disk space.\n"_s},
        {u"apps.npm"_s, u"\n"_s},
        {u"apps.pip"_s, u"conda pkgs (miniconda3) — ~/miniconda3/pkgs — 16 KB\n"
                        u"conda pkgs (base) — /opt/homebrew/Caskroom/miniconda/base/pkgs — 12 KB\n"
                        u"pip — ~/Library/Caches/pip — 8 KB\n"
                        u"uv — ~/.cache/uv — 4 KB\n"_s},
        {u"apps.xcodeSimulators"_s, u"iPhone 14 — iOS-16-4 — 25 KB\n"
                                    u"iPad Air — iOS-16-4 — 8 KB\n"_s},
        {u"apps.leftovers"_s,
         u"com.example.Removed — ~/Library/Application Support/com.example.Removed · last used Mar 1, 2023 — 16 KB\n"
         u"com.example.Tiny — ~/Library/Caches/com.example.Tiny · last used Jan 15, 2023 — 8 KB\n"
         u"com.example.Removed — ~/Library/Preferences/com.example.Removed.plist · last used Mar 1, 2023 — 4 KB\n"_s +
             leftoversWarning},
    };
    QStringList ids;
    for (const auto& [id, expected] : cases)
        ids.append(id);
    const QStringList reports = test::reportsOf(mac, ids);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i].toStdString());
        EXPECT_EQ(reports[i].toStdString(), cases[i].second.toStdString());
    }

    // Reports only look: the tools were asked where their caches are and what they would do, never to
    // clean or delete anything. The runs overlap, so the commands are compared in order of their text.
    QStringList commands;
    for (const test::FakeToolCall& call : test::FakeSystemRoot(mac.systemRoot()).calls())
        commands.append(call.tool.section(u'/', -1) + u' ' + call.arguments.join(u' '));
    commands.sort();
    // npm is not asked at all: it makes its cache folder as it starts, and its configuration says where it is.
    EXPECT_EQ(commands, (QStringList{u"brew --cache"_s, u"brew cleanup -n --prune=all"_s, u"xcode-select -p"_s, u"xcrun simctl list devices -j"_s, u"yarn cache dir"_s}));
    EXPECT_TRUE(QFile::exists(mac.home() + u"/Library/Preferences/com.example.Removed.plist"_s));
}

} // namespace
