#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace quillar::BinaryPlistCheck {

// Deep nesting in a hostile file must not exhaust the stack of a parser that recurses once per level.
inline constexpr int kMaxDepth = 256;
// More values than any property list of a few MiB holds, far fewer than exhaust the memory.
inline constexpr quint64 kMaxValues = quint64(1) << 21;
// The bytes a binary property list may stand for once every shared object is copied out: twice the largest
// file read, so that a file of unshared values always fits.
inline constexpr quint64 kMaxExpandedBytes = quint64(32) << 20;

// Why a binary property list ("bplist00") must not be handed to a parser that copies every shared object
// once per reference, as a clause that follows "cannot be read: "; nothing when it may.
//
// Every object reachable from the top object is looked at once, its marker and every integer in it (lengths,
// offsets, references) read exactly: 1, 2, 4, 8 or 16 bytes for integers, 1 to 8 for offsets and references.
// What cannot be read exactly refuses the file: an unknown marker, an integer of another width or with bits
// past 64, a length that reaches past the objects, an offset or reference to nothing. So does a file that
// nests deeper than kMaxDepth (a cycle nests without end) or that, every shared object counted once per
// reference, stands for more than kMaxValues values or kMaxExpandedBytes bytes, whatever encoding its
// lengths use.
std::optional<QString> refusal(const QByteArray& plist);

} // namespace quillar::BinaryPlistCheck
