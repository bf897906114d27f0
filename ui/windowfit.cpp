/*
 * Sizes top-level windows against the available area of the screen under the mouse pointer,
 * falling back to the primary screen. fittedSize shrinks the base size to 96 % of that area, never
 * enlarging it. The fixed and resizable appliers both use that result, then centre the window on
 * the screen.
 */
#include "ui/windowfit.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace WindowFit {

QSize fittedSize(const QSize& available)
{
    // The smaller axis ratio decides the factor; for a 400 × 600 area the ratios are 0.893 and
    // 0.886, so the factor is 0.886 and the size comes out as 381 × 576.
    const double factor = std::min(0.96 * available.width() / baseWidth, 0.96 * available.height() / baseHeight);
    // When the screen has room to spare, the base size is kept as it is.
    if (factor >= 1.0)
        return QSize(baseWidth, baseHeight);
    return QSize(std::max(1, int(std::lround(baseWidth * factor))), std::max(1, int(std::lround(baseHeight * factor))));
}

namespace {

QScreen* screenUnderPointer()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // screenAt returns null when the pointer is on no screen, so the primary screen is used
    // instead.
    return screen ? screen : QGuiApplication::primaryScreen();
}

void centreIn(QWidget* window, const QRect& area, const QSize& size)
{
    window->move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

} // namespace

void applyResizableSize(QWidget* window, const QSize& preferred)
{
    QScreen* screen = screenUnderPointer();
    // With no screen at all the base size stands in for the area, and the window is not moved.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, baseWidth, baseHeight);
    const QSize fitted = fittedSize(area.size());
    // On a screen too small for the usual minimum the fitted size is the floor.
    const QSize floor = minimumSize.boundedTo(fitted);
    const QSize wanted = preferred.isValid() ? preferred : fitted;
    // A preferred size larger than the screen is clipped to the screen, then raised to the floor,
    // so the minimum wins.
    const QSize size = wanted.boundedTo(area.size()).expandedTo(floor);
    window->setMinimumSize(floor);
    window->resize(size);
    if (screen)
        centreIn(window, area, size);
}

void applyFixedSize(QWidget* window)
{
    QScreen* screen = screenUnderPointer();
    if (!screen) {
        window->setFixedSize(baseWidth, baseHeight);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize size = fittedSize(area.size());
    window->setFixedSize(size);
    centreIn(window, area, size);
}

void applyPageOrWindowSize(QWidget* widget)
{
    if (widget->parentWidget())
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    else
        applyFixedSize(widget);
}

} // namespace WindowFit
