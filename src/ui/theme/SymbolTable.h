#pragma once

#include <QHash>
#include <QString>

namespace quillar {

// The one table from the product's symbol names to the vendored SVG files under resources/icons/.
// Every symbol the screens and the task catalogue name is listed; filled symbols use the filled
// drawing of the same image.
const QHash<QString, QString>& symbolFiles();

// The glyph drawn for a name the table does not know.
inline constexpr const char* kFallbackSymbolFile = "circle-dashed.svg";

} // namespace quillar
