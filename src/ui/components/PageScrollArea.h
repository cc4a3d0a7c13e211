#pragma once

class QScrollArea;
class QWidget;

namespace quillar {

// The vertical scroll area of a screen or a sheet: no frame, its content as wide as the area, no
// horizontal bar. It is no keyboard stop of its own, since it could show no focus ring over its
// content: Tab goes to the controls on the page, and the focused one is scrolled fully into view
// (FocusTracker), the page's first control with the heading above it.
QScrollArea* pageScrollArea(QWidget* parent);

} // namespace quillar
