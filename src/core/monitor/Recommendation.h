#pragma once

#include <QString>

namespace quillar {

// One recommended action on the dashboard; tapping it opens the task named by taskId.
struct Recommendation {
    QString id;     // "rec.disk", "rec.trash", ...
    QString taskId; // the task to open, "storage.largeFiles"
    QString title;
    QString reason;
    QString impact;
    QString icon;     // SF Symbol name
    int priority = 0; // smaller is more urgent

    bool operator==(const Recommendation&) const = default;
};

} // namespace quillar
