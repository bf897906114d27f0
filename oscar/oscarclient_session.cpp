#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSettings>

namespace {
const QString AutoReconnectKey = QStringLiteral("preferences/autoReconnect");
const QString ReconnectDelayKey = QStringLiteral("preferences/reconnectDelay");
constexpr int DefaultReconnectDelaySeconds = 5;
}

void OscarClient::connectToOscar(const QString& screenName, const QString& password, const QString& host, quint16 port)
{
    // The old session goes exactly as a sign-out would, without a signal.
    disconnectFromOscar();

    m_screenName = screenName.trimmed();
    // What was published belongs to one account; another account starts clean.
    const QString account = OscarFields::normalized(m_screenName);
    if (m_published.account != account) {
        m_published = PublishedState{};
        m_published.account = account;
    }
    m_password = password;
    m_loginHost = host.trimmed();
    m_loginPort = port;
    m_selfDisconnect = false;
    m_bosHost.clear();
    m_authCookie.clear();
    m_nextRequestId = 1;
    // Request ids start again at 1: answers of the old session must not match.
    m_pendingSends.clear();
    m_pendingUserInfo.clear();
    m_feedbagPartItems.clear();

    if (m_screenName.isEmpty() || m_password.isEmpty() || m_loginHost.isEmpty()) {
        emit errorOccurred(tr("Screen name, password, and OSCAR server are required."));
        return;
    }
    setStage(QStringLiteral("OSCAR: connecting %1:%2").arg(m_loginHost).arg(m_loginPort));
    openSocket(m_loginHost, m_loginPort, Phase::LoginConnecting);
}

void OscarClient::disconnectFromOscar()
{
    signOffIfOnline();
    m_selfDisconnect = true;
    m_bosHandOver = false;
    m_heartbeatTimer.stop();
    m_connectTimer.stop();
    m_reconnectTimer.stop();
    cancelHostLookup();
    m_phase = Phase::Disconnected;
    m_receiveBuffer.clear();
    abortSocket();
    followSignOnStep();
}

void OscarClient::reconnectNow()
{
    if (m_screenName.isEmpty() || m_password.isEmpty() || m_loginHost.isEmpty())
        return;
    m_reconnectTimer.stop();
    m_selfDisconnect = false;
    setStage(QStringLiteral("NETWORK: reconnect requested by user"));
    connectToOscar(m_screenName, m_password, m_loginHost, m_loginPort);
}

void OscarClient::signOffIfOnline()
{
    // Servers remove sessions by screen name: an old connection that is merely
    // aborted can be torn down late and evict the session that replaced it.
    // The empty channel-4 frame ends the old session cleanly first.
    if (m_phase == Phase::Online && m_socket.state() == QAbstractSocket::ConnectedState) {
        sendFlap(4, {});
        m_socket.flush();
    }
}

void OscarClient::abortSocket()
{
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
}

void OscarClient::cancelHostLookup()
{
    // The lookup is left to finish and its answer dropped by id: aborting it
    // would leak the pending callback inside Qt.
    m_hostLookupId = -1;
}

void OscarClient::openSocket(const QString& host, quint16 port, Phase phase)
{
    m_connectTimer.stop();
    cancelHostLookup();
    abortSocket();
    m_receiveBuffer.clear();
    m_phase = phase;
    m_flapSequence = 0;
    m_tcpConnected = false;
    followSignOnStep();
    m_currentHost = host;
    m_currentPort = port;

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
        emit errorOccurred(tr("DNS error for %1: %2").arg(m_currentHost, info.errorString()));
        m_phase = Phase::Disconnected;
        scheduleReconnect();
        return;
    }
    connectToAddress(m_currentHost, info.addresses());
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
        m_phase = Phase::Disconnected;
        scheduleReconnect();
        return;
    }
    setStage(QStringLiteral("NETWORK: DNS %1 -> %2 // using %3")
                 .arg(host, texts.join(QStringLiteral(", ")), chosen.toString()));
    m_socket.connectToHost(chosen, m_currentPort, QIODevice::ReadWrite);
    m_connectTimer.start();
}

