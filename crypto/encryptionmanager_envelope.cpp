/*
 * Seals and opens MSG2 messages with AES-256-GCM under the session key a finished handshake left
 * in the peer's record, and sorts incoming text into protocol frames and plain text. sendEncrypted
 * seals a JSON payload under a fresh 12-byte nonce and sends it through sendControl.
 * processIncoming unwraps the text, splits a frame on '|' and hands each type to its handler, MSG2
 * going to handleMessage. Accepted nonces are kept per record for replay checks and are cleared by
 * finishSecureSession.
 */
#include "crypto/encryptionmanager.h"

#include "crypto/cryptoprimitives.h"
#include "crypto/protocollabels.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Accepted MSG2 nonces are remembered per peer; the 201st accepted message drops the oldest, so
// only a replay within the last 200 is caught.
constexpr int kReplayWindow = 200;

QByteArray label(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString latin(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

} // namespace

// Binds the direction: alice sending to bob seals with "label|alice>bob" and bob opens with the
// same bytes, while the same message reflected back to alice is opened with "label|bob>alice" and
// fails.
QByteArray EncryptionManager::aadFor(const QString& a, const QString& b) const
{
    return label(ProtocolLabels::aadLabel) + '|' + normalized(a).toUtf8() + '>' + normalized(b).toUtf8();
}

bool EncryptionManager::encryptPayload(const QString& peer, const QByteArray& plaintext, QByteArray& nonce,
                                       QByteArray& ciphertext, QByteArray& tag) const
{
    const auto it = sessions.constFind(normalized(peer));
    // A record without a 32-byte key, meaning no finished handshake or an emptied record, cannot
    // seal.
    if (it == sessions.constEnd() || it->sessionKey.size() != 32)
        return false;
    // A fresh random nonce for each message; a short result makes sealing fail.
    nonce = CryptoPrimitives::randomBytes(12);
    if (nonce.size() != 12)
        return false;
    return CryptoPrimitives::aes256GcmSeal(it->sessionKey, nonce, aadFor(localName(), peer), plaintext, ciphertext,
                                           tag);
}

bool EncryptionManager::decryptPayload(const QString& peer, const QByteArray& nonce, const QByteArray& ciphertext,
                                       const QByteArray& tag, QByteArray& plaintext) const
{
    const auto it = sessions.constFind(normalized(peer));
    // Wrong sizes are refused before the cipher sees them: 12-byte nonces and 16-byte tags only.
    if (it == sessions.constEnd() || it->sessionKey.size() != 32 || nonce.size() != 12 || tag.size() != 16)
        return false;
    return CryptoPrimitives::aes256GcmOpen(it->sessionKey, nonce, aadFor(peer, localName()), ciphertext, tag,
                                           plaintext);
}

bool EncryptionManager::sendEncrypted(const QString& peer, const QString& text, const QString& html,
                                      quint32* requestId)
{
    // Only a Secure session sends sealed; on false the caller still holds the text.
    if (state(peer) != PeerEncryptionState::Secure || !online())
        return false;
    QJsonObject payload;
    payload.insert(QStringLiteral("html"), html);
    payload.insert(QStringLiteral("text"), text);
    payload.insert(QStringLiteral("time"),
                   QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    QByteArray plaintext = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    QByteArray nonce, ciphertext, tag;
    const bool sealed = encryptPayload(peer, plaintext, nonce, ciphertext, tag);
    // The JSON holds the message text, so it is wiped whether or not sealing worked.
    CryptoPrimitives::wipe(plaintext);
    if (!sealed) {
        emit securityNotice(peer, tr("Could not encrypt the message."));
        return false;
    }
    const QStringList fields = {encode(nonce), encode(ciphertext), encode(tag)};
    // Sealing and Base64 make the text a third longer; a message the server
    // cannot carry must fail here, where the conversation hears of it.
    if (!fitsOneMessage(peer, controlText(QStringLiteral("MSG2"), fields))) {
        emit securityNotice(peer, tr("Not sent: the message is too long."));
        return false;
    }
    // An id of 0 means the transport sent nothing; it is still written to requestId.
    const quint32 id = sendControl(peer, QStringLiteral("MSG2"), fields);
    if (requestId)
        *requestId = id;
    return id != 0;
}

// Strips outer html and body tags, bracket and ampersand entities and trailing NUL characters, so
// "<html><body>&#91;x</body></html>" reduces to "[x" before the frame is recognised.
QString EncryptionManager::normalizeIncoming(const QString& text)
{
    static const auto options =
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    static const QRegularExpression htmlOpen(QStringLiteral("^\\s*<html[^>]*>\\s*"), options);
    static const QRegularExpression htmlClose(QStringLiteral("\\s*</html>\\s*$"), options);
    static const QRegularExpression bodyOpen(QStringLiteral("^\\s*<body[^>]*>\\s*"), options);
    static const QRegularExpression bodyClose(QStringLiteral("\\s*</body>\\s*$"), options);

    QString t = text.trimmed();
    t.remove(htmlOpen);
    t.remove(htmlClose);
    t.remove(bodyOpen);
    t.remove(bodyClose);
    t = t.trimmed();
    t.replace(QStringLiteral("&lbrack;"), QStringLiteral("["), Qt::CaseInsensitive);
    t.replace(QStringLiteral("&rbrack;"), QStringLiteral("]"), Qt::CaseInsensitive);
    t.replace(QStringLiteral("&#91;"), QStringLiteral("["), Qt::CaseSensitive);
    t.replace(QStringLiteral("&#93;"), QStringLiteral("]"), Qt::CaseSensitive);
    // Decoded last, so "&amp;#91;" ends as the literal "&#91;" instead of being turned into a
    // bracket.
    t.replace(QStringLiteral("&amp;"), QStringLiteral("&"), Qt::CaseInsensitive);
    while (t.endsWith(QChar(u'\0')))
        t.chop(1);
    return t.trimmed();
}

// Returns true when the text was a frame of this protocol and must not be shown as a message;
// plain and decrypted are set only when a MSG2 opened. Ordinary text returns false.
bool EncryptionManager::processIncoming(const QString& peer, const QString& text, QString& plain, bool& decrypted)
{
    plain.clear();
    decrypted = false;
    const QString t = normalizeIncoming(text);
    const QString suffix = latin(ProtocolLabels::frameSuffix);

    // Legacy frames are consumed with a notice and never answered.
    if (t.startsWith(latin(ProtocolLabels::ocenc1Prefix)) && t.endsWith(suffix)) {
        emit securityNotice(peer,
                            tr("Peer requested legacy OCENC1. Upgrade that client to OCENC2 for forward secrecy."));
        return true;
    }

    const QString prefix = latin(ProtocolLabels::ocenc2Prefix);
    // The length check keeps the middle slice from going negative when prefix and suffix overlap
    // in a too-short text.
    if (t.startsWith(prefix) && t.endsWith(suffix) && t.size() >= prefix.size() + suffix.size()) {
        const QStringList parts = t.mid(prefix.size(), t.size() - prefix.size() - suffix.size())
                                      .split(QLatin1Char('|'), Qt::KeepEmptyParts);
        const QString type = parts.value(0);
        // The counts include the type, so HELLO2 and ACK2 carry four fields. Unknown types and
        // wrong counts still return true, so a malformed frame is swallowed rather than shown.
        if (type == QLatin1String("HELLO2") && parts.size() == 5)
            handleHello(peer, parts);
        else if (type == QLatin1String("ACK2") && parts.size() == 5)
            handleAck(peer, parts);
        else if (type == QLatin1String("CONFIRM2") && parts.size() == 3)
            handleConfirm(peer, parts);
        else if (type == QLatin1String("OFF"))
            handleOff(peer);
        else if (type == QLatin1String("MSG2") && parts.size() == 4)
            handleMessage(peer, parts, plain, decrypted);
        return true;
    }

    // Plain text in a Secure conversation is still delivered, but flagged.
    if (state(peer) == PeerEncryptionState::Secure)
        emit plaintextReceivedWhileEncrypted(peer);
    return false;
}

void EncryptionManager::handleMessage(const QString& peer, const QStringList& parts, QString& plain, bool& decrypted)
{
    if (state(peer) != PeerEncryptionState::Secure) {
        emit securityNotice(peer, tr("Received OCENC2 ciphertext without an active secure session."));
        return;
    }
    const QByteArray nonce = decode(parts.value(1));
    const QByteArray ciphertext = decode(parts.value(2));
    const QByteArray tag = decode(parts.value(3));
    // Malformed fields are dropped without a notice.
    if (nonce.size() != 12 || ciphertext.isEmpty() || tag.size() != 16)
        return;

    const QString k = normalized(peer);
    // A nonce already accepted means the same sealed message arrived again.
    if (sessions.value(k).seenNonces.contains(nonce)) {
        emit securityNotice(peer, tr("Blocked a replayed encrypted message."));
        return;
    }
    QByteArray plaintext;
    if (!decryptPayload(peer, nonce, ciphertext, tag, plaintext)) {
        // The nonce is not remembered: a forgery must not block the genuine
        // message that carries the same nonce.
        emit securityNotice(peer, tr("Encrypted message authentication failed."));
        return;
    }

    // Remembered only after it opened; the insertion order lets the oldest be evicted once the
    // window is full.
    PeerSession& record = sessions[k];
    record.seenNonces.insert(nonce);
    record.seenNonceOrder.append(nonce);
    while (record.seenNonceOrder.size() > kReplayWindow)
        record.seenNonces.remove(record.seenNonceOrder.takeFirst());

    const QJsonDocument document = QJsonDocument::fromJson(plaintext);
    // The decrypted JSON bytes are wiped as soon as they are parsed.
    CryptoPrimitives::wipe(plaintext);
    if (!document.isObject()) {
        emit securityNotice(peer, tr("Encrypted payload was malformed."));
        return;
    }
    const QJsonObject payload = document.object();
    const QString html = payload.value(QStringLiteral("html")).toString();
    // HTML wins when present; text is used for a payload without it.
    plain = html.isEmpty() ? payload.value(QStringLiteral("text")).toString() : html;
    decrypted = true;
}

// Per-transfer key: the 8-byte id enters the HKDF info as hex, so two transfers in one session get
// different keys. Empty unless the peer is Secure.
QByteArray EncryptionManager::deriveFileTransferKey(const QString& peer, const QByteArray& transferId) const
{
    const auto it = sessions.constFind(normalized(peer));
    if (it == sessions.constEnd() || it->state != PeerEncryptionState::Secure || it->sessionKey.size() != 32
        || transferId.size() != 8)
        return {};
    return hkdfSha256(it->sessionKey, label(ProtocolLabels::fileSalt),
                      label(ProtocolLabels::fileInfoLabel) + transferId.toHex(), 32);
}
