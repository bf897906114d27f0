// ICBM channel 2: chat invitations and the negotiation of direct file
// transfers (proposal, accept, cancel).

#include "oscar/oscarcapabilities.h"
#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"
#include "oscar/oscartext.h"

#include <QHostAddress>
#include <QRandomGenerator>

namespace {
// Values of the first word of a rendezvous block, which parseFileTransfer returns as the type.
constexpr quint16 RendezvousProposal = 0;
constexpr quint16 RendezvousCancel = 1;
constexpr quint16 RendezvousAccept = 2;

QByteArray channel2Body(const QByteArray& cookie, const QString& screenName, const QByteArray& rendezvous)
{
    OscarWriter body;
    // A channel-2 body: the cookie's first eight bytes, channel 2, and the screen name with a
    // one-byte length prefix, with the rendezvous block in TLV 0x0005.
    body.bytes(cookie.left(8)).u16(0x0002).bytes8(OscarFields::screenName(screenName));
    body.tlv(0x0005, rendezvous);
    return body.data();
}

// The rendezvous block of a channel-2 ICBM, or empty when the data is not one
// (checks shared by file transfers and invitations).
QByteArray rendezvousBlock(const QByteArray& data, QString& peer)
{
    // Needs more than 14 bytes, channel 2, a non-empty name that fits, and sender info that
    // skipIcbmSenderInfo can skip. Otherwise the result is empty and peer is left unchanged. Data
    // without a TLV 0x0005 also gives an empty block.
    if (data.size() <= 14 || OscarClient::readU16(data, 8) != 0x0002)
        return {};
    const int nameLength = quint8(data.at(10));
    if (nameLength == 0 || data.size() < nameLength + 15)
        return {};
    const int end = OscarFields::skipIcbmSenderInfo(data);
    if (end < 0)
        return {};
    peer = QString::fromLatin1(data.mid(11, nameLength));
    return OscarClient::parseTlvs(data, end).value(0x0005);
}

QByteArray chatInviteBody(const QByteArray& cookie, const QString& screenName, const QString& roomName,
                          quint16 exchange, const QString& roomCookie, quint16 instance, const QString& message)
{
    OscarWriter room;
    // Room TLV layout: the exchange, the cookie with a one-byte length, the instance, then the
    // room's name with a one-byte length.
    room.u16(exchange).bytes8(roomCookie.toUtf8()).u16(instance).bytes8(roomName.toUtf8());

    OscarWriter block;
    // Type, cookie and the 16-byte capability make the 26-byte header that the parsers skip, when
    // the cookie has eight bytes. The optional text is sent as UTF-8 with no label TLV.
    block.u16(RendezvousProposal).bytes(cookie).bytes(CAP_CHAT);
    if (!message.isEmpty())
        block.tlv(0x000C, message.toUtf8());
    block.tlv(0x2711, room.data());
    return channel2Body(cookie, screenName, block.data());
}
}

QByteArray OscarClient::buildChatInviteBody(const QString& screenName, const QString& roomName, quint16 exchange,
                                            const QString& roomCookie, quint16 instance, const QString& message) const
{
    const QByteArray cookie = OscarFields::cookie(QRandomGenerator::system()->generate64());
    return chatInviteBody(cookie, screenName, roomName, exchange, roomCookie, instance, message);
}

