#pragma once

#include <QSize>
#include <QStringList>

class QWidget;

namespace quillar::test {

// Runs the posted layout requests and resizes, so that geometries are final.
void settleLayouts();

// What a user would find cut off in `root` once its layouts have settled (it must be shown):
// - a widget with nothing inside it (a text, a symbol, a button, a field) that reaches past the edge
//   of something that clips it; inside a scroll area only its sides count, since scrolling reaches
//   what lies above or below;
// - a scroll area whose content is wider than the part it shows;
// - a label whose text is longer than the label (a text that ends in "…" fits its label), and a
//   widget lower than its content needs at its width.
// Each entry names the widget and what does not fit; none means everything can be read and pressed.
QStringList clippedParts(const QWidget* root);

// The pressable controls of `root` that a user can see now (shown, enabled or not).
int visibleControls(const QWidget* root);

} // namespace quillar::test
