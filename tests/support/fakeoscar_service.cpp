#include "support/fakeoscarserver.h"

namespace {
// The sign-on steps every connection goes through: rates, client versions
// (the server echoes what it serves) and client ready.
bool handleSignOnStep(FakeOscarServer& server, FakeOscarConnection& connection, const OscarSnac& snac)
{
    switch (snac.subtype) {
    case Snacs::ServiceClientReady.subtype:
        server.markSignedOn(connection);
        return true;
    case Snacs::ServiceRateRequest.subtype:
        connection.sendSnac(Snacs::ServiceRateReply, server.rateInformation(connection), snac.requestId);
        return true;
    case Snacs::ServiceRateAck.subtype:
        return true;
    case Snacs::ServiceClientVersions.subtype:
        connection.sendSnac(Snacs::ServiceHostVersions, snac.data, snac.requestId);
        return true;
    default:
        return false;
    }
}
}

// Generic service family 0x0001 on BOS sessions.
void FakeOscarFamilies::installService(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Service, [&server](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case Snacs::ServiceSelfInfoRequest.subtype: {
            OscarWriter info;
            info.bytes8(connection.screenName().toLatin1()).u16(0).u16(1).tlvU16(0x0001, 0x0010);
            connection.sendSnac(Snacs::ServiceSelfInfo, info.data(), snac.requestId);
            return true;
        }
        case Snacs::ServiceSetIdle.subtype:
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
    server.registerServiceFamily(service, SnacFamily::Service, [&server](FakeOscarConnection& connection, const OscarSnac& snac) {
        return handleSignOnStep(server, connection, snac);
    });
}
