/*
 * Converts the status enums and CategoryHealth to the words shown to the user and back. Each parse
 * goes through fromRaw, which tries the rawValue of each value listed in that parser's array, so
 * both directions share one table of words as long as each array lists every enumerator. Note that
 * Warning reads "Pressure" and Neutral is an em dash.
 */
#include "core/monitor/SystemStatus.h"

#include "core/monitor/CategoryHealth.h"

using namespace Qt::StringLiterals;

namespace quillar {

QString rawValue(SystemStatus::MemoryPressure pressure)
{
    switch (pressure) {
    case SystemStatus::MemoryPressure::Normal:
        return u"Normal"_s;
    case SystemStatus::MemoryPressure::Warning:
        return u"Pressure"_s;
    case SystemStatus::MemoryPressure::Critical:
        return u"Critical"_s;
    }
    return {};
}

QString rawValue(SystemStatus::DiskHealth health)
{
    switch (health) {
    case SystemStatus::DiskHealth::Healthy:
        return u"Healthy"_s;
    case SystemStatus::DiskHealth::Attention:
        return u"Attention"_s;
    case SystemStatus::DiskHealth::Issue:
        return u"Issue"_s;
    }
    return {};
}

QString rawValue(CategoryHealth health)
{
    switch (health) {
    case CategoryHealth::Ok:
        return u"OK"_s;
    case CategoryHealth::Attention:
        return u"Attention"_s;
    case CategoryHealth::Recommended:
        return u"Recommended"_s;
    case CategoryHealth::Neutral:
        return u"\u2014"_s;
    }
    return {};
}

namespace {

// The first listed value whose word equals raw exactly wins: "Pressure" gives Warning, while
// "Warning" or "pressure" gives nothing.
template <typename Enum, size_t N> std::optional<Enum> fromRaw(const QString& raw, const Enum (&values)[N])
{
    for (Enum value : values) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<SystemStatus::MemoryPressure> memoryPressureFromRawValue(const QString& raw)
{
    using P = SystemStatus::MemoryPressure;
    // The order only decides which value is tried first; a value left out of this array could
    // never be parsed back.
    static constexpr P all[] = {P::Normal, P::Warning, P::Critical};
    return fromRaw(raw, all);
}

std::optional<SystemStatus::DiskHealth> diskHealthFromRawValue(const QString& raw)
{
    using H = SystemStatus::DiskHealth;
    static constexpr H all[] = {H::Healthy, H::Attention, H::Issue};
    return fromRaw(raw, all);
}

std::optional<CategoryHealth> categoryHealthFromRawValue(const QString& raw)
{
    using H = CategoryHealth;
    static constexpr H all[] = {H::Ok, H::Attention, H::Recommended, H::Neutral};
    return fromRaw(raw, all);
}

} // namespace quillar
