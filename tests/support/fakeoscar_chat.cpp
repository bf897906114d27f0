/*
 * Keeps the fake server's chat rooms and drives their membership and message traffic over chat
 * service connections. A connection that completes service signon for the chat family is admitted
 * to the room whose cookie its redirect extra data names. Closed connections are dismissed, and
 * ChatSend SNACs are relayed. Rooms are created or found by exchange and name. Tests may add
 * listed members without a connection: these appear in lists sent to newcomers but never receive
 * traffic. installChatRooms creates the room list as a server child and wires it in.
 */
#include "support/fakeoscarchat.h"
#include "support/fakeoscarprotocol.h"

#include <QDateTime>

// The chat service as deployed servers run it. Host online lists 0001, 000E.
// At client ready the newcomer gets the member list in join order (itself
// included) and then a room-information update; the others get the newcomer
// alone. Members carry their display name, TLVs 0x0003, 0x0001 = 0x0010 and
// 0x0006. A message goes to every other member with request id 0 and, when
// it carries TLV 0x0006, back to its sender with the request's id: cookie and
// channel as sent, TLV 0x0003 the sender, an empty TLV 0x0001 and TLV 0x0005
// byte for byte. A member whose connection ends is announced as gone with the
// same block it joined with. Asked for a redirect to a room it does not know,
// the server drops the session.

namespace {
constexpr quint16 ChatService = SnacFamily::Chat;

quint32 now()
{
    // Seconds since the epoch, truncated to 32 bits.
    return quint32(QDateTime::currentSecsSinceEpoch());
}
}

FakeOscarChatRooms::FakeOscarChatRooms(FakeOscarServer& server)
    : QObject(&server)
    , m_server(server)
{
    // of() finds the room list by this name.
    setObjectName(QStringLiteral("FakeOscarChatRooms"));
    connect(&server, &FakeOscarServer::serviceSignedOn, this, [this](FakeOscarConnection* connection) {
        if (connection->serviceFamily() == ChatService)
            admit(*connection);
    });
    // Every closed connection reaches dismiss, which ignores connections that are in no room.
    connect(&server, &FakeOscarServer::connectionClosed, this, &FakeOscarChatRooms::dismiss);
}

FakeOscarChatRooms* FakeOscarChatRooms::of(FakeOscarServer& server)
{
    // Only direct children are searched; the result is null until installChatRooms has run.
    return server.findChild<FakeOscarChatRooms*>(QStringLiteral("FakeOscarChatRooms"), Qt::FindDirectChildrenOnly);
}

QString FakeOscarChatRooms::createRoom(quint16 exchange, const QString& name)
{
    // Matching ignores case: createRoom(4, "Lobby") followed by createRoom(4, "lobby") returns the
    // first cookie, and the first spelling is kept.
    const QString existing = findRoom(exchange, name);
    if (!existing.isEmpty())
        return existing;
    FakeChatRoom room;
    room.name = name;
    room.exchange = exchange;
    // The cookie is exchange, instance and name joined by dashes, so exchange 4, instance N and
    // "Lobby" give "4-N-Lobby"; cookies are never empty.
    room.cookie = QStringLiteral("%1-%2-%3").arg(exchange).arg(room.instance).arg(name);
    room.created = now();
    m_rooms.append(room);
    return room.cookie;
}

QString FakeOscarChatRooms::findRoom(quint16 exchange, const QString& name) const
{
    for (const FakeChatRoom& room : m_rooms) {
        if (room.exchange == exchange && room.name.compare(name, Qt::CaseInsensitive) == 0)
            return room.cookie;
    }
    return {};
}

int FakeOscarChatRooms::roomIndex(const QString& cookie) const
{
    for (int i = 0; i < m_rooms.size(); ++i) {
        if (m_rooms.at(i).cookie == cookie)
            return i;
    }
    return -1;
}

int FakeOscarChatRooms::roomOf(const FakeOscarConnection* connection) const
{
    // Returns the first room that holds the connection; each admit appends a connection to one
    // room.
    for (int i = 0; i < m_rooms.size(); ++i) {
        for (const FakeChatRoom::Member& member : m_rooms.at(i).members)
            if (member.connection == connection)
                return i;
    }
    return -1;
}

