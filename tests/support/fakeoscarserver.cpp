/*
 * Runs fake login and BOS servers on two local listeners. Each accepted socket becomes a
 * FakeOscarConnection whose FLAP frames are buffered, recorded and passed to handleFrame. The
 * first channel-1 frame fixes a connection's role. A login gets a reply carrying a one-use cookie.
 * A cookie sign-on on BOS becomes a session, or a service connection when the cookie is a redirect
 * grant. Channel-2 SNACs then pass rate admission and go to the registered family handlers, newest
 * first. Fault points, frame-count cuts and delayed teardown by account name let tests stage
 * server misbehaviour at each step.
 */
#include "support/fakeoscarprotocol.h"
#include "support/fakeoscarserver.h"

#include "oscar/oscarloginflow.h"
#include "oscar/peerkey.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace {
// Every byte of a login cookie is random, unlike redirect cookies.
constexpr int LoginCookieSize = 256;

QByteArray flapVersion()
{
    // Payload of the hello frame each listener sends first, on channel 1.
    return QByteArray::fromHex("00000001");
}
}

// ---- connection -------------------------------------------------------------

FakeOscarConnection::FakeOscarConnection(FakeOscarServer* server, QTcpSocket* socket, int id)
    : QObject(server)
    , m_server(server)
    , m_socket(socket)
    , m_id(id)
    , m_localPort(socket->localPort())
    // Deployed servers start their numbering anywhere; clients must not care.
    , m_sequence(quint16(QRandomGenerator::global()->bounded(0x10000)))
{
    // The connection owns its socket, so both go away together and the socket outlives the
    // listener.
    socket->setParent(this);
    // Disables TCP send delay so the small frames of each exchange leave at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &FakeOscarConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &FakeOscarConnection::onSocketDisconnected);
}

bool FakeOscarConnection::isEncrypted() const
{
    // A plain socket, or a socket already gone, reports false.
    const auto* ssl = qobject_cast<const QSslSocket*>(m_socket.data());
    return ssl && ssl->isEncrypted();
}

FakeOscarAccount* FakeOscarConnection::account() const
{
    // Looked up by key on each call; null until a cookie sign-on has set the key.
    return m_accountKey.isEmpty() ? nullptr : m_server->account(m_accountKey);
}

void FakeOscarConnection::sendFlap(quint8 channel, const QByteArray& payload)
{
    if (!isOpen())
        return;
    // The sequence advances before each frame and wraps at 16 bits.
    ++m_sequence;
    QByteArray bytes;
    if (payload.size() > OscarWire::MaxFieldLength) {
        // Deployed servers frame an oversized relay with its length wrapped to
        // 16 bits, which breaks the receiving client's stream.
        OscarWriter header;
        // For example, a 70,000-byte payload announces length 4,464 (70,000 − 65,536).
        header.u8(OscarWire::FlapMarker).u8(channel).u16(m_sequence).u16(quint16(payload.size()));
        bytes = header.data() + payload;
    } else {
        bytes = OscarWire::frame(channel, m_sequence, payload);
    }
    // A result of -1 means this frame is not the cut point: it goes out whole and the connection
    // stays open. Otherwise only the first keep bytes are written, possibly all of them, and the
    // connection is closed.
    const int keep = m_server->bytesBeforeCut(*this, int(bytes.size()));
    m_socket->write(keep < 0 ? bytes : bytes.left(keep));
    m_socket->flush();
    if (keep >= 0)
        close();
}

void FakeOscarConnection::sendSnac(quint16 family, quint16 subtype, const QByteArray& data, quint32 requestId,
                                   quint16 flags)
{
    // Every SNAC travels on channel 2.
    sendFlap(2, OscarWire::snac(family, subtype, requestId, data, flags));
}

void FakeOscarConnection::sendSnac(SnacId snac, const QByteArray& data, quint32 requestId, quint16 flags)
{
    sendSnac(snac.family, snac.subtype, data, requestId, flags);
}

// Every family's error SNAC is its subtype 0x0001.
void FakeOscarConnection::sendSnacError(quint16 family, quint16 code, quint32 requestId)
{
    OscarWriter writer;
    // The error body holds only the two-byte code.
    writer.u16(code);
    sendSnac(SnacId{family, Snacs::ServiceError.subtype}, writer.data(), requestId);
}

void FakeOscarConnection::sendSignOff()
{
    // An empty channel-4 frame is a bare sign-off.
    sendFlap(4, {});
}

void FakeOscarConnection::sendSignedOnElsewhere()
{
    // A session whose login lacked the multi-connection flag, or whose server ignores the flag,
    // gets a bare sign-off without a reason.
    if (!m_multiConnection) {
        sendSignOff();
        return;
    }
    OscarWriter reason;
    // The reason is written one or two bytes wide, as the server is set.
    if (m_server->signOffReasonWidth() == 1)
        reason.u8(quint8(OscarWire::SignOffOtherLocation));
    else
        reason.u16(OscarWire::SignOffOtherLocation);
    sendFlap(4, OscarWriter().tlv(OscarWire::SignOffReasonTlv, reason.data()).data());
}

