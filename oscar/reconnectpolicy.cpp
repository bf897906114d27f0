/*
 * Tracks, across connection attempts, whether unexplained sign-offs keep following automatic
 * reconnects, and how long a rate-limited sign-in waits. Callers report each attempt start, each
 * session coming online and each ending. The quick-sign-off timer runs only for a session that an
 * automatic reconnect restored after a sign-off. The refusal count is cleared whenever a session
 * comes online.
 */
#include "oscar/reconnectpolicy.h"

#include <QtGlobal>

void ReconnectPolicy::attemptStarting(bool automatic)
{
    m_automaticAttempt = automatic;
    m_retryNotice.clear();
    // The user's own sign-in is a decision to take the account back.
    if (!automatic) {
        m_afterSignOff = false;
        m_signOffsInARow = 0;
    }
}

void ReconnectPolicy::sessionOnline()
{
    // A user's sign-in, or a reconnect after any other ending, invalidates the timer, so that
    // session's sign-off breaks the run.
    if (m_automaticAttempt && m_afterSignOff)
        m_reestablished.start();
    else
        m_reestablished.invalidate();
    m_afterSignOff = false;
    m_rateLimitRefusals = 0;
}

bool ReconnectPolicy::unexplainedSignOff()
{
    // A sign-off is quick only while the timer runs and within the window; any slower sign-off
    // resets the run to 0.
    const bool quick = m_reestablished.isValid() && m_reestablished.elapsed() < m_windowMs;
    m_reestablished.invalidate();
    m_signOffsInARow = quick ? m_signOffsInARow + 1 : 0;
    const bool war = m_signOffsInARow >= SignOffsInARowThatEnd;
    // With a run length of 3, the third quick sign-off returns true and resets the count.
    // m_afterSignOff then stays false, so the next session does not start the timer.
    if (war)
        m_signOffsInARow = 0;
    m_afterSignOff = !war;
    return war;
}

void ReconnectPolicy::serverUnreachable()
{
    m_signOffsInARow = 0;
}

int ReconnectPolicy::rateLimitRefused()
{
    ++m_rateLimitRefusals;
    return rateLimitDelayMs(m_rateLimitBaseMs, m_rateLimitRefusals);
}

int ReconnectPolicy::rateLimitDelayMs(int baseMs, int refusal)
{
    // With a base of 60000, refusal 1 waits 60 s and refusal 3 waits 180 s. Refusal 10 is capped
    // at 6 steps, or 360 s, and a refusal of 0 or below counts as 1.
    return baseMs * qBound(1, refusal, RateLimitMaxSteps);
}
