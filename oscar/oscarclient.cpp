/*
 * Sets up the client and holds its stateless helpers. The constructor tunes the shared m_link
 * (keep-alive, connect limit, TX logging), makes the reconnect, sign-on step and old-session
 * timers single-shot, and wires link, timer and own signals once for the client's life. The static
 * helpers and builders forward to OscarWriter, OscarReader, OscarWire, SessionState and
 * OscarLoginFlow, and the send and take wrappers route every frame through m_link.
 */
#include "oscar/oscarclient.h"

#include "oscar/oscarcapabilities.h"
#include "oscar/oscarloginflow.h"

namespace {
// Family versions this client speaks; the server's host-online list decides
// which of them are announced and in what order.
struct FamilyVersion
{
    quint16 family;
    quint16 version;
};
// Searched by family only, so its order does not matter: announcedFamilies follows the server's
// list.
constexpr FamilyVersion ClientFamilyVersions[] = {
    {0x0001, 4}, // generic service controls
    {0x0002, 1}, // locate
    {0x0003, 1}, // buddy (presence)
    {0x0004, 1}, // ICBM (messages)
    {0x0009, 1}, // privacy
    {0x000D, 1}, // chat navigation
    {0x000E, 1}, // chat
    {0x0010, 1}, // buddy icons (BART)
    {0x0013, 4}, // server-stored buddy list (feedbag)
};
// Appended, as given, after every family and version in the client-ready body.
constexpr quint16 ClientReadyToolId = 0x0110;
constexpr quint16 ClientReadyToolVersion = 0x0629;

int familyVersion(quint16 family)
{
    // Linear scan; -1 marks a family this table lacks.
    for (const FamilyVersion& entry : ClientFamilyVersions) {
        if (entry.family == family)
            return entry.version;
    }
    return -1;
}

// Known families in the server's order, each once.
QList<FamilyVersion> announcedFamilies(const QList<quint16>& families)
{
    QList<FamilyVersion> result;
    QList<quint16> seen;
    // For a server list 0x0013, 0x0001, 0x0013, 0x0022 the result is 0x0013 v4 then 0x0001 v4: the
    // repeat and the unknown family are skipped.
    for (quint16 family : families) {
        const int version = familyVersion(family);
        if (version < 0 || seen.contains(family))
            continue;
        seen.append(family);
        result.append({family, quint16(version)});
    }
    return result;
}
}

OscarClient::OscarClient(QObject* parent)
    : QObject(parent)
    , m_link(this)
    , m_reconnectTimer(this)
    , m_signOnStepTimer(this)
    , m_oldSessionEndTimer(this)
    , m_loginFlow(std::make_unique<OscarLoginFlow>())
{
    registerOscarMetaTypes();
    m_link.setKeepAliveInterval(HeartbeatIntervalMs);
    m_link.setConnectTimeout(ConnectTimeoutMs);
    // Every SNAC handed to m_link.sendSnac is logged as TX with its data size.
    m_link.setSnacObserver([this](quint16 family, quint16 subtype, qsizetype bytes) {
        logSnac(QStringLiteral("TX"), family, subtype, bytes);
    });
    // All three timers fire once per start; only the reconnect timer gets no interval here.
    m_reconnectTimer.setSingleShot(true);
    m_signOnStepTimer.setInterval(SignOnStepTimeoutMs);
    m_signOnStepTimer.setSingleShot(true);
    m_oldSessionEndTimer.setInterval(OldSessionEndWaitMs);
    m_oldSessionEndTimer.setSingleShot(true);

    // The same m_link carries the login and then the BOS connection, so these connections are made
    // once for the client's lifetime.
    connect(&m_link, &FlapConnection::connected, this, &OscarClient::onConnected);
    connect(&m_link, &FlapConnection::bytesArrived, this, &OscarClient::onReadyRead);
    connect(&m_link, &FlapConnection::socketError, this, &OscarClient::onSocketError);
    connect(&m_link, &FlapConnection::disconnected, this, &OscarClient::onDisconnected);
    connect(&m_link, &FlapConnection::keepAliveSent, this,
            [this] { setStage(QStringLiteral("NETWORK: heartbeat sent")); });
    connect(&m_link, &FlapConnection::connectTimedOut, this, &OscarClient::onConnectTimeout);
    connect(&m_link, &FlapConnection::frameRefused, this, &OscarClient::onFrameRefused);
    connect(&m_link, &FlapConnection::streamBroken, this, &OscarClient::onStreamBroken);
    connect(&m_link, &FlapConnection::queuedSnacSent, this, &OscarClient::onQueuedSnacSent);
    connect(&m_link, &FlapConnection::tlsFailed, this, &OscarClient::onTlsFailed);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &OscarClient::onReconnectTimer);
    connect(&m_signOnStepTimer, &QTimer::timeout, this, &OscarClient::onSignOnStepTimeout);
    connect(&m_oldSessionEndTimer, &QTimer::timeout, this, &OscarClient::finishOldSessionEnd);

    // The client's own signals also feed its event log, so errors and session starts and ends
    // appear there whoever else listens.
    connect(this, &OscarClient::errorOccurred, this,
            [this](const QString& message) { logEvent(QStringLiteral("ERROR"), message); });
    connect(this, &OscarClient::connected, this, [this](const QString& screenName) {
        logEvent(QStringLiteral("SESSION"), QStringLiteral("connected as %1").arg(screenName));
    });
    connect(this, &OscarClient::disconnected, this,
            [this] { logEvent(QStringLiteral("SESSION"), QStringLiteral("disconnected")); });
}

