/*
 * Encodes screen names, message cookies and short capability identifiers for the wire. It also
 * decodes the user-information block that several SNACs embed, reporting where the block ends so
 * callers can read the fields after it.
 */
#include "oscar/oscarfields.h"

#include "oscar/oscarcodec.h"

QByteArray OscarFields::screenName(const QString& name)
{
    return name.trimmed().toLatin1().left(255);
}

QByteArray OscarFields::cookie(quint64 value)
{
    QByteArray bytes(8, '\0');
    // The bytes are filled from the last one backwards, so 0x0102 becomes 00 00 00 00 00 00 01 02.
    for (int i = 7; i >= 0; --i) {
        bytes[i] = char(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

QByteArray OscarFields::shortCapability(quint16 value)
{
    QByteArray id = QByteArray::fromHex("094600004c7f11d18222444553540000");
    // Only bytes 2 and 3 of the 16-byte template change: 0x1234 writes 12 34 there.
    id[2] = char(value >> 8);
    id[3] = char(value & 0xFF);
    return id;
}

OscarFields::UserInfoBlock OscarFields::readUserInfo(const QByteArray& data, int offset)
{
    UserInfoBlock block;
    OscarReader reader(data, offset);
    const QByteArray name = reader.bytes8();
    if (!reader.ok() || name.isEmpty())
        return block;
    block.screenName = QString::fromLatin1(name);
    // end moves after each part that fit, so an incomplete block still tells how far it was read.
    block.end = int(reader.position());
    block.warningLevel = reader.u16();
    const quint16 count = reader.u16();
    if (!reader.ok())
        return block;
    block.end = int(reader.position());
    for (int i = 0; i < count; ++i) {
        quint16 type = 0;
        QByteArray value;
        if (!reader.tlv(type, value))
            return block;
        block.tlvs.append({type, value});
        block.end = int(reader.position());
    }
    block.complete = true;
    return block;
}

int OscarFields::skipIcbmSenderInfo(const QByteArray& data)
{
    const UserInfoBlock block = readUserInfo(data, 10);
    // A block that runs short gives -1, even if some of its TLVs were read.
    return block.complete ? block.end : -1;
}
