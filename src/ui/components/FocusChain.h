#pragma once

#include <QList>

class QWidget;

namespace quillar::FocusChain {

// The keyboard stops inside `sections`, section after section, each section's in the order its
// widgets were made (which is their reading order).
QList<QWidget*> stops(const QList<QWidget*>& sections);

// Makes `stops` follow one another in their window's Tab chain. A part that a view builds anew would
// otherwise join the chain at its end, and the order would no longer follow the page.
void chain(const QList<QWidget*>& stops);

// Places `stops`, one after the other, right before `next` in its window's Tab chain, wherever they
// stood: rows made after the controls below them still come first.
void insertBefore(const QList<QWidget*>& stops, QWidget* next);

// After controls were built anew inside `sections` (they join the Tab chain at its end): the stops of
// `sections`, in the order given, take their place again right after the stop that comes before the
// earliest made of them in their window, so that Tab follows the page. The sections stand one after
// the other on the page.
void restore(const QList<QWidget*>& sections);

// Gives the focus to the first of `stops` that shows within `within` and is enabled. False when none
// does.
bool focusFirst(const QList<QWidget*>& stops, const QWidget* within);

} // namespace quillar::FocusChain
