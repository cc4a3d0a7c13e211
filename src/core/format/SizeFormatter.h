#pragma once

#include <QString>

namespace quillar::SizeFormatter {

// A byte count the way the system writes file sizes: decimal units (1 KB = 1,000 bytes), zero
// written as a number ("0 bytes"), negative counts shown as zero.
QString file(qint64 bytes);

} // namespace quillar::SizeFormatter
