#pragma once

#include <optional>

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

namespace quillar {

// One removable thing proposed by an analysis. Equality and hashing cover every field.
struct CleanupItem {
    QString id;                        // unique within one analysis; as a rule the path
    QString label;                     // display name
    std::optional<QString> detail;     // second line, such as a location or an age
    std::optional<QString> path;       // what to remove; absent for items that are not files
    qint64 size = 0;                   // bytes that removal would free
    qint64 count = 0;                  // files the item stands for
    std::optional<QDateTime> modified; // last modification
    bool requiresAdmin = false;        // removal goes through the privilege broker

    bool operator==(const CleanupItem&) const = default;
};

namespace detail {

// An absent value hashes apart from every present one, an empty text included.
template <typename T> size_t qHashOptional(const std::optional<T>& value, size_t seed)
{
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}

} // namespace detail

// Over all eight fields, in order, so that equal items hash alike and items that differ only in a
// later field (a size, a date) still spread.
inline size_t qHash(const CleanupItem& item, size_t seed = 0)
{
    seed = qHashMulti(seed, item.id, item.label);
    seed = detail::qHashOptional(item.detail, seed);
    seed = detail::qHashOptional(item.path, seed);
    seed = qHashMulti(seed, item.size, item.count);
    seed = detail::qHashOptional(item.modified, seed);
    return qHashMulti(seed, item.requiresAdmin);
}

} // namespace quillar
