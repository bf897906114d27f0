/*
 * Carries FLAP frames over a plain TCP or a TLS socket, for an owner that pulls whole frames out
 * of the buffer and pushes SNACs in. A connect resets all per-connection state, swaps the socket
 * kind if TLS is wanted, then starts the connect timer. For TLS, onSslErrors sorts certificate
 * problems (or lets a pinned certificate through) into a verdict, and the error or disconnect that
 * ends the handshake reports it once through failTls. Outgoing SNACs are paced by the server's
 * rate classes, read from the rate reply seen in takeFrame, and those that must wait queue in
 * order and are drained by a single-shot timer.
 */
#include "oscar/flapconnection.h"

#include "oscar/snacs.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

namespace {
constexpr quint8 SignOnChannel = 1;
// SNACs travel on channel 2, and keep-alives are empty frames on channel 5.
constexpr quint8 SnacChannel = 2;
constexpr quint8 KeepAliveChannel = 5;
// Bound on the SNACs remembered between the rate request and its answer.
constexpr qsizetype SentSinceRequestLimit = 256;
}

// The socket starts as plain TCP; prepareSocket swaps it for a TLS one at connect time when TLS is
// enabled.
FlapConnection::FlapConnection(QObject* parent)
    : QObject(parent)
    , m_socket(createSocket(this, false))
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(DefaultConnectTimeoutMs);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(DefaultConnectTimeoutMs);
    m_keepAliveTimer.setInterval(DefaultKeepAliveIntervalMs);
    m_drainTimer.setSingleShot(true);
    m_clock.start();
    // Reports a timeout only while the socket has not reached ConnectedState; a connect that
    // already succeeded or failed stops the timer first.
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (state() != QAbstractSocket::ConnectedState)
            emit connectTimedOut();
    });
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        // A timeout that lands after the watch was turned off is ignored, and clearing the flag
        // makes idleTimedOut fire once per watch.
        if (!m_idleWatch)
            return;
        m_idleWatch = false;
        emit idleTimedOut();
    });
    connect(&m_keepAliveTimer, &QTimer::timeout, this, [this] {
        // Keep-alives go out only while isConnected, so for TLS not before the handshake is done.
        if (isConnected())
            sendKeepAlive();
    });
    connect(&m_drainTimer, &QTimer::timeout, this, &FlapConnection::drainQueue);
    wireSocket();
}

FlapConnection::~FlapConnection()
{
    // The socket is a child and goes after this object's members; its abort
    // must not call back into a half-destroyed connection.
    m_socket->disconnect(this);
    m_socket->abort();
}

QAbstractSocket* FlapConnection::createSocket(QObject* parent, bool secure)
{
    if (secure)
        return new QSslSocket(parent);
    return new QTcpSocket(parent);
}

void FlapConnection::prepareSocket()
{
    // A TLS socket is not reused: the connect may come from the handler of
    // its own disconnect, after which it still tidies up its session.
    const bool secure = qobject_cast<QSslSocket*>(m_socket) != nullptr;
    // Only a plain socket with TLS off is kept: plain with TLS on becomes TLS, and a TLS socket is
    // always replaced, by TLS or plain as m_tls says.
    if (secure == m_tls.enabled && !secure)
        return;
    // The old socket may be the sender of the signal being handled.
    m_socket->disconnect(this);
    m_socket->abort();
    // deleteLater rather than delete, as the old socket may still be on the stack emitting the
    // signal being handled.
    m_socket->deleteLater();
    m_socket = createSocket(this, m_tls.enabled);
    wireSocket();
}

