// ICBM family 0x0004 on channel 1: messages, acknowledgements, typing,
// warnings and the ICBM error reports; plus the capability text form.

#include "oscar/basichtml.h"
#include "oscar/oscarclient.h"
#include "oscar/oscarfields.h"
#include "oscar/oscartext.h"
#include "oscar/peerkey.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace {
// The conversation shows these; translated where they are sent.
const char* const StatusSending = QT_TRANSLATE_NOOP("OscarClient", "Sending");
// Shown after the SNAC is written or released from the rate queue, and only for texts that ask for
// a server acknowledgement.
const char* const StatusSent = QT_TRANSLATE_NOOP("OscarClient", "Sent — awaiting server receipt");
const char* const StatusReceived = QT_TRANSLATE_NOOP("OscarClient", "Server received");
const char* const StatusTooLong = QT_TRANSLATE_NOOP("OscarClient", "Not sent: the message is too long.");
// The error code handleIcbmError treats as a recipient who is not signed on.
constexpr quint16 ErrorNotLoggedOn = 0x0004;
// An empty TLV of this type is added to every outgoing channel-1 message body.
constexpr quint16 TypingNoticesWelcomeTlv = 0x000B;

// Texts of the client-to-client layers carry no acknowledgement request: the
// handshake and extension frames are not messages the user waits for.
bool wantsServerAck(const QString& text)
{
    // A plain text such as "hello" gives true, while a text starting with either layer prefix
    // gives false. The result decides both whether TLV 0x0003 is added and whether send statuses
    // are shown.
    return !text.startsWith(QLatin1String("[[OCENC2|")) && !text.startsWith(QLatin1String("[[OCX1|"));
}

int typingStatusValue(int status)
{
    // Only 1 and 2 pass through unchanged; any other value, for example 5 or -1, becomes 0.
    return (status == 1 || status == 2) ? status : 0;
}

QByteArray icbmSendBody(const QByteArray& cookie, const QString& screenName, const QString& text)
{
    QByteArray encoded;
    quint16 charset = OscarText::IcbmAscii;
    // Plain ASCII text goes out as Latin-1 bytes under the ASCII charset. Any other text goes out
    // as big-endian UCS-2, which takes two bytes per UTF-16 unit, so "hé" takes four bytes.
    if (OscarText::isPlainAscii(text)) {
        encoded = text.toLatin1();
    } else {
        encoded = OscarText::toUcs2BigEndian(text);
        charset = OscarText::IcbmUcs2;
    }

    OscarWriter block;
    block.bytes(QByteArray::fromHex("05010003010102"));
    // The fragment's length counts the charset word and the zero word as well as the text, so two
    // text bytes give a length of 6. The 0x01 0x01 id is the one parseMessageBlock looks for.
    block.u8(0x01).u8(0x01).u16(quint16(encoded.size() + 4)).u16(charset).u16(0x0000).bytes(encoded);

    OscarWriter body;
    // Only the cookie's first eight bytes are written, followed by channel 1 and the normalised
    // screen name with a one-byte length prefix.
    body.bytes(cookie.left(8)).u16(0x0001).bytes8(OscarFields::screenName(screenName));
    body.tlv(0x0002, block.data());
    if (wantsServerAck(text))
        body.tlv(0x0003, {});
    // Says that typing notices are welcome: clients send them only to
    // people whose messages carry this.
    body.tlv(TypingNoticesWelcomeTlv, {});
    return body.data();
}
}

QByteArray OscarClient::buildIcbmSendBody(const QByteArray& cookie, const QString& screenName, const QString& text) const
{
    return icbmSendBody(cookie, screenName, text);
}

bool OscarClient::fitsInstantMessage(const QString& screenName, const QString& text)
{
    // The cookie's content does not change the body's size, so eight zero bytes give the same size
    // a real send of this text would have, provided its cookie has at least eight bytes.
    return icbmSendBody(QByteArray(8, '\0'), screenName, text).size() <= MaxIcbmSendDataSize;
}

QByteArray OscarClient::buildTypingBody(const QString& screenName, int status) const
{
    OscarWriter body;
    // A typing notice uses eight zero bytes as its cookie, then channel 1, the name and the status
    // word.
    body.bytes(QByteArray(8, '\0')).u16(0x0001).bytes8(OscarFields::screenName(screenName));
    body.u16(quint16(typingStatusValue(status)));
    return body.data();
}

bool OscarClient::parseIncomingIcbm(const QByteArray& data, QString& sender, QString& message) const
{
    // The channel word follows the eight-byte cookie; only channel 1 is decoded here, and channel
    // 2 is routed to handleRendezvous before this point.
    if (data.size() <= 10 || readU16(data, 8) != 0x0001)
        return false;
    const OscarFields::UserInfoBlock info = OscarFields::readUserInfo(data, 10);
    if (!info.complete)
        return false;
    const QMap<quint16, QByteArray> tlvs = parseTlvs(data, info.end);
    const QString text = tlvs.contains(0x0002) ? parseMessageBlock(tlvs.value(0x0002)) : QString();
    // A message whose block has no decodable text is dropped, so no empty message is ever
    // reported.
    if (text.isEmpty())
        return false;
    sender = info.screenName;
    message = text;
    return true;
}