void FakeOscarConnection::sendRaw(const QByteArray& bytes)
{
    // Bypasses framing, sequence numbering and cut counting.
    if (!isOpen())
        return;
    m_socket->write(bytes);
    m_socket->flush();
}

void FakeOscarConnection::sendBadMarker()
{
    // Uses up a sequence number, then overwrites the marker byte. Because it goes out raw, it is
    // never counted for cuts.
    QByteArray frame = OscarWire::frame(2, ++m_sequence, QByteArray(10, '\0'));
    frame[0] = '#';
    sendRaw(frame);
}

void FakeOscarConnection::close()
{
    // Graceful close; the socket's disconnected signal later reports it through
    // onSocketDisconnected.
    if (m_socket)
        m_socket->disconnectFromHost();
}

void FakeOscarConnection::abort()
{
    if (m_socket)
        m_socket->abort();
    // Reported directly because the socket may be gone already; the closed-reported flag turns a
    // second report from the signal into a no-op.
    onSocketDisconnected();
}

void FakeOscarConnection::onReadyRead()
{
    if (!m_socket)
        return;
    // An incomplete frame stays in the buffer until more bytes arrive.
    m_buffer.append(m_socket->readAll());
    OscarFlap flap;
    // A handler may close the connection; stop cutting once it did.
    while (isOpen()) {
        const FlapBuffer::Result result = m_buffer.take(flap);
        if (result == FlapBuffer::Result::NeedMore)
            return;
        if (result == FlapBuffer::Result::BadMarker) {
            // A wrong marker ends the stream at once; the rest of the buffer is never parsed.
            m_socket->abort();
            return;
        }
        // The sequence passed on is the client's, as the buffer read it.
        m_server->handleFrame(*this, flap, m_buffer.lastSequence());
    }
}

void FakeOscarConnection::onSocketDisconnected()
{
    if (m_closedReported)
        return;
    // Set before emitting, so a listener that aborts again cannot report a second time.
    m_closedReported = true;
    emit closed();
    m_server->forgetConnection(this);
    // Deleted later rather than now, because this can run inside the connection's own slots or a
    // handler's call stack.
    deleteLater();
}

// ---- server -----------------------------------------------------------------

const QList<quint16>& FakeOscarServer::defaultHostOnlineFamilies()
{
    // The order a deployed server announced on BOS; chat navigation and chat
    // are reached only through redirects and are not listed.
    static const QList<quint16> families = {0x0018, 0x0010, 0x0003, 0x0013, 0x0004,
                                            0x0015, 0x0002, 0x0001, 0x0009};
    return families;
}

QString FakeOscarServer::normalize(const QString& screenName)
{
    // The same form keys accounts, login grants, session lookups and teardowns, so names with the
    // same PeerKey match everywhere.
    return PeerKey::of(screenName);
}

FakeOscarServer::FakeOscarServer(QObject* parent)
    : QObject(parent)
    , m_hostOnlineFamilies(defaultHostOnlineFamilies())
{
    // Handlers are prepended, so the protocol families installed last are tried first. For
    // example, a service SNAC goes first to the redirect handler, which takes only service
    // requests, then to installService's handler.
    FakeOscarFamilies::installService(*this);
    FakeOscarFamilies::installLocate(*this);
    FakeOscarFamilies::installBuddy(*this);
    FakeOscarFamilies::installIcbm(*this);
    FakeOscarFamilies::installFeedbag(*this);
    FakeOscarFamilies::installProtocolFamilies(*this);
}

FakeOscarServer::~FakeOscarServer()
{
    for (FakeOscarConnection* connection : std::as_const(m_connections)) {
        // Signals back to this server are cut before aborting, so no connection reports its
        // closing into a server being destroyed. The connections themselves are deleted as its
        // children.
        connection->disconnect(this);
        if (connection->m_socket) {
            connection->m_socket->disconnect(connection);
            connection->m_socket->abort();
        }
    }
}

