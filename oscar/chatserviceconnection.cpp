/*
 * Signs on to a redirected service over a FlapConnection as a chain of event handlers. open()
 * connects, the first channel 1 frame is answered with the endpoint cookie, and a host-online SNAC
 * is answered with client versions, a rate request and client ready before signedOn is emitted.
 * m_state gates every handler, so socket events that arrive after a failure or close do nothing.
 * Before Ready, failures end in fail(), which aborts and emits signOnFailed. After Ready, a lost
 * connection goes through finishClosed() and emits closed, and the idle watch serves only
 * setWaiting.
 */
#include "oscar/chatserviceconnection.h"

#include "oscar/snacs.h"

namespace {
constexpr quint16 GenericServiceFamily = SnacFamily::Service;
constexpr quint16 ChatNavigationFamily = SnacFamily::Navigation;
constexpr quint16 ChatFamily = SnacFamily::Chat;
// Sent with both families in every client-ready SNAC built here.
constexpr quint16 ClientReadyToolId = 0x0110;
constexpr quint16 ClientReadyToolVersion = 0x0629;

// What a blocking connect would have reported after its time-out.
QString connectTimeoutText()
{
    return ChatServiceConnection::tr("Socket operation timed out");
}
}

// One timeout serves both the connect and idle waits. Both timers lead to onWaitTimeout, which
// decides by state whether to fail the sign-on or report waitTimedOut. The TLS lambda drops the
// certificate and passes on only the failure kind and detail.
ChatServiceConnection::ChatServiceConnection(quint16 serviceFamily, int waitTimeoutMs, QObject* parent)
    : QObject(parent)
    , m_link(new FlapConnection(this))
    , m_serviceFamily(serviceFamily)
{
    m_link->setConnectTimeout(waitTimeoutMs);
    m_link->setIdleTimeout(waitTimeoutMs);
    connect(m_link, &FlapConnection::connectTimedOut, this, &ChatServiceConnection::onWaitTimeout);
    connect(m_link, &FlapConnection::idleTimedOut, this, &ChatServiceConnection::onWaitTimeout);
    connect(m_link, &FlapConnection::connected, this, &ChatServiceConnection::onConnected);
    connect(m_link, &FlapConnection::bytesArrived, this, &ChatServiceConnection::takeFrames);
    connect(m_link, &FlapConnection::socketError, this, &ChatServiceConnection::onSocketError);
    connect(m_link, &FlapConnection::disconnected, this, &ChatServiceConnection::onDisconnected);
    connect(m_link, &FlapConnection::streamBroken, this, &ChatServiceConnection::onStreamBroken);
    connect(m_link, &FlapConnection::tlsFailed, this,
            [this](TlsFailure failure, const QSslCertificate&, const QString& detail) { onTlsFailed(failure, detail); });
}

// The link's signals are cut here, so anything the child emits while it is torn down reaches no
// handler of this object.
ChatServiceConnection::~ChatServiceConnection()
{
    m_link->disconnect(this);
}

// The output is pairs of 16-bit family and version, in the order the host-online list gave them.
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

// Each entry is four words: family, version, tool id and tool version. The service family is
// always paired with version 1.
QByteArray ChatServiceConnection::buildClientReady(quint16 serviceFamily)
{
    OscarWriter writer;
    writer.u16(GenericServiceFamily).u16(4).u16(ClientReadyToolId).u16(ClientReadyToolVersion);
    writer.u16(serviceFamily).u16(1).u16(ClientReadyToolId).u16(ClientReadyToolVersion);
    return writer.data();
}

// Only an Idle connection opens, so a second call, even after a failure, does nothing. A plain
// endpoint under TLS is refused through a queued call, so signOnFailed comes from the event loop
// after open() returns. The state stays Connecting so that onTlsFailed accepts the failure.
void ChatServiceConnection::open(const OscarServiceEndpoint& endpoint)
{
    if (m_state != State::Idle)
        return;
    m_endpoint = endpoint;
    m_state = State::Connecting;
    if (m_link->tls().enabled) {
        if (!endpoint.tls) {
            // A room in clear would undo the session's TLS.
            QMetaObject::invokeMethod(this, [this] { onTlsFailed(TlsFailure::Downgrade, QString()); },
                                      Qt::QueuedConnection);
            return;
        }
        m_link->setTlsPeer(endpoint.tlsName, endpoint.host);
    }
    m_link->connectToHost(endpoint.host, endpoint.port);
}

// This is ignored outside Connecting, so a late TLS report after the sign-on or after a failure
// changes nothing. Each kind ends in fail() with a message naming host:port.
void ChatServiceConnection::onTlsFailed(TlsFailure failure, const QString& detail)
{
    if (m_state != State::Connecting)
        return;
    const QString endpoint = QStringLiteral("%1:%2").arg(m_endpoint.host).arg(m_endpoint.port);
    switch (failure) {
    case TlsFailure::Untrusted:
        fail(tr("The certificate of %1 is not signed by an authority this computer trusts").arg(endpoint));
        return;
    case TlsFailure::PinChanged:
        fail(tr("The certificate of %1 is not the one you accepted before").arg(endpoint));
        return;
    case TlsFailure::WrongHost:
        fail(tr("The certificate of %1 was issued for another server name").arg(endpoint));
        return;
    case TlsFailure::Expired:
        fail(tr("The certificate of %1 has expired or is not valid yet").arg(endpoint));
        return;
    case TlsFailure::Handshake:
        fail(detail.isEmpty() ? tr("The TLS handshake with %1 failed").arg(endpoint)
                              : tr("The TLS handshake with %1 failed (%2)").arg(endpoint, detail));
        return;
    case TlsFailure::Downgrade:
        fail(tr("The server sent the room on to an unencrypted connection (%1) although the session uses TLS")
                 .arg(endpoint));
        return;
    }
}

