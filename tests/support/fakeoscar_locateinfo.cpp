/*
 * Keeps what a client sets through Locate and hands it back to anyone who asks. setInfo copies
 * each TLV of a set-info SNAC into the account data under "locate/<type>". It re-announces
 * presence when the away text changes or capabilities are sent. userInfo answers a query for a
 * signed-on name with that session's user-information block, followed by the profile and away
 * text. Each text is preceded by the server MIME type chosen from the stored client one. A name
 * with no session gets error 0x0004.
 */
#include "support/fakeoscarprotocol.h"

// Locate as deployed servers run it: the texts come back under the server's
// own MIME type, naming "unicode-2-0" when the client's did and "us-ascii"
// for whatever else the client set, and capabilities only in TLV 0x000D of
// the user-information block.

namespace {
const QByteArray ServerMimeType = QByteArrayLiteral("text/aolrtf; charset=\"us-ascii\"");
const QByteArray ServerUcs2MimeType = QByteArrayLiteral("text/aolrtf; charset=\"unicode-2-0\"");

QByteArray serverMimeType(const QByteArray& clientMimeType)
{
    // The match ignores case, so charset "UNICODE-2-0" picks the UCS-2 type, while an empty or
    // absent client type picks us-ascii.
    return clientMimeType.toLower().contains("unicode-2-0") ? ServerUcs2MimeType : ServerMimeType;
}

bool setInfo(FakeOscarServer& server, FakeOscarConnection& connection, const OscarSnac& snac)
{
    FakeOscarAccount* account = connection.account();
    if (!account)
        return true;
    const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(snac.data);
    // Compared before the loop overwrites locate/4, so resending the same away text announces
    // nothing.
    const bool awayChanged = tlvs.contains(0x0004)
        && tlvs.value(0x0004) != account->data.value(QStringLiteral("locate/4")).toByteArray();
    for (auto it = tlvs.cbegin(); it != tlvs.cend(); ++it)
        account->data.insert(QStringLiteral("locate/%1").arg(it.key()), it.value());
    if (awayChanged || tlvs.contains(0x0005))
        FakeOscarPresence::announce(server, connection);
    return true;
}

bool userInfo(FakeOscarServer& server, FakeOscarConnection& connection, const OscarSnac& snac)
{
    OscarReader reader(snac.data);
    reader.u16(); // request type
    const QByteArray name = reader.bytes8();
    if (!reader.ok() || name.isEmpty()) {
        connection.abort();
        return true;
    }
    FakeOscarConnection* target = server.session(QString::fromLatin1(name));
    if (!target) {
        connection.sendSnacError(SnacFamily::Locate, 0x0004, snac.requestId);
        return true;
    }
    const QVariantHash data = target->account()->data;
    OscarWriter reply;
    reply.bytes(FakeOscarPresence::userInfoBlock(*target));
    const QByteArray profile = data.value(QStringLiteral("locate/2")).toByteArray();
    const QByteArray away = data.value(QStringLiteral("locate/4")).toByteArray();
    const auto mimeType = [&data](int tlv) {
        return serverMimeType(data.value(QStringLiteral("locate/%1").arg(tlv)).toByteArray());
    };
    // The profile is sent whenever one was stored, even if empty. Away text is sent only when
    // non-empty, so an empty TLV 0x0004 clears it.
    if (data.contains(QStringLiteral("locate/2")))
        reply.tlv(0x0001, mimeType(1)).tlv(0x0002, profile);
    if (!away.isEmpty())
        reply.tlv(0x0003, mimeType(3)).tlv(0x0004, away);
    connection.sendSnac(Snacs::LocateUserInfoReply, reply.data(), snac.requestId);
    return true;
}
}

void FakeOscarFamilies::installLocateInfo(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Locate, [&server](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case Snacs::LocateSetInfo.subtype:
            return setInfo(server, connection, snac);
        case Snacs::LocateUserInfoQuery.subtype:
            return userInfo(server, connection, snac);
        default:
            return false;
        }
    });
}
