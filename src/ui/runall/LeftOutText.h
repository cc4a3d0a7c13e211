#pragma once

#include <QList>
#include <QString>

#include "platform/LeftOutDisks.h"

namespace quillar::LeftOutText {

// How a finished run's line says what it left out, in the words of the run-all sheet's rows and outcome:
// "11.5 MB recovered · 2 places not searched"; the text alone when no place was left out.
QString withPlaces(const QString& text, qint64 places);
// The same count put first, for a line that may end in "…": "2 places not searched · <text>".
QString placesFirst(qint64 places, const QString& text);
// The places named one a line, as a row's tooltip shows them; empty when there are none.
QString namedPlaces(const QList<LeftOutPlace>& places);

} // namespace quillar::LeftOutText