namespace {

QSslConfiguration serverTlsConfiguration(const QSslCertificate& certificate, const QSslKey& key,
                                         const QList<QSslCertificate>& chain)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The leaf certificate comes first, then its chain.
    configuration.setLocalCertificateChain(QList<QSslCertificate>{certificate} + chain);
    configuration.setPrivateKey(key);
    // Clients are not asked for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace

QTcpServer* FakeOscarServer::makeListener()
{
    QTcpServer* listener = nullptr;
    if (isTls()) {
        // Both kinds of listener are children of the server and end with it.
        auto* secure = new QSslServer(this);
        secure->setSslConfiguration(serverTlsConfiguration(m_tlsCertificate, m_tlsKey, m_tlsChain));
        listener = secure;
    } else {
        listener = new QTcpServer(this);
    }
    // Told once a connection can be taken: for TLS, after its handshake
    // (newConnection comes before that).
    connect(listener, &QTcpServer::pendingConnectionAvailable, this, [this, listener] { onNewConnection(listener); });
    return listener;
}

bool FakeOscarServer::listen(quint16 loginPort, quint16 bosPort)
{
    // Listening again, as restart does, replaces both listeners. Connections already accepted
    // stay, since their sockets belong to them.
    delete m_loginListener;
    delete m_bosListener;
    m_loginListener = makeListener();
    m_bosListener = makeListener();
    // Both listeners bind only to the loopback address. Port 0 lets the system choose, and
    // loginPort() and bosPort() read the result back.
    if (!m_loginListener->listen(QHostAddress::LocalHost, loginPort)) {
        m_errorString = m_loginListener->errorString();
        return false;
    }
    if (!m_bosListener->listen(QHostAddress::LocalHost, bosPort)) {
        m_errorString = m_bosListener->errorString();
        // A failure of the BOS listener also closes the login listener, so either both listen or
        // neither does; errorString holds the reason.
        m_loginListener->close();
        return false;
    }
    return true;
}

void FakeOscarServer::setTlsCertificate(const QSslCertificate& certificate, const QSslKey& key,
                                        const QList<QSslCertificate>& chain)
{
    m_tlsCertificate = certificate;
    m_tlsKey = key;
    m_tlsChain = chain;
    // Updates TLS listeners that already exist. Plain or missing listeners are skipped, and later
    // makeListener calls use the stored values.
    for (QTcpServer* listener : {m_loginListener, m_bosListener}) {
        if (auto* secure = qobject_cast<QSslServer*>(listener))
            secure->setSslConfiguration(serverTlsConfiguration(certificate, key, chain));
    }
}

QString FakeOscarServer::tlsCertificateName() const
{
    // An explicit name wins over the certificate's first common name; with neither, the name is
    // empty.
    if (!m_tlsCertificateName.isEmpty())
        return m_tlsCertificateName;
    const QStringList names = m_tlsCertificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QString() : names.constFirst();
}

QByteArray FakeOscarServer::tlsRedirectTlvs(bool clientWantsTls) const
{
    OscarWriter tlvs;
    // Both TLVs always appear. The real name with state 1 is sent only when the client asked, the
    // server runs TLS and no downgrade is set; otherwise an empty name with state 0.
    if (clientWantsTls && isTls() && !m_tlsDowngrade)
        tlvs.tlv(OscarLoginFlow::TlsCertificateNameTlv, tlsCertificateName().toLatin1())
            .tlv(OscarLoginFlow::TlsStateTlv, QByteArray(1, '\x01'));
    else
        tlvs.tlv(OscarLoginFlow::TlsCertificateNameTlv, {}).tlv(OscarLoginFlow::TlsStateTlv, QByteArray(1, '\0'));
    return tlvs.data();
}

void FakeOscarServer::stopListening()
{
    // Closed but kept; a closed listener reports port 0.
    if (m_loginListener)
        m_loginListener->close();
    if (m_bosListener)
        m_bosListener->close();
}

quint16 FakeOscarServer::loginPort() const
{
    return m_loginListener ? m_loginListener->serverPort() : 0;
}

quint16 FakeOscarServer::bosPort() const
{
    return m_bosListener ? m_bosListener->serverPort() : 0;
}

void FakeOscarServer::addAccount(const QString& screenName, const QString& password)
{
    // operator[] keeps an existing account's other data and only replaces its display name and
    // password.
    FakeOscarAccount& account = m_accounts[normalize(screenName)];
    account.screenName = screenName;
    account.password = password;
}

FakeOscarAccount* FakeOscarServer::account(const QString& screenName)
{
    auto it = m_accounts.find(normalize(screenName));
    return it == m_accounts.end() ? nullptr : &it.value();
}

void FakeOscarServer::registerFamily(quint16 family, FamilyHandler handler)
{
    // Newest first: a later handler sees each SNAC before earlier ones and passes it on by
    // returning false.
    m_families[family].prepend(std::move(handler));
}

void FakeOscarServer::registerServiceFamily(quint16 service, quint16 family, FamilyHandler handler)
{
    // Service in the high 16 bits, family in the low ones. Service 0x000E with family 0x0001 gives
    // 0x000E0001, the same key handleSnac builds.
    m_serviceFamilies[(quint32(service) << 16) | family].prepend(std::move(handler));
}

void FakeOscarServer::setServiceHostOnlineFamilies(quint16 service, const QList<quint16>& families)
{
    m_serviceHostOnlineFamilies.insert(service, families);
}

void FakeOscarServer::setFault(FaultPoint point, FaultAction action, int delayMs)
{
    // One fault per point; setting a point again replaces the earlier fault.
    m_faults.insert(point, Fault{action, delayMs});
}

QList<FakeOscarConnection*> FakeOscarServer::connections() const
{
    return m_connections;
}

FakeOscarConnection* FakeOscarServer::session(const QString& screenName) const
{
    const QString key = normalize(screenName);
    for (FakeOscarConnection* connection : m_connections) {
        // Matches only an open, signed-on BOS session of the account that no teardown has marked;
        // with several, the earliest accepted one.
        if (connection->role() == FakeOscarConnection::Role::Bos && connection->isSignedOn()
            && connection->m_accountKey == key && connection->isOpen() && !m_tornDown.contains(connection->id()))
            return connection;
    }
    return nullptr;
}

QList<FakeOscarConnection*> FakeOscarServer::sessions() const
{
    QList<FakeOscarConnection*> result;
    for (FakeOscarConnection* connection : m_connections) {
        if (connection->role() == FakeOscarConnection::Role::Bos && connection->isSignedOn() && connection->isOpen()
            && !m_tornDown.contains(connection->id()))
            result.append(connection);
    }
    return result;
}

QList<FakeOscarConnection*> FakeOscarServer::serviceConnections(quint16 service, const QString& screenName) const
{
    const QString key = normalize(screenName);
    QList<FakeOscarConnection*> result;
    for (FakeOscarConnection* connection : m_connections) {
        // An empty screen name matches every account.
        if (connection->role() == FakeOscarConnection::Role::Service && connection->serviceFamily() == service
            && connection->isSignedOn() && connection->isOpen()
            && (screenName.isEmpty() || connection->m_accountKey == key))
            result.append(connection);
    }
    return result;
}

void FakeOscarServer::closeAllConnections()
{
    // Copied, because each abort removes its connection from m_connections through
    // forgetConnection.
    const QList<FakeOscarConnection*> open = m_connections;
    for (FakeOscarConnection* connection : open)
        connection->abort();
}

void FakeOscarServer::signOffAllSessions()
{
    const QList<FakeOscarConnection*> open = m_connections;
    for (FakeOscarConnection* connection : open) {
        if (connection->role() == FakeOscarConnection::Role::Bos && connection->isOpen()) {
            // Marking them scheduled means their loss schedules no delayed teardown. Marking them
            // torn down means session() stops returning them before their sockets close.
            m_teardownScheduled.insert(connection->id());
            m_tornDown.insert(connection->id());
            connection->sendSignOff();
            connection->close();
        }
    }
}

void FakeOscarServer::restart(int downMs)
{
    // Ports are read first because stopped listeners report 0; after downMs the same ports are
    // listened on again.
    const quint16 login = loginPort();
    const quint16 bos = bosPort();
    signOffAllSessions();
    stopListening();
    QTimer::singleShot(downMs, this, [this, login, bos] { listen(login, bos); });
}

void FakeOscarServer::markSignedOn(FakeOscarConnection& connection)
{
    // Only the first client-ready counts; repeats emit nothing.
    if (connection.m_signedOn)
        return;
    connection.m_signedOn = true;
    if (connection.role() == FakeOscarConnection::Role::Service)
        emit serviceSignedOn(&connection);
    else
        emit sessionSignedOn(&connection);
}

QList<FakeOscarFrame> FakeOscarServer::receivedFrames(FakeOscarConnection::Role role) const
{
    QList<FakeOscarFrame> result;
    for (const FakeOscarFrame& frame : m_frames) {
        // The role stored in a frame is the one its connection had when the frame arrived.
        if (frame.role == role)
            result.append(frame);
    }
    return result;
}

QList<OscarSnac> FakeOscarServer::receivedSnacs() const
{
    QList<OscarSnac> result;
    for (const FakeOscarFrame& frame : m_frames) {
        // Only BOS SNACs; login and service traffic is left out.
        if (frame.role == FakeOscarConnection::Role::Bos && frame.channel == 2)
            result.append(OscarWire::parseSnac(frame.payload));
    }
    return result;
}

void FakeOscarServer::onNewConnection(QTcpServer* listener)
{
    // Drains every pending socket, since one signal may cover several.
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        auto* connection = new FakeOscarConnection(this, socket, m_nextConnectionId++);
        if (m_rateParameters.window > 0) {
            if (!m_rateClock.isValid())
                m_rateClock.start();
            // Rate state is kept only while a window is set. Each connection starts at the maximum
            // level, timed from now and not limited. The shared clock starts with the first such
            // connection.
            connection->m_rate = {true, m_rateParameters.max, m_rateClock.elapsed(), false};
        }
        m_connections.append(connection);
        // Emitted even for a connection about to be cut.
        emit connectionOpened(connection);
        // A cut at zero frames closes the connection before its hello.
        if (cutAtAccept(*connection))
            continue;
        // The listener a connection came through decides which hello fault point applies.
        const FaultPoint point = listener == m_loginListener ? FaultPoint::LoginHello : FaultPoint::BosHello;
        QPointer<FakeOscarConnection> guard(connection);
        runStep(point, connection, [this, guard] {
            if (guard)
                sendHello(guard);
        });
    }
}

