#include "core/format/RunningApps.h"

#include "platform/RunningApplications.h"

namespace quillar::RunningApps {

QSet<QString> bundleIdentifiers()
{
    QSet<QString> identifiers;
    const QList<RunningApplication> apps = RunningApplications::shared()->applications();
    for (const RunningApplication& app : apps) {
        if (app.bundleIdentifier && !app.bundleIdentifier->isEmpty())
            identifiers.insert(*app.bundleIdentifier);
    }
    return identifiers;
}

} // namespace quillar::RunningApps
