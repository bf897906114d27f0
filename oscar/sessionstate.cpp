#include "oscar/sessionstate.h"

#include "oscar/oscarcodec.h"
#include "oscar/oscarloginflow.h"

SessionState::LoginReply SessionState::readLoginReply(const QMap<quint16, QByteArray>& tlvs,
                                                      const QString& loginHost, quint16 loginPort, bool tlsRequired)
{
    LoginReply reply;
    // An error TLV too short to hold a code, or code 0, is no refusal: what
    // decides is then the cookie.
    const QByteArray error = tlvs.value(LoginErrorTlv);
    const quint16 code = error.size() >= 2 ? OscarReader(error).u16() : 0;
    if (code == LoginRateLimited) {
        reply.kind = LoginReply::Kind::RateLimited;
        reply.errorCode = code;
        return reply;
    }
    if (code != 0) {
        reply.kind = LoginReply::Kind::Rejected;
        reply.errorCode = code;
        return reply;
    }
    if (!tlvs.contains(CookieTlv)) {
        reply.kind = LoginReply::Kind::MissingCookie;
        return reply;
    }
    // The address is read even for a downgrade, so the user is told where the
    // server wanted to send the session.
    reply.bos = parseBosAddress(QString::fromLatin1(tlvs.value(BosAddressTlv)), loginHost, loginPort);
    // With TLS on, a reply that sends the session on in clear would undo
    // everything the encrypted login protected.
    if (tlsRequired && !OscarLoginFlow::redirectsToTls(tlvs)) {
        reply.kind = LoginReply::Kind::Downgrade;
        return reply;
    }
    reply.kind = LoginReply::Kind::Redirect;
    reply.cookie = tlvs.value(CookieTlv);
    reply.tlsName = QString::fromLatin1(tlvs.value(OscarLoginFlow::TlsCertificateNameTlv)).trimmed();
    return reply;
}

SessionState::BosAddress SessionState::parseBosAddress(const QString& text, const QString& loginHost,
                                                       quint16 loginPort)
{
    BosAddress address{loginHost, loginPort};
    if (text.isEmpty())
        return address;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        address.host = text;
        return address;
    }
    address.host = text.left(colon);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    if (ok && port >= 1 && port <= 65535)
        address.port = quint16(port);
    return address;
}

SessionState::SignOff SessionState::serverSignedOff(const QByteArray& payload)
{
    const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(payload, 0);
    SignOff signOff;
    const bool explained = OscarWire::readSignOffReason(tlvs.value(OscarWire::SignOffReasonTlv), signOff.reason);

    // Another sign-on took the account: reconnecting would take it back from
    // the user's newer session, which would then do the same.
    if (explained && signOff.reason == OscarWire::SignOffOtherLocation)
        signOff.kind = SignOff::Kind::OtherLocation;
    // A server that cannot tell us why signs off the same way when it shuts
    // down and when the account is used elsewhere; the policy tells them
    // apart by what the reconnects found. Any reason but "elsewhere" counts
    // here: it does not say the account is free.
    else if (m_policy.unexplainedSignOff())
        signOff.kind = SignOff::Kind::Repeated;
    else if (explained)
        signOff.kind = SignOff::Kind::Explained;
    else
        signOff.kind = SignOff::Kind::Unexplained;

    m_phase = Phase::Disconnected;
    // The client closes the socket after this; that close must not report a
    // network error or a disconnect of its own. A lost session clears the
    // flag again once the socket is closed, to come under the reconnect rule.
    m_selfDisconnect = true;
    return signOff;
}

void SessionState::beginSignIn(const QString& screenName, const QString& password, const QString& host,
                               quint16 port, bool automatic)
{
    m_policy.attemptStarting(automatic);
    m_screenName = screenName.trimmed();
    m_password = password;
    m_loginHost = host.trimmed();
    m_loginPort = port;
    m_selfDisconnect = false;
    // A cookie is good for one sign-in only.
    m_bosHost.clear();
    m_authCookie.clear();
}

bool SessionState::canSignIn() const
{
    return !m_screenName.isEmpty() && !m_password.isEmpty() && !m_loginHost.isEmpty();
}

void SessionState::handOverTo(const LoginReply& reply)
{
    m_bosHost = reply.bos.host;
    m_bosPort = reply.bos.port;
    m_authCookie = reply.cookie;
    m_bosTlsName = reply.tlsName;
    m_phase = Phase::Disconnected;
    m_selfDisconnect = true;
    m_bosHandOver = true;
}

bool SessionState::takeHandOver()
{
    if (!m_bosHandOver)
        return false;
    m_bosHandOver = false;
    m_selfDisconnect = false;
    return true;
}

void SessionState::connecting(Phase phase, const QString& host, quint16 port, const QString& tlsName)
{
    m_phase = phase;
    m_tcpConnected = false;
    m_currentHost = host;
    m_currentPort = port;
    m_currentTlsName = tlsName;
}

SessionState::Phase SessionState::waitingStep() const
{
    return waitingStep(m_phase, m_tcpConnected);
}

SessionState::Phase SessionState::waitingStep(Phase phase, bool tcpConnected)
{
    switch (phase) {
    case Phase::LoginConnecting:
    case Phase::BosConnecting:
        // Before the TCP connect completes, the connect timeout governs.
        return tcpConnected ? phase : Phase::Disconnected;
    case Phase::LoginAuthorizing:
    case Phase::BosSignon:
        return phase;
    case Phase::Disconnected:
    case Phase::Online:
        break;
    }
    return Phase::Disconnected;
}

void SessionState::cameOnline()
{
    m_phase = Phase::Online;
    m_everOnline = true;
    m_reconnectAttempts = 0;
    m_policy.sessionOnline();
}

void SessionState::endedByClient()
{
    m_selfDisconnect = true;
    m_bosHandOver = false;
    m_phase = Phase::Disconnected;
}

bool SessionState::connectionLost()
{
    const Phase previous = m_phase;
    m_phase = Phase::Disconnected;
    return previous != Phase::Disconnected && !m_selfDisconnect;
}

void SessionState::attemptFailed()
{
    m_phase = Phase::Disconnected;
    m_policy.serverUnreachable();
}

bool SessionState::connectFailed(bool socketClosed)
{
    const bool connecting = m_phase == Phase::LoginConnecting || m_phase == Phase::BosConnecting;
    if (!connecting || m_tcpConnected || !socketClosed)
        return false;
    attemptFailed();
    return true;
}

bool SessionState::reconnectWanted() const
{
    return !m_selfDisconnect && m_everOnline && canSignIn();
}

int SessionState::rateLimitRefused()
{
    m_selfDisconnect = true;
    m_phase = Phase::Disconnected;
    return m_policy.rateLimitRefused();
}