void FakeOscarServer::sendHello(FakeOscarConnection* connection)
{
    connection->sendFlap(1, flapVersion());
}

void FakeOscarServer::countFrames(CutScope scope, int cutAfter, int keepBytes)
{
    m_countScope = scope;
    // Only connections accepted after this call count, by their id.
    m_countFrom = m_nextConnectionId;
    m_countedFrames = 0;
    // cutAfter counts from 1 over frames both sent and received, except raw writes. 0 cuts at
    // accept, and a negative value only counts. A negative keepBytes sends the whole cut frame.
    m_cutAfter = cutAfter;
    m_cutKeepBytes = keepBytes;
    m_cutServiceFamily = 0;
}

bool FakeOscarServer::isCounted(const FakeOscarConnection& connection) const
{
    // A start of 0 turns counting off.
    if (m_countFrom == 0 || connection.id() < m_countFrom)
        return false;
    // Before its first frame a connection to the BOS listener may become a
    // session or a service connection; it counts for either scope.
    switch (connection.role()) {
    case FakeOscarConnection::Role::Unknown:
        // Under the services scope, a connection of unknown role counts only if it came in on the
        // BOS port, where a service connection can appear.
        return m_countScope == CutScope::SignOn || connection.localPort() == bosPort();
    case FakeOscarConnection::Role::Service:
        return m_countScope == CutScope::Services;
    case FakeOscarConnection::Role::Login:
    case FakeOscarConnection::Role::Bos:
        break;
    }
    // Login and BOS connections count only for the sign-on scope.
    return m_countScope == CutScope::SignOn;
}