bool OscarClient::parseChatInvite(const QByteArray& data, QString& inviter, QString& roomName, quint16& exchange,
                                  QString& roomCookie, quint16& instance, QString& message) const
{
    QString peer;
    const QByteArray block = rendezvousBlock(data, peer);
    // The type is at offset 0, the cookie at 2 to 9, and the capability at 10 to 25.
    if (block.size() < 26 || readU16(block, 0) != RendezvousProposal || block.mid(10, 16) != CAP_CHAT)
        return false;
    const QMap<quint16, QByteArray> tlvs = parseTlvs(block, 26);

    // This client appends the room's name after the instance; others end with
    // the instance and leave the name to the cookie.
    OscarReader room(tlvs.value(0x2711));
    const quint16 roomExchange = room.u16();
    const QByteArray cookie = room.bytes8();
    const quint16 roomInstance = room.u16();
    // The name is read only when bytes remain after the instance.
    const QByteArray name = room.atEnd() ? QByteArray() : room.bytes8();
    if (!room.ok() || cookie.isEmpty())
        return false;

    // Room cookies read "<exchange>-<instance>-<room name>"; one of another
    // form is all there is to call the room by.
    const auto nameOfCookie = [](const QString& text) {
        // "4-0-lounge" gives "lounge" and "a-b-c-d" gives "c-d". "abc" or "4-0-" give the whole
        // text, because nothing usable follows a second dash.
        const qsizetype first = text.indexOf(QLatin1Char('-'));
        const qsizetype second = first < 0 ? -1 : text.indexOf(QLatin1Char('-'), first + 1);
        const QString named = second < 0 ? QString() : text.mid(second + 1);
        return named.isEmpty() ? text : named;
    };
    inviter = peer;
    roomCookie = QString::fromUtf8(cookie);
    roomName = name.isEmpty() ? nameOfCookie(roomCookie) : QString::fromUtf8(name);
    exchange = roomExchange;
    instance = roomInstance;
    // TLV 0x000D is the label of the text in 0x000C.
    message = OscarText::decodeLabelled(tlvs.value(0x000C), tlvs.value(0x000D));
    return true;
}

void OscarClient::inviteToChatRoom(const QString& screenName, const QString& roomName, quint16 exchange,
                                   const QString& roomCookie, quint16 instance, const QString& message)
{
    if (!isOnline() || screenName.trimmed().isEmpty())
        return;
    // The cookie comes from m_rendezvousCookies here, while buildChatInviteBody draws one from the
    // system random generator.
    sendSnac(Snacs::IcbmSend, chatInviteBody(m_rendezvousCookies.draw(), screenName, roomName, exchange, roomCookie,
                                             instance, message));
}

QByteArray OscarClient::buildFileTransferBody(const QString& screenName, const QByteArray& cookie, quint16 type,
                                              const QString& fileName, quint64 fileSize, const QString& host,
                                              quint16 port, quint16 reason) const
{
    const QByteArray messageCookie = cookie.left(8);
    OscarWriter block;
    block.u16(type).bytes(messageCookie).bytes(CAP_FILE_TRANSFER);
    if (type == RendezvousProposal) {
        block.tlvU16(0x0001, 0x0002).tlvU16(0x000A, 0x0001).tlv(0x000F, {});
        block.tlvU16(0x0013, 0x0001).tlvU16(0x0012, 0x0001);
        const QHostAddress address(host);
        // The address is added only when host parses as IPv4; IPv6 addresses and host names are
        // left out. A zero port is left out as well.
        if (!host.isEmpty() && address.protocol() == QAbstractSocket::IPv4Protocol)
            block.tlvU32(0x0002, address.toIPv4Address());
        if (port != 0)
            block.tlvU16(0x0005, port);
        block.tlv(0x0015, QByteArrayLiteral("application/octet-stream"));
        OscarWriter file;
        // The size is split into high and low 32-bit words, so 5,000,000,000 is written as 1 and
        // 705,032,704. The name follows as UTF-8 with no length prefix.
        file.u16(0x0001).u32(quint32(fileSize >> 32)).u32(quint32(fileSize)).bytes(fileName.toUtf8());
        block.tlv(0x2711, file.data());
    } else if (type == RendezvousCancel) {
        // A cancel carries its reason, and an accept carries nothing after the header.
        block.tlvU16(0x000B, reason);
    }
    return channel2Body(messageCookie, screenName, block.data());
}

