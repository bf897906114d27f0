#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

// The full-screen start picture: shown for five seconds, fading out over the
// last two, or until the user clicks or presses a key.
class SplashWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SplashWindow(QWidget* parent = nullptr);

    static constexpr int durationMs = 5000;
    static constexpr int fadeStartMs = 3000;
    // Opacity of the picture t milliseconds after construction.
    static double opacityAt(qint64 elapsedMs);
    // Where a picture of size `picture` scaled into 72 % of `window` is drawn.
    static QRect pictureRect(const QSize& window, const QSize& picture);

    // Ends the picture now (a click or a key press does so too); emits
    // finished once and closes the window.
    void finish();

signals:
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPixmap m_picture;
    QPixmap m_scaled; // rescaled only when the window size changes, not every frame
    QElapsedTimer m_clock;
    QTimer m_repaintTimer;
    QTimer m_finishTimer;
    bool m_finished = false;
};
