/*
 * Shows a frameless full-screen splash picture over the primary screen, or over 1280 × 720 when
 * there is no screen. Two timers share the window's life: a 33 ms repaint timer makes paintEvent
 * run again and again, and each paint derives its opacity from m_clock. A single-shot timer, a
 * click or a key press all lead to finish, which stops both timers, emits finished and closes the
 * window.
 */
#include "ui/splashwindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    else
        setGeometry(0, 0, 1280, 720);

    // A missing picture leaves a transparent window that still times out.
    m_picture.load(QStringLiteral(":/orvel_chat_running_splash.png"));
    m_clock.start();

    // 33 ms gives roughly 30 frames a second, which is enough for the fade to look smooth.
    m_repaintTimer.setInterval(33);
    connect(&m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_repaintTimer.start();

    m_finishTimer.setSingleShot(true);
    m_finishTimer.setInterval(durationMs);
    connect(&m_finishTimer, &QTimer::timeout, this, &SplashWindow::finish);
    m_finishTimer.start();
}

void SplashWindow::finish()
{
    // The timer, a click and a key press can each reach finish, so this flag keeps finished from
    // being emitted more than once.
    if (m_finished)
        return;
    m_finished = true;
    m_finishTimer.stop();
    m_repaintTimer.stop();
    emit finished();
    close();
}

void SplashWindow::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    finish();
}

void SplashWindow::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    finish();
}

double SplashWindow::opacityAt(qint64 elapsedMs)
{
    if (elapsedMs <= fadeStartMs)
        return 1.0;
    // The fraction of the fade that has passed; at 4000 ms it is (4000 − 3000) / (5000 − 3000) =
    // 0.5, which gives an opacity of 0.5.
    const double e = double(elapsedMs - fadeStartMs) / (durationMs - fadeStartMs);
    // After durationMs the fraction is above 1, so this clamps the opacity to 0 instead of letting
    // it go negative.
    return e > 1.0 ? 0.0 : 1.0 - e;
}

QRect SplashWindow::pictureRect(const QSize& window, const QSize& picture)
{
    // In a 1920 × 1080 window the box is 1382 × 778, and the picture fits inside it keeping its
    // aspect ratio; the max of 1 keeps the box non-empty on a tiny window.
    const QSize target(std::max(1, int(std::lround(window.width() * 0.72))),
                       std::max(1, int(std::lround(window.height() * 0.72))));
    const QSize scaled = picture.scaled(target, Qt::KeepAspectRatio);
    return QRect(QPoint((window.width() - scaled.width()) / 2, (window.height() - scaled.height()) / 2), scaled);
}

void SplashWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Source mode writes the transparent fill as it is instead of blending it, so every frame
    // starts from empty pixels.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_picture.isNull())
        return;
    const QRect target = pictureRect(size(), m_picture.size());
    // The smooth rescale is expensive, so it is redone only when the target size differs from the
    // cached copy.
    if (m_scaled.size() != target.size())
        m_scaled = m_picture.scaled(target.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.setOpacity(opacityAt(m_clock.elapsed()));
    painter.drawPixmap(target.topLeft(), m_scaled);
    painter.setOpacity(1.0);
}
