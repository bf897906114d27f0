// The chat service (family 0x000E): signing on to a room, its messages,
// arrivals, departures and errors, and the end of its connection.

#include "oscar/chatroomclient.h"

#include "oscar/chatserviceconnection.h"
#include "oscar/basichtml.h"
#include "oscar/oscartext.h"

#include <QRegularExpression>

namespace {
// The switch in handleRoomSnac compares each chat-family SNAC's subtype against these short names,
// and sendMessage uses ChatSend as the outgoing subtype.
constexpr quint16 ChatError = Snacs::ChatError.subtype;
constexpr quint16 ChatUsersJoined = Snacs::ChatUsersJoined.subtype;
constexpr quint16 ChatUsersLeft = Snacs::ChatUsersLeft.subtype;
constexpr quint16 ChatSend = Snacs::ChatSend.subtype;
constexpr quint16 ChatIncoming = Snacs::ChatIncoming.subtype;
// Written as the 16-bit word right after the eight zero bytes in buildRoomMessage.
constexpr quint16 RoomMessageChannel = 0x0003;

// One user-information block: name, warning level, TLV count and the TLVs.
// False when it does not read completely.
bool readUserName(OscarReader& reader, QString& name)
{
    // Every field is read first, and the reader's ok flag is checked once at the end. The TLV loop
    // also stops as soon as a read fails. A block whose count claims more TLVs than it holds
    // therefore returns false, and name is left as it was.
    const QByteArray bytes = reader.bytes8();
    reader.u16(); // warning level
    const quint16 count = reader.u16();
    for (quint16 i = 0; i < count && reader.ok(); ++i) {
        reader.u16();
        reader.bytes16();
    }
    if (!reader.ok())
        return false;
    name = QString::fromLatin1(bytes);
    return true;
}
}

// HTML-looking text goes through the sanitizer. Plain text is escaped and each newline becomes
// <BR>, so "a<b\nc" becomes "a&lt;b<BR>c", wrapped in the HTML and BODY tags.
QString ChatRoomClient::messageHtml(const QString& text)
{
    QString body;
    if (BasicHtml::looksLikeHtml(text)) {
        body = BasicHtml::sanitize(text);
    } else {
        body = text.toHtmlEscaped();
        body.replace(QLatin1Char('\n'), QLatin1String("<BR>"));
    }
    return QStringLiteral("<HTML><BODY>%1</BODY></HTML>").arg(body);
}

QByteArray ChatRoomClient::buildRoomMessage(const QString& text)
{
    // The charset TLV says UTF-8, which matches the toUtf8 encoding of the body in TLV 0x0001.
    OscarWriter information;
    information.tlv(0x0002, QByteArrayLiteral("utf-8"))
        .tlv(0x0003, QByteArrayLiteral("en"))
        .tlv(0x0001, messageHtml(text).toUtf8());
    OscarWriter writer;
    writer.bytes(QByteArray(8, '\0')).u16(RoomMessageChannel).tlv(0x0005, information.data());
    // Asks the server to send the message back to us too: the room shows it
    // once it went round, in the order everybody else sees it.
    writer.tlv(0x0006, {});
    return writer.data();
}

// The first ten bytes (the eight-byte cookie and the channel word) are skipped before the TLVs are
// read, and a payload shorter than ten bytes is rejected. Only a sender block that reads
// completely counts. The text comes from TLV 0x0005 decoded with its charset label, and the caller
// drops the message when that text is empty.
bool ChatRoomClient::parseRoomMessage(const QByteArray& data, QString& sender, QString& text)
{
    if (data.size() <= 9)
        return false;
    const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(data, 10);
    OscarReader senderBlock(tlvs.value(0x0003));
    if (!readUserName(senderBlock, sender))
        return false;
    const QMap<quint16, QByteArray> information = OscarWire::parseTlvs(tlvs.value(0x0005));
    text = OscarText::decodeLabelled(information.value(0x0001), information.value(0x0002));
    return true;
}

// The patterns are compiled once and applied in order, case-insensitively, together with the
// whitespace around them. "<HTML><BODY>hi</BODY></HTML>" loses the html opening and closing tags,
// then the body tags, leaving "hi" for the sanitizer.
QString ChatRoomClient::receivedText(const QString& html)
{
    static const QRegularExpression wrappers[] = {
        QRegularExpression(QStringLiteral("(?i)^\\s*<html[^>]*>\\s*")),
        QRegularExpression(QStringLiteral("(?i)\\s*</html>\\s*$")),
        QRegularExpression(QStringLiteral("(?i)^\\s*<body[^>]*>\\s*")),
        QRegularExpression(QStringLiteral("(?i)\\s*</body>\\s*$")),
    };
    QString text = html;
    for (const QRegularExpression& wrapper : wrappers)
        text.remove(wrapper);
    return BasicHtml::sanitize(text);
}

// Blocks are read until the data ends or one is incomplete. Names read before a broken block are
// kept, and duplicates stay.
QStringList ChatRoomClient::parseUserNames(const QByteArray& data)
{
    QStringList names;
    OscarReader reader(data);
    QString name;
    while (!reader.atEnd() && readUserName(reader, name))
        names.append(name);
    return names;
}