QString OscarClient::parseMessageBlock(const QByteArray& block) const
{
    OscarReader reader(block);
    // Each fragment is an id word followed by a payload with a 16-bit length prefix. Fragments
    // with other ids, or payloads of three bytes or fewer, are skipped. The first fragment that
    // passes gives the text: its first word names the charset, and the text starts at byte 4.
    while (reader.remaining() >= 4) {
        const quint16 idVersion = reader.u16();
        const QByteArray fragment = reader.bytes16();
        if (!reader.ok())
            break;
        if (idVersion != 0x0101 || fragment.size() <= 3)
            continue;
        return OscarText::decode(fragment.mid(4), OscarText::charsetOfIcbm(readU16(fragment, 0)));
    }
    return {};
}

bool OscarClient::parseTyping(const QByteArray& data, QString& sender, int& status) const
{
    // Layout: the name's length is at offset 10, the name starts at 11, and the status word
    // follows it. A name of 5 bytes needs at least 18 bytes of data, with the status read at
    // offset 16.
    if (data.size() <= 12)
        return false;
    const int length = quint8(data.at(10));
    if (data.size() < length + 13)
        return false;
    sender = QString::fromLatin1(data.mid(11, length));
    status = typingStatusValue(readU16(data, 11 + length));
    return true;
}

QStringList OscarClient::decodeCapabilities(const QByteArray& bytes) const
{
    QStringList result;
    // Each whole 16 bytes becomes an uppercase 8-4-4-4-12 string, and trailing bytes short of 16
    // are ignored, so 20 bytes give one entry.
    for (qsizetype pos = 0; pos + 16 <= bytes.size(); pos += 16) {
        const QString hex = QString::fromLatin1(bytes.mid(pos, 16).toHex().toUpper());
        result.append(QStringLiteral("%1-%2-%3-%4-%5")
                          .arg(hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4), hex.mid(16, 4), hex.mid(20, 12)));
    }
    return result;
}

quint32 OscarClient::sendMessage(const QString& screenName, const QString& text)
{
    if (!isOnline() || screenName.trimmed().isEmpty() || text.isEmpty())
        return 0;
    // The cookie comes from the current time in milliseconds alone; sendRichMessage also mixes in
    // a request id.
    return sendInstantMessage(screenName, text, OscarFields::cookie(quint64(QDateTime::currentMSecsSinceEpoch())));
}

quint32 OscarClient::sendPlainMessage(const QString& screenName, const QString& plainText)
{
    return sendMessage(screenName, BasicHtml::plainTextMessage(plainText));
}

quint32 OscarClient::sendRichMessage(const QString& screenName, const QString& plainText, const QString& htmlText)
{
    if (!isOnline() || screenName.trimmed().isEmpty() || plainText.trimmed().isEmpty())
        return 0;
    // The request id keeps two messages of the same millisecond apart.
    const quint64 value = quint64(QDateTime::currentMSecsSinceEpoch()) ^ (quint64(m_link.nextRequestId()) << 8);
    return sendInstantMessage(screenName, htmlText, OscarFields::cookie(value));
}

quint32 OscarClient::sendInstantMessage(const QString& screenName, const QString& text, const QByteArray& cookie)
{
    // Only the user's own plain messages have a send status: a window where
    // the user wrote nothing must not say that something is being sent.
    const bool userMessage = wantsServerAck(text);
    const QByteArray body = buildIcbmSendBody(cookie, screenName, text);
    // A body over the limit is never sent; the caller gets 0 as the request id.
    if (body.size() > MaxIcbmSendDataSize) {
        emit sendStatusChanged(screenName, tr(StatusTooLong));
        return 0;
    }
    if (userMessage)
        emit sendStatusChanged(screenName, tr(StatusSending));
    FlapOutcome outcome = FlapOutcome::Written;
    const quint32 requestId = sendSnac(Snacs::IcbmSend, body, &outcome);
    // Refused is reported with the same too-long text as an oversized body. Dropped returns 0
    // without any status.
    if (outcome == FlapOutcome::Refused) {
        emit sendStatusChanged(screenName, tr(StatusTooLong));
        return 0;
    }
    if (outcome == FlapOutcome::Dropped)
        return 0;
    // Recording the request id against the peer lets a later host ack or ICBM error find the
    // conversation.
    m_messages.sent(requestId, screenName);
    if (outcome != FlapOutcome::Queued) {
        if (userMessage)
            emit sendStatusChanged(screenName, tr(StatusSent));
        return requestId;
    }
    // A queued message is held until onQueuedSnacSent releases it. After SlowSendNoticeMs the
    // timer reports a delay only if the link still holds the request and m_messages agrees to
    // announce it.
    m_messages.hold(requestId, {screenName, cookie, false, userMessage});
    QTimer::singleShot(SlowSendNoticeMs, this, [this, requestId] {
        QString peer;
        if (m_link.isQueued(requestId) && m_messages.announce(requestId, &peer))
            emit messageDelayed(peer, requestId);
    });
    return requestId;
}

