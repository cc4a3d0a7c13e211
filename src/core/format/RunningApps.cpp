/*
 * Reads the running applications once and splits them into their known bundle identifiers and the
 * display names of those whose bundle was not read. It also words the warning a task gives when
 * any application is unidentified.
 */
#include "core/format/RunningApps.h"

#include "platform/RunningApplications.h"

using namespace Qt::StringLiterals;

namespace quillar::RunningApps {

QSet<QString> bundleIdentifiers()
{
    return identify().identifiers;
}

Identified identify()
{
    Identified running;
    QSet<QString> bundles;
    const QList<RunningApplication> apps = RunningApplications::shared()->applications();
    for (const RunningApplication& app : apps) {
        if (!app.unreadBundle.isEmpty()) {
            // Several running apps sharing one unread bundle yield only the first one's name, in
            // list order, and a missing name shows as "?".
            if (!bundles.contains(app.unreadBundle)) {
                bundles.insert(app.unreadBundle);
                running.unidentified.append(app.localizedName.isEmpty() ? u"?"_s : app.localizedName);
            }
        } else if (app.bundleIdentifier && !app.bundleIdentifier->isEmpty()) {
            running.identifiers.insert(*app.bundleIdentifier);
        }
    }
    return running;
}

QString heldBack(const QString& what, const QStringList& unidentified)
{
    return u"Held back: no "_s + what +
           u" is offered while a running app could not be identified (its bundle was "_s
           u"not read), since any of them may be its own: "_s +
           unidentified.join(u", "_s) + u'.';
}

} // namespace quillar::RunningApps
