#include "oscar/oscarclient.h"

// Every step of the sign-on after the TCP connect waits for the server: its
// signon frame, the login reply, the BOS signon frame, host online. A server
// that accepts the connection and then stays silent would otherwise hold the
// session in that step for ever, with no error and no reconnect.

namespace {
// One whole sentence per awaited answer, so a translation can word each as
// its language needs.
QString signOnTimeoutText(OscarClient::Phase step, const QString& server, const QString& seconds)
{
    switch (step) {
    case OscarClient::Phase::LoginConnecting:
        return OscarClient::tr("OSCAR sign-on at %1 timed out after %2 seconds waiting for login FLAP signon.")
            .arg(server, seconds);
    case OscarClient::Phase::LoginAuthorizing:
        return OscarClient::tr("OSCAR sign-on at %1 timed out after %2 seconds waiting for authorization cookie.")
            .arg(server, seconds);
    case OscarClient::Phase::BosConnecting:
        return OscarClient::tr("OSCAR sign-on at %1 timed out after %2 seconds waiting for BOS FLAP signon.")
            .arg(server, seconds);
    case OscarClient::Phase::BosSignon:
        return OscarClient::tr("OSCAR sign-on at %1 timed out after %2 seconds waiting for host services.")
            .arg(server, seconds);
    case OscarClient::Phase::Disconnected:
    case OscarClient::Phase::Online:
        break;
    }
    return {};
}
}

// Starts the time limit when the session enters a waiting step, stops it when
// it leaves the sign-on; called wherever the phase or the connection changes.
void OscarClient::followSignOnStep()
{
    const Phase step = m_session.waitingStep();
    if (step == m_signOnStep)
        return;
    m_signOnStep = step;
    if (step == Phase::Disconnected)
        m_signOnStepTimer.stop();
    else
        m_signOnStepTimer.start();
}

// Ends the attempt the way a connect that never completes does: an error,
// phase Disconnected and the reconnect rule, but no `disconnected` signal,
// since the client itself gave up on a session that never started.
void OscarClient::onSignOnStepTimeout()
{
    const Phase step = m_signOnStep;
    if (step == Phase::Disconnected || step != m_session.waitingStep())
        return;
    if (awaitingChallengeKey()) {
        // A server without the challenge login may just ignore its request.
        stopWithoutChallengeLogin();
        return;
    }
    // Cleared before the abort, so the disconnect handler finds nothing to report.
    m_session.attemptFailed();
    m_signOnStep = Phase::Disconnected;
    m_link.clearReceived();
    abortSocket();
    emit errorOccurred(signOnTimeoutText(step, QStringLiteral("%1:%2").arg(m_session.currentHost()).arg(m_session.currentPort()),
                                         QString::number(m_signOnStepTimer.interval() / 1000.0)));
    scheduleReconnect();
}
