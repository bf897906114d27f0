/*
 * Registers locate, buddy and ICBM handlers on the fake server. Each handler returns true when it
 * took the SNAC and false for subtypes it leaves alone. Rights and parameter queries get fixed
 * payloads under the request's id, and settings the client sends are stored for tests to inspect.
 */
#include "support/fakeoscarserver.h"

// The rights and parameter requests of the sign-on burst for locate, buddy
// and ICBM; the feature handlers of these families register on top.

void FakeOscarFamilies::installLocate(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Locate, [](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case Snacs::LocateRightsRequest.subtype: {
            OscarWriter rights;
            rights.tlvU16(0x0001, 0x1000).tlvU16(0x0002, 0x0080);
            connection.sendSnac(Snacs::LocateRightsReply, rights.data(), snac.requestId);
            return true;
        }
        // Each TLV is stored under "locate/" plus its type in decimal, so type 0x0002 becomes
        // "locate/2"; a later publish replaces it.
        case Snacs::LocateSetInfo.subtype: { // keep what was published
            FakeOscarAccount* account = connection.account();
            // Without an account the SNAC is still taken, and nothing is stored.
            if (!account)
                return true;
            const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(snac.data);
            for (auto it = tlvs.cbegin(); it != tlvs.cend(); ++it)
                account->data.insert(QStringLiteral("locate/%1").arg(it.key()), it.value());
            return true;
        }
        default:
            // Returning false reports the subtype as not handled by this handler.
            return false;
        }
    });
}

void FakeOscarFamilies::installBuddy(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Buddy, [](FakeOscarConnection& connection, const OscarSnac& snac) {
        if (snac.subtype != Snacs::BuddyRightsRequest.subtype)
            return false;
        OscarWriter rights;
        rights.tlvU16(0x0001, 0x0258).tlvU16(0x0002, 0x0BB8);
        connection.sendSnac(Snacs::BuddyRightsReply, rights.data(), snac.requestId);
        return true;
    });
}

void FakeOscarFamilies::installIcbm(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Icbm, [](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case Snacs::IcbmSetParameters.subtype:
            // Stored on the connection rather than the account, so it lasts only for this session;
            // no reply is sent.
            connection.properties().insert(QStringLiteral("icbm/parameters"), snac.data);
            return true;
        case Snacs::IcbmParameterQuery.subtype: {
            OscarWriter parameters;
            parameters.u16(0x0002).u32(0x00000003).u16(0x0200).u16(0x03E7).u16(0x03E7).u32(1000);
            connection.sendSnac(Snacs::IcbmParameterReply, parameters.data(), snac.requestId);
            return true;
        }
        default:
            return false;
        }
    });
}