void FlapConnection::wireSocket()
{
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    if (ssl) {
        // Frames start once the handshake is done, not at the TCP connect.
        connect(ssl, &QSslSocket::encrypted, this, &FlapConnection::onEncrypted);
        connect(ssl, &QSslSocket::sslErrors, this, &FlapConnection::onSslErrors);
    } else {
        connect(m_socket, &QAbstractSocket::connected, this, &FlapConnection::onConnected);
    }
    connect(m_socket, &QAbstractSocket::readyRead, this, &FlapConnection::onReadyRead);
    // Once failTls has run, the errors its own abort raises are swallowed so the owner sees one
    // tlsFailed and no socketError.
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this, ssl](QAbstractSocket::SocketError error) {
        if (m_tlsFailing)
            return;
        // Before the handshake is done, a failure after the TCP connect is
        // the handshake's: what the certificate check found, or the
        // handshake itself (a plain server answers with bytes TLS cannot read).
        if (ssl && !m_tlsHandshakeDone && m_connectTimer.isActive()) {
            // RemoteHostClosedError counts as the TCP link having been up, since by then the
            // socket may already read as unconnected.
            const bool tcpUp = ssl->state() == QAbstractSocket::ConnectedState
                || error == QAbstractSocket::RemoteHostClosedError;
            const bool tlsError = error == QAbstractSocket::SslHandshakeFailedError
                || error == QAbstractSocket::SslInternalError || error == QAbstractSocket::SslInvalidUserDataError;
            // A verdict from onSslErrors wins; without one the failure is reported as a plain
            // handshake failure.
            if (m_tlsVerdict || tlsError || tcpUp) {
                const QString detail = m_tlsDetail.isEmpty() ? ssl->errorString() : m_tlsDetail;
                failTls(m_tlsVerdict.value_or(TlsFailure::Handshake), m_tlsCertificate, detail);
                return;
            }
        }
        // Stopping the connect timer keeps connectTimedOut from following this error.
        m_connectTimer.stop();
        emit socketError(error);
    });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
        if (m_tlsFailing)
            return;
        if (auto* secure = qobject_cast<QSslSocket*>(m_socket); secure && !m_tlsHandshakeDone && m_connectTimer.isActive()) {
            // Closed during the handshake, with no error reported first.
            failTls(m_tlsVerdict.value_or(TlsFailure::Handshake), m_tlsCertificate,
                    m_tlsDetail.isEmpty() ? secure->errorString() : m_tlsDetail);
            return;
        }
        // Bytes that came with the close are the owner's to take (a sign-off before it).
        if (m_socket->bytesAvailable() > 0)
            m_buffer.append(m_socket->readAll());
        m_keepAliveTimer.stop();
        m_drainTimer.stop();
        emit disconnected();
    });
}

// Stops every timer and drops queued SNACs unsent, but leaves the socket, received bytes and rate
// state as they are.
void FlapConnection::quiesce()
{
    m_connectTimer.stop();
    m_idleTimer.stop();
    m_keepAliveTimer.stop();
    m_drainTimer.stop();
    m_idleWatch = false;
    m_queue.clear();
}

// Everything tied to one connection goes back to its start: the sequence restarts so the first
// frame carries 1, and rates are unknown until the next rate reply.
void FlapConnection::reset()
{
    quiesce();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_buffer.clear();
    m_sequence = 0;
    m_rates = RateClasses{};
    m_rateRequested = false;
    m_sentSinceRequest.clear();
    m_tlsVerdict.reset();
    m_tlsCertificate = QSslCertificate();
    m_tlsDetail.clear();
    m_tlsFailing = false;
    m_tlsHandshakeDone = false;
}

void FlapConnection::connectToHost(const QHostAddress& address, quint16 port)
{
    // reset runs before prepareSocket so the old socket is aborted before it may be replaced.
    reset();
    prepareSocket();
    if (m_tls.enabled)
        startTls(address.toString(), port);
    else
        m_socket->connectToHost(address, port, QIODevice::ReadWrite);
    m_connectTimer.start();
}

void FlapConnection::connectToHost(const QString& host, quint16 port)
{
    reset();
    prepareSocket();
    if (m_tls.enabled)
        startTls(host, port);
    else
        m_socket->connectToHost(host, port, QIODevice::ReadWrite);
    m_connectTimer.start();
}

// An empty pin host is filled from the connect host by startTls, and an empty verify name falls
// back to the pin host.
void FlapConnection::setTlsPeer(const QString& verifyName, const QString& pinHost)
{
    m_tlsVerifyName = verifyName.trimmed();
    m_tlsPinHost = pinHost.trimmed();
}

