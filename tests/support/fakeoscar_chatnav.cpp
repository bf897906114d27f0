#include "support/fakeoscarchat.h"
#include "support/fakeoscarprotocol.h"

#include <QTimer>

// Chat navigation as deployed servers run it. Host online lists 000D, 0001.
// A create (000D/0008) on exchange 4 makes the room unless it exists and
// answers 000D/0009 with only TLV 0x0004, the room information, whose cookie
// is "<exchange>-<instance>-<name>"; exchange 5 holds the public rooms, which
// are never created on request: an unknown name gets error 0x0014. A room
// information request (000D/0004) for a room the server does not have gets no
// error: the connection is closed.

namespace {
constexpr quint16 NavigationService = SnacFamily::Navigation;
// A room's description by cookie; the program never asks for it.
constexpr quint16 DescribeRoomSubtype = 0x0004;
constexpr quint16 PrivateExchange = 4;
constexpr quint16 ErrorNoMatch = 0x0014;
}

FakeOscarChatNavigation::FakeOscarChatNavigation(FakeOscarServer& server, FakeOscarChatRooms& rooms)
    : QObject(&server)
    , m_rooms(rooms)
{
    setObjectName(QStringLiteral("FakeOscarChatNavigation"));
}

FakeOscarChatNavigation* FakeOscarChatNavigation::of(FakeOscarServer& server)
{
    return server.findChild<FakeOscarChatNavigation*>(QStringLiteral("FakeOscarChatNavigation"),
                                                      Qt::FindDirectChildrenOnly);
}

bool FakeOscarChatNavigation::handle(FakeOscarConnection& connection, const OscarSnac& snac)
{
    switch (snac.subtype) {
    case DescribeRoomSubtype:
        describe(connection, snac);
        return true;
    case Snacs::NavigationCreate.subtype:
        lookUp(connection, snac);
        return true;
    default:
        return false;
    }
}

void FakeOscarChatNavigation::lookUp(FakeOscarConnection& connection, const OscarSnac& snac)
{
    OscarReader reader(snac.data);
    const quint16 exchange = reader.u16();
    reader.bytes8(); // "create"
    reader.u16();    // instance
    reader.u8();     // detail level
    const quint16 count = reader.u16();
    QString name;
    for (quint16 i = 0; i < count && reader.ok(); ++i) {
        quint16 type = 0;
        QByteArray value;
        if (!reader.tlv(type, value))
            break;
        if (type == 0x00D3)
            name = QString::fromUtf8(value);
    }
    if (!reader.ok() || name.isEmpty()) {
        connection.abort();
        return;
    }
    m_lookups.append({FakeOscarServer::normalize(connection.screenName()), exchange, name});
    if (m_delayMs < 0)
        return;

    quint16 error = m_error;
    QString cookie;
    if (error == 0) {
        cookie = exchange == PrivateExchange ? m_rooms.createRoom(exchange, name) : m_rooms.findRoom(exchange, name);
        if (cookie.isEmpty())
            error = ErrorNoMatch;
    }
    QByteArray reply;
    if (error == 0)
        reply = OscarWriter().tlv(0x0004, m_rooms.roomInfo(cookie, !m_omitRoomName)).data();
    QByteArray presence;
    if (m_pushPresence)
        presence = FakeOscarChatRooms::userInfoBlock(connection.screenName(), 0);

    QPointer<FakeOscarConnection> guard(&connection);
    const quint32 requestId = snac.requestId;
    QTimer::singleShot(m_delayMs, this, [guard, requestId, error, reply, presence] {
        if (!guard)
            return;
        if (!presence.isEmpty()) {
            guard->sendSnac(Snacs::BuddyArrived, presence);
            guard->sendSnac(Snacs::BuddyDeparted, presence);
        }
        if (error != 0)
            guard->sendSnacError(NavigationService, error, requestId);
        else
            guard->sendSnac(Snacs::NavigationInfo, reply, requestId);
    });
}

void FakeOscarChatNavigation::describe(FakeOscarConnection& connection, const OscarSnac& snac)
{
    const QString cookie = FakeOscarChatRooms::cookieOfRoomInfo(snac.data);
    if (!m_rooms.hasRoom(cookie)) {
        connection.close();
        return;
    }
    connection.sendSnac(Snacs::NavigationInfo, OscarWriter().tlv(0x0004, m_rooms.roomInfo(cookie)).data(),
                        snac.requestId);
}

void FakeOscarFamilies::installChatNavigation(FakeOscarServer& server)
{
    auto* navigation = new FakeOscarChatNavigation(server, *FakeOscarChatRooms::of(server));
    server.setServiceHostOnlineFamilies(NavigationService, {SnacFamily::Navigation, SnacFamily::Service});
    installServiceConnections(server, NavigationService);
    server.registerServiceFamily(NavigationService, NavigationService,
                                 [navigation](FakeOscarConnection& connection, const OscarSnac& snac) {
                                     return navigation->handle(connection, snac);
                                 });
}
