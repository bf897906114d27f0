#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"
#include "oscar/oscarloginflow.h"
#include "oscar/peerkey.h"
#include "oscar/settingskeys.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSettings>
#include <QTime>

void OscarClient::connectToOscar(const QString& screenName, const QString& password, const QString& host, quint16 port)
{
    startSignIn(screenName, password, host, port, false);
}

void OscarClient::startSignIn(const QString& screenName, const QString& password, const QString& host, quint16 port,
                              bool automatic)
{
    // The old session goes exactly as a sign-out would, without a signal.
    disconnectFromOscar();
    m_session.beginSignIn(screenName, password, host, port, automatic);

    // What was published belongs to one account; another account starts clean.
    const QString account = PeerKey::of(m_session.screenName());
    m_published.useAccount(account);
    m_link.setNextRequestId(1);
    // Request ids start again at 1: answers of the old session must not match.
    m_messages.clear();
    m_pendingUserInfo.clear();
    m_feedbag.dropParts();

    if (!m_session.canSignIn()) {
        emit errorOccurred(tr("Screen name, password, and OSCAR server are required."));
        return;
    }
    if (m_oldSessionEndTimer.isActive()) {
        m_signInAfterClose = true;
        setStage(QStringLiteral("NETWORK: waiting for the server to end the previous session"));
        return;
    }
    openLoginConnection();
}

void OscarClient::openLoginConnection()
{
    m_loginFlow->setWantsTls(m_tls.enabled);
    setStage(QStringLiteral("OSCAR: connecting %1:%2%3")
                 .arg(m_session.loginHost())
                 .arg(m_session.loginPort())
                 .arg(m_tls.enabled ? QStringLiteral(" over TLS") : QString()));
    openSocket(m_session.loginHost(), m_session.loginPort(), Phase::LoginConnecting);
}

void OscarClient::disconnectFromOscar()
{
    abandonHeldMessages();
    const bool signedOff = signOffIfOnline();
    m_session.endedByClient();
    m_reconnectTimer.stop();
    cancelHostLookup();
    m_loginFlow->reset();
    m_signInAfterClose = false;
    if (signedOff)
        awaitOldSessionEnd();
    else if (!m_oldSessionEndTimer.isActive())
        m_link.reset();
    followSignOnStep();
}

void OscarClient::awaitOldSessionEnd()
{
    m_link.stopKeepAlive();
    m_oldSessionEndTimer.start();
    // The server may have closed already, before this call could listen.
    if (m_link.state() == QAbstractSocket::UnconnectedState)
        finishOldSessionEnd();
}

void OscarClient::finishOldSessionEnd()
{
    m_oldSessionEndTimer.stop();
    m_link.reset();
    if (!m_signInAfterClose)
        return;
    m_signInAfterClose = false;
    openLoginConnection();
}

void OscarClient::reconnectNow()
{
    if (!m_session.canSignIn())
        return;
    m_reconnectTimer.stop();
    m_session.clearSelfDisconnect();
    setStage(QStringLiteral("NETWORK: reconnect requested by user"));
    connectToOscar(m_session.screenName(), m_session.password(), m_session.loginHost(), m_session.loginPort());
}

bool OscarClient::signOffIfOnline()
{
    // Servers remove sessions by screen name: an old connection that is merely
    // aborted can be torn down late and evict the session that replaced it.
    // The empty channel-4 frame ends the old session cleanly first.
    if (!m_session.isOnline() || !m_link.isConnected())
        return false;
    sendFlap(4, {});
    m_link.flush();
    return true;
}

void OscarClient::abortSocket()
{
    m_link.abort();
}

void OscarClient::cancelHostLookup()
{
    // The lookup is left to finish and its answer dropped by id: aborting it
    // would leak the pending callback inside Qt.
    m_hostLookupId = -1;
}

void OscarClient::openSocket(const QString& host, quint16 port, Phase phase, const QString& tlsName)
{
    cancelHostLookup();
    // A new connection: its own counters, buffer and rate classes.
    m_link.reset();
    m_link.setTls(m_tls);
    m_session.connecting(phase, host, port, tlsName);
    followSignOnStep();

    setStage(QStringLiteral("NETWORK: resolving %1").arg(host));
    // A literal address needs no lookup; asking the resolver would only turn it
    // into a reverse query.
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        connectToAddress(host, {literal});
        return;
    }
    // The lookup runs in the background; a newer sign-in, sign-out or
    // connection attempt changes the id, so a late answer is ignored.
    m_hostLookupId = QHostInfo::lookupHost(host, this, &OscarClient::onHostLookedUp);
}

