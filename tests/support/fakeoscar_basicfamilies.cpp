#include "support/fakeoscarserver.h"

// The rights and parameter requests of the sign-on burst for locate, buddy
// and ICBM; the feature handlers of these families register on top.

void FakeOscarFamilies::installLocate(FakeOscarServer& server)
{
    server.registerFamily(0x0002, [](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case 0x0002: { // rights
            OscarWriter rights;
            rights.tlvU16(0x0001, 0x1000).tlvU16(0x0002, 0x0080);
            connection.sendSnac(0x0002, 0x0003, rights.data(), snac.requestId);
            return true;
        }
        case 0x0004: { // set user info: keep what was published
            FakeOscarAccount* account = connection.account();
            if (!account)
                return true;
            const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(snac.data);
            for (auto it = tlvs.cbegin(); it != tlvs.cend(); ++it)
                account->data.insert(QStringLiteral("locate/%1").arg(it.key()), it.value());
            return true;
        }
        default:
            return false;
        }
    });
}

void FakeOscarFamilies::installBuddy(FakeOscarServer& server)
{
    server.registerFamily(0x0003, [](FakeOscarConnection& connection, const OscarSnac& snac) {
        if (snac.subtype != 0x0002)
            return false;
        OscarWriter rights;
        rights.tlvU16(0x0001, 0x0258).tlvU16(0x0002, 0x0BB8);
        connection.sendSnac(0x0003, 0x0003, rights.data(), snac.requestId);
        return true;
    });
}

void FakeOscarFamilies::installIcbm(FakeOscarServer& server)
{
    server.registerFamily(0x0004, [](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case 0x0002: // set parameters
            connection.properties().insert(QStringLiteral("icbm/parameters"), snac.data);
            return true;
        case 0x0004: { // parameter request
            OscarWriter parameters;
            parameters.u16(0x0002).u32(0x00000003).u16(0x0200).u16(0x03E7).u16(0x03E7).u32(1000);
            connection.sendSnac(0x0004, 0x0005, parameters.data(), snac.requestId);
            return true;
        }
        default:
            return false;
        }
    });
}
