#pragma once

#include <QElapsedTimer>
#include <QObject>

// How long the user has left the computer alone: the time since the last
// input this program saw, and, where the desktop tells it over the session
// bus, the desktop's own idle time (input to other programs counts there).
// The desktop is asked asynchronously; each answer serves later readings.
class InputIdleClock : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(InputIdleClock)

public:
    // Watches the application's input events from now on.
    explicit InputIdleClock(QObject* parent = nullptr);
    ~InputIdleClock() override;

    // Seconds without input: the smaller of this program's and the desktop's.
    qint64 idleSeconds() const;
    // Asks the desktop for its idle time; without a desktop that answers,
    // nothing happens and only this program's input counts.
    void refreshDesktopIdle();

signals:
    // Input arrived after at least a second without any.
    void inputResumed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class DesktopSource { ScreenSaver, Mutter, None };
    void askDesktop();
    void takeDesktopAnswer(qint64 idleMs);

    QElapsedTimer m_sinceInput;
    DesktopSource m_source = DesktopSource::ScreenSaver;
    bool m_asking = false;
    // The desktop's last answer and when it came; -1 while there is none.
    qint64 m_desktopIdleMs = -1;
    QElapsedTimer m_sinceDesktopAnswer;
};
