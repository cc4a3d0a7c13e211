#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace quillar::RunningApps {

// The distinct bundle identifiers of the running applications (RunningApplications::shared());
// applications without one are skipped. Safe from any thread.
QSet<QString> bundleIdentifiers();

// One look at the running applications for a task that must leave a running application's files alone.
struct Identified {
    QSet<QString> identifiers; // as bundleIdentifiers() gives them
    // The names of the applications whose bundle was not read (RunningApplication::unreadBundle), one per
    // bundle: their identifiers are unknown, so any file named after one may be theirs.
    QStringList unidentified;
};
Identified identify();

// The warning of a task that offers nothing while a running application could not be identified, since any of
// its candidates may be that application's: "Held back: no <what> is offered while a running app could not be
// identified (its bundle was not read), since any of them may be its own: <names>." `what` is the singular
// noun of what the task offers ("cache", "leftover folder").
QString heldBack(const QString& what, const QStringList& unidentified);

} // namespace quillar::RunningApps
