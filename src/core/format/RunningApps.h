#pragma once

#include <QSet>
#include <QString>

namespace quillar::RunningApps {

// The distinct bundle identifiers of the running applications (RunningApplications::shared());
// applications without one are skipped. Safe from any thread.
QSet<QString> bundleIdentifiers();

} // namespace quillar::RunningApps
