#include "support/fakeoscarprotocol.h"

// The ICBM relay as deployed servers run it: a message to an account that is
// not signed on (or that blocks, or is blocked by, the sender) gets error
// 0x0004 and no acknowledgement; the recipient sees the sender's user info,
// an empty TLV 0x000B and the message TLV exactly as sent, never TLV 0x0003.

namespace {
constexpr quint16 ErrorNotLoggedOn = 0x0004;

FakeOscarConnection* reachable(FakeOscarServer& server, FakeOscarConnection& from, const QString& to)
{
    FakeOscarConnection* recipient = server.session(to);
    if (!recipient || FakeOscarPresence::blockedBetween(server, from.screenName(), to))
        return nullptr;
    return recipient;
}

bool relayMessage(FakeOscarServer& server, FakeOscarConnection& connection, const OscarSnac& snac)
{
    OscarReader reader(snac.data);
    const QByteArray cookie = reader.bytes(8);
    const quint16 channel = reader.u16();
    const QByteArray recipientName = reader.bytes8();
    const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(reader.rest());
    const quint16 payloadType = channel == 1 ? 0x0002 : 0x0005;
    if (!reader.ok() || recipientName.isEmpty() || (channel != 1 && channel != 2) || !tlvs.contains(payloadType)) {
        // A body it cannot read makes a deployed server drop the connection.
        connection.abort();
        return true;
    }

    FakeOscarConnection* recipient = reachable(server, connection, QString::fromLatin1(recipientName));
    if (!recipient) {
        connection.sendSnacError(SnacFamily::Icbm, ErrorNotLoggedOn, snac.requestId);
        return true;
    }

    OscarWriter relayed;
    relayed.bytes(cookie).u16(channel).bytes(FakeOscarPresence::userInfoBlock(connection));
    relayed.tlv(0x000B, {}).tlv(payloadType, tlvs.value(payloadType));
    recipient->sendSnac(Snacs::IcbmIncoming, relayed.data());

    if (tlvs.contains(0x0003)) {
        OscarWriter ack;
        ack.bytes(cookie).u16(channel).bytes8(recipientName);
        connection.sendSnac(Snacs::IcbmHostAck, ack.data(), snac.requestId);
    }
    return true;
}

bool relayTyping(FakeOscarServer& server, FakeOscarConnection& connection, const OscarSnac& snac)
{
    OscarReader reader(snac.data);
    const QByteArray cookie = reader.bytes(8);
    const quint16 channel = reader.u16();
    const QByteArray recipientName = reader.bytes8();
    const quint16 status = reader.u16();
    if (!reader.ok()) {
        connection.abort();
        return true;
    }
    if (FakeOscarConnection* recipient = reachable(server, connection, QString::fromLatin1(recipientName))) {
        OscarWriter relayed;
        relayed.bytes(cookie).u16(channel).bytes8(connection.screenName().toLatin1()).u16(status);
        recipient->sendSnac(Snacs::IcbmTyping, relayed.data());
    }
    return true;
}

// Deployed servers answer "increase, new level"; the warned user gets its new
// level and, unless the warning was anonymous, the warner's user info.
bool warn(FakeOscarServer& server, FakeOscarConnection& connection, const OscarSnac& snac)
{
    OscarReader reader(snac.data);
    const quint16 anonymous = reader.u16();
    const QByteArray targetName = reader.bytes8();
    if (!reader.ok() || targetName.isEmpty()) {
        connection.abort();
        return true;
    }
    FakeOscarConnection* target = reachable(server, connection, QString::fromLatin1(targetName));
    FakeOscarAccount* account = target ? target->account() : nullptr;
    if (!account) {
        connection.sendSnacError(SnacFamily::Icbm, ErrorNotLoggedOn, snac.requestId);
        return true;
    }
    const quint16 increase = anonymous ? 30 : 100;
    const quint16 level =
        quint16(qMin<uint>(999, account->data.value(QStringLiteral("warningLevel")).toUInt() + increase));
    account->data.insert(QStringLiteral("warningLevel"), level);

    connection.sendSnac(Snacs::IcbmWarnReply, OscarWriter().u16(increase).u16(level).data(), snac.requestId);
    OscarWriter notice;
    notice.u16(level);
    if (!anonymous)
        notice.bytes8(connection.screenName().toLatin1()).u16(0).u16(0);
    target->sendSnac(Snacs::ServiceWarned, notice.data());
    FakeOscarPresence::announce(server, *target);
    return true;
}
}

void FakeOscarFamilies::installIcbmRelay(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Icbm, [&server](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case Snacs::IcbmSend.subtype:
            return relayMessage(server, connection, snac);
        case Snacs::IcbmWarn.subtype:
            return warn(server, connection, snac);
        case Snacs::IcbmTyping.subtype:
            return relayTyping(server, connection, snac);
        default:
            return false;
        }
    });
}
