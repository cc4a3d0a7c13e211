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

// Gives the focus to the first of `stops` that shows within `within` and is enabled. False when none
// does.
bool focusFirst(const QList<QWidget*>& stops, const QWidget* within);

} // namespace quillar::FocusChain
