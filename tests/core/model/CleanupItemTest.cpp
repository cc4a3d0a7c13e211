/*
 * Checks that CleanupItem equality and qHash agree. Each variant changing one field must compare
 * unequal to the base and hash differently, so a QSet keeps every variant apart. The same instant
 * written in another time zone must compare and hash the same as the base.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QTimeZone>

#include "core/model/CleanupItem.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Detail, path and modified are all present here, so the cases can also test removing each of
// them.
CleanupItem base()
{
    return CleanupItem{
        u"/a"_s, u"a"_s, u"detail"_s, u"/a"_s, 4096, 2, QDateTime(QDate(2024, 1, 2), QTime(12, 0), QTimeZone::utc()),
        false};
}

} // namespace

TEST(CleanupItem, HashingCoversEveryFieldAsEqualityDoes)
{
    // Each variant differs from the base in one field only, an absent value against a present one included.
    struct Case {
        const char* field;
        // A lambda that captures nothing converts to this plain function pointer, so the table
        // needs no std::function.
        void (*change)(CleanupItem&);
    } cases[] = {
        {"id", [](CleanupItem& i) { i.id = u"/b"_s; }},
        {"label", [](CleanupItem& i) { i.label = u"b"_s; }},
        {"detail", [](CleanupItem& i) { i.detail = u"other"_s; }},
        {"detail absent", [](CleanupItem& i) { i.detail.reset(); }},
        {"detail empty", [](CleanupItem& i) { i.detail = QString(); }},
        {"path", [](CleanupItem& i) { i.path = u"/b"_s; }},
        {"path absent", [](CleanupItem& i) { i.path.reset(); }},
        {"size", [](CleanupItem& i) { i.size = 8192; }},
        {"count", [](CleanupItem& i) { i.count = 3; }},
        {"modified", [](CleanupItem& i) { i.modified = i.modified->addSecs(1); }},
        {"modified absent", [](CleanupItem& i) { i.modified.reset(); }},
        {"requiresAdmin", [](CleanupItem& i) { i.requiresAdmin = true; }},
    };
    QSet<CleanupItem> set{base()};
    for (const Case& c : cases) {
        CleanupItem item = base();
        c.change(item);
        EXPECT_NE(item, base()) << c.field;
        // Any hash collision between a variant and the base fails the case, which is stricter than
        // QHash itself needs.
        EXPECT_NE(qHash(item), qHash(base())) << c.field;
        set.insert(item);
    }
    // Twelve variants plus the base give 13 entries, and only if "detail empty" (a null QString)
    // and "detail absent" (nullopt) also stay apart.
    EXPECT_EQ(set.size(), qsizetype(std::size(cases)) + 1);

    // The same moment written in another time zone is the same item, and hashes alike.
    CleanupItem local = base();
    // QTimeZone(3600) is a fixed UTC+1 offset: 12:00 UTC reads as 13:00 there, which is still the
    // same moment.
    local.modified = local.modified->toTimeZone(QTimeZone(3600));
    EXPECT_EQ(local, base());
    EXPECT_EQ(qHash(local), qHash(base()));
    EXPECT_TRUE(set.contains(local));
}