bool FakeOscarServer::countFrame(FakeOscarConnection& connection)
{
    if (!isCounted(connection))
        return false;
    ++m_countedFrames;
    // For example, with cutAfter 3 the first two counted frames pass and the third is the cut.
    if (m_cutAfter < 0 || m_countedFrames != m_cutAfter)
        return false;
    // The cut fires once; the service family of the cut connection is kept.
    m_cutAfter = -1;
    m_cutServiceFamily = connection.serviceFamily();
    return true;
}

bool FakeOscarServer::cutAtAccept(FakeOscarConnection& connection)
{
    // Only a cut set at zero frames acts at accept time.
    if (m_cutAfter != 0 || !isCounted(connection))
        return false;
    m_cutAfter = -1;
    m_cutServiceFamily = 0;
    connection.close();
    return true;
}

int FakeOscarServer::bytesBeforeCut(FakeOscarConnection& connection, int frameSize)
{
    if (!countFrame(connection))
        return -1;
    // The cut frame keeps at most m_cutKeepBytes of its bytes.
    return m_cutKeepBytes < 0 ? frameSize : std::min(m_cutKeepBytes, frameSize);
}

bool FakeOscarServer::cutAfterReceived(FakeOscarConnection& connection)
{
    if (!countFrame(connection))
        return false;
    // The cut frame has been recorded but is not handled.
    connection.close();
    return true;
}

void FakeOscarServer::runStep(FaultPoint point, FakeOscarConnection* connection, const std::function<void()>& normal)
{
    // A point with no fault set yields a default-constructed Fault.
    const Fault fault = m_faults.value(point);
    switch (fault.action) {
    case FaultAction::None:
        normal();
        return;
    case FaultAction::Withhold:
        return;
    case FaultAction::Delay:
        // Timed on the connection, so the step is dropped if the connection is deleted first.
        QTimer::singleShot(fault.delayMs, connection, normal);
        return;
    // Each remaining action replaces the step, which then never runs.
    case FaultAction::Close:
        connection->close();
        return;
    case FaultAction::BadMarker:
        connection->sendBadMarker();
        return;
    case FaultAction::SignOff:
        connection->sendSignOff();
        return;
    }
}

void FakeOscarServer::handleFrame(FakeOscarConnection& connection, const OscarFlap& flap, quint16 sequence)
{
    QMap<quint16, QByteArray> signOnTlvs;
    // Only the first channel-1 frame of a connection of unknown role fixes its role, from the TLVs
    // after the first 4 bytes.
    if (flap.channel == 1 && connection.m_role == FakeOscarConnection::Role::Unknown) {
        signOnTlvs = OscarWire::parseTlvs(flap.payload, 4);
        // A cookie makes a service connection when it is a redirect grant and a BOS session
        // otherwise. A name without a cookie makes a login connection.
        if (signOnTlvs.contains(0x0006))
            connection.m_role = isServiceCookie(signOnTlvs.value(0x0006)) ? FakeOscarConnection::Role::Service
                                                                          : FakeOscarConnection::Role::Bos;
        else if (signOnTlvs.contains(0x0001))
            connection.m_role = FakeOscarConnection::Role::Login;
        else if (connection.localPort() == loginPort())
            // Only the version: the challenge login follows in SNACs.
            connection.m_role = FakeOscarConnection::Role::Login;
    }

    FakeOscarFrame frame;
    frame.connectionId = connection.id();
    frame.role = connection.role();
    frame.localPort = connection.localPort();
    frame.channel = flap.channel;
    frame.sequence = sequence;
    frame.payload = flap.payload;
    // Rebuilt with the client's sequence.
    frame.bytes = OscarWire::frame(flap.channel, sequence, flap.payload);
    m_frames.append(frame);
    emit frameReceived(frame);
    // Checked after recording, so a cut frame still appears in the record and in frameReceived.
    if (cutAfterReceived(connection))
        return;

    switch (flap.channel) {
    case 1:
        // signOnTlvs is empty for later channel-1 frames and for version-only hellos, which are
        // therefore only recorded.
        if (!signOnTlvs.isEmpty() && connection.role() == FakeOscarConnection::Role::Login)
            handleLogin(connection, signOnTlvs);
        else if (!signOnTlvs.isEmpty() && connection.role() == FakeOscarConnection::Role::Bos)
            handleCookieSignOn(connection, signOnTlvs.value(0x0006));
        else if (!signOnTlvs.isEmpty() && connection.role() == FakeOscarConnection::Role::Service)
            handleServiceSignOn(connection, signOnTlvs.value(0x0006));
        return;
    case 2:
        if (connection.role() == FakeOscarConnection::Role::Login) {
            handleChallengeSnac(connection, OscarWire::parseSnac(flap.payload));
            return;
        }
        // SNACs on BOS or service connections before a cookie sign-on has set the account are
        // dropped without a reply.
        if ((connection.role() == FakeOscarConnection::Role::Bos
             || connection.role() == FakeOscarConnection::Role::Service)
            && !connection.m_accountKey.isEmpty()) {
            const OscarSnac snac = OscarWire::parseSnac(flap.payload);
            // A SNAC dropped by rate admission reaches no handler and gets no answer.
            if (admitRated(connection, snac))
                handleSnac(connection, snac);
        }
        return;
    case 4:
        // The client's sign-off ends the session.
        endSession(connection);
        return;
    default:
        return; // keep-alives and anything else are only recorded
    }
}

