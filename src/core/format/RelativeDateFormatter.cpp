#include "core/format/RelativeDateFormatter.h"

#include <cstdlib>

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

} // namespace

// The largest unit of which at least one whole unit lies between the two moments names the distance,
// counted in whole units (90 minutes is "1 hour"): seconds, minutes, hours, days, weeks, then calendar
// months and years. Less than a second either way is "now".
QString string(const QDateTime& date, const QDateTime& now)
{
    if (!date.isValid() || !now.isValid())
        return QString();
    const qint64 milliseconds = now.msecsTo(date);
    const qint64 distance = std::llabs(milliseconds) / 1000;
    if (distance == 0)
        return u"now"_s;

    qint64 amount = 0;
    QStringView unit;
    if (distance < 60) {
        amount = distance;
        unit = u"second";
    } else if (distance < 3600) {
        amount = distance / 60;
        unit = u"minute";
    } else if (distance < 86400) {
        amount = distance / 3600;
        unit = u"hour";
    } else if (const qint64 days = distance / 86400; days < 7) {
        amount = days;
        unit = u"day";
    } else {
        const qint64 months = milliseconds > 0 ? wholeMonths(now, date) : wholeMonths(date, now);
        if (months >= 12) {
            amount = months / 12;
            unit = u"year";
        } else if (months >= 1) {
            amount = months;
            unit = u"month";
        } else {
            amount = days / 7;
            unit = u"week";
        }
    }
    const QString phrase = u"%1 %2%3"_s.arg(amount).arg(unit).arg(amount == 1 ? u""_s : u"s"_s);
    return milliseconds > 0 ? u"in "_s + phrase : phrase + u" ago"_s;
}

QString string(const QDateTime& date)
{
    return string(date, QDateTime::currentDateTimeUtc());
}

} // namespace quillar::RelativeDateFormatter
