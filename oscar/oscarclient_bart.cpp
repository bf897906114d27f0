// BART family 0x0010 on the BOS connection: buddy icons.

#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"

// Decodes buddy-icon references and the server's icon replies, and builds icon download and upload
// requests. The online SNAC table calls the handle methods, which pass only the SNAC body to the
// parse methods. A download reply becomes a buddyIconData signal. An upload reply's reference is
// stored in m_published and announced, and when it is usable and the client is online it goes on
// to storeBuddyIconItem.
BuddyIconRef OscarClient::parseBuddyIconRef(const QByteArray& value) const
{
    // Four bytes is the smallest record: two for the type, one for the flags and one for the hash
    // length.
    if (value.size() < 4)
        return {};
    OscarReader reader(value);
    while (true) {
        BuddyIconRef icon;
        icon.type = reader.u16();
        icon.flags = reader.u8();
        icon.hash = reader.bytes8();
        if (!reader.ok())
            return {};
        if (icon.isUsable())
            return icon;
        // Records sit back to back: one that is not usable is skipped, and the scan stops once too
        // few bytes remain to start another.
        if (reader.remaining() < 4)
            return {};
    }
}

void OscarClient::parseBartDownloadReply(const QByteArray& data)
{
    // The first byte is the name length, so a 5-byte name needs at least 12 bytes: 6 for the name,
    // 2 type, 1 flags, 1 hash length and 2 icon length.
    if (data.isEmpty() || quint8(data.at(0)) == 0 || data.size() < quint8(data.at(0)) + 7)
        return;
    OscarReader reader(data);
    const QString name = QString::fromLatin1(reader.bytes8());
    const quint16 type = reader.u16();
    reader.u8();
    reader.bytes8();
    const QByteArray icon = reader.bytes16();
    // Only type 0x0001 is forwarded, the same type uploadBuddyIcon writes; flags and hash were
    // read just to step past them.
    if (!reader.ok() || type != 0x0001)
        return;
    emit buddyIconData(name, icon);
}

void OscarClient::parseBartUploadReply(const QByteArray& data)
{
    // A nonzero leading byte rejects the reply; the reference is then read from offset 1.
    if (data.size() <= 4 || quint8(data.at(0)) != 0)
        return;
    OscarReader reader(data, 1);
    BuddyIconRef icon;
    icon.type = reader.u16();
    icon.flags = reader.u8();
    icon.hash = reader.bytes8();
    if (!reader.ok())
        return;
    m_published.setIcon(icon);
    emit ownBuddyIconUploaded(icon);
    setStage(QStringLiteral("BART: buddy icon uploaded"));
    if (icon.isUsable() && isOnline())
        storeBuddyIconItem(icon);
}

void OscarClient::requestBuddyIcon(const QString& screenName, const BuddyIconRef& icon)
{
    const QByteArray name = OscarFields::screenName(screenName);
    if (!isOnline() || !icon.isUsable() || name.isEmpty())
        return;
    OscarWriter body;
    body.bytes8(name).u8(0x01).u16(icon.type).u8(icon.flags).bytes8(icon.hash);
    sendSnac(Snacs::BartDownload, body.data());
}

void OscarClient::uploadBuddyIcon(const QByteArray& data)
{
    // The length goes out as a 16-bit value, so larger data could not be described.
    if (!isOnline() || data.isEmpty() || data.size() > 0xFFFF)
        return;
    OscarWriter body;
    body.u16(0x0001).u16(quint16(data.size())).bytes(data);
    sendSnac(Snacs::BartUpload, body.data());
    setStage(QStringLiteral("BART: uploading buddy icon (%1 bytes)").arg(data.size()));
}

void OscarClient::handleBartError(const Snac&)
{
    setStage(QStringLiteral("BART: server returned a buddy-icon error"));
}

void OscarClient::handleBartUploadReply(const Snac& snac)
{
    parseBartUploadReply(snac.data);
}

void OscarClient::handleBartDownloadReply(const Snac& snac)
{
    parseBartDownloadReply(snac.data);
}
