#pragma once

#include "platform/Preferences.h"

namespace quillar {

// Preferences as property lists, the way the system lays them out: the user's own values in
// <user folder>/<domain>.plist, values for every user in <any-user folder>/<domain>.plist, and the
// global domain in ".GlobalPreferences.plist" of each. A value is looked up in the order the system
// uses: the user's domain, the user's global domain, then the same two for every user (an
// application sees the global values it does not set itself). XML, binary and the old text form
// are read; a missing file holds nothing, and one that cannot be read (not a file, on a disk that may not
// answer, malformed, nested too deep) leaves every value it could hold unknown, with the reason.
class PreferencesLinux final : public Preferences {
public:
    // Physical folders. The defaults: ~/Library/Preferences and the system's /Library/Preferences.
    PreferencesLinux(QString userFolder, QString anyUserFolder);
    PreferencesLinux();

    Lookup lookup(const QString& domain, const QString& key) const override;

    // The file name of a domain's property list ("com.apple.dock.plist", ".GlobalPreferences.plist");
    // empty for a name that is not a single file name.
    static QString fileName(const QString& domain);

private:
    Lookup lookupIn(const QString& folder, const QString& domain, const QString& key) const;

    QString m_userFolder;
    QString m_anyUserFolder;
};

} // namespace quillar