void OscarClient::onConnected()
{
    m_connectTimer.stop();
    m_tcpConnected = true;
    followSignOnStep();
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const QString peer = QStringLiteral("%1:%2").arg(m_socket.peerAddress().toString()).arg(m_socket.peerPort());
    if (m_phase == Phase::LoginConnecting)
        setStage(QStringLiteral("NETWORK: TCP connected %1 // waiting for FLAP signon").arg(peer));
    else if (m_phase == Phase::BosConnecting)
        setStage(QStringLiteral("BOS: TCP connected %1 // waiting for FLAP signon").arg(peer));
}

void OscarClient::onReadyRead()
{
    m_receiveBuffer.append(m_socket.readAll());
    dispatchReceived(DispatchSliceMs);
}

void OscarClient::processIncoming(const QByteArray& bytes)
{
    m_receiveBuffer.append(bytes);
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
    switch (m_phase) {
    case Phase::Disconnected:
        return;
    case Phase::LoginConnecting:
        if (flap.channel != 1) {
            emit errorOccurred(tr("Expected login FLAP signon; received channel %1.").arg(flap.channel));
            return;
        }
        setStage(QStringLiteral("OSCAR: sending legacy AIM credentials"));
        sendFlap(1, buildLoginPayload(m_screenName, m_password));
        m_phase = Phase::LoginAuthorizing;
        setStage(QStringLiteral("OSCAR: waiting for authorization cookie"));
        return;
    case Phase::LoginAuthorizing:
        handleLoginReply(flap);
        return;
    case Phase::BosConnecting:
        if (flap.channel != 1) {
            emit errorOccurred(tr("Expected BOS FLAP signon; received channel %1.").arg(flap.channel));
            return;
        }
        setStage(QStringLiteral("BOS: sending authorization cookie"));
        sendFlap(1, buildBosCookiePayload(m_authCookie));
        m_phase = Phase::BosSignon;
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
    // Servers end a session this way when the account signs on elsewhere.
    // Reconnecting would take the account back from the user's newer
    // session, which would then do the same: the session simply ends.
    const QMap<quint16, QByteArray> tlvs = parseTlvs(flap.payload, 0);
    const quint16 code = tlvs.contains(0x0009) ? readU16(tlvs.value(0x0009), 0) : 0x0001;
    const QString message =
        code == 0x0001 ? tr("Signed off by the server: this account signed on from another location.")
                       : tr("Signed off by the server (0x%1).").arg(code, 4, 16, QLatin1Char('0'));
    m_selfDisconnect = true;
    m_heartbeatTimer.stop();
    m_reconnectTimer.stop();
    m_phase = Phase::Disconnected;
    emit errorOccurred(message);
    abortSocket();
    emit disconnected();
}

void OscarClient::handleLoginReply(const Flap& flap)
{
    const QMap<quint16, QByteArray> tlvs = parseTlvs(flap.payload, flap.channel == 1 ? 4 : 0);

    const QByteArray error = tlvs.value(0x0008);
    if (error.size() >= 2 && readU16(error, 0) != 0) {
        const quint16 code = readU16(error, 0);
        emit errorOccurred(tr("OSCAR login rejected (0x%1): %2")
                               .arg(code, 4, 16, QLatin1Char('0'))
                               .arg(loginErrorText(code)));
        m_selfDisconnect = true;
        m_socket.abort();
        return;
    }
    if (!tlvs.contains(0x0006)) {
        emit errorOccurred(tr("OSCAR login succeeded without an authorization cookie."));
        m_socket.abort();
        return;
    }

    const BosAddress bos = parseBosAddress(QString::fromLatin1(tlvs.value(0x0005)), m_loginHost, m_loginPort);
    m_authCookie = tlvs.value(0x0006);
    setStage(QStringLiteral("LOGIN: authorization accepted; BOS=%1:%2; cookie=%3 bytes")
                 .arg(bos.host)
                 .arg(bos.port)
                 .arg(m_authCookie.size()));
    m_bosHost = bos.host;
    m_bosPort = bos.port;
    m_phase = Phase::Disconnected;
    m_selfDisconnect = true;
    m_bosHandOver = true;
    m_receiveBuffer.clear();
    m_socket.disconnectFromHost();
    // disconnectFromHost may already have run the disconnect handler, which
    // clears the hand-over flag and starts the BOS connection; only when it did
    // not and the socket is closed anyway does the hand-over run from here.
    if (m_bosHandOver && m_socket.state() == QAbstractSocket::UnconnectedState)
        onDisconnected();
}

void OscarClient::onDisconnected()
{
    if (m_bosHandOver) {
        m_bosHandOver = false;
        m_selfDisconnect = false;
        setStage(QStringLiteral("BOS: reconnecting %1:%2").arg(m_bosHost).arg(m_bosPort));
        openSocket(m_bosHost, m_bosPort, Phase::BosConnecting);
        return;
    }
    m_heartbeatTimer.stop();
    const Phase previous = m_phase;
    m_phase = Phase::Disconnected;
    followSignOnStep();
    if (previous != Phase::Disconnected && !m_selfDisconnect) {
        emit disconnected();
        scheduleReconnect();
    }
}

void OscarClient::onSocketError(QAbstractSocket::SocketError error)
{
    m_connectTimer.stop();
    if (!m_selfDisconnect)
        emit errorOccurred(tr("Network error (%1): %2").arg(int(error)).arg(m_socket.errorString()));
    // A connect that fails (refused, unreachable) never reaches the connected
    // state, so no disconnect follows. Like a lookup failure or a timeout it
    // ends the attempt and falls under the reconnect rule; otherwise the phase
    // would stay "connecting" and automatic reconnects would stop after the
    // first refused attempt.
    const bool connecting = m_phase == Phase::LoginConnecting || m_phase == Phase::BosConnecting;
    if (connecting && !m_tcpConnected && m_socket.state() == QAbstractSocket::UnconnectedState) {
        m_phase = Phase::Disconnected;
        scheduleReconnect();
    }
}

void OscarClient::onConnectTimeout()
{
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        return;
    const int state = int(m_socket.state());
    m_socket.abort();
    m_phase = Phase::Disconnected;
    emit errorOccurred(tr("TCP connection to %1 timed out after 10 seconds (socket state %2).")
                           .arg(QStringLiteral("%1:%2").arg(m_currentHost).arg(m_currentPort))
                           .arg(state));
    scheduleReconnect();
}

void OscarClient::onHeartbeat()
{
    if (m_phase != Phase::Online || m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    sendFlap(5, {});
    setStage(QStringLiteral("NETWORK: heartbeat sent"));
}

void OscarClient::scheduleReconnect()
{
    if (m_selfDisconnect || !m_everOnline || m_reconnectTimer.isActive())
        return;
    QSettings settings;
    if (!settings.value(AutoReconnectKey, true).toBool())
        return;
    if (m_screenName.isEmpty() || m_password.isEmpty() || m_loginHost.isEmpty())
        return;
    const int setting = settings.value(ReconnectDelayKey, DefaultReconnectDelaySeconds).toInt();
    ++m_reconnectAttempts;
    const int delay = reconnectDelaySeconds(setting, m_reconnectAttempts);
    setStage(QStringLiteral("NETWORK: reconnecting in %1 second(s)").arg(delay));
    m_reconnectTimer.start(delay * 1000);
}

void OscarClient::onReconnectTimer()
{
    if (m_screenName.isEmpty() || m_password.isEmpty() || m_loginHost.isEmpty())
        return;
    setStage(QStringLiteral("NETWORK: reconnect attempt %1").arg(m_reconnectAttempts));
    connectToOscar(m_screenName, m_password, m_loginHost, m_loginPort);
}
