/*
 * Publishes an automatic away message after a spell without input and takes it back when the user
 * returns. setEnabled creates the input clock and starts the timer that calls check. Resumed input
 * also calls check, but only while away. check compares idle seconds with the threshold. It clears
 * only a message that still matches the automatic text.
 */
#include "app/autoaway.h"

#include "app/idleclock.h"
#include "oscar/oscarclient.h"

AutoAway::AutoAway(OscarClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
    m_timer.setInterval(CheckIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &AutoAway::check);
}

AutoAway::~AutoAway() = default;

QString AutoAway::awayMessage()
{
    return tr("Away from the computer");
}

void AutoAway::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    if (!enabled) {
        m_timer.stop();
        // Input is no longer watched; check returns early anyway while disabled.
        m_inputClock.reset();
        if (isAway())
            returnToAvailable();
        m_away = false;
        return;
    }
    // Input is watched only while the switch is on.
    m_inputClock = std::make_unique<InputIdleClock>();
    connect(m_inputClock.get(), &InputIdleClock::inputResumed, this, [this] {
        if (m_away)
            check();
    });
    m_inputClock->refreshDesktopIdle();
    m_timer.start();
}

void AutoAway::setIdleClock(IdleClock clock)
{
    m_injectedClock = std::move(clock);
}

qint64 AutoAway::idleSeconds() const
{
    if (m_injectedClock)
        return m_injectedClock();
    // With neither clock, idle reads zero, so the user counts as active.
    return m_inputClock ? m_inputClock->idleSeconds() : 0;
}

bool AutoAway::isAway() const
{
    return m_away && m_client && m_client->awayMessage() == awayMessage();
}

void AutoAway::check()
{
    if (!m_enabled || !m_client || !m_client->isOnline())
        return;
    if (m_inputClock && !m_injectedClock)
        m_inputClock->refreshDesktopIdle(); // serves the next reading
    // The user replaced the automatic message (or cleared it): theirs stands.
    if (m_away && m_client->awayMessage() != awayMessage())
        m_away = false;

    const qint64 idle = idleSeconds();
    if (!m_away) {
        // A message already present, the user's own, blocks the automatic one.
        if (idle < IdleThresholdSeconds || !m_client->awayMessage().isEmpty())
            return;
        m_client->setAway(awayMessage());
        // Idle seconds become whole minutes, capped at 0xFFFF; 700 seconds idle publishes 11.
        m_client->setIdleMinutes(int(qMin<qint64>(idle / 60, 0xFFFF)));
        m_away = true;
        emit awayChanged(true);
        return;
    }
    if (idle < IdleThresholdSeconds)
        returnToAvailable();
}

void AutoAway::returnToAvailable()
{
    m_client->setAway(QString());
    m_client->setIdleMinutes(0);
    m_away = false;
    emit awayChanged(false);
}
