#include "oscar/flapconnection.h"

#include <QPointer>
#include <QTcpSocket>

namespace {
constexpr quint8 SignOnChannel = 1;
constexpr quint8 SnacChannel = 2;
constexpr quint8 KeepAliveChannel = 5;
constexpr quint16 GenericServiceFamily = 0x0001;
constexpr quint16 RateRequest = 0x0006;
constexpr quint16 RateInfo = 0x0007;
constexpr quint16 RateAcknowledge = 0x0008;
constexpr quint16 RateChange = 0x000A;
// Bound on the SNACs remembered between the rate request and its answer.
constexpr qsizetype SentSinceRequestLimit = 256;
}

FlapConnection::FlapConnection(QObject* parent)
    : QObject(parent)
    , m_socket(createSocket(this))
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(DefaultConnectTimeoutMs);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(DefaultConnectTimeoutMs);
    m_keepAliveTimer.setInterval(DefaultKeepAliveIntervalMs);
    m_drainTimer.setSingleShot(true);
    m_clock.start();
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (state() != QAbstractSocket::ConnectedState)
            emit connectTimedOut();
    });
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        if (!m_idleWatch)
            return;
        m_idleWatch = false;
        emit idleTimedOut();
    });
    connect(&m_keepAliveTimer, &QTimer::timeout, this, [this] {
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

QAbstractSocket* FlapConnection::createSocket(QObject* parent)
{
    return new QTcpSocket(parent);
}

void FlapConnection::wireSocket()
{
    connect(m_socket, &QAbstractSocket::connected, this, &FlapConnection::onConnected);
    connect(m_socket, &QAbstractSocket::readyRead, this, &FlapConnection::onReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        m_connectTimer.stop();
        emit socketError(error);
    });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
        // Bytes that came with the close are the owner's to take (a sign-off before it).
        if (m_socket->bytesAvailable() > 0)
            m_buffer.append(m_socket->readAll());
        m_keepAliveTimer.stop();
        m_drainTimer.stop();
        emit disconnected();
    });
}

void FlapConnection::reset()
{
    m_connectTimer.stop();
    m_idleTimer.stop();
    m_keepAliveTimer.stop();
    m_drainTimer.stop();
    m_idleWatch = false;
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    m_buffer.clear();
    m_sequence = 0;
    m_queue.clear();
    m_rates = RateClasses{};
    m_rateRequested = false;
    m_sentSinceRequest.clear();
}

void FlapConnection::connectToHost(const QHostAddress& address, quint16 port)
{
    reset();
    m_socket->connectToHost(address, port, QIODevice::ReadWrite);
    m_connectTimer.start();
}

void FlapConnection::connectToHost(const QString& host, quint16 port)
{
    reset();
    m_socket->connectToHost(host, port, QIODevice::ReadWrite);
    m_connectTimer.start();
}

void FlapConnection::disconnectFromHost()
{
    m_connectTimer.stop();
    m_idleTimer.stop();
    m_keepAliveTimer.stop();
    m_drainTimer.stop();
    m_idleWatch = false;
    m_queue.clear();
    m_buffer.clear();
    m_socket->disconnectFromHost();
}

void FlapConnection::abort()
{
    m_connectTimer.stop();
    m_idleTimer.stop();
    m_keepAliveTimer.stop();
    m_drainTimer.stop();
    m_idleWatch = false;
    m_queue.clear();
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
    if (watching)
        m_idleTimer.start();
    else
        m_idleTimer.stop();
}

void FlapConnection::onConnected()
{
    m_connectTimer.stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    emit connected();
}

void FlapConnection::onReadyRead()
{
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
    switch (m_buffer.take(frame)) {
    case FlapBuffer::Result::Frame:
        observeIncoming(frame);
        return true;
    case FlapBuffer::Result::NeedMore:
        return false;
    case FlapBuffer::Result::BadMarker:
        break;
    }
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
    if (snac.family != GenericServiceFamily)
        return;
    if (snac.subtype == RateInfo) {
        if (!m_rates.load(snac.data, nowMs()))
            return;
        // The server's levels stop at its answer to the request; what went
        // out after the request counts against them too.
        for (const RateClasses::Send& sent : std::as_const(m_sentSinceRequest))
            m_rates.recordSend(sent.family, sent.subtype, sent.atMs);
        m_sentSinceRequest.clear();
        m_rateRequested = false;
        sendSnac(GenericServiceFamily, RateAcknowledge, m_rates.acknowledgement());
    } else if (snac.subtype == RateChange) {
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
    if (payload.size() > OscarWire::MaxFieldLength) {
        emit frameRefused(channel, payload.size());
        return SendOutcome::Refused;
    }
    ++m_sequence;
    m_socket->write(OscarWire::frame(channel, m_sequence, payload));
    m_socket->flush();
    return SendOutcome::Written;
}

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
    const qint64 at = nowMs();
    if (writeFrame(SnacChannel, snac.payload) != SendOutcome::Written)
        return;
    m_rates.recordSend(snac.family, snac.subtype, at);
    if (snac.family == GenericServiceFamily && snac.subtype == RateRequest) {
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
    m_drainTimer.start(int(qMin<qint64>(delayMs, 60000)));
}

void FlapConnection::drainQueue()
{
    QPointer<FlapConnection> alive(this);
    while (alive && !m_queue.isEmpty() && isConnected()) {
        const QueuedSnac& head = m_queue.constFirst();
        const qint64 wait = m_rates.delayFor(head.family, head.subtype, nowMs());
        if (wait > 0) {
            scheduleDrain(wait);
            return;
        }
        const QueuedSnac snac = m_queue.takeFirst();
        writeSnac(snac);
        // A write can find the connection gone; its handlers may end this object.
        if (alive)
            emit queuedSnacSent(snac.requestId, nowMs() - snac.queuedAtMs);
    }
}
