#pragma once

#include <QVariantMap>

#include "platform/RunningApplications.h"

namespace quillar {

// This user's processes from /proc. A process whose executable lies in <Name>.app/Contents/MacOS
// is an application whose bundle identifier and activation policy come from that bundle's Info.plist;
// any other process is a background process without a bundle.
class RunningApplicationsLinux final : public RunningApplications {
public:
    explicit RunningApplicationsLinux(QString procRoot = QStringLiteral("/proc"));
    QList<RunningApplication> applications() const override;

    // The policy a bundle's Info.plist asks for: accessory (no Dock icon, may have a menu bar item)
    // when LSUIElement is set, else prohibited when LSBackgroundOnly is set, else regular.
    static RunningApplication::ActivationPolicy activationPolicy(const QVariantMap& info);

private:
    QString m_procRoot;
};

} // namespace quillar
