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
// for ever. A session that an automatic reconnect re-established after such a
// sign-off and that is signed off again soon after is taken for the second.
//
// A login server that limits sign-ins refuses each attempt made too early
// and may keep counting it; those retries wait much longer than a reconnect.
class ReconnectPolicy
{
public:
    static constexpr int DefaultRepeatedSignOffWindowMs = 60000;
    static constexpr int DefaultRateLimitBaseMs = 60000;
    // The same cap as the reconnect rule's attempt multiplier.
    static constexpr int RateLimitMaxSteps = 6;

    // A new sign-in starts: the user's own, or an automatic reconnect.
    void attemptStarting(bool automatic);
    // The session came online.
    void sessionOnline();
    // The online session was signed off without a reason that ends it.
    // Returns true when it had just been re-established after another such
    // sign-off: the account is then most likely in use elsewhere.
    bool unexplainedSignOff();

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
    int m_rateLimitRefusals = 0;
    int m_rateLimitBaseMs = DefaultRateLimitBaseMs;
    QString m_retryNotice;
};
