/*
 * Measures how long the user has been idle by combining two clocks: m_sinceInput, restarted by an
 * application-wide event filter on each key, click, move, wheel, touch or tablet press, and the
 * desktop's idle time fetched over the session bus. refreshDesktopIdle starts an asynchronous
 * query, and its answer is stored together with the moment it arrived, so idleSeconds can age it
 * without asking again. The source falls from the screen-saver interface to Mutter to none as
 * calls fail. m_asking keeps at most one query in flight.
 */
#include "app/idleclock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>

InputIdleClock::InputIdleClock(QObject* parent)
    : QObject(parent)
{
    m_sinceInput.start();
    // Without a session bus the desktop is never asked, so only this program's own input counts.
    if (!QDBusConnection::sessionBus().isConnected())
        m_source = DesktopSource::None;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

InputIdleClock::~InputIdleClock()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool InputIdleClock::eventFilter(QObject* watched, QEvent* event)
{
    // Runs for every event of the program: a type check and nothing more
    // unless it is input.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        // The one-second threshold makes inputResumed fire only on the first input after a pause.
        // Mouse moves 200 ms apart never emit it, while a key press 3 s after the last input emits
        // it once.
        if (m_sinceInput.elapsed() >= 1000) {
            m_sinceInput.restart();
            emit inputResumed();
        } else {
            m_sinceInput.restart();
        }
        break;
    default:
        break;
    }
    // The base filter is returned, so input is only observed and still reaches its target.
    return QObject::eventFilter(watched, event);
}

qint64 InputIdleClock::idleSeconds() const
{
    qint64 idleMs = m_sinceInput.elapsed();
    if (m_desktopIdleMs >= 0)
        idleMs = qMin(idleMs, m_desktopIdleMs + m_sinceDesktopAnswer.elapsed());
    // Integer division truncates, so 1999 ms reads as 1 second.
    return idleMs / 1000;
}

void InputIdleClock::refreshDesktopIdle()
{
    if (m_source == DesktopSource::None || m_asking)
        return;
    askDesktop();
}

void InputIdleClock::askDesktop()
{
    // KDE and others answer on the freedesktop screen-saver interface (in
    // seconds); GNOME refuses that call and answers on its idle monitor (in
    // milliseconds).
    const bool screenSaver = m_source == DesktopSource::ScreenSaver;
    const QDBusMessage call =
        screenSaver ? QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("GetSessionIdleTime"))
                    : QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                                     QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                                     QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                                                     QStringLiteral("GetIdletime"));
    // This is set before the call so that refreshDesktopIdle skips while it is pending. The
    // fallback below calls askDesktop directly and bypasses that check.
    m_asking = true;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, screenSaver](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        m_asking = false;
        const QDBusMessage reply = done->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            // This desktop does not offer it: try the next interface, or
            // settle for the program's own input.
            m_source = screenSaver ? DesktopSource::Mutter : DesktopSource::None;
            // The old answer is dropped so idleSeconds stops relying on an interface that no
            // longer answers.
            m_desktopIdleMs = -1;
            if (m_source != DesktopSource::None)
                askDesktop();
            return;
        }
        bool ok = false;
        const qint64 value = reply.arguments().constFirst().toLongLong(&ok);
        // A value that is not a number, or is negative, leaves the previous answer in place.
        if (!ok || value < 0)
            return;
        // The screen-saver reply is in seconds, so 120 becomes 120000 ms. Mutter's reply is
        // already in milliseconds.
        takeDesktopAnswer(screenSaver ? value * 1000 : value);
    });
}

void InputIdleClock::takeDesktopAnswer(qint64 idleMs)
{
    m_desktopIdleMs = idleMs;
    m_sinceDesktopAnswer.restart();
}
