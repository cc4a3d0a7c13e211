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

// One formatter per thread and language (ICU formatters must not format on two threads at once). It
// writes in UTC: the caller has already chosen the day, so no second time-zone conversion may move it.
icu::DateFormat* formatter()
{
    struct Cached {
        QString locale;
        std::unique_ptr<icu::DateFormat> formatter;
    };
    thread_local Cached cached;
    const QString locale = IcuSupport::userLocaleName();
    if (!cached.formatter || cached.locale != locale) {
        std::unique_ptr<icu::DateFormat> created(
            icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, IcuSupport::userLocale()));
        if (!created)
            return nullptr;
        created->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")));
        cached = {locale, std::move(created)};
    }
    return cached.formatter.get();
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