quint16 FakeOscarServer::checkLogin(const QString& screenName, const std::function<bool(const QString&)>& matches,
                                    const QString& newPassword)
{
    // Forced rejection comes first, then the refusal countdown, then account and password. With
    // two refusals left, the first two logins get the refusal code and the third is checked
    // normally.
    if (m_loginRejection != 0)
        return m_loginRejection;
    if (m_refusalsLeft > 0) {
        --m_refusalsLeft;
        return m_refusalCode;
    }
    FakeOscarAccount* known = account(screenName);
    // Accepting any password also creates an unknown, non-blank name with the password given,
    // which is empty for the challenge login.
    if (!known && m_acceptAnyPassword && !screenName.trimmed().isEmpty()) {
        addAccount(screenName, newPassword);
        known = account(screenName);
    }
    // 0x0001 for an unknown name, 0x0004 for a password that does not match, 0 for success.
    if (!known)
        return 0x0001;
    if (!m_acceptAnyPassword && !matches(known->password))
        return 0x0004;
    return 0;
}

void FakeOscarServer::handleLogin(FakeOscarConnection& connection, const QMap<quint16, QByteArray>& tlvs)
{
    const QByteArray typedName = tlvs.value(0x0001);
    // roast turns the TLV back into the plain password compared below.
    const QString password = QString::fromLatin1(OscarWire::roast(tlvs.value(0x0002)));
    const quint16 errorCode = checkLogin(
        QString::fromLatin1(typedName), [&password](const QString& stored) { return stored == password; }, password);
    // Any value counts: the server only learns that the client knows the flag.
    const bool multiConnection = m_knowsMultipleConnections && tlvs.contains(OscarWire::MultiConnectionTlv);
    connection.properties().insert(QStringLiteral("login/wantsTls"), tlvs.contains(OscarLoginFlow::WantsTlsTlv));
    // -1 selects the channel-4 reply of the legacy login.
    sendLoginReply(connection, typedName, errorCode, multiConnection, -1);
}

void FakeOscarServer::handleChallengeSnac(FakeOscarConnection& connection, const OscarSnac& snac)
{
    // A login connection answers only the authorization family.
    if (snac.family != OscarLoginFlow::AuthorizationFamily)
        return;
    const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(snac.data);
    if (snac.subtype == OscarLoginFlow::KeyRequestSubtype) {
        // The configured mode decides whether a key is offered, withheld, refused with error
        // 0x0001 or answered by closing the connection.
        switch (m_challengeLogin) {
        case ChallengeLogin::Offered:
            break;
        case ChallengeLogin::Ignored:
            return;
        case ChallengeLogin::Refused:
            connection.sendSnacError(OscarLoginFlow::AuthorizationFamily, 0x0001, snac.requestId);
            return;
        case ChallengeLogin::Closed:
            connection.close();
            return;
        }
        // Each key serves one login on this connection.
        const QByteArray key = QByteArray::number(QRandomGenerator::global()->bounded(1000000000u));
        // Kept on the connection for the login request that follows.
        connection.properties().insert(QStringLiteral("login/key"), key);
        connection.sendSnac(OscarLoginFlow::AuthorizationFamily, OscarLoginFlow::KeyReplySubtype,
                            OscarWriter().u16(quint16(key.size())).bytes(key).data(), snac.requestId);
        return;
    }
    if (snac.subtype != OscarLoginFlow::LoginRequestSubtype)
        return;
    // Taken, so a second login request without a new key finds the key empty and fails.
    const QByteArray key = connection.properties().take(QStringLiteral("login/key")).toByteArray();
    const QByteArray typedName = tlvs.value(0x0001);
    const QByteArray digest = tlvs.value(0x0025);
    const quint16 errorCode = checkLogin(
        QString::fromLatin1(typedName),
        [&](const QString& stored) {
            // Needs a key, TLV 0x004C and TLV 0x0025 equal to the digest of key and stored
            // password.
            return !key.isEmpty() && tlvs.contains(0x004C)
                && digest == OscarWire::challengeDigest(key, stored.toLatin1());
        },
        QString());
    const bool multiConnection = m_knowsMultipleConnections && tlvs.contains(OscarWire::MultiConnectionTlv);
    connection.properties().insert(QStringLiteral("login/wantsTls"), tlvs.contains(OscarLoginFlow::WantsTlsTlv));
    // Passing the request id selects the SNAC form of the reply.
    sendLoginReply(connection, typedName, errorCode, multiConnection, qint64(snac.requestId));
}

