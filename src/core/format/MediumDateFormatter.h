#pragma once

#include <QDate>
#include <QString>

namespace quillar::MediumDateFormatter {

// A calendar day in the medium date style of the user's language, without time: "Jan 2, 2024" in
// English, "02.01.2024" in German. Empty for an invalid date.
QString string(const QDate& date);

} // namespace quillar::MediumDateFormatter