OscarClient::~OscarClient()
{
    // The connection member is destroyed before QObject tears down
    // connections; its abort must not call back into a half-destroyed client.
    cancelHostLookup();
    QObject::disconnect(&m_link, nullptr, this, nullptr);
    m_link.abort();
}

// Big-endian: 0x1234 appends 0x12 then 0x34.
void OscarClient::appendU16(QByteArray& data, quint16 value)
{
    data.append(char(value >> 8));
    data.append(char(value));
}

void OscarClient::appendU32(QByteArray& data, quint32 value)
{
    // High half first: 0xAABBCCDD gives AA BB CC DD.
    appendU16(data, quint16(value >> 16));
    appendU16(data, quint16(value));
}

void OscarClient::appendTlv(QByteArray& data, quint16 type, const QByteArray& value)
{
    OscarWriter writer;
    writer.tlv(type, value);
    data.append(writer.data());
}

quint16 OscarClient::readU16(const QByteArray& data, int position)
{
    // A negative position or a read past the end both yield 0, so 0 cannot tell a real zero from a
    // missing field.
    if (position < 0)
        return 0;
    OscarReader reader(data, position);
    const quint16 value = reader.u16();
    return reader.ok() ? value : 0;
}

quint32 OscarClient::readU32(const QByteArray& data, int position)
{
    if (position < 0)
        return 0;
    OscarReader reader(data, position);
    const quint32 value = reader.u32();
    return reader.ok() ? value : 0;
}

QMap<quint16, QByteArray> OscarClient::parseTlvs(const QByteArray& data, int offset)
{
    return OscarWire::parseTlvs(data, offset);
}

OscarClient::Snac OscarClient::parseSnac(const QByteArray& payload)
{
    return OscarWire::parseSnac(payload);
}

QList<quint16> OscarClient::parseFamilyList(const QByteArray& data)
{
    QList<quint16> families;
    OscarReader reader(data);
    // A trailing odd byte is ignored: 5 bytes give two families.
    while (reader.remaining() >= 2)
        families.append(reader.u16());
    return families;
}

QByteArray OscarClient::roastPassword(const QString& password)
{
    // toLatin1 is lossy for characters outside Latin-1, so those do not reach the roast as typed.
    return OscarWire::roast(password.toLatin1());
}

QString OscarClient::loginErrorText(quint16 code)
{
    // Codes not listed here fall to the generic server login error text.
    switch (code) {
    case 0x0001:
        return tr("invalid screen name or password");
    case 0x0004:
        return tr("incorrect screen name or password");
    case 0x0005:
        return tr("account mismatch");
    case 0x0018:
        return tr("account suspended");
    case 0x001D:
        return tr("login rate limit exceeded");
    default:
        return tr("server login error");
    }
}

OscarClient::BosAddress OscarClient::parseBosAddress(const QString& text, const QString& loginHost, quint16 loginPort)
{
    return SessionState::parseBosAddress(text, loginHost, loginPort);
}

int OscarClient::reconnectDelaySeconds(int settingSeconds, int attempt)
{
    // The setting is clamped to 2..60 and the attempt to 1..6 before multiplying, capped at 60:
    // setting 10, attempt 3 gives 30; setting 1, attempt 1 gives 2; setting 30, attempt 4 gives 60
    // rather than 120.
    const int base = qBound(2, settingSeconds, 60);
    return qMin(60, base * qBound(1, attempt, 6));
}

