#pragma once

#include <QColor>
#include <QString>

#include "core/model/TaskCategory.h"

// How the screens show a category: its symbol, its one-line description and its accent colour.
namespace quillar::CategoryStyle {

QString symbol(TaskCategory category);
QString description(TaskCategory category);
// The category's accent colour (the task model's).
inline QColor color(TaskCategory category)
{
    return quillar::color(category);
}

} // namespace quillar::CategoryStyle
