/*
 * Fills the simulated Mac with the Apps category's data: fresh application caches, Python package
 * caches, two installed bundles with preferences of their own, the leftovers of a removed
 * application dated old, package download caches and three simulator devices. Command answers go
 * through mac.tool, which makes each fake tool on first use. Each folder a tool prints points at
 * files written here, so a task that asks a tool where its cache is finds real content there.
 */
#include "support/FixtureMacApps.h"

#include <QDateTime>
#include <QTimeZone>

#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

constexpr qint64 kBlock = 4096;

// Writes a minimal XML Info.plist; bundles differ only in their identifier, since every one is
// named App.
void bundle(const QString& path, const QString& identifier)
{
    writeContent(path + u"/Contents/Info.plist"_s,
                 plist({{u"CFBundleIdentifier"_s, identifier}, {u"CFBundleName"_s, u"App"_s}}, PlistForm::Xml));
}

} // namespace

void addAppsFixture(FixtureMac& mac)
{
    const QString h = mac.home();
    const QString r = mac.systemRoot();
    // A fixed date in the past, so the aged entries below never depend on when the tests run.
    const QDateTime old(QDate(2023, 3, 1), QTime(12, 0), QTimeZone::utc());

    // Creative applications' caches (fresh and small, so the user-cache task leaves them alone).
    const QString adobe = h + u"/Library/Application Support/Adobe/Common"_s;
    writeFile(adobe + u"/Media Cache Files/clip.cfa"_s, 3 * kBlock);
    writeFile(adobe + u"/Peak Files/voice.pek"_s, kBlock);
    writeFile(h + u"/Library/Caches/Adobe/Camera Raw/index.dat"_s, kBlock);
    writeFile(h + u"/Library/Caches/com.adobe.Photoshop/cache.db"_s, 2 * kBlock);
    writeFile(h + u"/Library/Caches/Adobe Acrobat/fonts.lst"_s, kBlock);
    writeFile(h + u"/Library/Caches/AdobeFonts/list"_s, kBlock);
    writeFile(h + u"/Movies/CacheClip/Project A/render.dvcc"_s, 2 * kBlock);
    writeFile(h + u"/Library/Caches/com.blackmagic-design.DaVinciResolve/ui.cache"_s, kBlock);
    writeFile(h + u"/Library/Caches/com.apple.FinalCut/thumbs.db"_s, 2 * kBlock);
    writeFile(h + u"/Library/Caches/com.apple.motionapp/x.db"_s, kBlock);
    writeFile(h + u"/Library/Caches/com.apple.logic10/scan.db"_s, kBlock);
    writeFile(h + u"/Library/Caches/AudioUnitCache/com.apple.audiounits.cache"_s, kBlock);

    // Python package caches, one conda root in the home folder and one of Homebrew's.
    writeFile(h + u"/Library/Caches/pip/http/wheel"_s, 2 * kBlock);
    writeFile(h + u"/.cache/uv/archive"_s, kBlock);
    writeFile(h + u"/miniconda3/pkgs/numpy.conda"_s, 4 * kBlock);
    // Left empty: a conda root with no package cache.
    makeFolder(h + u"/anaconda3"_s);
    writeFile(r + u"/opt/homebrew/Caskroom/miniconda/base/pkgs/python.conda"_s, 3 * kBlock);

    // Two installed applications and what a removed one left behind.
    bundle(r + u"/Applications/Editor.app"_s, u"com.example.Editor"_s);
    bundle(r + u"/Applications/Notes.app"_s, u"com.example.Notes"_s);
    // These two match the installed Editor's identifier, the Helper state by prefix only; the
    // Removed entries below match no bundle.
    writeFile(h + u"/Library/Preferences/com.example.Editor.plist"_s, kBlock);
    writeFile(h + u"/Library/Saved Application State/com.example.Editor.Helper.savedState/data"_s, kBlock);
    writeFile(h + u"/Library/Preferences/com.example.Removed.plist"_s, kBlock);
    writeFile(h + u"/Library/Application Support/com.example.Removed/library.db"_s, 4 * kBlock);
    // Dating the whole Preferences and saved-state folders ages the installed Editor's entries
    // too, not only the removed application's.
    for (const QString& entry : {u"/Library/Preferences"_s, u"/Library/Saved Application State"_s,
                                 u"/Library/Application Support/com.example.Removed"_s})
        setModifiedTree(h + entry, old);
    // Left fresh and matching no bundle, unlike the aged leftovers.
    writeFile(h + u"/Library/HTTPStorages/com.example.Fresh/cookies"_s, kBlock);

    // Homebrew with its download cache, npm and Yarn with theirs; no pnpm.
    writeFile(h + u"/Library/Caches/Homebrew/downloads/wget.tar.gz"_s, 5 * kBlock);
    // Answers the cache query with the folder that holds the download just written; the dry run
    // and the real cleanup report the same amount.
    mac.tool(u"/opt/homebrew/bin/brew"_s)
        .when({u"--cache"_s})
        .prints((h + u"/Library/Caches/Homebrew\n"_s).toUtf8())
        .when({u"cleanup"_s, u"-n"_s})
        .prints("Would remove: /opt/homebrew/Cellar/wget/1.21.3 (91 files, 4.2MB)\n"
                "==> This operation would free approximately 4.2MB of disk space.\n")
        .when({u"cleanup"_s, u"--prune=all"_s})
        .prints("Removing: /opt/homebrew/Cellar/wget/1.21.3... (91 files, 4.2MB)\n"
                "==> This operation has freed approximately 4.2MB of disk space.\n");
    // Three blocks in npm's default cache folder, the one the fake npm reports as ~/.npm.
    writeFile(h + u"/.npm/_cacache/index-v5/entry"_s, 3 * kBlock);
    // Like npm, the fake makes its cache folder as it starts and, unless told otherwise, writes a debug
    // log into it and notes its update check beside it.
    mac.tool(u"/opt/homebrew/bin/npm"_s)
        .when({u"config"_s, u"get"_s, u"cache"_s})
        .runs(uR"(mkdir -p "$HOME/.npm"
case " $* " in *" --logs-max=0 "*) ;; *) [ "${npm_config_logs_max:-}" = 0 ] || {
    mkdir -p "$HOME/.npm/_logs"; echo "0 verbose cli" > "$HOME/.npm/_logs/2024-03-01T10_00_00_000Z-debug-0.log"; } ;;
