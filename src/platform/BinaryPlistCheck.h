#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace quillar::BinaryPlistCheck {

// Why a binary property list ("bplist00") must not be handed to a parser that copies every shared object
// once per reference, as a clause that follows "cannot be read: "; nothing when it may.
//
// Every object reachable from the top object is looked at once, its marker and every integer in it (lengths,
// offsets, references) read exactly: 1, 2, 4, 8 or 16 bytes for integers, 1 to 8 for offsets and references.
// What cannot be read exactly refuses the file: an unknown marker or one the parser does not read (null, fill,
// UTF-8 string, ordered set), an integer of another width or with bits past 64, a length that reaches past the
// objects, an offset or reference to nothing, a string the parser would not hold as it is written (a NUL, on
// which its getters abort, a byte past 0x7F in an ASCII string, an unpaired surrogate, an empty UTF-16
// string). So does a file that nests deeper than PlistLimits::kMaxDepth (a cycle nests without end) or that,
// every shared object counted once per reference, stands for more than PlistLimits::kMaxValues values or
// PlistLimits::kMaxExpandedBytes bytes, whatever encoding its lengths use.
std::optional<QString> refusal(const QByteArray& plist);

} // namespace quillar::BinaryPlistCheck