// Unknown rooms and blank or whitespace-only text are dropped silently. Otherwise the text is sent
// untrimmed.
void ChatRoomClient::sendMessage(const QString& roomCookie, const QString& text)
{
    const auto it = m_rooms.constFind(roomCookie);
    if (it == m_rooms.constEnd() || text.trimmed().isEmpty())
        return;
    it->link->sendSnac(ChatFamily, ChatSend, buildRoomMessage(text));
}

void ChatRoomClient::connectRoom(JoinAttempt& attempt, const OscarServiceEndpoint& endpoint)
{
    // Opening may fail at once and drop the attempt: nothing may follow it.
    prepareRoom(attempt)->open(endpoint);
}

// The lambda captures only the attempt id, so the signedOn handler looks the attempt up again when
// it fires instead of holding a reference to it.
ChatServiceConnection* ChatRoomClient::prepareRoom(JoinAttempt& attempt)
{
    attempt.step = JoinAttempt::Step::ChatSignOn;
    ChatServiceConnection* link = openService(attempt, ChatFamily);
    const quint64 id = attempt.id;
    connect(link, &ChatServiceConnection::signedOn, this, [this, id] { registerRoom(id); });
    return link;
}

// The link is taken out of the attempt (nulled, with this object's earlier connections to it cut)
// before the attempt is dropped. Only then is it stored under the room's cookie with fresh frame
// and close handlers. A later sign-on for the same cookie releases the earlier link. Its handlers
// then stop matching in handleRoomFrame and handleRoomClosed, because both compare against the
// stored link.
void ChatRoomClient::registerRoom(quint64 id)
{
    JoinAttempt* running = attempt(id);
    if (!running || !running->link)
        return;
    ChatServiceConnection* link = running->link;
    const AimChatRoom room = running->room;
    running->link = nullptr;
    link->disconnect(this);
    dropAttempt(id);

    // One connection per cookie: a later sign-on replaces an earlier one.
    if (const auto earlier = m_rooms.constFind(room.cookie); earlier != m_rooms.constEnd())
        releaseLink(earlier->link);
    m_rooms.insert(room.cookie, Connection{room, link});
    const QString cookie = room.cookie;
    connect(link, &ChatServiceConnection::frameReceived, this,
            [this, cookie, link](const OscarFlap& frame) { handleRoomFrame(cookie, link, frame); });
    connect(link, &ChatServiceConnection::closed, this, [this, cookie, link] { handleRoomClosed(cookie, link); });
    emit roomJoined(room);
}

// Frames from a link that is no longer the room's current one are ignored. A channel 4 frame
// closes the link and is handled as a close. Only channel 2 frames long enough for a SNAC header
// are parsed.
void ChatRoomClient::handleRoomFrame(const QString& roomCookie, ChatServiceConnection* link, const OscarFlap& frame)
{
    const auto it = m_rooms.constFind(roomCookie);
    if (it == m_rooms.constEnd() || it->link != link)
        return;
    if (frame.channel == 4) {
        // The service signed us off.
        link->close();
        handleRoomClosed(roomCookie, link);
        return;
    }
    if (frame.channel != 2 || frame.payload.size() < OscarWire::SnacHeaderSize)
        return;
    const OscarSnac snac = OscarWire::parseSnac(frame.payload);
    handleRoomSnac(*it, snac.family, snac.subtype, snac.data);
}

void ChatRoomClient::handleRoomSnac(const Connection& connection, quint16 family, quint16 subtype,
                                    const QByteArray& data)
{
    // Servers also push other families (presence) on this connection; they
    // are not the room's business.
    if (family != ChatFamily)
        return;
    const QString cookie = connection.room.cookie;
    switch (subtype) {
    case ChatError: {
        // An error SNAC shorter than two bytes reports code 0. The code is shown as four lowercase
        // hex digits, so 13 appears as 0x000d.
        const quint16 code = data.size() >= 2 ? OscarReader(data).u16() : 0;
        emit roomError(connection.room.name, tr("Dora error 0x%1").arg(code, 4, 16, QLatin1Char('0')));
        return;
    }
    case ChatUsersJoined:
    case ChatUsersLeft: {
        const QStringList names = parseUserNames(data);
        // A notice with no readable name emits nothing.
        if (names.isEmpty())
            return;
        if (subtype == ChatUsersJoined)
            emit usersJoined(cookie, names);
        else
            emit usersLeft(cookie, names);
        return;
    }
    case ChatIncoming: {
        QString sender;
        QString html;
        // Messages that fail to parse or carry no text are dropped without a signal.
        if (!parseRoomMessage(data, sender, html) || html.isEmpty())
            return;
        emit roomMessage(cookie, sender, receivedText(html));
        return;
    }
    default:
        return;
    }
}

// The link is always released. The room is forgotten, and both signals are emitted, only when this
// link is still the one stored for the cookie, so a stale link from a replaced sign-on is cleaned
// up quietly. The room is copied before erase because the iterator is invalid afterwards.
void ChatRoomClient::handleRoomClosed(const QString& roomCookie, ChatServiceConnection* link)
{
    const auto it = m_rooms.find(roomCookie);
    const bool current = it != m_rooms.end() && it->link == link;
    AimChatRoom room;
    if (current) {
        room = it->room;
        m_rooms.erase(it);
    }
    releaseLink(link);
    if (current) {
        emit roomConnectionLost(room);
        emit roomLeft(roomCookie);
    }
}
