#include "core/format/MediumDateFormatter.h"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "core/format/IcuSupport.h"

namespace quillar::MediumDateFormatter {

namespace {

// The calling thread's formatter. It writes in UTC: the caller has already chosen the day, so no second
// time-zone conversion may move it.
icu::DateFormat* formatter()
{
    return IcuSupport::perThreadFormatter<icu::DateFormat>([](const icu::Locale& locale) {
        std::unique_ptr<icu::DateFormat> made(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
        if (made)
            made->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")));
        return made;
    });
}

} // namespace

QString string(const QDate& date)
{
    if (!date.isValid())
        return QString();
    icu::DateFormat* medium = formatter();
    if (!medium)
        return QLocale().toString(date, QLocale::ShortFormat);
    const QDateTime noon(date, QTime(12, 0), QTimeZone::utc());
    icu::UnicodeString text;
    medium->format(UDate(noon.toMSecsSinceEpoch()), text);
    return IcuSupport::toQString(text);
}

} // namespace quillar::MediumDateFormatter
