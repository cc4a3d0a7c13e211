#pragma once

#include <functional>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace quillar::HelperPolicy {

// The fixed allow-list that decides which commands the privileged helper may run as root and which
// items it may delete. Nothing here is configurable; every function is pure and thread-safe.

// A rule: does this executable accept this whole argument list?
using Rule = std::function<bool(const QStringList& arguments)>;

inline constexpr qsizetype maxArguments = 16;
inline constexpr qsizetype maxArgumentUtf8Bytes = 512;
// Counted in user-perceived characters (grapheme clusters), not bytes.
inline constexpr qsizetype minRemovalPathCharacters = 13;

// The ten executables (exact paths) and their rules. Read it through isAllowed.
const QHash<QString, Rule>& rules();
// File names that are never removed, whatever their folder. Read it through isRemovalAllowed.
const QSet<QString>& protectedNames();
// The folders below which root may remove items, in the order they are tested.
const QStringList& removalPrefixes();

// True when the command may run as root. The executable path must already be standardised.
bool isAllowed(const QString& executable, const QStringList& arguments);

// "/var/...", "/tmp/..." and "/etc/..." read as their "/private" form; any other path unchanged.
QString canonical(const QString& path);

// True when the item may be deleted as root. originalName is the item's last path component as the
// caller named it, before links were resolved.
bool isRemovalAllowed(const QString& resolvedPath, const QString& originalName);

// The pieces of the rules, exposed so that they can be tested on their own.
// At most 16 arguments, none longer than 512 bytes in UTF-8.
bool argumentsWithinLimits(const QStringList& arguments);
// An optional "+" or "-" and one or more ASCII digits, nothing else, fitting a signed 64-bit value.
bool parsesAsInt64(const QString& text);
// YYYY-MM-DD-HHMMSS in ASCII digits, the whole text.
bool isSnapshotDate(const QString& text);
// Two to six ASCII lower-case letters and one or two ASCII digits, the whole text ("en0", "bridge10").
bool isInterfaceName(const QString& text);

} // namespace quillar::HelperPolicy
