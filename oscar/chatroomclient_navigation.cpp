// The lookup through the chat navigation service (family 0x000D): a
// short-lived connection that asks for a room by exchange and name and is
// closed once the answer is in.

#include "oscar/chatroomclient.h"

#include "oscar/chatserviceconnection.h"

namespace {
constexpr quint16 NavigationError = Snacs::NavigationError.subtype;
constexpr quint16 NavigationCreate = Snacs::NavigationCreate.subtype;
constexpr quint16 NavigationInfo = Snacs::NavigationInfo.subtype;
constexpr quint16 ErrorNoMatch = 0x0014;
constexpr quint16 RoomNameTlv = 0x00D3;
constexpr quint16 RoomFullNameTlv = 0x006A;
}

QByteArray ChatRoomClient::makeRoomInfo(const AimChatRoom& room)
{
    OscarWriter writer;
    writer.u16(room.exchange).bytes8(room.cookie.toUtf8()).u16(room.instance);
    return writer.data();
}

QByteArray ChatRoomClient::buildRoomLookup(quint16 exchange, const QString& roomName)
{
    // The cookie "create" asks the server to create the room when the
    // exchange allows it, and to return the existing one otherwise.
    OscarWriter writer;
    writer.u16(exchange).bytes8(QByteArrayLiteral("create")).u16(0x0000).u8(0x02).u16(0x0001);
    writer.tlv(RoomNameTlv, roomName.toUtf8());
    return writer.data();
}

AimChatRoom ChatRoomClient::parseNavigationReply(const QByteArray& data, const QString& requestedName)
{
    const QByteArray block = OscarWire::parseTlvs(data).value(0x0004);
    OscarReader reader(block);
    AimChatRoom room;
    room.exchange = reader.u16();
    const QByteArray cookie = reader.bytes8();
    room.instance = reader.u16();
    if (block.size() < 8 || !reader.ok())
        return {};
    room.cookie = QString::fromUtf8(cookie);
    room.name = requestedName;

    reader.u8(); // detail level
    const quint16 count = reader.u16();
    for (quint16 i = 0; i < count && reader.ok(); ++i) {
        quint16 type = 0;
        QByteArray value;
        if (!reader.tlv(type, value))
            break;
        if (type == RoomNameTlv || type == RoomFullNameTlv) {
            if (!value.isEmpty())
                room.name = QString::fromUtf8(value);
            break;
        }
    }
    return room;
}

void ChatRoomClient::startNavigation(JoinAttempt& attempt, const OscarServiceEndpoint& endpoint)
{
    // Opening may fail at once and drop the attempt: nothing may follow it.
    prepareNavigation(attempt)->open(endpoint);
}

ChatServiceConnection* ChatRoomClient::prepareNavigation(JoinAttempt& attempt)
{
    attempt.step = JoinAttempt::Step::Navigation;
    ChatServiceConnection* link = openService(attempt, NavigationFamily);
    const quint64 id = attempt.id;
    connect(link, &ChatServiceConnection::signedOn, this, [this, id] {
        JoinAttempt* running = this->attempt(id);
        if (!running || !running->link)
            return;
        running->navigationFrames = 0;
        running->link->sendSnac(NavigationFamily, NavigationCreate,
                                buildRoomLookup(running->exchange, running->requestedName));
        running->link->setWaiting(true);
    });
    connect(link, &ChatServiceConnection::frameReceived, this,
            [this, id](const OscarFlap& frame) { handleNavigationFrame(id, frame); });
    // A read that does not complete, for whatever reason, is a time-out.
    const auto timedOut = [this, id] {
        if (JoinAttempt* running = this->attempt(id))
            failAttempt(id, running->requestedName, tr("Timed out resolving chat room"));
    };
    connect(link, &ChatServiceConnection::waitTimedOut, this, timedOut);
    connect(link, &ChatServiceConnection::closed, this, timedOut);
    return link;
}

void ChatRoomClient::handleNavigationFrame(quint64 id, const OscarFlap& frame)
{
    JoinAttempt* running = attempt(id);
    if (!running || running->step != JoinAttempt::Step::Navigation)
        return;
    ++running->navigationFrames;

    // Only the navigation service's own answers count; servers also push
    // presence on this connection, which is not ours to report.
    if (frame.channel == 2 && frame.payload.size() >= OscarWire::SnacHeaderSize) {
        const OscarSnac snac = OscarWire::parseSnac(frame.payload);
        if (snac.family == NavigationFamily && snac.subtype == NavigationError) {
            const quint16 code = snac.data.size() >= 2 ? OscarReader(snac.data).u16() : 0;
            const QString error = running->exchange == PublicExchange && code == ErrorNoMatch
                ? tr("Public room \"%1\" does not exist").arg(running->requestedName)
                : tr("Dora navigation error 0x%1").arg(code, 4, 16, QLatin1Char('0'));
            failAttempt(id, running->requestedName, error);
            return;
        }
        // Replies about exchanges rather than a room carry no TLV 0x0004.
        if (snac.family == NavigationFamily && snac.subtype == NavigationInfo
            && OscarWire::parseTlvs(snac.data).contains(0x0004)) {
            const AimChatRoom room = parseNavigationReply(snac.data, running->requestedName);
            // The answer came; a room without a cookie cannot be joined.
            if (room.cookie.isEmpty())
                failAttempt(id, running->requestedName, tr("Dora room could not be resolved"));
            else
                resolved(id, room);
            return;
        }
    }
    if (running->navigationFrames >= NavigationFrameLimit)
        failAttempt(id, running->requestedName, tr("Dora room could not be resolved"));
}

void ChatRoomClient::resolved(quint64 id, AimChatRoom room)
{
    JoinAttempt* running = attempt(id);
    if (!running)
        return;
    releaseLink(running->link);
    running->link = nullptr;

    bool alreadyUnderWay = m_rooms.contains(room.cookie);
    for (const auto& [otherId, other] : m_attempts) {
        if (otherId != id && other->step >= JoinAttempt::Step::ChatRedirect && other->room.cookie == room.cookie)
            alreadyUnderWay = true;
    }
    if (alreadyUnderWay) {
        // Joined, or about to be, through another attempt: nothing to report.
        dropAttempt(id);
        return;
    }
    running->room = room;
    requestRedirect(*running, ChatFamily, makeRoomInfo(room));
}
