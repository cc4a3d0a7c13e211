#pragma once

#include <optional>

#include <QString>

namespace quillar {

// The badge on a category card. The raw value is the text shown.
enum class CategoryHealth {
    Ok,          // "OK"
    Attention,   // "Attention"
    Recommended, // "Recommended"
    Neutral,     // "—" (an em dash: nothing to say)
};

QString rawValue(CategoryHealth health);
// Exact match of a raw value; anything else gives nothing.
std::optional<CategoryHealth> categoryHealthFromRawValue(const QString& raw);

} // namespace quillar
