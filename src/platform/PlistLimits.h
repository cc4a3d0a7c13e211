#pragma once

#include <QtGlobal>

// The bounds every property-list reading keeps, whatever the form: binary, XML or the old text form.
namespace quillar::PlistLimits {

// Deep nesting in a hostile file must not exhaust the stack of a parser that recurses once per level.
inline constexpr int kMaxDepth = 256;

// The values a reading may produce: every array, dictionary, key and scalar, a shared binary object once each
// time it is copied out. Real preferences and Info.plists hold thousands; at this bound a reading of any form
// stays well under a second and a few tens of MiB (bench/PlistBoundsBench measures the worst of each form).
inline constexpr quint64 kMaxValues = quint64(1) << 17;

// The bytes a binary property list may stand for once every shared object is copied out: twice the largest
// file read, so that a file of unshared values always fits.
inline constexpr quint64 kMaxExpandedBytes = quint64(32) << 20;

// More attributes than any element of a property list has (<plist version="1.0"> has one).
inline constexpr int kMaxAttributes = 8;

} // namespace quillar::PlistLimits
