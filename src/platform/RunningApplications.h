#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "platform/Shared.h"

namespace quillar {

// One running application as the workspace reports it.
struct RunningApplication {
    enum class ActivationPolicy {
        Regular,
        Accessory,
        Prohibited,
    };

    std::optional<QString> bundleIdentifier;
    // The name to show, its control characters made visible (VisibleText::of).
    QString localizedName;
    qint64 pid = 0;
    ActivationPolicy activationPolicy = ActivationPolicy::Prohibited;
    // The bundle the application runs from, when its Info.plist was not read: it lies on a disk that may not
    // answer, cannot be read, or its path is not valid UTF-8 (the place is named to the analysis's
    // LeftOutDisks). The identifier and the activation policy are then unknown, not absent; empty when the
    // bundle was read or there is none.
    QString unreadBundle;

    bool operator==(const RunningApplication&) const = default;
};

// The applications running for this user. Thread-safe: workers ask it directly.
class RunningApplications : public PlatformRole<RunningApplications> {
public:
    virtual ~RunningApplications() = default;

    virtual QList<RunningApplication> applications() const = 0;

    static std::shared_ptr<RunningApplications> makeDefault();
};

} // namespace quillar
