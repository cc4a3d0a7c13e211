#pragma once

#include <QString>
#include <QVariantMap>

#include "support/FixtureFiles.h"

namespace quillar::test {

class FakeTool;
class FixtureMac;

// Makes a fake defaults answer "write <domain> <key> -bool|-int|-float|-string <value>" as the real
// tool does: the value lands in the domain's property list under $HOME/Library/Preferences
// ("NSGlobalDomain" in .GlobalPreferences.plist) beside the values written before, and the file is
// rewritten in XML. The values live in `storeFolder`, one file per key, between calls. Answers the
// tool already has for other verbs stay as they are.
void answerPreferenceWrites(FakeTool& defaults, const QString& storeFolder);

// A domain's property list as the fixture starts it: written in the given form under
// home/Library/Preferences and entered in the store, so that later writes keep these values.
// Values may be bool, qint64/int, double and QString.
void seedPreferences(const QString& home, const QString& storeFolder, const QString& domain, const QVariantMap& values,
                     PlistForm form);

// The Tweaks category's part of the simulated Mac: preferences of Finder, the Dock, screenshots and
// the global domain in both stored forms, one unreadable preference file, a defaults that writes
// them and a killall that finds no process to restart.
void addTweaksFixture(FixtureMac& mac);

} // namespace quillar::test
