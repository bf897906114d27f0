#pragma once

#include <QElapsedTimer>
#include <QString>

// What the session remembers between connections to decide whether an ending
// is followed by another attempt, and how long that attempt waits.
//
// Servers that do not know the client's multiple-connection flag sign a
// session off with the same empty frame when the server shuts down and when
// the account signs on elsewhere. The first must reconnect; the second must
// not, or two copies of the program would take the account from each other
// for ever. Nothing at the sign-off tells them apart; what follows does. After
// a restart the server is down for a while, so some reconnect attempt finds
// it unreachable. In a war the server is up, every reconnect succeeds at once,
// and the other copy takes the account back within seconds. So only a run of
// sign-offs, each ending a session an automatic reconnect had just
// re-established, with no unreachable server in between, is taken for a war:
// one quick restart after another, or a restart during a short flap of the
// network, stays below the run's length.
//
// A login server that limits sign-ins refuses each attempt made too early
// and may keep counting it; those retries wait much longer than a reconnect.
class ReconnectPolicy
{
public:
    static constexpr int DefaultRepeatedSignOffWindowMs = 60000;
    // Sign-offs in a row right after reconnecting that end the session.
    static constexpr int SignOffsInARowThatEnd = 3;
    static constexpr int DefaultRateLimitBaseMs = 60000;
    // The same cap as the reconnect rule's attempt multiplier.
    static constexpr int RateLimitMaxSteps = 6;

    // A new sign-in starts: the user's own, or an automatic reconnect.
    void attemptStarting(bool automatic);
    // The session came online.
    void sessionOnline();
    // The online session was signed off without a reason that ends it.
    // Returns true when it is the last of a run of sign-offs that each came
    // right after an automatic reconnect: the account is then most likely in
    // use elsewhere.
    bool unexplainedSignOff();
    // A connection attempt found the server down (refused, unanswered, no
    // address): a restart, not another copy of the account, so the run of
    // sign-offs starts again.
    void serverUnreachable();
    int signOffsInARow() const { return m_signOffsInARow; }

    // Milliseconds to wait after the login server refused a sign-in for its
    // rate limit; every refusal before the next successful sign-on waits longer.
    int rateLimitRefused();
    int rateLimitRefusals() const { return m_rateLimitRefusals; }
    // The wait before retry number `refusal` (1-based) with the given base.
    static int rateLimitDelayMs(int baseMs, int refusal);
    void setRateLimitBaseDelay(int milliseconds) { m_rateLimitBaseMs = milliseconds; }
    int rateLimitBaseDelay() const { return m_rateLimitBaseMs; }
    // What the user is told while a retry after a refusal waits; cleared
    // when the next attempt starts.
    void setRetryNotice(const QString& text) { m_retryNotice = text; }
    QString retryNotice() const { return m_retryNotice; }

    void setRepeatedSignOffWindow(int milliseconds) { m_windowMs = milliseconds; }
    int repeatedSignOffWindow() const { return m_windowMs; }

private:
    int m_windowMs = DefaultRepeatedSignOffWindowMs;
    bool m_automaticAttempt = false;
    // The last session ended with an unexplained sign-off and no session
    // has come online since.
    bool m_afterSignOff = false;
    // Runs while the online session is one re-established after such a sign-off.
    QElapsedTimer m_reestablished;
    // Sign-offs that each ended a session within the window of its automatic
    // re-establishment, with the server reachable all along.
    int m_signOffsInARow = 0;
    int m_rateLimitRefusals = 0;
    int m_rateLimitBaseMs = DefaultRateLimitBaseMs;
    QString m_retryNotice;
};