void FakeOscarServer::sendLoginReply(FakeOscarConnection& connection, const QByteArray& typedName, quint16 errorCode,
                                     bool multiConnection, qint64 snacRequestId)
{
    QPointer<FakeOscarConnection> guard(&connection);
    const QString screenName = QString::fromLatin1(typedName);
    // Runs under the LoginReply fault; the guard skips a reply whose connection has gone.
    runStep(FaultPoint::LoginReply, &connection,
            [this, guard, typedName, screenName, errorCode, multiConnection, snacRequestId] {
        if (!guard)
            return;
        OscarWriter reply;
        reply.tlv(0x0001, typedName);
        if (errorCode != 0) {
            reply.tlvU16(0x0008, errorCode);
        } else {
            const QString address = m_bosAddressText.isEmpty()
                                        ? QStringLiteral("127.0.0.1:%1").arg(bosPort())
                                        : m_bosAddressText;
            reply.tlv(0x0005, address.toLatin1());
            if (!m_omitCookie) {
                QByteArray cookie(LoginCookieSize, '\0');
                QRandomGenerator::global()->generate(cookie.begin(), cookie.end());
                // The cookie maps to the normalized account and the multi-connection flag until a
                // BOS sign-on takes it.
                m_cookies.insert(cookie, LoginGrant{normalize(screenName), multiConnection});
                reply.tlv(0x0006, cookie);
            }
            const bool wantsTls = guard->properties().value(QStringLiteral("login/wantsTls")).toBool();
            // TLS TLVs are added when the client asked or the server runs TLS.
            if (wantsTls || isTls())
                reply.bytes(tlsRedirectTlvs(wantsTls));
            reply.bytes(m_loginReplyExtra);
        }
        // The same TLVs: on channel 4 for the legacy login, in the reply SNAC
        // of the authorization family for the challenge login.
        if (snacRequestId < 0)
            guard->sendFlap(4, reply.data());
        else
            guard->sendSnac(OscarLoginFlow::AuthorizationFamily, OscarLoginFlow::LoginReplySubtype, reply.data(),
                            quint32(snacRequestId));
        // The login connection always closes after its reply.
        guard->close();
    });
}

void FakeOscarServer::handleCookieSignOn(FakeOscarConnection& connection, const QByteArray& cookie)
{
    // Taken, so each login cookie signs on once. An unknown cookie gives an empty account and the
    // connection is closed.
    const LoginGrant grant = m_cookies.take(cookie);
    const QString key = grant.account;
    FakeOscarAccount* known = key.isEmpty() ? nullptr : account(key);
    if (!known) {
        connection.close();
        return;
    }
    // One session per account, as deployed servers keep it: the older one is
    // signed off, with the reason when its client can understand it.
    const QList<FakeOscarConnection*> open = m_connections;
    for (FakeOscarConnection* other : open) {
        if (other != &connection && other->m_role == FakeOscarConnection::Role::Bos && other->m_accountKey == key
            && other->isOpen()) {
            // The server ends this one itself, before the new one counts.
            m_teardownScheduled.insert(other->id());
            m_tornDown.insert(other->id());
            other->sendSignedOnElsewhere();
            other->close();
        }
    }
    // This flag, taken from the login, decides how the session is told later that it signed on
    // elsewhere.
    connection.m_multiConnection = grant.multiConnection;
    connection.m_accountKey = key;
    connection.m_screenName = known->screenName;
    // Emitted before host-online, which goes out under the HostOnline fault.
    emit sessionStarting(&connection);
    QPointer<FakeOscarConnection> guard(&connection);
    runStep(FaultPoint::HostOnline, &connection, [this, guard] {
        if (guard)
            sendHostOnline(guard);
    });
}

bool FakeOscarServer::isServiceCookie(const QByteArray& cookie)
{
    const FakeOscarRedirects* redirects = FakeOscarRedirects::of(*this);
    // A login cookie wins. grant() only peeks, leaving the grant for handleServiceSignOn to take.
    return !m_cookies.contains(cookie) && redirects && redirects->grant(cookie).family != 0;
}