void OscarClient::onHostLookedUp(const QHostInfo& info)
{
    if (info.lookupId() != m_hostLookupId)
        return;
    m_hostLookupId = -1;
    if (info.error() != QHostInfo::NoError) {
        emit errorOccurred(tr("DNS error for %1: %2").arg(m_session.currentHost(), info.errorString()));
        m_session.attemptFailed();
        scheduleReconnect();
        return;
    }
    connectToAddress(m_session.currentHost(), info.addresses());
}

void OscarClient::connectToAddress(const QString& host, const QList<QHostAddress>& addresses)
{
    QStringList texts;
    QHostAddress chosen;
    for (const QHostAddress& address : addresses) {
        texts.append(address.toString());
        if (chosen.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol)
            chosen = address;
    }
    if (chosen.isNull() && !addresses.isEmpty())
        chosen = addresses.first();
    if (chosen.isNull()) {
        emit errorOccurred(tr("DNS returned no usable addresses for %1.").arg(host));
        m_session.attemptFailed();
        scheduleReconnect();
        return;
    }
    setStage(QStringLiteral("NETWORK: DNS %1 -> %2 // using %3")
                 .arg(host, texts.join(QStringLiteral(", ")), chosen.toString()));
    // The certificate is checked against the name, not the address chosen,
    // and pinned under the host as the user or the server wrote it.
    const QString tlsName = m_session.currentTlsName();
    m_link.setTlsPeer(tlsName.isEmpty() ? host : tlsName, host);
    m_link.connectToHost(chosen, m_session.currentPort());
}

void OscarClient::onConnected()
{
    m_session.tcpConnected();
    followSignOnStep();
    QString peer = QStringLiteral("%1:%2").arg(m_link.peerAddress().toString()).arg(m_link.peerPort());
    if (m_link.isEncrypted())
        peer += QStringLiteral(" over TLS");
    if (m_session.phase() == Phase::LoginConnecting)
        setStage(QStringLiteral("NETWORK: TCP connected %1 // waiting for FLAP signon").arg(peer));
    else if (m_session.phase() == Phase::BosConnecting)
        setStage(QStringLiteral("BOS: TCP connected %1 // waiting for FLAP signon").arg(peer));
}

void OscarClient::onReadyRead()
{
    dispatchReceived(DispatchSliceMs);
}

void OscarClient::processIncoming(const QByteArray& bytes)
{
    m_link.feed(bytes);
    dispatchReceived(0);
}

