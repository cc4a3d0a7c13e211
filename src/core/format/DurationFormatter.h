#pragma once

#include <QString>

namespace quillar::DurationFormatter {

// A run's duration in seconds as text: "< 1 second", "12 seconds" (always the plural), "2 min 5 sec",
// "3 min". There is no hour unit: an hour is "60 min".
QString format(double seconds);

} // namespace quillar::DurationFormatter
