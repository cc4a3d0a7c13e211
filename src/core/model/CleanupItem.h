#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

namespace quillar {

// One removable thing proposed by an analysis. Equality covers every field.
struct CleanupItem {
    QString id;                        // unique within one analysis; as a rule the path
    QString label;                     // display name
    std::optional<QString> detail;     // second line, such as a location or an age
    std::optional<QString> path;       // what to remove; absent for items that are not files
    qint64 size = 0;                   // bytes that removal would free
    qint64 count = 0;                  // files the item stands for
    std::optional<QDateTime> modified; // last modification
    bool requiresAdmin = false;        // removal goes through the privilege broker

    bool operator==(const CleanupItem&) const = default;
};

} // namespace quillar
