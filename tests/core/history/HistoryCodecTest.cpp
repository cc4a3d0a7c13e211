/*
 * Tests HistoryCodec, which turns a list of HistoryEntry into a compact JSON array and back.
 * encode writes members in a fixed order as UTF-8. decode returns an empty optional when any part
 * of the text is flawed, so a file is read whole or not at all. The timestamp helpers take and
 * give only UTC whole seconds ending in Z. sampleEntry supplies a full entry for writing, while
 * storedEntry supplies the text of a valid stored entry that cases spoil with one textual
 * replacement.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include "core/history/HistoryCodec.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Every member but the log and placesLeftOut is set; the byte count exceeds 32 bits, so any
// narrowing on the way would show.
HistoryEntry sampleEntry()
{
    HistoryEntry entry;
    entry.id = QUuid::fromString(u"6f1c2a7e-09b4-4c1d-8e2f-3a4b5c6d7e8f"_s);
    entry.taskId = u"storage.userCaches"_s;
    entry.taskName = u"User Caches"_s;
    entry.categoryRaw = u"Storage"_s;
    entry.timestamp = QDateTime(QDate(2026, 12, 9), QTime(9, 51, 17), Qt::UTC);
    entry.success = true;
    entry.spaceRecovered = 5'000'000'123;
    entry.filesProcessed = 42;
    entry.details = u"Removed 42 items"_s;
    return entry;
}

// A valid stored entry; cases below spoil one member at a time.
QByteArray storedEntry(const QByteArray& replace = {}, const QByteArray& with = {})
{
    // Has no placesLeftOut member, so it reads as an entry written before that member was kept;
    // the id is upper case, as encode writes it.
    QByteArray object =
        R"({"id":"6F1C2A7E-09B4-4C1D-8E2F-3A4B5C6D7E8F","taskId":"a.b","taskName":"A","categoryRaw":"Apps",)"
        R"("timestamp":"2026-01-02T03:04:05Z","success":false,"spaceRecovered":0,"filesProcessed":1,)"
        R"("details":"d","log":["x"]})";
    // QByteArray::replace changes every occurrence, and each pattern used below appears once in
    // this text.
    if (!replace.isEmpty())
        object.replace(replace, with);
    return object;
}

} // namespace

TEST(HistoryCodec, WritesCompactJsonWithMembersInTheirFixedOrder)
{
    HistoryEntry withLog = sampleEntry();
    withLog.timestamp = withLog.timestamp.addMSecs(750); // fractions are dropped, not rounded
    withLog.details = u"Say \"hi\" \\ é 🙂 /Users/me\t\u0001"_s;
    withLog.log = QStringList{u"line one"_s, u"two\nlines"_s};
    HistoryEntry withoutLog = sampleEntry();
    withoutLog.success = false;
    // Neither log nor placesLeftOut is set, so the second object has no such members.
    withoutLog.spaceRecovered = 0;

    const QByteArray expected =
        R"([{"id":"6F1C2A7E-09B4-4C1D-8E2F-3A4B5C6D7E8F","taskId":"storage.userCaches","taskName":"User Caches",)"
        R"("categoryRaw":"Storage","timestamp":"2026-12-09T09:51:17Z","success":true,"spaceRecovered":5000000123,)"
        R"("filesProcessed":42,"details":"Say \"hi\" \\ )"
        "\xC3\xA9 \xF0\x9F\x99\x82"
        R"( /Users/me\t\u0001","log":["line one","two\nlines"]},)"
        R"({"id":"6F1C2A7E-09B4-4C1D-8E2F-3A4B5C6D7E8F","taskId":"storage.userCaches","taskName":"User Caches",)"
        R"("categoryRaw":"Storage","timestamp":"2026-12-09T09:51:17Z","success":false,"spaceRecovered":0,)"
        R"("filesProcessed":42,"details":"Removed 42 items"}])";
    EXPECT_EQ(HistoryCodec::encode({withLog, withoutLog}), expected);
    // An empty list is an empty array.
    EXPECT_EQ(HistoryCodec::encode({}), "[]");
}

TEST(HistoryCodec, ReadsBackWhatItWrites)
{
    HistoryEntry first = sampleEntry();
    // An empty line and quotes inside a log line survive the round trip.
    first.log = QStringList{u"a"_s, u""_s, u"\"quoted\""_s};
    HistoryEntry second = sampleEntry();
    second.id = QUuid::createUuid();
    // Chinese text and the 0x1F control character survive the round trip too.
    second.details = u"控制\u001f字符"_s;
    const QList<HistoryEntry> entries{first, second};

    const auto decoded = HistoryCodec::decode(HistoryCodec::encode(entries));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, entries);
    // An entry written without a log reads back with no log, not an empty one.
    EXPECT_FALSE(decoded->at(1).log);
}

TEST(HistoryCodec, AcceptsAnyMemberOrderUnknownMembersAndANullLog)
{
    // Members in reverse order, an unknown extra member, a null log and 3.0 as a file count all
    // decode. 9007199254740993 is 2^53 + 1, which a double would round to 2^53, so it survives
    // only if it is not read through a double.
    const QByteArray text =
        R"([{"log":null,"details":"d","filesProcessed":3.0,"spaceRecovered":9007199254740993,"success":true,)"
        R"("timestamp":"2024-02-29T23:59:59Z","categoryRaw":"Tweaks","taskName":"T","taskId":"tweak.x","extra":[1],)"
        R"("id":"6f1c2a7e-09b4-4c1d-8e2f-3a4b5c6d7e8f"}])";
    const auto decoded = HistoryCodec::decode(text);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1);
    const HistoryEntry& entry = decoded->first();
    // A lower-case id in the text still matches.
    EXPECT_EQ(entry.id, QUuid::fromString(u"6F1C2A7E-09B4-4C1D-8E2F-3A4B5C6D7E8F"_s));
    EXPECT_EQ(entry.spaceRecovered, 9007199254740993LL); // beyond a double's exact range
    EXPECT_EQ(entry.filesProcessed, 3);
    EXPECT_EQ(entry.timestamp, QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC));
    EXPECT_FALSE(entry.log);
    EXPECT_EQ(entry.category(), TaskCategory::Tweaks);
}

// How many places a run left out is kept: a file of this version reads back with the number, one written before
// it was kept still reads, its number unknown (never none), and a file that names none writes none back.
TEST(HistoryCodec, ThePlacesARunLeftOutAreKeptAndAnOlderEntryReadsAsNotKnown)
{
    HistoryEntry leftTwo = sampleEntry();
    leftTwo.placesLeftOut = 2;
    leftTwo.log = QStringList{u"x"_s};
    HistoryEntry leftNone = sampleEntry();
    leftNone.placesLeftOut = 0;
    // A number is written after details and before log, 0 included; the third entry, with none
    // set, gets no member at all.
    const QByteArray written = HistoryCodec::encode({leftTwo, leftNone, sampleEntry()});
    EXPECT_TRUE(written.contains(R"("details":"Removed 42 items","placesLeftOut":2,"log":["x"]})"))
        << written.constData();
    EXPECT_TRUE(written.contains(R"("details":"Removed 42 items","placesLeftOut":0})")) << written.constData();
    const auto decoded = HistoryCodec::decode(written);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (QList<HistoryEntry>{leftTwo, leftNone, sampleEntry()}));

    // The stored text lacks the member, and that reads as not known rather than zero.
    const auto older = HistoryCodec::decode("[" + storedEntry() + "]");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->first().placesLeftOut, std::nullopt);
    EXPECT_EQ(HistoryCodec::encode(*older), "[" + storedEntry() + "]"); // written back as it was read
    const auto null =
        HistoryCodec::decode("[" + storedEntry(R"("details":"d")", R"("details":"d","placesLeftOut":null)") + "]");
    ASSERT_TRUE(null);
    EXPECT_EQ(null->first().placesLeftOut, std::nullopt);

    // A run's entry takes the number from its result.
    MaintenanceTask task;
    task.id = u"storage.userCaches"_s;
    TaskResult result;
    // Each left-out place counts once; a result with none gives 0, not unknown.
    result.leftOut = {{u"~/a"_s, u"cannot be opened (Permission denied)"_s, {}}, {u"~/b"_s, u"why"_s, {}}};
    EXPECT_EQ(HistoryEntry(task, result).placesLeftOut, 2);
    EXPECT_EQ(HistoryEntry(task, TaskResult()).placesLeftOut, 0);
}

// One flaw anywhere rejects the whole text, even beside valid entries; each case spoils the valid
// base in a single place.
TEST(HistoryCodec, AnyFlawMakesTheWholeTextUnreadable)
{
    ASSERT_TRUE(HistoryCodec::decode("[" + storedEntry() + "]")); // the base case is valid

    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"fractional seconds", "[" + storedEntry("03:04:05Z", "03:04:05.250Z") + "]"},
        {"offset instead of Z", "[" + storedEntry("03:04:05Z", "03:04:05+01:00") + "]"},
        {"date only", "[" + storedEntry("2026-01-02T03:04:05Z", "2026-01-02") + "]"},
        {"impossible date", "[" + storedEntry("2026-01-02", "2026-02-30") + "]"},
        {"missing details", "[" + storedEntry(R"(,"details":"d")", "") + "]"},
        {"details not text", "[" + storedEntry(R"("details":"d")", R"("details":7)") + "]"},
        {"success as text", "[" + storedEntry(R"("success":false)", R"("success":"false")") + "]"},
        {"fractional bytes", "[" + storedEntry(R"("spaceRecovered":0)", R"("spaceRecovered":1.5)") + "]"},
        {"bytes as text", "[" + storedEntry(R"("spaceRecovered":0)", R"("spaceRecovered":"0")") + "]"},
        {"bytes beyond 64 bits", "[" + storedEntry(R"("spaceRecovered":0)", R"("spaceRecovered":1e30)") + "]"},
        {"missing file count", "[" + storedEntry(R"("filesProcessed":1,)", "") + "]"},
        {"log line not text", "[" + storedEntry(R"(["x"])", R"(["x",2])") + "]"},
        {"log not a list", "[" + storedEntry(R"(["x"])", R"("x")") + "]"},
        {"places left out below zero",
         "[" + storedEntry(R"("details":"d")", R"("details":"d","placesLeftOut":-1)") + "]"},
        {"places left out as text",
         "[" + storedEntry(R"("details":"d")", R"("details":"d","placesLeftOut":"2")") + "]"},
        {"places left out fractional",
         "[" + storedEntry(R"("details":"d")", R"("details":"d","placesLeftOut":1.5)") + "]"},
        {"id in braces", "[" + storedEntry(R"("6F1C)", R"("{6F1C)").replace(R"(7E8F")", R"(7E8F}")") + "]"},
        {"id not hexadecimal", "[" + storedEntry("6F1C2A7E", "6F1C2A7G") + "]"},
        {"entry not an object", "[" + storedEntry() + ",3]"},
        {"second entry broken", "[" + storedEntry() + "," + storedEntry(R"("taskId":"a.b",)", "") + "]"},
        {"object instead of array", storedEntry()},
        {"truncated", "[" + storedEntry().chopped(5)},
        {"not JSON", "history"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(HistoryCodec::decode(c.text)) << c.name;
}

TEST(HistoryCodec, TimestampsAreUtcWholeSecondsWithZ)
{
    // 00:30:00.999 at UTC+1 is 23:30:00.999 UTC on the day before. 2026 is not a leap year, so
    // that day is February 28, and the milliseconds are dropped.
    const QDateTime local(QDate(2026, 3, 1), QTime(0, 30, 0, 999), QTimeZone(3600));
    EXPECT_EQ(HistoryCodec::formatTimestamp(local), u"2026-02-28T23:30:00Z"_s);
    // Parsing gives the UTC moment without milliseconds, hence the -999.
    EXPECT_EQ(HistoryCodec::parseTimestamp(u"2026-02-28T23:30:00Z"), local.toUTC().addMSecs(-999));
    // Rejected forms: no Z, a space for T, hour 24, second 60, a signed year and a one-digit
    // month.
    for (const QStringView bad : {u"2026-02-28T23:30:00", u"2026-02-28 23:30:00Z", u"2026-02-28T24:00:00Z",
                                  u"2026-02-28T23:30:60Z", u"+026-02-28T23:30:00Z", u"2026-2-28T23:30:00Z"}) {
        EXPECT_FALSE(HistoryCodec::parseTimestamp(bad)) << bad.toString().toStdString();
    }
}
