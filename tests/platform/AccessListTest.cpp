/*
 * Tests AccessList::grantsWriteToOthers against access lists written by hand in the binary layout
 * built below: a four-byte version, then eight bytes per entry (tag, permissions, id), all
 * little-endian. Each table row pairs such bytes with the file's group and the expected answer,
 * where nullopt means the list is refused rather than answered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>

#include <QByteArray>

#include "platform/AccessList.h"

using namespace quillar;

namespace {

// One entry as written to the list; entries that carry no id keep the default, so only kUser and
// kGroup rows set one.
struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id = 0xFFFFFFFF;
};

// Tag values, each a distinct bit; 0x40 is used below as a tag outside this set.
constexpr std::uint16_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOther = 0x20;
// Permission bits in the usual read/write/execute order, so kAll is 7 and kRead | kExecute is 5
// (no write).
constexpr std::uint16_t kRead = 4, kWrite = 2, kExecute = 1, kAll = kRead | kWrite | kExecute;
// The owner's uid and own group are both 1000, so rows that pass 1001 as the file's group describe
// a file whose group is not the owner's.
constexpr std::uint32_t kOwner = 1000, kOwnGroup = 1000;

// Writes the low `size` bytes of value, least significant first; for example 0x0102 with size 2
// appends 0x02 then 0x01. Any higher bytes are dropped.
void appendLittle(QByteArray& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// A list in the kernel's binary form.
QByteArray list(std::initializer_list<Entry> entries, std::uint32_t version = 2)
{
    // The header comes first and defaults to version 2; the "another version" row passes 1 and
    // expects no answer.
    QByteArray out;
    appendLittle(out, version, 4);
    // Entries are written in the order given; nothing here sorts them.
    for (const Entry& entry : entries) {
        appendLittle(out, entry.tag, 2);
        appendLittle(out, entry.permissions, 2);
        appendLittle(out, entry.id, 4);
    }
    return out;
}

// Who the list lets write, among the owner's own (user, group) and everyone else; the mask is minded, and
// a list the kernel would not write is no answer.
TEST(AccessList, OnlyWriteForAnotherUserOrGroupLeftByTheMaskCounts)
{
    // Baseline entries: the owner has everything while the file's group and others have nothing,
    // so in each row only the entry under test can grant write.
    const Entry owner{kUserObject, kAll};
    const Entry noGroup{kGroupObject, 0};
    const Entry noOther{kOther, 0};
    struct Row {
        const char* name;
        QByteArray bytes;
        std::uint32_t group;
        std::optional<bool> grants;
    };
    // Kept by name so the "cut inside an entry" row can drop its last three bytes, leaving the
    // final entry five bytes long.
    const QByteArray named = list({owner, {kUser, kAll, 1001}, noGroup, {kMask, kAll}, noOther});
    const Row rows[] = {
        {"mode bits alone", list({owner, {kGroupObject, kRead}, {kOther, kRead}}), kOwnGroup, false},
        {"named user with write", named, kOwnGroup, true},
        {"named user masked", list({owner, {kUser, kAll, 1001}, noGroup, {kMask, kRead | kExecute}, noOther}),
         kOwnGroup, false},
        {"named user reading only", list({owner, {kUser, kRead, 1001}, noGroup, {kMask, kAll}, noOther}), kOwnGroup,
         false},
        {"the owner named", list({owner, {kUser, kAll, kOwner}, noGroup, {kMask, kAll}, noOther}), kOwnGroup, false},
        {"named group with write", list({owner, noGroup, {kGroup, kWrite, 1001}, {kMask, kAll}, noOther}), kOwnGroup,
         true},
        {"own group named", list({owner, noGroup, {kGroup, kAll, kOwnGroup}, {kMask, kAll}, noOther}), kOwnGroup,
         false},
        {"file's group is another", list({owner, {kGroupObject, kAll}, noOther}), 1001, true},
        {"file's group is another, masked", list({owner, {kGroupObject, kAll}, {kMask, kRead}, noOther}), 1001, false},
        {"others write", list({owner, noGroup, {kOther, kWrite}}), kOwnGroup, true},
        {"empty", QByteArray(), kOwnGroup, std::nullopt},
        {"header only", list({}), kOwnGroup, false},
        {"another version", list({owner, noGroup, noOther}, 1), kOwnGroup, std::nullopt},
        {"cut inside an entry", named.chopped(3), kOwnGroup, std::nullopt},
        {"unknown tag", list({owner, {0x40, kAll}, noGroup, noOther}), kOwnGroup, std::nullopt},
    };
    // Each row passes the owner, the row's file group and the owner's own group; the row name is
    // printed on failure.
    for (const Row& row : rows) {
        EXPECT_EQ(AccessList::grantsWriteToOthers(row.bytes, kOwner, row.group, kOwnGroup), row.grants) << row.name;
    }
}

} // namespace
