/*
 * Builds an incoming channel-1 ICBM by hand. A message block holds a features fragment and a text
 * fragment. It is wrapped as TLV 2 after a fixed cookie and the claimed sender name. The SNAC is
 * then pushed down the recipient's server-side session, so the client takes it as relayed by the
 * server.
 */
#include "support/forgedinstantmessage.h"

#include "support/fakeoscarserver.h"

namespace ForgedInstantMessage {

bool deliver(FakeOscarServer& server, const QString& to, const QString& claimedSender, const QString& text)
{
    FakeOscarConnection* session = server.session(to);
    if (!session)
        return false;
    const QByteArray body = text.toLatin1();
    OscarWriter block;
    block.u8(0x05).u8(0x01).u16(3).u8(0x01).u8(0x01).u8(0x02); // features
    // The fragment length covers the text plus the two 16-bit fields before it, hence body size +
    // 4.
    block.u8(0x01).u8(0x01).u16(quint16(body.size() + 4)).u16(0x0000).u16(0x0000).bytes(body);

    OscarWriter snac;
    snac.bytes(QByteArray::fromHex("0f0e0d0c0b0a0908")) // cookie
        .u16(0x0001)                                  // channel
        .bytes8(claimedSender.toLatin1())
        .u16(0)  // warning level
        .u16(0)  // user-information TLV count
        .tlv(0x0002, block.data());
    session->sendSnac(Snacs::IcbmIncoming, snac.data());
    return true;
}

} // namespace ForgedInstantMessage