QByteArray FakeOscarChatRooms::roomInfo(const QString& cookie, bool withName) const
{
    const int index = roomIndex(cookie);
    if (index < 0)
        return {};
    const FakeChatRoom& room = m_rooms.at(index);
    OscarWriter tlvs;
    // Six TLVs are written without the name and eight with it (0x006A and 0x00D3 added), which is
    // the count written into the header below.
    tlvs.tlvU16(0x00C9, 0x000F).tlvU32(0x00CA, room.created).tlvU16(0x00D1, 0x0400).tlvU16(0x00D2, 0x0064);
    tlvs.tlv(0x00D5, QByteArray(1, '\x02'));
    if (withName)
        tlvs.tlv(0x006A, room.name.toUtf8()).tlv(0x00D3, room.name.toUtf8());
    tlvs.tlvU16(0x00DA, 0x0400);
    OscarWriter info;
    info.u16(room.exchange).bytes8(room.cookie.toUtf8()).u16(room.instance).u8(0x02);
    info.u16(withName ? 8 : 6).bytes(tlvs.data());
    return info.data();
}

QList<FakeOscarConnection*> FakeOscarChatRooms::members(const QString& cookie) const
{
    QList<FakeOscarConnection*> connected;
    const int index = roomIndex(cookie);
    if (index < 0)
        return connected;
    for (const FakeChatRoom::Member& member : m_rooms.at(index).members)
        if (member.connection && member.connection->isOpen())
            connected.append(member.connection);
    return connected;
}

FakeOscarConnection* FakeOscarChatRooms::member(const QString& cookie, const QString& screenName) const
{
    // Both sides are normalized, and only connected members can be found.
    const QString key = FakeOscarServer::normalize(screenName);
    for (FakeOscarConnection* connection : members(cookie))
        if (FakeOscarServer::normalize(connection->screenName()) == key)
            return connection;
    return nullptr;
}

void FakeOscarChatRooms::addListedMember(const QString& cookie, const QString& screenName)
{
    const int index = roomIndex(cookie);
    if (index >= 0)
        m_rooms[index].members.append({screenName, now(), nullptr});
}

QByteArray FakeOscarChatRooms::userInfoBlock(const QString& screenName, quint32 signOnTime)
{
    OscarWriter block;
    // The name is length-prefixed, followed by 0 and a TLV count of 3 that matches the three TLVs
    // below.
    block.bytes8(screenName.toLatin1()).u16(0).u16(3);
    block.tlvU32(0x0003, signOnTime).tlvU16(0x0001, 0x0010).tlvU32(0x0006, 0);
    return block.data();
}

void FakeOscarChatRooms::deliver(const QString& cookie, const QString& sender, const QString& html)
{
    OscarWriter information;
    information.tlv(0x0002, QByteArrayLiteral("utf-8")).tlv(0x0003, QByteArrayLiteral("en"));
    information.tlv(0x0001, html.toUtf8());
    OscarWriter message;
    // The cookie is eight zero bytes, the channel is 3, and the sender block is stamped with the
    // current time.
    message.bytes(QByteArray(8, '\0')).u16(0x0003).tlv(0x0003, userInfoBlock(sender, now()));
    message.tlv(0x0001, {}).tlv(0x0005, information.data());
    const QByteArray data = message.data();
    // Every connected member gets the message with the default request id, whether or not `sender`
    // is a member.
    for (FakeOscarConnection* connection : members(cookie))
        connection->sendSnac(Snacs::ChatIncoming, data);
}

QString FakeOscarChatRooms::cookieOfRoomInfo(const QByteArray& roomInfo)
{
    OscarReader reader(roomInfo);
    // Exchange and instance are read only so that truncation shows in ok(); a short block gives an
    // empty cookie, which no room has.
    reader.u16();
    const QByteArray cookie = reader.bytes8();
    reader.u16();
    return reader.ok() ? QString::fromUtf8(cookie) : QString();
}

