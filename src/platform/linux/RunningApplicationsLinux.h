#pragma once

#include "platform/RunningApplications.h"

namespace quillar {

// This user's processes from /proc. A process whose executable lies in <Name>.app/Contents/MacOS
// is a regular application whose bundle identifier comes from that bundle's Info.plist.
class RunningApplicationsLinux final : public RunningApplications {
public:
    explicit RunningApplicationsLinux(QString procRoot = QStringLiteral("/proc"));
    QList<RunningApplication> applications() const override;

private:
    QString m_procRoot;
};

} // namespace quillar