// A redirect's cookie is good for one connection to the service it was
// handed out for, on behalf of the account that asked.
void FakeOscarServer::handleServiceSignOn(FakeOscarConnection& connection, const QByteArray& cookie)
{
    FakeOscarRedirects* redirects = FakeOscarRedirects::of(*this);
    // Taken, so a redirect cookie opens one service connection. A missing registry or an unknown
    // cookie closes the connection.
    const FakeOscarRedirects::Grant grant = redirects ? redirects->takeGrant(cookie) : FakeOscarRedirects::Grant();
    FakeOscarAccount* known = grant.family == 0 ? nullptr : account(grant.account);
    if (!known) {
        connection.close();
        return;
    }
    connection.m_role = FakeOscarConnection::Role::Service;
    connection.m_serviceFamily = grant.family;
    connection.m_accountKey = grant.account;
    connection.m_screenName = known->screenName;
    // The request's TLV 0x0001, kept for the service's handlers.
    connection.properties().insert(QStringLiteral("service/extra"), grant.extra);
    QPointer<FakeOscarConnection> guard(&connection);
    runStep(FaultPoint::ServiceHostOnline, &connection, [this, guard] {
        if (guard)
            sendHostOnline(guard);
    });
}

void FakeOscarServer::sendHostOnline(FakeOscarConnection* connection)
{
    OscarWriter families;
    // A service with no list set gets an empty host-online.
    const QList<quint16> served = connection->role() == FakeOscarConnection::Role::Service
        ? m_serviceHostOnlineFamilies.value(connection->serviceFamily())
        : m_hostOnlineFamilies;
    for (quint16 family : served)
        families.u16(family);
    connection->sendSnac(Snacs::ServiceHostOnline, families.data());
}

void FakeOscarServer::handleSnac(FakeOscarConnection& connection, const OscarSnac& snac)
{
    // Copy: a handler may register further handlers.
    const QList<FamilyHandler> handlers = connection.role() == FakeOscarConnection::Role::Service
        ? m_serviceFamilies.value((quint32(connection.serviceFamily()) << 16) | snac.family)
        : m_families.value(snac.family);
    for (const FamilyHandler& handler : handlers) {
        // The first handler that returns true ends the dispatch.
        if (handler(connection, snac))
            return;
    }
    // With no taker, the answer is error 0x0001 in the SNAC's family.
    connection.sendSnacError(snac.family, 0x0001, snac.requestId);
}

void FakeOscarServer::forgetConnection(FakeOscarConnection* connection)
{
    // A connection already forgotten is not handled twice.
    if (!m_connections.removeOne(connection))
        return;
    // A session whose connection was lost is still torn down late, by name.
    if (m_teardownDelayMs > 0 && connection->role() == FakeOscarConnection::Role::Bos
        && connection->isSignedOn() && !m_teardownScheduled.contains(connection->id())) {
        // Only for sessions that no sign-off, newer sign-on or server sign-off has already
        // scheduled.
        m_teardownScheduled.insert(connection->id());
        const QString key = connection->m_accountKey;
        QTimer::singleShot(m_teardownDelayMs, this, [this, key] { tearDownByName(key); });
    }
    emit connectionClosed(connection);
}

void FakeOscarServer::endSession(FakeOscarConnection& connection)
{
    // A negative delay ignores the client's sign-off, and the connection stays open.
    if (m_teardownDelayMs < 0)
        return;
    // With no delay, or for a connection that is not a signed-on session, it closes at once.
    if (m_teardownDelayMs == 0 || connection.role() != FakeOscarConnection::Role::Bos || !connection.isSignedOn()) {
        connection.close();
        return;
    }
    // Repeated sign-offs schedule one teardown.
    if (m_teardownScheduled.contains(connection.id()))
        return;
    m_teardownScheduled.insert(connection.id());
    QPointer<FakeOscarConnection> guard(&connection);
    const QString key = connection.m_accountKey;
    // Tears down by name while this connection is still listed, then closes it if it remains.
    QTimer::singleShot(m_teardownDelayMs, this, [this, guard, key] {
        tearDownByName(key);
        if (guard)
            guard->close();
    });
}

void FakeOscarServer::tearDownByName(const QString& accountKey)
{
    // For example, with a 500 ms delay: a session signs off at 0 and the client signs on again at
    // 100. At 500 the new session, never scheduled, is marked as well, m_lostSessions becomes 1,
    // and session() no longer finds it.
    for (FakeOscarConnection* connection : std::as_const(m_connections)) {
        if (connection->role() != FakeOscarConnection::Role::Bos || connection->m_accountKey != accountKey
            || !connection->isSignedOn() || m_tornDown.contains(connection->id()))
            continue;
        // Torn-down sessions stay connected but drop out of session() and sessions().
        m_tornDown.insert(connection->id());
        // A session that nobody asked to end was taken by an older one's teardown.
        if (!m_teardownScheduled.contains(connection->id()))
            ++m_lostSessions;
    }
}