void OscarClient::dispatchReceived(int sliceMs)
{
    // One read can hold thousands of frames (a large buddy list coming online
    // at once). Handling them in slices of a few milliseconds, the rest after
    // the event loop had its turn, lets the windows repaint and take input.
    QElapsedTimer slice;
    slice.start();
    Flap flap;
    while (takeFlap(flap)) {
        handleFlap(flap);
        if (sliceMs > 0 && slice.elapsed() >= sliceMs) {
            if (!m_dispatchQueued) {
                m_dispatchQueued = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_dispatchQueued = false;
                        dispatchReceived(DispatchSliceMs);
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
    }
    followSignOnStep();
}

void OscarClient::handleFlap(const Flap& flap)
{
    if (flap.channel == 5)
        return;
    switch (m_session.phase()) {
    case Phase::Disconnected:
        return;
    case Phase::LoginConnecting:
        if (flap.channel != 1) {
            emit errorOccurred(tr("Expected login FLAP signon; received channel %1.").arg(flap.channel));
            return;
        }
        if (m_loginFlow->legacyAllowed())
            setStage(QStringLiteral("OSCAR: sending legacy AIM credentials"));
        else
            setStage(QStringLiteral("OSCAR: requesting login challenge"));
        sendLoginFrames(m_loginFlow->start(m_session.screenName(), m_session.password()));
        m_session.setPhase(Phase::LoginAuthorizing);
        setStage(m_loginFlow->usesChallenge() ? QStringLiteral("OSCAR: waiting for login challenge")
                                              : QStringLiteral("OSCAR: waiting for authorization cookie"));
        return;
    case Phase::LoginAuthorizing:
        handleLoginConnectionFrame(flap);
        return;
    case Phase::BosConnecting:
        if (flap.channel != 1) {
            emit errorOccurred(tr("Expected BOS FLAP signon; received channel %1.").arg(flap.channel));
            return;
        }
        setStage(QStringLiteral("BOS: sending authorization cookie"));
        sendFlap(1, buildBosCookiePayload(m_session.authCookie()));
        m_session.setPhase(Phase::BosSignon);
        setStage(QStringLiteral("BOS: waiting for host services"));
        return;
    case Phase::BosSignon:
        handleHostOnline(flap);
        return;
    case Phase::Online:
        if (flap.channel == 4)
            handleServerSignOff(flap);
        else if (flap.channel == 2)
            handleOnlineSnac(parseSnac(flap.payload));
        return;
    }
}

void OscarClient::handleServerSignOff(const Flap& flap)
{
    const SessionState::SignOff signOff = m_session.serverSignedOff(flap.payload);
    QString message;
    switch (signOff.kind) {
    case SessionState::SignOff::Kind::OtherLocation:
        message = tr("Signed off by the server: this account signed on from another location.");
        break;
    case SessionState::SignOff::Kind::Repeated:
        message = tr("Signed off by the server right after reconnecting, %1 times in a row: "
                     "this account may be in use elsewhere.")
                      .arg(ReconnectPolicy::SignOffsInARowThatEnd);
        break;
    case SessionState::SignOff::Kind::Explained:
        message = tr("Signed off by the server (0x%1).").arg(signOff.reason, 4, 16, QLatin1Char('0'));
        break;
    case SessionState::SignOff::Kind::Unexplained:
        message = tr("Server signed off the OSCAR session.");
        break;
    }

    m_link.stopKeepAlive();
    // The session counts the abort as its own, so it reports no network
    // error or disconnect of its own.
    abortSocket();
    const bool ends = signOff.ends();
    if (ends)
        m_reconnectTimer.stop();
    else
        m_session.clearSelfDisconnect(); // a lost session, under the reconnect rule
    emit errorOccurred(message);
    emit disconnected();
    if (!ends)
        scheduleReconnect();
}

void OscarClient::sendLoginFrames(const QList<OscarLoginFrame>& frames)
{
    for (const OscarLoginFrame& frame : frames) {
        if (frame.channel == 2)
            sendSnac(SnacId{OscarLoginFlow::AuthorizationFamily, frame.subtype}, frame.data);
        else
            sendFlap(frame.channel, frame.data);
    }
}

void OscarClient::handleLoginConnectionFrame(const Flap& flap)
{
    QList<OscarLoginFrame> send;
    QMap<quint16, QByteArray> reply;
    switch (m_loginFlow->receive(flap, m_session.screenName(), m_session.password(), send, reply)) {
    case OscarLoginFlow::Event::None:
        if (!send.isEmpty()) {
            setStage(QStringLiteral("OSCAR: sending hashed credentials"));
            sendLoginFrames(send);
            setStage(QStringLiteral("OSCAR: waiting for authorization cookie"));
        }
        return;
    case OscarLoginFlow::Event::Reply:
        handleLoginReplyTlvs(reply);
        return;
    case OscarLoginFlow::Event::ChallengeUnavailable:
        stopWithoutChallengeLogin();
        return;
    }
}

// Never a quiet step down to the legacy login: it would hand the password to
// anyone who sees the traffic. The user decides, per server.
void OscarClient::stopWithoutChallengeLogin()
{
    disconnectFromOscar();
    emit errorOccurred(tr("The server %1:%2 offers only the old login, which sends the password in a form that "
                          "anyone who sees the traffic can read. Signing in stopped.")
                           .arg(m_session.loginHost())
                           .arg(m_session.loginPort()));
    emit challengeLoginUnavailable(m_session.loginHost(), m_session.loginPort());
}

void OscarClient::handleLoginReplyTlvs(const QMap<quint16, QByteArray>& tlvs)
{
    const SessionState::LoginReply reply =
        SessionState::readLoginReply(tlvs, m_session.loginHost(), m_session.loginPort(), m_tls.enabled);
    switch (reply.kind) {
    case SessionState::LoginReply::Kind::RateLimited:
        retryAfterRateLimit(reply.errorCode);
        return;
    case SessionState::LoginReply::Kind::Rejected:
        emit errorOccurred(tr("OSCAR login rejected (0x%1): %2")
                               .arg(reply.errorCode, 4, 16, QLatin1Char('0'))
                               .arg(loginErrorText(reply.errorCode)));
        m_session.closingByClient();
        m_link.abort();
        return;
    case SessionState::LoginReply::Kind::MissingCookie:
        // Closed as a lost connection would be: the reconnect rule decides.
        emit errorOccurred(tr("OSCAR login succeeded without an authorization cookie."));
        m_link.abort();
        return;
    case SessionState::LoginReply::Kind::Downgrade:
        m_session.endedByClient();
        m_link.abort();
        m_reconnectTimer.stop();
        followSignOnStep();
        emit errorOccurred(tlsFailureText(TlsFailure::Downgrade, reply.bos.host, reply.bos.port, QString()));
        emit tlsFailed(TlsFailure::Downgrade, reply.bos.host, reply.bos.port, QSslCertificate());
        return;
    case SessionState::LoginReply::Kind::Redirect:
        break;
    }
    setStage(QStringLiteral("LOGIN: authorization accepted; BOS=%1:%2; cookie=%3 bytes")
                 .arg(reply.bos.host)
                 .arg(reply.bos.port)
                 .arg(reply.cookie.size()));
    m_session.handOverTo(reply);
    m_link.disconnectFromHost();
    // disconnectFromHost may already have run the disconnect handler, which
    // clears the hand-over flag and starts the BOS connection; only when it did
    // not and the socket is closed anyway does the hand-over run from here.
    if (m_session.isHandingOver() && m_link.state() == QAbstractSocket::UnconnectedState)
        onDisconnected();
}

// A refusal for the server's sign-in rate limit says nothing about the
// password: the sign-in the user asked for still stands and is made again
// once the server is likely to accept it, whether or not the session was
// ever online.
void OscarClient::retryAfterRateLimit(quint16 code)
{
    const int delayMs = m_session.rateLimitRefused();
    abortSocket();
    followSignOnStep();
    const int seconds = (delayMs + 999) / 1000;
    const QString when = QTime::currentTime().addMSecs(delayMs).toString(QStringLiteral("HH:mm:ss"));
    const QString message = tr("OSCAR login rejected (0x%1): %2. The server limits how often an account may "
                               "sign in; trying again at %3.")
                                .arg(code, 4, 16, QLatin1Char('0'))
                                .arg(loginErrorText(code), when);
    m_session.reconnectPolicy().setRetryNotice(message);
    setStage(QStringLiteral("NETWORK: sign-in rate limited; retrying in %1 second(s)").arg(seconds));
    // Scheduled before the report, so that whoever hears it sees the retry pending.
    m_reconnectTimer.start(delayMs);
    emit errorOccurred(message);
}

void OscarClient::onDisconnected()
{
    // The server closed the connection of the session it was asked to end.
    if (m_oldSessionEndTimer.isActive()) {
        finishOldSessionEnd();
        return;
    }
    if (m_session.takeHandOver()) {
        setStage(QStringLiteral("BOS: reconnecting %1:%2").arg(m_session.bosHost()).arg(m_session.bosPort()));
        openSocket(m_session.bosHost(), m_session.bosPort(), Phase::BosConnecting, m_session.bosTlsName());
        return;
    }
    if (awaitingChallengeKey()) {
        // Servers without the challenge login may answer its request by
        // closing the connection.
        stopWithoutChallengeLogin();
        return;
    }
    m_link.stopKeepAlive();
    abandonHeldMessages();
    const bool lost = m_session.connectionLost();
    followSignOnStep();
    if (lost) {
        emit disconnected();
        scheduleReconnect();
    }
}

void OscarClient::onSocketError(QAbstractSocket::SocketError error)
{
    // The server closing the session it was asked to end is no error.
    if (m_oldSessionEndTimer.isActive())
        return;
    // A close while the key is awaited is told as the missing challenge login.
    if (!m_session.isSelfDisconnect() && !awaitingChallengeKey())
        emit errorOccurred(tr("Network error (%1): %2").arg(int(error)).arg(m_link.errorString()));
    // Like a lookup failure or a timeout, a connect that never completed
    // ends the attempt under the reconnect rule.
    if (m_session.connectFailed(m_link.state() == QAbstractSocket::UnconnectedState))
        scheduleReconnect();
}

// A certificate or handshake the client cannot accept is no network trouble:
// trying again would only meet the same certificate. The attempt ends, and
// the user is told what was wrong.
void OscarClient::onTlsFailed(TlsFailure failure, const QSslCertificate& certificate, const QString& detail)
{
    const QString host = m_session.currentHost();
    const quint16 port = m_session.currentPort();
    m_session.endedByClient();
    m_reconnectTimer.stop();
    m_link.stopKeepAlive();
    followSignOnStep();
    setStage(QStringLiteral("TLS: connection to %1:%2 refused").arg(host).arg(port));
    emit errorOccurred(tlsFailureText(failure, host, port, detail));
    emit tlsFailed(failure, host, port, certificate);
}

QString OscarClient::tlsFailureText(TlsFailure failure, const QString& host, quint16 port, const QString& detail)
{
    const QString endpoint = QStringLiteral("%1:%2").arg(host).arg(port);
    switch (failure) {
    case TlsFailure::Untrusted:
        return tr("The certificate of %1 is not signed by an authority this computer trusts. "
                  "Signing in stopped.")
            .arg(endpoint);
    case TlsFailure::PinChanged:
        return tr("WARNING: the certificate of %1 is not the one you accepted before. Someone may be "
                  "intercepting the connection. Signing in stopped. If the server's operator confirms a new "
                  "certificate, remove the old one under Settings, Server certificates, and sign in again.")
            .arg(endpoint);
    case TlsFailure::WrongHost:
        return tr("The certificate of %1 was issued for another server name. Signing in stopped.").arg(endpoint);
    case TlsFailure::Expired:
        return tr("The certificate of %1 has expired or is not valid yet. Signing in stopped.").arg(endpoint);
    case TlsFailure::Handshake:
        return detail.isEmpty() ? tr("The TLS handshake with %1 failed. Signing in stopped.").arg(endpoint)
                                : tr("The TLS handshake with %1 failed (%2). Signing in stopped.").arg(endpoint, detail);
    case TlsFailure::Downgrade:
        return tr("The server sent this sign-in on to an unencrypted connection (%1) although \"Use TLS\" is on. "
                  "Signing in stopped.")
            .arg(endpoint);
    }
    return {};
}

void OscarClient::onConnectTimeout()
{
    if (m_link.isConnected())
        return;
    const int state = int(m_link.state());
    m_link.abort();
    m_session.attemptFailed();
    emit errorOccurred(tr("TCP connection to %1 timed out after 10 seconds (socket state %2).")
                           .arg(QStringLiteral("%1:%2").arg(m_session.currentHost()).arg(m_session.currentPort()))
                           .arg(state));
    scheduleReconnect();
}

void OscarClient::onHeartbeat()
{
    if (!m_session.isOnline() || !m_link.isConnected())
        return;
    m_link.sendKeepAlive();
}

void OscarClient::scheduleReconnect()
{
    if (!m_session.reconnectWanted() || m_reconnectTimer.isActive())
        return;
    QSettings settings;
    if (!SettingsKeys::autoReconnect.read(settings).toBool())
        return;
    const int setting = SettingsKeys::reconnectDelaySeconds.read(settings).toInt();
    const int delay = reconnectDelaySeconds(setting, m_session.nextReconnectAttempt());
    setStage(QStringLiteral("NETWORK: reconnecting in %1 second(s)").arg(delay));
    m_reconnectTimer.start(delay * 1000);
}

void OscarClient::onReconnectTimer()
{
    if (!m_session.canSignIn())
        return;
    const ReconnectPolicy& policy = m_session.reconnectPolicy();
    if (policy.rateLimitRefusals() > 0)
        setStage(QStringLiteral("NETWORK: sign-in retry %1 after the rate limit").arg(policy.rateLimitRefusals()));
    else
        setStage(QStringLiteral("NETWORK: reconnect attempt %1").arg(m_session.reconnectAttempts()));
    startSignIn(m_session.screenName(), m_session.password(), m_session.loginHost(), m_session.loginPort(), true);
}
