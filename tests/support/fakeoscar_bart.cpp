#include "support/fakeoscarprotocol.h"

#include <QCryptographicHash>

// BART on the BOS connection: an upload is answered with the icon's MD5; a
// download names the owner and the hash, and an unknown hash gets an empty
// icon rather than an error. Announcing the icon to others is the feedbag's
// business (item "1" of type 0x0014).

namespace {
const QString IconsKey = QStringLiteral("bart/icons");

bool upload(FakeOscarConnection& connection, const OscarSnac& snac)
{
    OscarReader reader(snac.data);
    const quint16 type = reader.u16();
    const QByteArray icon = reader.bytes16();
    FakeOscarAccount* account = connection.account();
    if (!reader.ok() || !account) {
        connection.abort();
        return true;
    }
    const QByteArray hash = QCryptographicHash::hash(icon, QCryptographicHash::Md5);
    QVariantHash icons = account->data.value(IconsKey).toHash();
    icons.insert(QString::fromLatin1(hash.toHex()), icon);
    account->data.insert(IconsKey, icons);

    OscarWriter reply;
    reply.u8(0).u16(type).u8(0).bytes8(hash);
    connection.sendSnac(Snacs::BartUploadReply, reply.data(), snac.requestId);
    return true;
}

bool download(FakeOscarServer& server, FakeOscarConnection& connection, const OscarSnac& snac)
{
    OscarReader reader(snac.data);
    const QByteArray name = reader.bytes8();
    reader.u8(); // number of references; one is all a client asks for
    const quint16 type = reader.u16();
    const quint8 flags = reader.u8();
    const QByteArray hash = reader.bytes8();
    if (!reader.ok() || name.isEmpty()) {
        connection.abort();
        return true;
    }
    const FakeOscarAccount* owner = server.account(QString::fromLatin1(name));
    const QByteArray icon =
        owner ? owner->data.value(IconsKey).toHash().value(QString::fromLatin1(hash.toHex())).toByteArray()
              : QByteArray();
    OscarWriter reply;
    reply.bytes8(name).u16(type).u8(flags).bytes8(hash).u16(quint16(icon.size())).bytes(icon);
    connection.sendSnac(Snacs::BartDownloadReply, reply.data(), snac.requestId);
    return true;
}
}

void FakeOscarFamilies::installBart(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Bart, [&server](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case Snacs::BartUpload.subtype:
            return upload(connection, snac);
        case Snacs::BartDownload.subtype:
            return download(server, connection, snac);
        default:
            return false;
        }
    });
}
