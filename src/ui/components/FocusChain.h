#pragma once

#include <functional>

#include <QList>

class QObject;
class QTimer;
class QWidget;

namespace quillar::FocusChain {

// Whether Tab stops at `widget`: it takes the focus by Tab and hands it to no proxy.
bool isStop(const QWidget* widget);

// Visits `root`'s widgets (not `root` itself, nor other windows) in reading order, each before its own
// children, until `visit` answers false. Reading order is where things are drawn: the children of a
// widget come in the order of its layout (a grid row by row, a box layout from its start), of its
// splitter, and else from top to bottom, then left to right. It holds for hidden widgets and for
// widgets made after the others alike.
void walk(QWidget* root, const std::function<bool(QWidget*)>& visit);

// The keyboard stops inside `root`, in reading order, hidden ones too.
QList<QWidget*> readingOrder(QWidget* root);

// The keyboard stops inside `sections`, section after section, each section's in reading order.
QList<QWidget*> stops(const QList<QWidget*>& sections);

// Makes `stops` follow one another in their window's Tab chain. A part that a view builds anew would
// otherwise join the chain at its end, and the order would no longer follow the page.
void chain(const QList<QWidget*>& stops);

// Places `stops`, one after the other, right before `next` in its window's Tab chain, wherever they
// stood: rows made after the controls below them still come first.
void insertBefore(const QList<QWidget*>& stops, QWidget* next);

// After controls were built anew inside `sections` (they join the Tab chain at its end): the stops of
// `sections`, in the order given, take their place again right after the stop that comes before the
// first of the sections in their window's reading order (or right before the one after them), so that
// Tab follows the page. The sections stand one after the other on the page.
void restore(const QList<QWidget*>& sections);

// Gives the focus to the first of `stops` that shows within `within` and is enabled. False when none
// does.
bool focusFirst(const QList<QWidget*>& stops, const QWidget* within);

// How long a phase of a sheet that may end at once (an analysis, a run) must last before its own
// controls take the focus: one that ends sooner never takes it, and the focus moves once, from the sheet
// to the next phase's first stop.
inline constexpr int kSettleMs = 400;

// A single-shot timer of kSettleMs, owned by `owner` and named "focusSettle", that calls `settled`.
QTimer* settleTimer(QObject* owner, const std::function<void()>& settled);

} // namespace quillar::FocusChain
