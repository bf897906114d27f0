#pragma once

#include <QSize>

class QWidget;

// Top-level windows keep a fixed 430 × 650 size, shrunk (never enlarged) to 96 %
// of the available area of the screen under the mouse pointer, and centred there.
namespace WindowFit {
inline constexpr int baseWidth = 430;
inline constexpr int baseHeight = 650;
void applyFixedSize(QWidget* window);
// A window the user may resize: it starts at `preferred` (the fitted size when
// that is empty), kept within the screen, never smaller than a minimum that
// still shows every page, and is centred.
void applyResizableSize(QWidget* window, const QSize& preferred);
inline constexpr QSize minimumSize{360, 480};
// A page hosted in another window stretches to fill it; a top-level one keeps
// the fixed size above.
void applyPageOrWindowSize(QWidget* widget);
// The size for a screen whose available area is `available`.
QSize fittedSize(const QSize& available);
}