void ChatServiceConnection::sendFlap(quint8 channel, const QByteArray& payload)
{
    m_link->sendFlap(channel, payload);
}

quint32 ChatServiceConnection::sendSnac(quint16 family, quint16 subtype, const QByteArray& data)
{
    return m_link->sendSnac(family, subtype, data);
}

// The flag is stored in any state, but the idle watch follows it only when Ready. Before that the
// sign-on steps own the watch, and handleHostOnline clears the flag.
void ChatServiceConnection::setWaiting(bool waiting)
{
    m_waiting = waiting;
    if (m_state == State::Ready)
        m_link->setIdleWatch(waiting);
}

// Signals are cut before the disconnect, so neither closed nor signOnFailed follows, and a second
// call returns at once.
void ChatServiceConnection::close()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_link->setIdleWatch(false);
    m_link->disconnect(this);
    m_link->disconnectFromHost();
}

void ChatServiceConnection::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_state = State::AwaitingSignon;
    // Arming the watch here makes a silent server before the sign-on frame end in failPendingRead.
    m_link->setIdleWatch(true);
}

void ChatServiceConnection::takeFrames()
{
    OscarFlap frame;
    // The state is checked again before each frame, because emitting frameReceived or failing the
    // sign-on may close the connection partway through a batch. Frames left over then stay unread.
    while (m_state == State::AwaitingSignon || m_state == State::AwaitingHostOnline || m_state == State::Ready) {
        if (!m_link->takeFrame(frame))
            return;
        if (m_state == State::Ready)
            emit frameReceived(frame); // a receiver may close the connection
        else
            handleSignOnFrame(frame);
    }
}

// The stream cannot be re-synchronised; the connection aborts it.
void ChatServiceConnection::onStreamBroken()
{
    if (m_state == State::Ready)
        finishClosed();
    else
        failPendingRead();
}

// In AwaitingSignon the first frame must be on channel 1, and the reply is the 32-bit value 1
// followed by TLV 0x0006 holding the redirect cookie. After that, every frame counts toward
// SignOnFrameLimit. With the limit at 12, the twelfth frame that is not host online fails the
// sign-on, and a channel 4 frame fails it at once.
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
        // Re-arming the watch starts a fresh wait for host online.
        m_link->setIdleWatch(true);
        return;
    }

    ++m_signOnFrames;
    if (frame.channel == 2 && frame.payload.size() >= OscarWire::SnacHeaderSize) {
        const OscarSnac snac = OscarWire::parseSnac(frame.payload);
        if (SnacId{snac.family, snac.subtype} == Snacs::ServiceHostOnline) {
            handleHostOnline(snac.data);
            return;
        }
    }
    if (frame.channel == 4)
        fail(tr("Service signed off"));
    else if (m_signOnFrames >= SignOnFrameLimit)
        fail(tr("Service host-online not received"));
}

// The data is read as a list of 16-bit families, and a trailing odd byte is ignored. The three
// SNACs go out before Ready is set. The watch and the flag are cleared so that waitTimedOut can
// follow only a later setWaiting(true).
void ChatServiceConnection::handleHostOnline(const QByteArray& data)
{
    QList<quint16> families;
    OscarReader reader(data);
    while (reader.remaining() >= 2)
        families.append(reader.u16());
    sendSnac(Snacs::ServiceClientVersions.family, Snacs::ServiceClientVersions.subtype, buildClientVersions(families));
    sendSnac(Snacs::ServiceRateRequest.family, Snacs::ServiceRateRequest.subtype, {});
    sendSnac(Snacs::ServiceClientReady.family, Snacs::ServiceClientReady.subtype, buildClientReady(m_serviceFamily));
    m_state = State::Ready;
    m_link->setIdleWatch(false);
    m_waiting = false;
    emit signedOn();
}

// While connecting, the socket's own error text is reported, and during sign-on any error fails
// the pending read. Once Ready, only an error that leaves the socket unconnected ends the
// connection; other errors are ignored.
void ChatServiceConnection::onSocketError()
{
    switch (m_state) {
    case State::Connecting:
        fail(m_link->errorString());
        return;
    case State::AwaitingSignon:
    case State::AwaitingHostOnline:
        failPendingRead();
        return;
    case State::Ready:
        if (m_link->state() == QAbstractSocket::UnconnectedState)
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
    takeFrames();
    if (m_state == State::Ready)
        finishClosed();
    else
        failPendingRead();
}

// After the sign-on, a timeout is reported once per setWaiting(true), since the flag is cleared
// when it is reported. Before the sign-on, a timeout fails whichever step is pending.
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

// Connecting reuses the connect time-out text. Idle, Ready and Closed have no pending read, so
// nothing happens.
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

// Closed is set and signals are cut before the abort, so no handler of this object runs again for
// this connection. The failure then reaches the owner only through signOnFailed.
void ChatServiceConnection::fail(const QString& error)
{
    m_state = State::Closed;
    m_link->disconnect(this);
    m_link->abort();
    emit signOnFailed(error);
}

// Unlike fail(), this leaves the socket alone and emits closed. It runs at most once, since Closed
// stops any second call.
void ChatServiceConnection::finishClosed()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_link->setIdleWatch(false);
    m_link->disconnect(this);
    emit closed();
}
