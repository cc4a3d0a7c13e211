#pragma once

#include <QVariantMap>

#include "platform/RunningApplications.h"

namespace quillar {

// This user's processes from /proc. A process whose executable lies in <Name>.app/Contents/MacOS
// is an application whose bundle identifier and activation policy come from that bundle's Info.plist;
// any other process is a background process without a bundle. Names and paths come from /proc alone:
// the program's link is read as text and never followed, and a bundle is found in the mount table before
// its Info.plist is read, so a program started from a disk that no longer answers holds nothing up.
class RunningApplicationsLinux final : public RunningApplications {
public:
    explicit RunningApplicationsLinux(QString procRoot = QStringLiteral("/proc"));
    QList<RunningApplication> applications() const override;

    // The policy a bundle's Info.plist asks for: accessory (no Dock icon, may have a menu bar item)
    // when LSUIElement is set, else prohibited when LSBackgroundOnly is set, else regular.
    static RunningApplication::ActivationPolicy activationPolicy(const QVariantMap& info);

    // The program's path from the text of a process's "exe" link: without the kernel's " (deleted)" mark,
    // and a relative text taken below the process's folder. Nothing for an empty text.
    static std::optional<QString> programPath(const QString& linkText, const QString& processFolder);

private:
    QString m_procRoot;
};

} // namespace quillar
