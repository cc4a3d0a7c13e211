/*
 * Puts a count of places not searched after or before a line's text, joined by " · ", and lists
 * named places one per line.
 */
#include "ui/runall/LeftOutText.h"

namespace quillar::LeftOutText {

namespace {

QString separator()
{
    return QStringLiteral(" · ");
}

} // namespace

QString withPlaces(const QString& text, qint64 places)
{
    // Below 1 the text stays as it is; empty text yields the count alone, without a separator.
    if (places < 1)
        return text;
    const QString count = LeftOutDisks::placesNotSearched(places);
    return text.isEmpty() ? count : text + separator() + count;
}

QString placesFirst(qint64 places, const QString& text)
{
    if (places < 1)
        return text;
    const QString count = LeftOutDisks::placesNotSearched(places);
    return text.isEmpty() ? count : count + separator() + text;
}

QString namedPlaces(const QList<LeftOutPlace>& places)
{
    return LeftOutDisks::namedLines(places).join(QLatin1Char('\n'));
}

} // namespace quillar::LeftOutText
