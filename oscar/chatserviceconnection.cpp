#include "oscar/chatserviceconnection.h"

#include <QTcpSocket>

namespace {
constexpr quint16 GenericServiceFamily = 0x0001;
constexpr quint16 ChatNavigationFamily = 0x000D;
constexpr quint16 ChatFamily = 0x000E;
constexpr quint16 ClientReadyToolId = 0x0110;
constexpr quint16 ClientReadyToolVersion = 0x0629;

// What a blocking connect would have reported after its time-out.
QString connectTimeoutText()
{
    return ChatServiceConnection::tr("Socket operation timed out");
}
}

ChatServiceConnection::ChatServiceConnection(quint16 serviceFamily, int waitTimeoutMs, QObject* parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
    , m_serviceFamily(serviceFamily)
{
    m_waitTimer.setSingleShot(true);
    m_waitTimer.setInterval(waitTimeoutMs);
    connect(&m_waitTimer, &QTimer::timeout, this, &ChatServiceConnection::onWaitTimeout);
    connect(m_socket, &QTcpSocket::connected, this, &ChatServiceConnection::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &ChatServiceConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ChatServiceConnection::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &ChatServiceConnection::onDisconnected);
}

ChatServiceConnection::~ChatServiceConnection()
{
    m_socket->disconnect(this);
}

QByteArray ChatServiceConnection::buildClientVersions(const QList<quint16>& families)
{
    OscarWriter writer;
    for (quint16 family : families) {
        if (family == GenericServiceFamily)
            writer.u16(family).u16(4);
        else if (family == ChatNavigationFamily || family == ChatFamily)
            writer.u16(family).u16(1);
    }
    return writer.data();
}

QByteArray ChatServiceConnection::buildClientReady(quint16 serviceFamily)
{
    OscarWriter writer;
    writer.u16(GenericServiceFamily).u16(4).u16(ClientReadyToolId).u16(ClientReadyToolVersion);
    writer.u16(serviceFamily).u16(1).u16(ClientReadyToolId).u16(ClientReadyToolVersion);
    return writer.data();
}

void ChatServiceConnection::open(const OscarServiceEndpoint& endpoint)
{
    if (m_state != State::Idle)
        return;
    m_endpoint = endpoint;
    m_state = State::Connecting;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_waitTimer.start();
    m_socket->connectToHost(endpoint.host, endpoint.port);
}

void ChatServiceConnection::sendFlap(quint8 channel, const QByteArray& payload)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray frame = OscarWire::frame(channel, quint16(m_flapSequence + 1), payload);
    if (frame.isEmpty())
        return;
    ++m_flapSequence;
    m_socket->write(frame);
    m_socket->flush();
}

quint32 ChatServiceConnection::sendSnac(quint16 family, quint16 subtype, const QByteArray& data)
{
    const quint32 requestId = m_nextRequestId++;
    sendFlap(2, OscarWire::snac(family, subtype, requestId, data));
    return requestId;
}

void ChatServiceConnection::setWaiting(bool waiting)
{
    m_waiting = waiting;
    if (waiting && m_state == State::Ready)
        m_waitTimer.start();
    else if (!waiting && m_state == State::Ready)
        m_waitTimer.stop();
}

void ChatServiceConnection::close()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_waitTimer.stop();
    m_socket->disconnect(this);
    m_socket->disconnectFromHost();
}

void ChatServiceConnection::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_state = State::AwaitingSignon;
    m_waitTimer.start();
}

void ChatServiceConnection::onReadyRead()
{
    if (m_state == State::Closed)
        return;
    m_buffer.append(m_socket->readAll());
    if (m_state != State::Ready || m_waiting)
        m_waitTimer.start();
    takeFrames();
}