void FakeOscarChatRooms::admit(FakeOscarConnection& connection)
{
    const QByteArray extra = connection.properties().value(QStringLiteral("service/extra")).toByteArray();
    const int index = roomIndex(cookieOfRoomInfo(extra));
    if (index < 0) {
        connection.close(); // the room went away since the redirect
        return;
    }
    FakeChatRoom& room = m_rooms[index];
    const FakeChatRoom::Member newcomer{connection.screenName(), now(), &connection};
    // The newcomer is appended first, so its own list ends with itself, in join order.
    room.members.append(newcomer);

    OscarWriter everyone;
    for (const FakeChatRoom::Member& member : std::as_const(room.members))
        everyone.bytes(userInfoBlock(member.screenName, member.signOnTime));
    connection.sendSnac(Snacs::ChatUsersJoined, everyone.data());
    connection.sendSnac(Snacs::ChatRoomInfo, roomInfo(room.cookie));

    const QByteArray arrival = userInfoBlock(newcomer.screenName, newcomer.signOnTime);
    // Listed and closed members are already left out by members(); the newcomer is skipped here.
    for (FakeOscarConnection* other : members(room.cookie))
        if (other != &connection)
            other->sendSnac(Snacs::ChatUsersJoined, arrival);
}

void FakeOscarChatRooms::dismiss(FakeOscarConnection* connection)
{
    const int index = roomOf(connection);
    if (index < 0)
        return;
    FakeChatRoom& room = m_rooms[index];
    QByteArray departure;
    // Only the first entry for the connection is removed.
    for (int i = 0; i < room.members.size(); ++i) {
        if (room.members.at(i).connection == connection) {
            departure = userInfoBlock(room.members.at(i).screenName, room.members.at(i).signOnTime);
            room.members.removeAt(i);
            break;
        }
    }
    // The departure block reuses the join's sign-on time, so it matches what the others received
    // on arrival.
    for (FakeOscarConnection* other : members(room.cookie))
        other->sendSnac(Snacs::ChatUsersLeft, departure);
}

void FakeOscarChatRooms::relay(FakeOscarConnection& connection, const OscarSnac& snac)
{
    OscarReader reader(snac.data);
    const QByteArray cookie = reader.bytes(8);
    const quint16 channel = reader.u16();
    const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(reader.rest());
    const int index = roomOf(&connection);
    // A malformed SNAC, a missing TLV 0x0005, or a sender in no room aborts the connection.
    if (!reader.ok() || !tlvs.contains(0x0005) || index < 0) {
        connection.abort();
        return;
    }
    const FakeChatRoom& room = m_rooms.at(index);
    quint32 signOnTime = 0;
    // roomOf found this connection, so its entry is found here and the time is set.
    for (const FakeChatRoom::Member& member : room.members)
        if (member.connection == &connection)
            signOnTime = member.signOnTime;

    OscarWriter message;
    message.bytes(cookie).u16(channel).tlv(0x0003, userInfoBlock(connection.screenName(), signOnTime));
    message.tlv(0x0001, {}).tlv(0x0005, tlvs.value(0x0005));
    const QByteArray data = message.data();
    const bool reflect = tlvs.contains(0x0006);
    // In a room of A, B and C, if A sends with TLV 0x0006, B and C get copies with request id 0
    // and A gets one under its own request id. Without 0x0006, A gets nothing.
    for (FakeOscarConnection* member : members(room.cookie)) {
        if (member != &connection)
            member->sendSnac(Snacs::ChatIncoming, data);
        else if (reflect)
            member->sendSnac(Snacs::ChatIncoming, data, snac.requestId);
    }
}

bool FakeOscarChatRooms::handle(FakeOscarConnection& connection, const OscarSnac& snac)
{
    // Other chat subtypes are left unhandled.
    if (snac.subtype != Snacs::ChatSend.subtype)
        return false;
    relay(connection, snac);
    return true;
}

void FakeOscarFamilies::installChatRooms(FakeOscarServer& server)
{
    auto* rooms = new FakeOscarChatRooms(server);
    server.setServiceHostOnlineFamilies(ChatService, {SnacFamily::Service, SnacFamily::Chat});
    installServiceConnections(server, ChatService);
    server.registerServiceFamily(ChatService, ChatService, [rooms](FakeOscarConnection& connection, const OscarSnac& snac) {
        return rooms->handle(connection, snac);
    });
    // The check is only set when redirects are installed; a redirect whose extra data names no
    // known room fails it.
    if (FakeOscarRedirects* redirects = FakeOscarRedirects::of(server)) {
        redirects->setRequestCheck(ChatService, [rooms](const QByteArray& extra) {
            return rooms->hasRoom(FakeOscarChatRooms::cookieOfRoomInfo(extra));
        });
    }
}