QByteArray OscarClient::buildLoginPayload(const QString& screenName, const QString& password) const
{
    return OscarLoginFlow::legacyLoginPayload(screenName, password);
}

void OscarClient::setLegacyLoginAllowed(bool allowed)
{
    m_loginFlow->setLegacyAllowed(allowed);
}

bool OscarClient::legacyLoginAllowed() const
{
    return m_loginFlow->legacyAllowed();
}

bool OscarClient::awaitingChallengeKey() const
{
    // A sign-off the client started rules this out even while phase and flow still show the key
    // wait.
    return !m_session.isSelfDisconnect() && m_session.phase() == Phase::LoginAuthorizing
        && m_loginFlow->step() == OscarLoginFlow::Step::AwaitingKey;
}

QByteArray OscarClient::buildBosCookiePayload(const QByteArray& cookie) const
{
    OscarWriter writer;
    // A 32-bit value of 1 precedes TLV 0x0006 with the cookie exactly as passed.
    writer.u32(0x00000001).tlv(0x0006, cookie);
    return writer.data();
}

QByteArray OscarClient::buildClientVersions(const QList<quint16>& families) const
{
    OscarWriter writer;
    // Only families both sides know, in the server's order; buildClientReady filters the same way,
    // so both bodies list the same families.
    for (const FamilyVersion& entry : announcedFamilies(families))
        writer.u16(entry.family).u16(entry.version);
    return writer.data();
}

QByteArray OscarClient::buildClientReady(const QList<quint16>& families) const
{
    OscarWriter writer;
    // Eight bytes per family: family, version, then the fixed tool id and tool version.
    for (const FamilyVersion& entry : announcedFamilies(families))
        writer.u16(entry.family).u16(entry.version).u16(ClientReadyToolId).u16(ClientReadyToolVersion);
    return writer.data();
}

QString OscarClient::parseHostAck(const QByteArray& data) const
{
    // The name is read at offset 10; data of 10 bytes or fewer, or a name running past the end,
    // gives an empty string.
    if (data.size() <= 10)
        return {};
    OscarReader reader(data, 10);
    const QByteArray name = reader.bytes8();
    return reader.ok() ? QString::fromLatin1(name) : QString();
}

QByteArray OscarClient::buildIcbmParameters() const
{
    // Fixed values, independent of any parameters the server reported.
    OscarWriter writer;
    writer.u16(0x0001)      // channel
        .u32(0x00000003)    // message flags
        .u16(0x0200)        // maximum message SNAC size
        .u16(0x03E7)        // maximum sender warning level
        .u16(0x03E7)        // maximum receiver warning level
        .u32(0x00000000);   // minimum message interval
    return writer.data();
}

QByteArray OscarClient::buildOrvelChatCapabilityInfoBody() const
{
    QByteArray capabilities;
    // Only 16-byte entries are concatenated into TLV 0x0005, without separators, so ten such
    // entries give a 160-byte value.
    for (const QByteArray& capability : ORVEL_CHAT_CAPABILITIES) {
        if (capability.size() == 16)
            capabilities.append(capability);
    }
    OscarWriter writer;
    writer.tlv(0x0005, capabilities);
    return writer.data();
}

OscarClient::FlapOutcome OscarClient::sendFlap(quint8 channel, const QByteArray& payload)
{
    return m_link.sendFlap(channel, payload);
}

quint32 OscarClient::sendSnac(SnacId snac, const QByteArray& data, FlapOutcome* outcome)
{
    return m_link.sendSnac(snac.family, snac.subtype, data, outcome);
}

void OscarClient::onFrameRefused(quint8 channel, qsizetype bytes)
{
    // Reached through m_link's frameRefused; the frame was never written, so the stream stays in
    // step and only the user is told.
    emit errorOccurred(tr("FLAP channel %1 payload of %2 bytes exceeds 65535; not sent").arg(channel).arg(bytes));
}

bool OscarClient::takeFlap(Flap& flap)
{
    return m_link.takeFrame(flap);
}

void OscarClient::onStreamBroken()
{
    // By now m_link has dropped its buffer and aborted the socket; this only turns it into an
    // error message.
    emit errorOccurred(tr("Invalid FLAP marker from server."));
}

// Compiled here rather than in the library's shared moc unit, so linking the
// client does not pull in the meta-objects of unrelated classes.
#include "moc_oscarclient.cpp"
