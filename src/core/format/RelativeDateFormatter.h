#pragma once

#include <QDateTime>
#include <QString>

namespace quillar::RelativeDateFormatter {

// A date relative to now in full words of the user's language: "5 minutes ago", "in 2 hours", "1 day ago",
// "now" in English, "vor 5 Minuten" in German.
QString string(const QDateTime& date);

// The same relative to a given moment.
QString string(const QDateTime& date, const QDateTime& now);

} // namespace quillar::RelativeDateFormatter
