#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include "core/model/HistoryEntry.h"

namespace quillar {

// The stored form of the run history: a compact JSON array of entries, newest first, each object's
// members in a fixed order ("id", "taskId", "taskName", "categoryRaw", "timestamp", "success",
// "spaceRecovered", "filesProcessed", "details", then "placesLeftOut" when the entry knows how many places
// the run left out, then "log" when the run logged anything).
namespace HistoryCodec {

// The whole array, entries in list order.
QByteArray encode(const QList<HistoryEntry>& entries);

// Reads an array written by encode(); members may come in any order and unknown members are ignored.
// Any entry that is not complete and well typed makes the whole text unreadable (nothing). An entry
// without "placesLeftOut" (written before runs recorded it) reads with that number unknown.
std::optional<QList<HistoryEntry>> decode(const QByteArray& json);

// UTC, whole seconds, suffix Z: "2026-12-09T09:51:17Z". Fractions of a second are dropped.
QString formatTimestamp(const QDateTime& time);
// Accepts exactly the form formatTimestamp writes; anything else (fractions, offsets) gives nothing.
std::optional<QDateTime> parseTimestamp(QStringView text);

} // namespace HistoryCodec

} // namespace quillar
