/*
 * Answers service-redirect requests on BOS. handle records each request and picks the address set
 * for the requested family. After an optional delay it replies with that address, a fresh cookie
 * and the TLS TLVs. The cookie's grant stays in m_grants until the server's service sign-on takes
 * it. A later connection presenting that cookie then becomes a service connection for the account
 * that asked. The registry is a child of the server and is found again by its object name.
 */
#include "support/fakeoscarprotocol.h"

#include "oscar/oscarloginflow.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

// Service redirects as deployed servers answer them: a plain TLV list with
// 0x0005 "host:port", 0x0006 a 256-byte cookie, 0x000D the family and two
// TLVs clients ignore, carrying the request's id.

FakeOscarRedirects::FakeOscarRedirects(FakeOscarServer& server)
    : QObject(&server)
    , m_server(server)
{
    // of() looks the registry up by this name.
    setObjectName(QStringLiteral("FakeOscarRedirects"));
}

FakeOscarRedirects* FakeOscarRedirects::of(FakeOscarServer& server)
{
    // Null when installRedirects has not run for this server.
    return server.findChild<FakeOscarRedirects*>(QStringLiteral("FakeOscarRedirects"), Qt::FindDirectChildrenOnly);
}

bool FakeOscarRedirects::handle(FakeOscarConnection& connection, const OscarSnac& snac)
{
    OscarReader reader(snac.data);
    const quint16 family = reader.u16();
    // A body too short to hold the family aborts the session.
    if (!reader.ok()) {
        connection.abort();
        return true;
    }
    const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(reader.rest());
    const QString account = FakeOscarServer::normalize(connection.screenName());
    // Recorded before any check, so refused and never-answered requests still show in requests().
    m_requests.append({account, family, tlvs.value(0x0001), snac.requestId});

    QString address = m_endpoints.value(family);
    if (address.isEmpty() && (family == SnacFamily::Navigation || family == SnacFamily::Chat))
        address = QStringLiteral("127.0.0.1:%1").arg(m_server.bosPort());
    // A family with neither an endpoint nor a default gets error 0x0005 in the service family.
    if (address.isEmpty()) {
        connection.sendSnacError(SnacFamily::Service, 0x0005, snac.requestId);
        return true;
    }
    if (const RequestCheck check = m_checks.value(family); check && !check(tlvs.value(0x0001))) {
        connection.abort();
        return true;
    }
    const int delay = m_delays.value(family, 0);
    // With a negative delay the request stays unanswered and no cookie is granted.
    if (delay < 0)
        return true;

    QByteArray cookie(256, '\0');
    // Only the first 32 of the 256 cookie bytes are random; the rest stay zero.
    QRandomGenerator::global()->generate(cookie.begin(), cookie.begin() + 32);
    // The grant exists from here on, even while the reply waits out its delay.
    m_grants.insert(cookie, {account, family, tlvs.value(0x0001)});
    OscarWriter reply;
    reply.tlv(0x0005, address.toLatin1()).tlv(0x0006, cookie).tlvU16(0x000D, family);
    reply.bytes(m_server.tlsRedirectTlvs(tlvs.contains(OscarLoginFlow::WantsTlsTlv)));

    QPointer<FakeOscarConnection> guard(&connection);
    const QByteArray body = reply.data();
    const quint32 requestId = snac.requestId;
    // The guard drops a delayed reply whose connection has gone; the timer also ends with this
    // object.
    QTimer::singleShot(delay, this, [guard, body, requestId] {
        if (guard)
            guard->sendSnac(Snacs::ServiceRedirect, body, requestId);
    });
    return true;
}

void FakeOscarFamilies::installRedirects(FakeOscarServer& server)
{
    auto* redirects = new FakeOscarRedirects(server);
    server.registerFamily(SnacFamily::Service, [redirects](FakeOscarConnection& connection, const OscarSnac& snac) {
        // Other service subtypes return false and fall through to the next service handler.
        return snac.subtype == Snacs::ServiceRequest.subtype && redirects->handle(connection, snac);
    });
}

void FakeOscarFamilies::installProtocolFamilies(FakeOscarServer& server)
{
    // Each registration goes in front of its family's list, so these handlers are tried before
    // those the server installed earlier.
    installFeedbagEdits(server);
    installIcbmRelay(server);
    installPresence(server);
    installLocateInfo(server);
    installBart(server);
    installRedirects(server);
    installPrivacy(server);
    installChatRooms(server);
    installChatNavigation(server);
}