void FlapConnection::startTls(const QString& host, quint16 port)
{
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    // The pin host, once set, stays across reset, so later connects check pins against the same
    // endpoint name.
    if (m_tlsPinHost.isEmpty())
        m_tlsPinHost = host;
    const QString verifyName = m_tlsVerifyName.isEmpty() ? m_tlsPinHost : m_tlsVerifyName;
    m_tlsPort = port;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_tls.extraAuthorities.isEmpty())
        configuration.addCaCertificates(m_tls.extraAuthorities);
    ssl->setSslConfiguration(configuration);
    // TCP goes to `host`, while the certificate is checked against `verifyName`.
    ssl->connectToHostEncrypted(host, port, verifyName, QIODevice::ReadWrite);
}

// For TLS, a TCP connection without a finished handshake does not count as connected.
bool FlapConnection::isConnected() const
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const auto* ssl = qobject_cast<const QSslSocket*>(m_socket);
    return !ssl || ssl->isEncrypted();
}

bool FlapConnection::isEncrypted() const
{
    const auto* ssl = qobject_cast<const QSslSocket*>(m_socket);
    return ssl && ssl->isEncrypted() && ssl->state() == QAbstractSocket::ConnectedState;
}

// Only the certificate pinned for this endpoint is let through despite its
// errors; everything else is sorted by what the user can do about it.
void FlapConnection::onSslErrors(const QList<QSslError>& errors)
{
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    const QSslCertificate shown = ssl->peerCertificate();
    m_tlsCertificate = shown;
    QStringList texts;
    bool expired = false;
    bool wrongHost = false;
    bool untrusted = false;
    for (const QSslError& error : errors) {
        texts.append(error.errorString());
        switch (error.error()) {
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            expired = true;
            break;
        case QSslError::HostNameMismatch:
            wrongHost = true;
            break;
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::CertificateUntrusted:
            untrusted = true;
            break;
        default:
            break;
        }
    }
    // Kept as the failure detail unless the errors end up ignored.
    m_tlsDetail = texts.join(QStringLiteral("; "));
    switch (m_tls.pins.check(m_tlsPinHost, m_tlsPort, shown)) {
    // A match is honoured only if every error is about the shown certificate or names none; an
    // error about another chain certificate is left standing and the handshake fails as Handshake.
    case CertificatePins::Verdict::Matches: {
        // The user accepted exactly this certificate for this endpoint.
        QList<QSslError> own;
        for (const QSslError& error : errors) {
            if (error.certificate().isNull() || error.certificate() == shown)
                own.append(error);
        }
        if (own.size() == errors.size()) {
            ssl->ignoreSslErrors(errors);
            m_tlsDetail.clear();
            return;
        }
        m_tlsVerdict = TlsFailure::Handshake;
        return;
    }
    case CertificatePins::Verdict::Changed:
        m_tlsVerdict = TlsFailure::PinChanged;
        return;
    case CertificatePins::Verdict::Unknown:
        break;
    }
    if (expired)
        m_tlsVerdict = TlsFailure::Expired;
    else if (wrongHost)
        m_tlsVerdict = TlsFailure::WrongHost;
    else if (untrusted)
        m_tlsVerdict = TlsFailure::Untrusted;
    else
        m_tlsVerdict = TlsFailure::Handshake;
}

void FlapConnection::onEncrypted()
{
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    // A pin stands even against a certificate an authority vouches for: the
    // user asked to be told of any change at this endpoint.
    const QSslCertificate shown = ssl->peerCertificate();
    // Checked again here because a certificate with no errors never reaches onSslErrors.
    if (m_tls.pins.check(m_tlsPinHost, m_tlsPort, shown) == CertificatePins::Verdict::Changed) {
        failTls(TlsFailure::PinChanged, shown, QString());
        return;
    }
    // Set before onConnected so later socket errors are no longer taken for handshake failures.
    m_tlsHandshakeDone = true;
    onConnected();
}

void FlapConnection::failTls(TlsFailure failure, const QSslCertificate& certificate, const QString& detail)
{
    // Set first so the error and disconnect signals of the abort below return early; only reset
    // clears it.
    m_tlsFailing = true;
    quiesce();
    m_socket->abort();
    emit tlsFailed(failure, certificate, detail);
}

