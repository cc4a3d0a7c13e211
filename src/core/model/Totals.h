#pragma once

#include <limits>

#include <QtGlobal>

// Sums of byte and file counts that come from records and analyses: a stored history, another process's
// answer, a hand-edited file. A count below zero adds nothing (it can only be a mistake of whoever wrote
// it), and a total that would pass the largest 64-bit value stays there instead of wrapping around.
namespace quillar::Totals {

constexpr qint64 add(qint64 total, qint64 amount)
{
    if (amount <= 0)
        return total;
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    return total > kLargest - amount ? kLargest : total + amount;
}

} // namespace quillar::Totals