void ChatServiceConnection::takeFrames()
{
    OscarFlap frame;
    while (m_state == State::AwaitingSignon || m_state == State::AwaitingHostOnline || m_state == State::Ready) {
        const FlapBuffer::Result result = m_buffer.take(frame);
        if (result == FlapBuffer::Result::NeedMore)
            return;
        if (result == FlapBuffer::Result::BadMarker) {
            // The stream cannot be re-synchronised.
            if (m_state == State::Ready) {
                m_socket->abort();
                finishClosed();
            } else {
                failPendingRead();
            }
            return;
        }
        if (m_state == State::Ready)
            emit frameReceived(frame); // a receiver may close the connection
        else
            handleSignOnFrame(frame);
    }
}

void ChatServiceConnection::handleSignOnFrame(const OscarFlap& frame)
{
    if (m_state == State::AwaitingSignon) {
        if (frame.channel != 1) {
            fail(tr("Expected service FLAP signon"));
            return;
        }
        OscarWriter cookie;
        cookie.u32(0x00000001).tlv(0x0006, m_endpoint.cookie);
        sendFlap(1, cookie.data());
        m_state = State::AwaitingHostOnline;
        m_signOnFrames = 0;
        m_waitTimer.start();
        return;
    }

    ++m_signOnFrames;
    if (frame.channel == 2 && frame.payload.size() >= OscarWire::SnacHeaderSize) {
        const OscarSnac snac = OscarWire::parseSnac(frame.payload);
        if (snac.family == GenericServiceFamily && snac.subtype == 0x0003) {
            handleHostOnline(snac.data);
            return;
        }
    }
    if (frame.channel == 4)
        fail(tr("Service signed off"));
    else if (m_signOnFrames >= SignOnFrameLimit)
        fail(tr("Service host-online not received"));
}

void ChatServiceConnection::handleHostOnline(const QByteArray& data)
{
    QList<quint16> families;
    OscarReader reader(data);
    while (reader.remaining() >= 2)
        families.append(reader.u16());
    sendSnac(GenericServiceFamily, 0x0017, buildClientVersions(families));
    sendSnac(GenericServiceFamily, 0x0006, {});
    sendSnac(GenericServiceFamily, 0x0002, buildClientReady(m_serviceFamily));
    m_state = State::Ready;
    m_waitTimer.stop();
    m_waiting = false;
    emit signedOn();
}

void ChatServiceConnection::onSocketError(QAbstractSocket::SocketError)
{
    switch (m_state) {
    case State::Connecting:
        fail(m_socket->errorString());
        return;
    case State::AwaitingSignon:
    case State::AwaitingHostOnline:
        failPendingRead();
        return;
    case State::Ready:
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            finishClosed();
        return;
    case State::Idle:
    case State::Closed:
        return;
    }
}

void ChatServiceConnection::onDisconnected()
{
    // Frames that came with the close still count (a sign-off before it).
    if (m_socket->bytesAvailable() > 0) {
        m_buffer.append(m_socket->readAll());
        takeFrames();
    }
    if (m_state == State::Ready)
        finishClosed();
    else
        failPendingRead();
}

void ChatServiceConnection::onWaitTimeout()
{
    if (m_state == State::Ready) {
        if (m_waiting) {
            m_waiting = false;
            emit waitTimedOut();
        }
        return;
    }
    failPendingRead();
}

void ChatServiceConnection::failPendingRead()
{
    switch (m_state) {
    case State::Connecting:
        fail(connectTimeoutText());
        return;
    case State::AwaitingSignon:
        fail(tr("Expected service FLAP signon"));
        return;
    case State::AwaitingHostOnline:
        fail(tr("Timed out waiting for service host online"));
        return;
    case State::Idle:
    case State::Ready:
    case State::Closed:
        return;
    }
}

void ChatServiceConnection::fail(const QString& error)
{
    m_state = State::Closed;
    m_waitTimer.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    emit signOnFailed(error);
}

void ChatServiceConnection::finishClosed()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_waitTimer.stop();
    m_socket->disconnect(this);
    emit closed();
}
