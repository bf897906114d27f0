#pragma once

class QWidget;

namespace WindowPlacement {
// Centres a top-level window on the available area of the screen under the
// mouse pointer (the primary screen when none lies under it).
void centreUnderPointer(QWidget* window);
// Shows, raises and activates a window.
void bringToFront(QWidget* window);
}