// Unread received bytes are dropped here, unlike abort, which keeps them.
void FlapConnection::disconnectFromHost()
{
    quiesce();
    m_buffer.clear();
    m_socket->disconnectFromHost();
}

void FlapConnection::abort()
{
    quiesce();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

void FlapConnection::flush()
{
    if (isConnected())
        m_socket->flush();
}

QAbstractSocket::SocketState FlapConnection::state() const
{
    return m_socket->state();
}

QString FlapConnection::errorString() const
{
    return m_socket->errorString();
}

QHostAddress FlapConnection::peerAddress() const
{
    return m_socket->peerAddress();
}

quint16 FlapConnection::peerPort() const
{
    return m_socket->peerPort();
}

void FlapConnection::setIdleWatch(bool watching)
{
    m_idleWatch = watching;
    // Starting the timer here, and again on each arrival in feed, makes idleTimedOut mean no bytes
    // for one whole interval.
    if (watching)
        m_idleTimer.start();
    else
        m_idleTimer.stop();
}

void FlapConnection::onConnected()
{
    m_connectTimer.stop();
    // LowDelay turns off batching of small writes so short frames go out at once.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    emit connected();
}

void FlapConnection::onReadyRead()
{
    // The owner, told by bytesArrived, pulls frames one at a time through takeFrame.
    feed(m_socket->readAll());
    emit bytesArrived();
}

void FlapConnection::feed(const QByteArray& bytes)
{
    m_buffer.append(bytes);
    if (m_idleWatch)
        m_idleTimer.start();
}

bool FlapConnection::takeFrame(OscarFlap& frame)
{
    // Frames are inspected for rate SNACs on the way to the owner, so rate state follows the order
    // the owner reads them.
    switch (m_buffer.take(frame)) {
    case FlapBuffer::Result::Frame:
        observeIncoming(frame);
        return true;
    case FlapBuffer::Result::NeedMore:
        return false;
    case FlapBuffer::Result::BadMarker:
        break;
    }
    // A bad frame marker means the stream cannot be resynchronised: the buffer is dropped, and
    // abort runs only if the streamBroken handlers did not destroy this object.
    m_buffer.clear();
    QPointer<FlapConnection> alive(this);
    emit streamBroken();
    if (alive)
        abort();
    return false;
}

void FlapConnection::observeIncoming(const OscarFlap& frame)
{
    if (frame.channel != SnacChannel || frame.payload.size() < OscarWire::SnacHeaderSize)
        return;
    const OscarSnac snac = OscarWire::parseSnac(frame.payload);
    const SnacId id{snac.family, snac.subtype};
    if (id == Snacs::ServiceRateReply) {
        // If the reply does not load, the request stays open and the remembered sends are kept for
        // a later reply.
        if (!m_rates.load(snac.data, nowMs()))
            return;
        // The server's levels stop at its answer to the request; what went
        // out after the request counts against them too.
        for (const RateClasses::Send& sent : std::as_const(m_sentSinceRequest))
            m_rates.recordSend(sent.family, sent.subtype, sent.atMs);
        m_sentSinceRequest.clear();
        m_rateRequested = false;
        // The acknowledgement goes through sendSnac, so it is itself paced and queued behind
        // anything waiting.
        sendSnac(Snacs::ServiceRateAck.family, Snacs::ServiceRateAck.subtype, m_rates.acknowledgement());
    } else if (id == Snacs::ServiceRateChange) {
        // A changed rate may free the head of the queue, so the drain is rechecked at once.
        if (m_rates.applyChange(snac.data, nowMs()))
            scheduleDrain(0);
    }
}

void FlapConnection::sendKeepAlive()
{
    if (writeFrame(KeepAliveChannel, {}) == SendOutcome::Written)
        emit keepAliveSent();
}

FlapConnection::SendOutcome FlapConnection::sendFlap(quint8 channel, const QByteArray& payload)
{
    return writeFrame(channel, payload);
}

FlapConnection::SendOutcome FlapConnection::writeFrame(quint8 channel, const QByteArray& payload)
{
    if (!isConnected())
        return SendOutcome::Dropped;
    // An oversized payload is refused without using a sequence number.
    if (payload.size() > OscarWire::MaxFieldLength) {
        emit frameRefused(channel, payload.size());
        return SendOutcome::Refused;
    }
    ++m_sequence;
    m_socket->write(OscarWire::frame(channel, m_sequence, payload));
    m_socket->flush();
    return SendOutcome::Written;
}

// A request id is used up even for a dropped or refused SNAC, and is returned in every case so
// callers can match isQueued or queuedSnacSent.
quint32 FlapConnection::sendSnac(quint16 family, quint16 subtype, const QByteArray& data, SendOutcome* outcome)
{
    if (m_snacObserver)
        m_snacObserver(family, subtype, data.size());
    const quint32 requestId = m_nextRequestId++;
    QueuedSnac snac{family, subtype, requestId, OscarWire::snac(family, subtype, requestId, data), nowMs()};
    SendOutcome result = SendOutcome::Written;
    if (!isConnected()) {
        result = SendOutcome::Dropped;
    } else if (snac.payload.size() > OscarWire::MaxFieldLength) {
        emit frameRefused(SnacChannel, snac.payload.size());
        result = SendOutcome::Refused;
    } else if (!m_queue.isEmpty() || m_rates.delayFor(family, subtype, snac.queuedAtMs) > 0) {
        m_queue.append(snac);
        // Only the first queued SNAC arms the timer; -1 leaves the pending drain of the head as it
        // is.
        scheduleDrain(m_queue.size() == 1 ? m_rates.delayFor(family, subtype, snac.queuedAtMs) : -1);
        result = SendOutcome::Queued;
    } else {
        writeSnac(snac);
    }
    if (outcome)
        *outcome = result;
    return requestId;
}

bool FlapConnection::isQueued(quint32 requestId) const
{
    for (const QueuedSnac& snac : m_queue) {
        if (snac.requestId == requestId)
            return true;
    }
    return false;
}

void FlapConnection::writeSnac(const QueuedSnac& snac)
{
    // The time is taken before the write, and only a written SNAC counts against its rate class.
    const qint64 at = nowMs();
    if (writeFrame(SnacChannel, snac.payload) != SendOutcome::Written)
        return;
    m_rates.recordSend(snac.family, snac.subtype, at);
    // A rate request starts a fresh list of sends to replay once the reply arrives; past 256
    // entries later sends go unremembered.
    if (SnacId{snac.family, snac.subtype} == Snacs::ServiceRateRequest) {
        m_rateRequested = true;
        m_sentSinceRequest.clear();
    } else if (m_rateRequested && m_sentSinceRequest.size() < SentSinceRequestLimit) {
        m_sentSinceRequest.append({snac.family, snac.subtype, at});
    }
}

void FlapConnection::scheduleDrain(qint64 delayMs)
{
    if (delayMs < 0 || m_queue.isEmpty())
        return;
    // Waits are capped at one minute: a 90000 ms delay arms 60000 ms, and drainQueue then finds
    // 30000 ms left and re-arms.
    m_drainTimer.start(int(qMin<qint64>(delayMs, 60000)));
}

void FlapConnection::drainQueue()
{
    QPointer<FlapConnection> alive(this);
    // Stops when the queue empties, the connection drops, or the head's class must wait, in which
    // case the timer is re-armed for it.
    while (alive && !m_queue.isEmpty() && isConnected()) {
        const QueuedSnac& head = m_queue.constFirst();
        const qint64 wait = m_rates.delayFor(head.family, head.subtype, nowMs());
        if (wait > 0) {
            scheduleDrain(wait);
            return;
        }
        // Taken as a copy before writing, as the write's handlers may clear the queue or end this
        // object.
        const QueuedSnac snac = m_queue.takeFirst();
        writeSnac(snac);
        // A write can find the connection gone; its handlers may end this object.
        if (alive)
            emit queuedSnacSent(snac.requestId, nowMs() - snac.queuedAtMs);
    }
}