esac
case " $* " in *" --update-notifier=false "*) ;; *) : > "$HOME/.npm/_update-notifier-last-checked" ;; esac)"_s)
        .prints("~/.npm\n");
    // The fake yarn's cache dir answer names the v6 folder this file sits in.
    writeFile(h + u"/Library/Caches/Yarn/v6/npm-left-pad"_s, 2 * kBlock);
    mac.tool(u"/opt/homebrew/bin/yarn"_s)
        .when({u"cache"_s, u"dir"_s})
        .prints((h + u"/Library/Caches/Yarn/v6\n"_s).toUtf8());

    // Developer tools and three simulators, two of them on a runtime that is gone.
    mac.tool(u"/usr/bin/xcode-select"_s).when({u"-p"_s}).prints("/Applications/Xcode.app/Contents/Developer\n");
    // The udids in the listing below match these folders; the two on the missing runtime hold 6 +
    // 2 = 8 blocks, the available one 9.
    const QString devices = h + u"/Library/Developer/CoreSimulator/Devices/"_s;
    writeFile(devices + u"6B1F3C1E-2D4A-4C55-9E3B-1A2B3C4D5E6F/data/disk.img"_s, 6 * kBlock);
    writeFile(devices + u"0C0FFEE0-1111-4222-8333-944455556666/data/disk.img"_s, 2 * kBlock);
    writeFile(devices + u"A1B2C3D4-0000-4000-8000-000000000001/data/disk.img"_s, 9 * kBlock);
    // Devices are grouped by runtime identifier, and only the later runtime's device is marked
    // available.
    mac.tool(u"/usr/bin/xcrun"_s).when({u"simctl"_s, u"list"_s}).prints(R"({"devices": {
  "com.apple.CoreSimulator.SimRuntime.iOS-16-4": [
    {"udid": "0C0FFEE0-1111-4222-8333-944455556666", "name": "iPad Air", "isAvailable": false},
    {"udid": "6B1F3C1E-2D4A-4C55-9E3B-1A2B3C4D5E6F", "name": "iPhone 14", "isAvailable": false}
  ],
  "com.apple.CoreSimulator.SimRuntime.iOS-17-4": [
    {"udid": "A1B2C3D4-0000-4000-8000-000000000001", "name": "iPhone 15", "isAvailable": true}
  ]
}}
)");
}

} // namespace quillar::test
