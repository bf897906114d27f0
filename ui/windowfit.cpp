#include "ui/windowfit.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace WindowFit {

void applyFixedSize(QWidget* window)
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    int width = baseWidth;
    int height = baseHeight;
    if (screen) {
        const QRect area = screen->availableGeometry();
        const double factor = std::min(0.96 * area.width() / baseWidth, 0.96 * area.height() / baseHeight);
        if (factor < 1.0) {
            width = std::max(1, int(std::lround(baseWidth * factor)));
            height = std::max(1, int(std::lround(baseHeight * factor)));
        }
        window->setFixedSize(width, height);
        window->move(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2);
    } else {
        window->setFixedSize(width, height);
    }
}

} // namespace WindowFit
