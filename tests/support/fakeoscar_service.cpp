#include "support/fakeoscarserver.h"

namespace {
// The sign-on steps every connection goes through: rates, client versions
// (the server echoes what it serves) and client ready.
bool handleSignOnStep(FakeOscarServer& server, FakeOscarConnection& connection, const OscarSnac& snac)
{
    switch (snac.subtype) {
    case 0x0002: // client ready
        server.markSignedOn(connection);
        return true;
    case 0x0006: // rate information request
        connection.sendSnac(0x0001, 0x0007, server.rateInformation(connection), snac.requestId);
        return true;
    case 0x0008: // rate acknowledgement
        return true;
    case 0x0017: // client versions
        connection.sendSnac(0x0001, 0x0018, snac.data, snac.requestId);
        return true;
    default:
        return false;
    }
}
}

// Generic service family 0x0001 on BOS sessions.
void FakeOscarFamilies::installService(FakeOscarServer& server)
{
    server.registerFamily(0x0001, [&server](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case 0x000E: { // own user info
            OscarWriter info;
            info.bytes8(connection.screenName().toLatin1()).u16(0).u16(1).tlvU16(0x0001, 0x0010);
            connection.sendSnac(0x0001, 0x000F, info.data(), snac.requestId);
            return true;
        }
        case 0x0011: // idle time
            if (FakeOscarAccount* account = connection.account())
                account->data.insert(QStringLiteral("idleSeconds"), OscarReader(snac.data).u32());
            return true;
        default:
            return handleSignOnStep(server, connection, snac);
        }
    });
}

// On a connection to a redirected service only the sign-on steps are served.
void FakeOscarFamilies::installServiceConnections(FakeOscarServer& server, quint16 service)
{
    server.registerServiceFamily(service, 0x0001, [&server](FakeOscarConnection& connection, const OscarSnac& snac) {
        return handleSignOnStep(server, connection, snac);
    });
}
