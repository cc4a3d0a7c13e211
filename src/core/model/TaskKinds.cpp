/*
 * Maps the three enums to and from their raw strings through one constant table per enum, each row
 * pairing an enumerator with its text. Both directions walk the same table in order, so adding an
 * enumerator means adding exactly one row. Lookups are exact and case-sensitive.
 */
#include "core/model/TaskKinds.h"

#include <array>
#include <utility>

namespace quillar {

namespace {

template <typename E, std::size_t N>
using RawTable = std::array<std::pair<E, QStringView>, N>;

constexpr RawTable<TaskKind, 4> kKinds = {{
    {TaskKind::Cleanup, u"cleanup"},
    {TaskKind::Action, u"action"},
    {TaskKind::Report, u"report"},
    {TaskKind::Toggle, u"toggle"},
}};

// RiskLevel::Moderate's raw value is "Caution", not its enumerator's name, so parsing "Moderate"
// gives nothing.
constexpr RawTable<RiskLevel, 3> kRisks = {{
    {RiskLevel::Safe, u"Safe"},
    {RiskLevel::Moderate, u"Caution"},
    {RiskLevel::Elevated, u"Elevated"},
}};

constexpr RawTable<DeletionMode, 3> kModes = {{
    {DeletionMode::Permanent, u"permanent"},
    {DeletionMode::Trash, u"trash"},
    {DeletionMode::None, u"none"},
}};

template <typename E, std::size_t N>
QString toRaw(const RawTable<E, N>& table, E value)
{
    for (const auto& [e, raw] : table) {
        if (e == value)
            return raw.toString();
    }
    // Reached only for a value that has no row in the table.
    return {};
}

template <typename E, std::size_t N>
std::optional<E> fromRaw(const RawTable<E, N>& table, const QString& raw)
{
    for (const auto& [e, text] : table) {
        if (text == raw)
            return e;
    }
    // Any text that matches no row exactly, such as "Cleanup" against "cleanup", gives nothing
    // rather than a default.
    return std::nullopt;
}

} // namespace

QString rawValue(TaskKind kind) { return toRaw(kKinds, kind); }
QString rawValue(RiskLevel risk) { return toRaw(kRisks, risk); }
QString rawValue(DeletionMode mode) { return toRaw(kModes, mode); }

std::optional<TaskKind> taskKindFromRawValue(const QString& raw) { return fromRaw(kKinds, raw); }
std::optional<RiskLevel> riskLevelFromRawValue(const QString& raw) { return fromRaw(kRisks, raw); }
std::optional<DeletionMode> deletionModeFromRawValue(const QString& raw) { return fromRaw(kModes, raw); }

} // namespace quillar