bool OscarClient::parseFileTransfer(const QByteArray& data, QString& peer, QByteArray& cookie, quint16& type,
                                    QString& fileName, quint64& fileSize, QString& host, quint16& port) const
{
    QString sender;
    const QByteArray block = rendezvousBlock(data, sender);
    // At least 26 bytes are needed to cover the header.
    if (block.size() <= 25 || block.mid(10, 16) != CAP_FILE_TRANSFER)
        return false;
    const quint16 kind = readU16(block, 0);
    const QMap<quint16, QByteArray> tlvs = parseTlvs(block, 26);
    QString address;
    const QByteArray ip = tlvs.value(0x0002);
    if (ip.size() == 4)
        address = QStringLiteral("%1.%2.%3.%4")
                      .arg(quint8(ip.at(0)))
                      .arg(quint8(ip.at(1)))
                      .arg(quint8(ip.at(2)))
                      .arg(quint8(ip.at(3)));
    const QByteArray portValue = tlvs.value(0x0005);
    const quint16 listenPort = portValue.size() >= 2 ? readU16(portValue, 0) : 0;

    QString name;
    quint64 size = 0;
    if (kind == RendezvousProposal) {
        const QByteArray file = tlvs.value(0x2711);
        // The file TLV's fixed part is 10 bytes. A TLV of exactly 10 bytes has no name, so it
        // becomes "received-file".
        if (file.size() <= 9 || readU16(file, 0) != 0x0001)
            return false;
        size = (quint64(readU32(file, 2)) << 32) | readU32(file, 6);
        name = QString::fromUtf8(file.mid(10));
        if (name.trimmed().isEmpty())
            name = QStringLiteral("received-file");
    }
    peer = sender;
    // The cookie is taken from the rendezvous block, not from the ICBM header, so it matches the
    // one in the proposal.
    cookie = block.mid(2, 8);
    type = kind;
    fileName = name;
    fileSize = size;
    host = address;
    port = listenPort;
    return true;
}

// The cookie is returned so that the caller can match the peer's later accept or cancel to this
// offer.
QByteArray OscarClient::proposeFileTransfer(const QString& peer, const QString& fileName, quint64 fileSize,
                                            const QString& host, quint16 port)
{
    const QByteArray cookie = m_rendezvousCookies.draw();
    sendSnac(Snacs::IcbmSend, buildFileTransferBody(peer, cookie, RendezvousProposal, fileName, fileSize, host, port, 0));
    setStage(QStringLiteral("FILE: offered %1 to %2").arg(fileName, peer));
    return cookie;
}

void OscarClient::acceptFileTransfer(const QString& peer, const QByteArray& cookie)
{
    sendSnac(Snacs::IcbmSend, buildFileTransferBody(peer, cookie, RendezvousAccept, QString(), 0, QString(), 0, 0));
}

void OscarClient::cancelFileTransfer(const QString& peer, const QByteArray& cookie)
{
    // Every cancel sent from here gives reason 1.
    sendSnac(Snacs::IcbmSend, buildFileTransferBody(peer, cookie, RendezvousCancel, QString(), 0, QString(), 0, 1));
}

void OscarClient::handleRendezvous(const QByteArray& data)
{
    QString peer;
    QByteArray cookie;
    quint16 type = 0;
    QString fileName;
    quint64 fileSize = 0;
    QString host;
    quint16 port = 0;
    // A file-transfer block is never retried as an invitation, even when its type is none of the
    // three, in which case nothing is emitted. Invitations fail this parse because their
    // capability differs, so they reach parseChatInvite.
    if (parseFileTransfer(data, peer, cookie, type, fileName, fileSize, host, port)) {
        if (type == RendezvousProposal)
            emit fileTransferOffer(peer, cookie, fileName, fileSize, host, port);
        else if (type == RendezvousAccept)
            emit fileTransferAccepted(peer, cookie);
        else if (type == RendezvousCancel)
            emit fileTransferCancelled(peer, cookie);
        return;
    }
    QString inviter;
    QString roomName;
    quint16 exchange = 0;
    QString roomCookie;
    quint16 instance = 0;
    QString message;
    if (parseChatInvite(data, inviter, roomName, exchange, roomCookie, instance, message))
        emit chatInviteReceived(inviter, roomName, exchange, roomCookie, instance, message);
}
