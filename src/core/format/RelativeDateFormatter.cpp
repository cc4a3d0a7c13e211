#include "core/format/RelativeDateFormatter.h"

#include <cstdlib>
#include <memory>

#include <unicode/reldatefmt.h>

#include "core/format/IcuSupport.h"

using namespace Qt::StringLiterals;

namespace quillar::RelativeDateFormatter {

namespace {

// Whole calendar months from earlier to later (earlier <= later), in local time.
qint64 wholeMonths(const QDateTime& earlier, const QDateTime& later)
{
    const QDateTime from = earlier.toLocalTime();
    const QDateTime to = later.toLocalTime();
    qint64 months = qint64(to.date().year() - from.date().year()) * 12 + (to.date().month() - from.date().month());
    if (months > 0 && from.addMonths(int(months)) > to)
        --months;
    return months;
}

// The calling thread's formatter, in full words ("5 minutes ago", "vor 5 Minuten").
icu::RelativeDateTimeFormatter* formatter()
{
    return IcuSupport::perThreadFormatter<icu::RelativeDateTimeFormatter>([](const icu::Locale& locale) {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(locale, nullptr, UDAT_STYLE_LONG,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    });
}

// The English phrase, for the one case ICU cannot build a formatter (its data missing).
QString englishPhrase(qint64 amount, QStringView unit, bool future)
{
    const QString phrase = u"%1 %2%3"_s.arg(amount).arg(unit).arg(amount == 1 ? u""_s : u"s"_s);
    return future ? u"in "_s + phrase : phrase + u" ago"_s;
}

} // namespace

// The largest unit of which at least one whole unit lies between the two moments names the distance,
// counted in whole units (90 minutes is "1 hour"): seconds, minutes, hours, days, weeks, then calendar
// months and years. Less than a second either way is "now". The words are the user's language.
QString string(const QDateTime& date, const QDateTime& now)
{
    if (!date.isValid() || !now.isValid())
        return QString();
    const qint64 milliseconds = now.msecsTo(date);
    const qint64 distance = std::llabs(milliseconds) / 1000;
    const bool future = milliseconds > 0;
    icu::RelativeDateTimeFormatter* words = formatter();

    if (distance == 0) {
        if (!words)
            return u"now"_s;
        icu::UnicodeString text;
        UErrorCode status = U_ZERO_ERROR;
        words->format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
        return U_SUCCESS(status) ? IcuSupport::toQString(text) : u"now"_s;
    }

    qint64 amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    QStringView unitName;
    if (distance < 60) {
        amount = distance;
        unit = UDAT_REL_UNIT_SECOND;
        unitName = u"second";
    } else if (distance < 3600) {
        amount = distance / 60;
        unit = UDAT_REL_UNIT_MINUTE;
        unitName = u"minute";
    } else if (distance < 86400) {
        amount = distance / 3600;
        unit = UDAT_REL_UNIT_HOUR;
        unitName = u"hour";
    } else if (const qint64 days = distance / 86400; days < 7) {
        amount = days;
        unit = UDAT_REL_UNIT_DAY;
        unitName = u"day";
    } else {
        const qint64 months = future ? wholeMonths(now, date) : wholeMonths(date, now);
        if (months >= 12) {
            amount = months / 12;
            unit = UDAT_REL_UNIT_YEAR;
            unitName = u"year";
        } else if (months >= 1) {
            amount = months;
            unit = UDAT_REL_UNIT_MONTH;
            unitName = u"month";
        } else {
            amount = days / 7;
            unit = UDAT_REL_UNIT_WEEK;
            unitName = u"week";
        }
    }
    if (!words)
        return englishPhrase(amount, unitName, future);
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    words->formatNumeric(double(future ? amount : -amount), unit, text, status);
    return U_SUCCESS(status) ? IcuSupport::toQString(text) : englishPhrase(amount, unitName, future);
}

QString string(const QDateTime& date)
{
    return string(date, QDateTime::currentDateTimeUtc());
}

} // namespace quillar::RelativeDateFormatter