void OscarClient::onQueuedSnacSent(quint32 requestId)
{
    // Request ids that were never held return at once, so SNACs other than held messages pass
    // through without any signal.
    const std::optional<MessageTracker::Held> held = m_messages.release(requestId);
    if (!held)
        return;
    // messageReleased follows only a messageDelayed that was actually emitted.
    if (held->announced)
        emit messageReleased(held->screenName, requestId);
    if (held->userMessage)
        emit sendStatusChanged(held->screenName, tr(StatusSent));
}

void OscarClient::abandonHeldMessages()
{
    // What still waited for the rate limit never left this machine, and the
    // connection's queue is gone with the connection: the conversation must
    // not go on saying it was sent.
    for (const auto& [requestId, message] : m_messages.abandonHeld()) {
        // Held texts of the client-to-client layers are dropped silently, because they never
        // showed a send status.
        if (!message.userMessage)
            continue;
        emit messageNotDelivered(message.screenName, requestId);
        emit sendStatusChanged(message.screenName, tr("Not sent: the connection ended before the message went out."));
    }
}

void OscarClient::sendTyping(const QString& screenName, int status)
{
    if (!isOnline() || screenName.trimmed().isEmpty())
        return;
    // The composer reports every keystroke; the peer needs only the changes,
    // and each notice spends the same rate budget as the messages themselves.
    const int value = typingStatusValue(status);
    // typingChanged returns false when the value equals the last one sent to that peer, so
    // repeated keystrokes send one notice per change.
    if (!m_messages.typingChanged(PeerKey::of(screenName), value))
        return;
    sendSnac(Snacs::IcbmTyping, buildTypingBody(screenName, value));
}

void OscarClient::warnUser(const QString& screenName, bool anonymous)
{
    const QByteArray name = OscarFields::screenName(screenName);
    if (!isOnline() || name.isEmpty())
        return;
    OscarWriter body;
    // The body is 1 for an anonymous warning and 0 otherwise, followed by the name with a one-byte
    // length prefix. The request id is recorded with the trimmed name so that handleWarningReply
    // and handleIcbmError can name the target.
    body.u16(anonymous ? 0x0001 : 0x0000).bytes8(name);
    m_messages.warningSent(sendSnac(Snacs::IcbmWarn, body.data()), screenName.trimmed());
}

void OscarClient::handleIcbmError(const Snac& snac)
{
    const quint16 code = readU16(snac.data, 0);
    emit errorOccurred(tr("ICBM server error 0x%1").arg(code, 4, 16, QLatin1Char('0')));
    // A refused warning is matched first, and the message lookup is then skipped for that request
    // id.
    if (const QString target = m_messages.warningRefused(snac.requestId); !target.isEmpty()) {
        emit warningRefused(target, code);
        return;
    }
    // The error carries the request id of the message it refuses and nothing
    // else, so the id is all that tells which conversation to tell.
    const QString peer = m_messages.answered(snac.requestId);
    if (peer.isEmpty())
        return;
    emit messageNotDelivered(peer, snac.requestId);
    if (code == ErrorNotLoggedOn)
        emit sendStatusChanged(peer, tr("Not delivered: %1 is not signed on.").arg(peer.trimmed()));
    else
        emit sendStatusChanged(peer, tr("Not delivered (server error 0x%1).")
                                         .arg(code, 4, 16, QLatin1Char('0')));
}

void OscarClient::handleIcbmParameterReply(const Snac&)
{
    setStage(QStringLiteral("ICBM: channel 1 ready"));
}

void OscarClient::handleIncomingIcbm(const Snac& snac)
{
    // Channel 2 goes to the rendezvous path whole; everything else is tried as a channel-1
    // message.
    if (snac.data.size() >= 10 && readU16(snac.data, 8) == 0x0002) {
        handleRendezvous(snac.data);
        return;
    }
    QString sender;
    QString message;
    if (parseIncomingIcbm(snac.data, sender, message))
        emit messageReceived(sender, message);
}

void OscarClient::handleWarningReply(const Snac& snac)
{
    // Servers answer "increase, new level"; the new level is what the user sees.
    const int level = snac.data.size() >= 4 ? readU16(snac.data, 2) : readU16(snac.data, 0);
    emit warningResult(m_messages.warningAnswered(), level);
}

void OscarClient::handleIcbmClientError(const Snac&)
{
    emit errorOccurred(tr("ICBM client error returned by server."));
}

void OscarClient::handleIcbmHostAck(const Snac& snac)
{
    const QString peer = parseHostAck(snac.data);
    // The tracking entry is dropped even when the ack names no recipient.
    m_messages.answered(snac.requestId);
    if (peer.isEmpty())
        return;
    setStage(QStringLiteral("IM: server ACK for %1").arg(peer));
    emit sendStatusChanged(peer, tr(StatusReceived));
}

void OscarClient::handleTypingNotification(const Snac& snac)
{
    QString sender;
    int status = 0;
    if (parseTyping(snac.data, sender, status))
        emit typingReceived(sender, status);
}
