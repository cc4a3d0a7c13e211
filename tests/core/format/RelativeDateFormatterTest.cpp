#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include "core/format/RelativeDateFormatter.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(RelativeDateFormatter, NamesTheLargestWholeUnitInFullWords)
{
    const QDateTime now(QDate(2024, 6, 15), QTime(12, 0), Qt::UTC);
    struct Case {
        QDateTime date;
        QString text;
    } cases[] = {
        {now, u"now"_s},
        {now.addMSecs(900), u"now"_s},
        {now.addMSecs(-900), u"now"_s},
        {now.addSecs(-1), u"1 second ago"_s},
        {now.addSecs(30), u"in 30 seconds"_s},
        {now.addSecs(-5 * 60), u"5 minutes ago"_s},
        {now.addSecs(-90 * 60), u"1 hour ago"_s}, // whole units: 90 minutes is one hour
        {now.addSecs(2 * 3600), u"in 2 hours"_s},
        {now.addDays(-1), u"1 day ago"_s},
        {now.addDays(-6), u"6 days ago"_s},
        {now.addDays(-7), u"1 week ago"_s},
        {now.addDays(20), u"in 2 weeks"_s},
        {now.addMonths(-1), u"1 month ago"_s},
        {now.addMonths(3), u"in 3 months"_s},
        {now.addMonths(-11).addDays(-20), u"11 months ago"_s},
        {now.addMonths(-13), u"1 year ago"_s},
        {now.addYears(2), u"in 2 years"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelativeDateFormatter::string(c.date, now), c.text) << c.date.toString(Qt::ISODate).toStdString();
}

TEST(RelativeDateFormatter, MeasuresFromTheMomentOfTheCall)
{
    const QDateTime fiveMinutesAgo = QDateTime::currentDateTimeUtc().addSecs(-5 * 60);
    EXPECT_EQ(RelativeDateFormatter::string(fiveMinutesAgo), u"5 minutes ago"_s);
    // A local time and a UTC time of the same moment read the same.
    EXPECT_EQ(RelativeDateFormatter::string(fiveMinutesAgo.toLocalTime()), u"5 minutes ago"_s);
}
