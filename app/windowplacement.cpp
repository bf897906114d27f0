/*
 * Two stateless helpers for top-level windows, built on Qt's cursor and screen queries.
 */
#include "app/windowplacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace WindowPlacement {

void centreUnderPointer(QWidget* window)
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize size = window->frameGeometry().size();
    // Halving the free space centres the frame: a 400-wide frame in a 1920-wide area starts 760
    // in, and a frame larger than the area gets a negative offset.
    window->move(available.topLeft()
                 + QPoint((available.width() - size.width()) / 2, (available.height() - size.height()) / 2));
}

void bringToFront(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace WindowPlacement
