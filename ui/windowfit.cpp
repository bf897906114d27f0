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
    const double factor = std::min(0.96 * available.width() / baseWidth, 0.96 * available.height() / baseHeight);
    if (factor >= 1.0)
        return QSize(baseWidth, baseHeight);
    return QSize(std::max(1, int(std::lround(baseWidth * factor))), std::max(1, int(std::lround(baseHeight * factor))));
}

void applyFixedSize(QWidget* window)
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window->setFixedSize(baseWidth, baseHeight);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize size = fittedSize(area.size());
    window->setFixedSize(size);
    window->move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

void applyPageOrWindowSize(QWidget* widget)
{
    if (widget->parentWidget())
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    else
        applyFixedSize(widget);
}

} // namespace WindowFit
