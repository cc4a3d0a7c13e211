/*
 * Checks that RelativeDateFormatter::string names the gap between a date and a reference moment in
 * full words of the default locale, using the largest unit that fits whole. The fixture sets US
 * English before each test and then puts back the default it found. A test that switches locale
 * inside its loop therefore leaves nothing behind for the next one.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "core/format/RelativeDateFormatter.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Every case runs in the locale it names and leaves the previous default behind.
class RelativeDateFormatterTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(m_previous); }

private:
    // Default-constructed, so it copies the default locale when the fixture is built, before SetUp
    // replaces it.
    const QLocale m_previous;
};

} // namespace

TEST_F(RelativeDateFormatterTest, NamesTheLargestWholeUnitInFullWords)
{
    // A fixed UTC reference keeps the month and year arithmetic of the cases the same on every
    // run.
    const QDateTime now(QDate(2024, 6, 15), QTime(12, 0), Qt::UTC);
    // Gaps under a second read as now; other units are whole and never rounded up, so 20 days is 2
    // weeks and 11 months 20 days is still 11 months.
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

TEST_F(RelativeDateFormatterTest, MeasuresFromTheMomentOfTheCall)
{
    // Uses the real clock: the few milliseconds that pass before the call still leave five whole
    // minutes.
    const QDateTime fiveMinutesAgo = QDateTime::currentDateTimeUtc().addSecs(-5 * 60);
    EXPECT_EQ(RelativeDateFormatter::string(fiveMinutesAgo), u"5 minutes ago"_s);
    // A local time and a UTC time of the same moment read the same.
    EXPECT_EQ(RelativeDateFormatter::string(fiveMinutesAgo.toLocalTime()), u"5 minutes ago"_s);
}

TEST_F(RelativeDateFormatterTest, SpeaksTheUsersLanguage)
{
    const QDateTime now(QDate(2024, 6, 15), QTime(12, 0), Qt::UTC);
    struct Case {
        QLocale locale;
        QDateTime date;
        QString text;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), now.addSecs(-5 * 60), u"vor 5 Minuten"_s},
        {QLocale(QLocale::German, QLocale::Germany), now.addSecs(-60), u"vor 1 Minute"_s},
        {QLocale(QLocale::German, QLocale::Germany), now.addDays(3), u"in 3 Tagen"_s},
        {QLocale(QLocale::German, QLocale::Germany), now, u"jetzt"_s},
        {QLocale(QLocale::French, QLocale::France), now.addSecs(-2 * 3600), u"il y a 2 heures"_s},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), now.addMonths(-2), u"2 months ago"_s},
    };
    for (const auto& c : cases) {
        // The formatter reads the default locale, so each case sets it first; the German Minute
        // and Minuten show that the word follows the count.
        QLocale::setDefault(c.locale);
        EXPECT_EQ(RelativeDateFormatter::string(c.date, now), c.text) << c.locale.name().toStdString();
    }
}
